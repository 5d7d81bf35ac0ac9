#!/usr/bin/env bash
# Builds the sample hosts (examples/) the way a host builds them, against an installed veltomdb
# alone, and runs them: against velto-sim serving a sample scenario when velto-sim is there,
# otherwise against an address where nothing listens; then checks what both print for a
# recorder whose tracks all load, a device of the wrong kind and a device that is down
# (tests/samples/check_sample.py). A broken install, package or export fails here.
#
#   scripts/consumer_build.sh BUILD_DIR [--prefix DIR] [--source DIR] [--toolchain FILE] [--no-sim]
#
# BUILD_DIR is a configured and built tree (build/linux, build/win32). Without --prefix the
# library component is installed from it into BUILD_DIR/consumer/prefix; --prefix takes an
# install made elsewhere (an unpacked SDK) instead. --source builds another copy of the sample
# (the SDK's). --toolchain configures it with another toolchain file than the tree's (the
# SDK's copy). --no-sim runs the sample against the absent device even when velto-sim is there.
# The sample is configured with the tree's toolchain file and build type and finds veltomdb in
# the prefix only; on Linux it is also compiled by hand with the pkg-config file. A Windows
# build runs under Wine (WINEPREFIX defaults to BUILD_DIR/wineprefix, as in the win32 test
# preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/consumer_build.sh BUILD_DIR [--prefix DIR] [--source DIR]" \
    "[--toolchain FILE] [--no-sim]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd) || usage
shift
prefix=""
source="$root/examples"
use_sim=1
toolchain_given=""
while [ $# -gt 0 ]; do
  case "$1" in
    --toolchain) [ $# -ge 2 ] || usage; toolchain_given=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --prefix) [ $# -ge 2 ] || usage; prefix=$(cd "$2" && pwd); shift 2 ;;
    --source) [ $# -ge 2 ] || usage; source=$(cd "$2" && pwd); shift 2 ;;
    --no-sim) use_sim=0; shift ;;
    *) usage ;;
  esac
done

say() { echo "consumer: $*"; }
fail() { echo "consumer: FAILED: $*" >&2; exit 1; }

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || fail "$build is not a configured build tree"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -1; }
toolchain=${toolchain_given:-$(cache_value CMAKE_TOOLCHAIN_FILE)}
build_type=$(cache_value CMAKE_BUILD_TYPE)
windows=0
grep -qs 'CMAKE_SYSTEM_NAME "Windows"' "$build"/CMakeFiles/*/CMakeSystem.cmake && windows=1

work="$build/consumer"
mkdir -p "$work"
if [ -z "$prefix" ]; then
  prefix="$work/prefix"
  rm -rf "$prefix"
  say "installing the library into $prefix"
  cmake --install "$build" --prefix "$prefix" --component veltomdb >"$work/install.log" ||
    { cat "$work/install.log"; fail "install"; }
fi
package_dir="$prefix/lib/cmake/veltomdb"
[ -f "$package_dir/veltomdbConfig.cmake" ] || fail "no CMake package in $prefix"

# The sample's own tree, configured as a host would: nothing of ours but the prefix.
sample="$work/sample"
rm -rf "$sample"
args=(-S "$source" -B "$sample" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
[ -n "$build_type" ] && args+=(-DCMAKE_BUILD_TYPE="$build_type")
if [ -n "$toolchain" ]; then
  # A cross toolchain confines find_package to its system root; name the package's folder.
  args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dveltomdb_DIR="$package_dir")
fi
say "building $source against $prefix"
cmake "${args[@]}" >"$work/sample-configure.log" 2>&1 ||
  { cat "$work/sample-configure.log"; fail "configure of the sample"; }
found=$(sed -n 's/^veltomdb_DIR:[A-Z]*=//p' "$sample/CMakeCache.txt")
[ "$(cd "$found" && pwd)" = "$package_dir" ] || fail "the sample found veltomdb in $found"
cmake --build "$sample" >"$work/sample-build.log" 2>&1 ||
  { cat "$work/sample-build.log"; fail "build of the sample"; }

runner=()
exe=""
if [ "$windows" = 1 ]; then
  exe=".exe"
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
  runner=(wine)
  grep -qs 'CMAKE_SYSTEM_PROCESSOR "x86_64"' "$build"/CMakeFiles/*/CMakeSystem.cmake &&
    runner=(/usr/lib/wine/wine64)
  [ -f "$sample/veltomdb.dll" ] || fail "veltomdb.dll was not copied next to the sample"
  # Everything the sample needs must be a system DLL or come with the install.
  objdump=$(cache_value CMAKE_OBJDUMP)
  for dll in $("$objdump" -p "$sample/sample-host.exe" | sed -n 's/^\s*DLL Name: //p'); do
    case "${dll,,}" in
      veltomdb.dll) ;;
      lib*.dll) [ -f "$prefix/bin/$dll" ] || fail "the sample needs $dll, which the install lacks" ;;
    esac
  done
