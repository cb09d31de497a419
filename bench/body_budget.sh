#!/usr/bin/env bash
# The daemon's peak memory with large request bodies side by side; options are those of
# bench/body_budget.py (--help). Builds tesmari and the fake back-end into
# $BENCH_BUILD_DIR (default build-bench, Release) first.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/body_budget.py --build-dir "$BENCH_BUILD_DIR" "$@"
