#!/usr/bin/env bash
# Builds tesmari and runs every test: the unit tests and the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# Twice as many tests at once as processors: most of them wait on sockets, timers and
# child processes more than they compute.
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(($(nproc) * 2))"
