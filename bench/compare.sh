#!/usr/bin/env bash
# The side-by-side benchmark: the fake back-end direct, nginx and `tesmari serve` on the
# same pinned cores, one table of medians and ratios against their targets. Options are
# those of bench/compare.py (--help); --quick makes a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
# The daemon compared is the profile-guided build, trained against the fake back-end above.
BUILD_DIR=$BENCH_BUILD_DIR-profiled FAKE_BACKEND=$BENCH_BUILD_DIR/tests/fake_backend \
  scripts/build_profiled.sh
exec python3 bench/compare.py --build-dir "$BENCH_BUILD_DIR" \
  --tesmari "$BENCH_BUILD_DIR-profiled/tesmari" "$@"
