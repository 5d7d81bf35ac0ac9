#!/usr/bin/env bash
# Builds and runs the whole test suite on every preset: native, ASan+UBSan, TSan, the 32-bit
# Windows build under Wine and the 64-bit one under 64-bit Wine; then runs each benchmark once at its smallest sizes (release
# build, no time is judged) and each fuzz target for a short bounded time. Prints a summary;
# exits non-zero when anything fails.
#
#   scripts/test.sh                 everything
#   scripts/test.sh linux win32     only these (steps: linux linux-asan linux-tsan win32 win64
#                                   bench fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux linux-asan linux-tsan win32 win64 bench fuzz)

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export WINEDEBUG=-all
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

mkdir -p build
declare -A result
total_passed=0
total_failed=0
status=0
# Creates a Wine prefix (or checks an existing one) and waits until its server has finished.
# A second argument names the loader (the 64-bit one for a 64-bit prefix).
prepare_wine_prefix() {
  mkdir -p "$1"
  if [ $# -ge 2 ]; then
    WINEPREFIX="$1" WINELOADER="$2" "$2" wineboot --init >/dev/null 2>&1 || true
  else
    WINEPREFIX="$1" wineboot --init >/dev/null 2>&1 || true
  fi
  WINEPREFIX="$1" wineserver --wait >/dev/null 2>&1 || true
}

# The benchmarks, built in release and run once each at their smallest sizes.
run_bench_smoke() {
  local start targets
  start=$(date +%s)
  echo "=== bench: configure and build"
  targets=(device_track_bench cache_merge_bench decode_bench end_to_end_bench
           message_latency_bench time_query_bench memory_bench flood_bench fleet_probe
           round_trip_probe velto-sim mdb-watch)
  if ! { cmake --preset linux-release && cmake --build --preset linux-release -j "$jobs" \
           --target "${targets[@]}"; } >build/bench.log 2>&1; then
    tail -60 build/bench.log; result[bench]="build failed"; status=1; return
  fi
  rm -f build/bench.log
  echo "=== bench: run each once"
  if ctest --preset linux-release -j 1 --output-on-failure; then
    result[bench]="ok (each benchmark ran once, $(( $(date +%s) - start ))s)"
  else
    result[bench]="FAILED"; status=1
  fi
}

# Every fuzz target for a short bounded time (clang, libFuzzer, ASan+UBSan).
run_fuzz_short() {
  local start
  start=$(date +%s)
  echo "=== fuzz: every target 10 s"
  if bash fuzz/run_fuzzers.sh --seconds 10 --jobs 2; then
    result[fuzz]="ok (every target 10 s, $(( $(date +%s) - start ))s)"
  else
    result[fuzz]="FAILED (see build/linux-fuzz/fuzz/results)"; status=1
  fi
}

for preset in "${presets[@]}"; do
  case "$preset" in
    bench) run_bench_smoke; continue ;;
    fuzz) run_fuzz_short; continue ;;
  esac
  echo "=== $preset: configure and build"
  start=$(date +%s)
  if ! cmake --preset "$preset" >"build/$preset.log" 2>&1; then
    cat "build/$preset.log"; result[$preset]="configure failed"; status=1; continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >>"build/$preset.log" 2>&1; then
    tail -60 "build/$preset.log"; result[$preset]="build failed"; status=1; continue
  fi
  rm -f "build/$preset.log"
  # Test binaries start in parallel; the first Wine process of a new prefix creates it, and
  # others racing it fail to start. Make the prefix and its server once, beforehand.
  case "$preset" in
    win32) prepare_wine_prefix "$PWD/build/win32/wineprefix" ;;
    win64) prepare_wine_prefix "$PWD/build/win64/wineprefix" /usr/lib/wine/wine64 ;;
  esac
  echo "=== $preset: test"
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  count=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  rm -f "$log"
  [ -z "$line" ] && { failed=1; count=1; }
  rerun=""
  case "$preset" in
    win32 | win64)
      # Under a loaded machine Wine now and then fails to start a process, or one crashes in
      # Wine's own exit path after its tests passed. The failed binaries run once more, alone;
      # one that fails again fails the step, and the summary says what was run twice.
      if [ "$rc" -ne 0 ] && [ "$failed" -gt 0 ] && [ "$failed" -le 2 ]; then
        echo "=== $preset: the $failed failed test binaries once more, one at a time"
        if ctest --preset "$preset" --rerun-failed -j 1 --output-on-failure; then
          rerun="; $failed passed when run again"
          rc=0
          failed=0
        fi
      fi
      ;;
  esac
  total_passed=$((total_passed + count - failed))
  total_failed=$((total_failed + failed))
  secs=$(( $(date +%s) - start ))
  if [ "$rc" -ne 0 ]; then
    result[$preset]="FAILED ($failed of $count test binaries, ${secs}s)"; status=1
  else
    result[$preset]="ok ($count test binaries, ${secs}s$rerun)"
  fi
  case "$preset" in
    linux | win32 | win64)
      echo "=== $preset: consumer build of examples/ against the installed package"
      if ! bash scripts/consumer_build.sh "build/$preset"; then
        result[$preset]="${result[$preset]}; consumer build FAILED"; status=1
      fi
      ;;
  esac
  if [ "$preset" = win32 ] || [ "$preset" = win64 ]; then
    echo "=== $preset: SDK bundle"
    if ! bash scripts/sdk_bundle.sh "build/$preset"; then
      result[$preset]="${result[$preset]}; SDK bundle FAILED"; status=1
    fi
  fi
done

echo
echo "=== summary"
for preset in "${presets[@]}"; do
  printf '%-12s %s\n' "$preset" "${result[$preset]:-not run}"
done
echo "tests: $total_passed passed, $total_failed failed"
exit $status
