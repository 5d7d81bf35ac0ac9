#!/usr/bin/env bash
# The installed tools start from a moved install: installs BUILD_DIR into a fresh prefix, moves
# the prefix elsewhere and runs the moved mdb-watch on its embedded recorder.
#
#   installed_tools.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
for tool in mdb-watch velto-sim; do
  "$work/moved/bin/$tool" --help >/dev/null || { echo "the moved $tool does not start"; exit 1; }
done
# The table goes to standard output, the progress and the summary to standard error.
output=$(timeout 300 "$work/moved/bin/mdb-watch" --demo recorder 2>&1)
grep -q "complete after" <<<"$output" || { echo "$output"; echo "the moved mdb-watch did not end complete"; exit 1; }
echo "installed_tools: ok"
