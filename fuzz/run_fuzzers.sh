#!/usr/bin/env bash
# Builds the fuzz targets (preset linux-fuzz: clang, libFuzzer, ASan, UBSan) and runs every one
# for a bounded time. Fails when any target finds a crash, a leak, a hang (time-out) or an
# allocation beyond the limits; the input that did it is kept in the artifacts folder.
#
#   fuzz/run_fuzzers.sh                      every target for 20 s, two at a time
#   fuzz/run_fuzzers.sh --seconds 600        a longer campaign
#   fuzz/run_fuzzers.sh --targets "frame_parser date_time_text" --seconds 60
#   fuzz/run_fuzzers.sh --cost --targets "message_flood device_message" --seconds 600
#
# Options:
#   --seconds S    run time of each target (default 20)
#   --jobs J       targets run at once (default 2)
#   --build DIR    build directory (default build/linux-fuzz)
#   --corpus DIR   corpus kept between runs (default DIR/fuzz/corpus); seeds are regenerated
#                  into DIR/fuzz/seeds on every run
#   --targets T    a space-separated list of target names (default: all)
#   --no-build     use the programs already built
#   --cost         the worker targets also fail on work beyond its bound (VELTO_FUZZ_COST=1;
#                  fuzz/harness/work_budget.h); on by default, off with VELTO_FUZZ_COST=0
#
# Per target the figures (executions, executions per second, coverage, corpus) go to
# DIR/fuzz/results/summary.txt; the logs and any failing input to DIR/fuzz/results.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH=20
JOBS=2
BUILD="$ROOT/build/linux-fuzz"
CORPUS=""
TARGETS=""
DO_BUILD=1
# The cost check of the worker targets: on unless VELTO_FUZZ_COST=0 (on by default since the
# flood findings of fuzz/RESULTS.md were mended).
COST="${VELTO_FUZZ_COST:-1}"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) SECONDS_EACH="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    --corpus) CORPUS="$2"; shift 2 ;;
    --targets) TARGETS="$2"; shift 2 ;;
    --no-build) DO_BUILD=0; shift ;;
    --cost) COST=1; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "run_fuzzers.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# name  maximum input length  dictionary
TABLE="
reply_partition_list     4096  binary
reply_partition_details  4096  binary
reply_track_list         4096  binary
reply_recording_table    8192  tables
reply_file_info          8192  binary
reply_timeline           16384 xml_value
reply_event_table        65536 tables
reply_status             512   binary
device_message           1024  binary
recorder_change_notice   4096  tables
message_flood            1048576 binary
direct_worker            4096  binary
xml_timeline_result      8192  xml_value
xml_event_param          4096  xml_value
date_time_text           64    tables
frame_parser             4096  frames
sim_request              4096  xml_value
"

if [[ -z "$TARGETS" ]]; then
  TARGETS="$(awk 'NF { print $1 }' <<<"$TABLE" | tr '\n' ' ')"
fi
for target in $TARGETS; do
  if ! awk -v t="$target" '$1 == t { found = 1 } END { exit !found }' <<<"$TABLE"; then
    echo "run_fuzzers.sh: unknown target $target" >&2
    exit 2
  fi
done

if [[ $DO_BUILD -eq 1 ]]; then
  cmake --preset linux-fuzz -S "$ROOT" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target velto_fuzzers -j "$(nproc)"
fi

FUZZ_DIR="$BUILD/fuzz"
CORPUS="${CORPUS:-$FUZZ_DIR/corpus}"
SEEDS="$FUZZ_DIR/seeds"
RESULTS="$FUZZ_DIR/results"
rm -rf "$SEEDS" "$RESULTS"
mkdir -p "$CORPUS" "$RESULTS/artifacts"
"$FUZZ_DIR/velto_fuzz_seeds" "$SEEDS" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export VELTO_FUZZ_COST="$COST"

run_target() {
  local target="$1" max_len="$2" dict="$3"
  mkdir -p "$CORPUS/$target" "$SEEDS/$target"
  local status=0
  # -timeout: one input may take 30 s at most (the worker fixtures give up after 15 s with a
  # message of their own). -malloc_limit_mb: one allocation beyond 256 MB counts as unbounded.
  "$FUZZ_DIR/fuzz_$target" \
    -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -max_len="$max_len" -dict="$ROOT/fuzz/dictionaries/$dict.dict" -print_final_stats=1 \
    -artifact_prefix="$RESULTS/artifacts/$target-" \
    "$CORPUS/$target" "$SEEDS/$target" >"$RESULTS/$target.log" 2>&1 || status=$?
  echo "$status" >"$RESULTS/$target.status"
  # The CPU time the target's process used (user and system, all its threads): a campaign is
  # stated in CPU hours, and under load a target gets less than its wall time.
  # `times` goes to a file: in a pipeline it would run in a subshell that has no children.
  times >"$RESULTS/$target.times"
  awk 'NR == 2 { print $1, $2 }' "$RESULTS/$target.times" | sed 's/m/ /g; s/s//g' |
    awk '{ printf "%d\n", $1 * 60 + $2 + $3 * 60 + $4 }' >"$RESULTS/$target.cpu"
}

started=$(date +%s)
running=0
while read -r target max_len dict; do
  [[ -z "$target" ]] && continue
  [[ " $TARGETS " == *" $target "* ]] || continue
  run_target "$target" "$max_len" "$dict" &
  running=$((running + 1))
  if [[ $running -ge $JOBS ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done <<<"$TABLE"
wait || true
elapsed=$(( $(date +%s) - started ))

{
  printf '%-24s %6s %12s %10s %8s %8s %8s %8s\n' target result executions exec/s cov-start \
    cov corpus cpu-s
  for target in $TARGETS; do
    log="$RESULTS/$target.log"
    status="$(cat "$RESULTS/$target.status" 2>/dev/null || echo missing)"
    execs="$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")"
    rate="$(awk '/stat::average_exec_per_sec/ { print $2 }' "$log")"
    cov="$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | awk '{ print $2 }' || true)"
    # Coverage once the corpus kept from earlier campaigns has been read, before any new input.
    cov_start="$(grep -E 'INITED' "$log" | grep -Eo 'cov: [0-9]+' | head -1 | awk '{ print $2 }' || true)"
    cpu="$(cat "$RESULTS/$target.cpu" 2>/dev/null || true)"
    corp="$(grep -Eo 'corp: [0-9]+' "$log" | tail -1 | awk '{ print $2 }' || true)"
    result=ok
    [[ "$status" == 0 ]] || result=FAILED
    printf '%-24s %6s %12s %10s %8s %8s %8s %8s\n' "$target" "$result" "${execs:--}" \
      "${rate:--}" "${cov_start:--}" "${cov:--}" "${corp:--}" "${cpu:--}"
  done
  echo "wall time ${elapsed} s, ${SECONDS_EACH} s per target, ${JOBS} at a time, cost check ${COST}"
} >"$RESULTS/summary.txt"
cat "$RESULTS/summary.txt"

failed=0
for target in $TARGETS; do
  [[ "$(cat "$RESULTS/$target.status" 2>/dev/null)" == 0 ]] || failed=1
done
if [[ $failed -ne 0 ]]; then
  echo "run_fuzzers.sh: a target failed; see $RESULTS (logs, artifacts)" >&2
  for target in $TARGETS; do
    if [[ "$(cat "$RESULTS/$target.status" 2>/dev/null)" != 0 ]]; then
      echo "---- $target" >&2
      grep -E 'ERROR|SUMMARY|velto fuzz|Test unit written' "$RESULTS/$target.log" | head -20 >&2 || true
    fi
  done
  exit 1
fi