else
  # The pkg-config file, used by hand the way a Makefile would.
  pc_flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs veltomdb) ||
    fail "pkg-config does not find veltomdb in $prefix"
  # shellcheck disable=SC2086
  "${CXX:-g++}" -std=c++11 -Wall -Wextra -Werror -pthread "$source/sample_host.cpp" $pc_flags \
    -Wl,-rpath,"$prefix/lib" -o "$work/sample-host-pkgconfig" ||
    fail "build of the sample with pkg-config"
  "$work/sample-host-pkgconfig" --help >/dev/null || fail "the pkg-config build does not run"
  # shellcheck disable=SC2086
  "${CC:-gcc}" -std=c99 -Wall -Wextra -Werror "$source/sample_host_c.c" $pc_flags \
    -Wl,-rpath,"$prefix/lib" -o "$work/sample-host-c-pkgconfig" ||
    fail "build of the C sample with pkg-config"
  say "pkg-config build runs"
fi
host=("${runner[@]}" "$sample/sample-host$exe")

# velto-sim from the install (an SDK) or from the build tree.
sim=""
if [ "$use_sim" = 1 ]; then
  for candidate in "$prefix/bin/velto-sim$exe" "$build/sim/app/velto-sim$exe"; do
    [ -f "$candidate" ] && { sim=$candidate; break; }
  done
fi
scenario="$prefix/share/veltomdb/scenarios/partition.json"
[ -f "$scenario" ] || scenario="$root/sim/scenarios/partition.json"

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap stop_sim EXIT

output="$work/sample-run.log"
if [ -n "$sim" ]; then
  # Long enough to see the scenario's first scripted changes.
  watch=10
  "${runner[@]}" "$sim" "$scenario" --listen 127.0.0.1:0 --quiet >"$work/sim.log" 2>&1 &
  sim_pid=$!
  address=""
  for _ in $(seq 600); do
    address=$(sed -n 's/^velto-sim: listening on \([^[:space:]]*\).*/\1/p' "$work/sim.log")
    [ -n "$address" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$address" ] || { cat "$work/sim.log"; fail "velto-sim did not start"; }
  say "running the sample against $sim at $address, serving $scenario"
  rc=0
  timeout $((watch + 120)) "${host[@]}" "$address" --timeout "$watch" >"$output" 2>&1 || rc=$?
  stop_sim
  tr -d '\r' <"$output"
  [ "$rc" -eq 0 ] || fail "the sample exited with $rc against velto-sim"
  grep -q '^status: ready' "$output" || fail "the sample never saw the device ready"
  grep -q '^track [0-9]* ".*": complete' "$output" || fail "the sample saw no complete track"
  # The C sample against a fresh simulator, for a few seconds.
  "${runner[@]}" "$sim" "$scenario" --listen 127.0.0.1:0 --quiet >"$work/sim-c.log" 2>&1 &
  sim_pid=$!
  address=""
  for _ in $(seq 600); do
    address=$(sed -n 's/^velto-sim: listening on \([^[:space:]]*\).*/\1/p' "$work/sim-c.log")
    [ -n "$address" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$address" ] || { cat "$work/sim-c.log"; fail "velto-sim did not start for the C sample"; }
  rc=0
  timeout 120 "${runner[@]}" "$sample/sample-host-c$exe" "$address" --timeout 5 \
    >"$work/sample-c.log" 2>&1 || rc=$?
  stop_sim
  tr -d '\r' <"$work/sample-c.log"
  [ "$rc" -eq 0 ] || fail "the C sample exited with $rc against velto-sim"
  grep -q '^status: ready' "$work/sample-c.log" || fail "the C sample never saw the device ready"
else
  # No simulator: nothing listens on port 1, so the sample must report the failed
  # connection and end at its timeout, not reaching ready.
  watch=3
  say "without velto-sim; running the sample against an absent device"
  rc=0
  timeout $((watch + 120)) "${host[@]}" 127.0.0.1:1 --timeout "$watch" >"$output" 2>&1 || rc=$?
  tr -d '\r' <"$output"
  [ "$rc" -eq 1 ] || fail "the sample exited with $rc against an absent device (1 expected)"
  grep -q '^status: ' "$output" || fail "the sample reported no state"
fi
grep -q "^veltomdb \([^ ]*\) (headers \1)" "$output" ||
  fail "the library's version differs from the headers'"

# What both samples tell their user (tests/samples/check_sample.py, as the test suite runs it
# on the samples built in the tree): with velto-sim, every wanted track of a recorder complete
# and a device of the wrong kind with its refusal; always, a device that is down with the
# failure's text.
check=(python3 "$root/tests/samples/check_sample.py")
if [ -n "$sim" ]; then
  recorder="$prefix/share/veltomdb/scenarios/recorder.json"
  [ -f "$recorder" ] || recorder="$root/sim/scenarios/recorder.json"
  check+=(--sim "$sim" --scenario "$recorder")
fi
[ ${#runner[@]} -gt 0 ] && check+=(--runner "${runner[0]}")
for program in sample-host sample-host-c; do
  say "checking what $program prints"
  "${check[@]}" -- "$sample/$program$exe" || fail "$program does not print what it should"
done
say "ok"
