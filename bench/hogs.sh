#!/usr/bin/env bash
# What clients that hog the daemon's room for request bodies and answers cost the others;
# options are those of bench/hogs.py (--help). Builds tesmari and the fake back-end into
# $BENCH_BUILD_DIR (default build-bench, Release) first.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/hogs.py --build-dir "$BENCH_BUILD_DIR" "$@"
