#!/usr/bin/env bash
# Another client's listing while a few h2c connections keep many listings or reloads open:
# its median, 90th percentile and slowest, against its figures alone. Options are those of
# bench/listing_flood.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/listing_flood.py --build-dir "$BENCH_BUILD_DIR" "$@"
