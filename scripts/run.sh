#!/usr/bin/env bash
# The main job: builds natively and runs mdb-watch. With no arguments it watches an embedded
# simulated recorder; `scripts/run.sh --help` lists the options, `scripts/run.sh --demo partition`
# picks another kind, `scripts/run.sh HOST:PORT` watches a device or a velto-sim.
# CMAKE_BUILD_PARALLEL_LEVEL sets how many compile jobs the build runs (all cores without it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target mdb-watch velto-sim \
  >/dev/null
exec build/linux/tools/mdb-watch/mdb-watch "$@"
