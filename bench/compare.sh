#!/usr/bin/env bash
# The side-by-side benchmark: the fake back-end direct, nginx and `tesmari serve` on the
# same pinned cores, one table of medians and ratios against their targets. Options are
# those of bench/compare.py (--help); --quick makes a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/compare.py --build-dir "$BENCH_BUILD_DIR" "$@"
