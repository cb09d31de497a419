#!/usr/bin/env bash
# What clients that ask and never read cost the daemon: HTTP/2 requests reset as they are
# sent, and HTTP/1.1 clients that close at once; threads, RSS, chat medians and CPU time.
# Options are those of bench/reset_flood.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/reset_flood.py --build-dir "$BENCH_BUILD_DIR" "$@"
