#!/usr/bin/env bash
# Makes the Windows SDK: one zip archive with the headers, veltomdb.dll and its import
# library, the CMake package, mdb-watch.exe, velto-sim.exe, the sample scenarios, the sample
# host's sources and GETTING_STARTED.md. Then checks it: the files are there, every binary
# needs only system DLLs or DLLs it ships with, the DLL carries its version, and the sample
# host builds from the unpacked archive alone and runs against the archive's velto-sim
# (scripts/consumer_build.sh). Wine runs the programs (WINEPREFIX defaults to
# BUILD_DIR/wineprefix).
#
#   scripts/sdk_bundle.sh BUILD_DIR        (a built Windows tree: build/win32 or build/win64)
#
# The archive is BUILD_DIR/sdk/veltomdb-VERSION-win32.zip (win64.zip for a 64-bit tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: scripts/sdk_bundle.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

say() { echo "sdk: $*"; }
fail() { echo "sdk: FAILED: $*" >&2; exit 1; }

grep -qs 'CMAKE_SYSTEM_NAME "Windows"' "$build"/CMakeFiles/*/CMakeSystem.cmake ||
  fail "$build is not a Windows build tree"
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/veltomdbConfigVersion.cmake")
[ -n "$version" ] || fail "no package version in $build"
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$build/CMakeCache.txt")

bits=win32
wine=(wine)
if grep -qs 'CMAKE_SYSTEM_PROCESSOR "x86_64"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
  bits=win64
  wine=(/usr/lib/wine/wine64)
fi
name="veltomdb-$version-$bits"
out="$build/sdk"
stage="$out/stage/$name"
rm -rf "$out"
mkdir -p "$stage"
say "installing into $stage"
cmake --install "$build" --prefix "$stage" --strip >"$out/install.log" ||
  { cat "$out/install.log"; fail "install"; }
mkdir -p "$stage/examples"
cp "$root/examples/CMakeLists.txt" "$root/examples/sample_host.cpp" "$root/examples/sample_host_c.c" \
  "$stage/examples/"
cp "$root/examples/README.md" "$stage/GETTING_STARTED.md"
# The toolchain file of GETTING_STARTED.md's command for cross builds from Linux.
arch=i686
[ "$bits" = win64 ] && arch=x86_64
cp "$root/cmake/toolchain-mingw-$arch.cmake" "$stage/toolchain-mingw.cmake"

for file in GETTING_STARTED.md toolchain-mingw.cmake bin/veltomdb.dll lib/veltomdb.lib bin/mdb-watch.exe \
  bin/velto-sim.exe include/velto/mdb/media_database.h include/velto/mdb/version.h \
  include/velto/log.h include/velto/veltomdb_c.h lib/cmake/veltomdb/veltomdbConfig.cmake \
  lib/cmake/veltomdb/veltomdbConfigVersion.cmake lib/cmake/veltomdb/veltomdbTargets.cmake \
  share/veltomdb/scenarios/partition.json share/veltomdb/scenario-format.md examples/CMakeLists.txt examples/sample_host.cpp \
  examples/sample_host_c.c; do
  [ -f "$stage/$file" ] || fail "the SDK lacks $file"
done
# Nothing of the build's internals: no static archives of ours, no tests.
unexpected=$(cd "$stage" && find . -type f \( -name '*.a' -o -name '*_tests*' \) | sort)
[ -z "$unexpected" ] || fail "the SDK holds internal files: $unexpected"

# The compiler's runtime DLLs are named lib*.dll; every other name is a system DLL.
for binary in "$stage"/bin/*.dll "$stage"/bin/*.exe; do
  needs=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  say "$(basename "$binary") needs: $needs"
  for dll in $needs; do
    case "${dll,,}" in
      veltomdb.dll | lib*.dll)
        [ -f "$stage/bin/$dll" ] || fail "$(basename "$binary") needs $dll, which the SDK lacks" ;;
    esac
  done
done

# The version resource's strings are UTF-16.
strings -a -el "$stage/bin/veltomdb.dll" | grep -qx 'FileVersion' ||
  fail "veltomdb.dll has no version resource"
strings -a -el "$stage/bin/veltomdb.dll" | grep -qx "$version" ||
  fail "veltomdb.dll's version resource does not say $version"

archive="$out/$name.zip"
(cd "$out/stage" && cmake -E tar cf "$archive" --format=zip "$name")
say "made $archive ($(du -k "$archive" | cut -f1) KiB)"

# The archive alone: unpack it, start its programs, and build the sample from its own copy.
check="$out/check"
mkdir -p "$check"
(cd "$check" && cmake -E tar xf "$archive")
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
for tool in mdb-watch velto-sim; do
  "${wine[@]}" "$check/$name/bin/$tool.exe" --help >"$out/$tool-help.log" 2>&1 ||
    { cat "$out/$tool-help.log"; fail "$tool.exe from the SDK does not start"; }
done
# As GETTING_STARTED.md says: the archive's own toolchain file.
bash "$root/scripts/consumer_build.sh" "$build" --prefix "$check/$name" \
  --source "$check/$name/examples" --toolchain "$check/$name/toolchain-mingw.cmake"
say "ok: $archive"
