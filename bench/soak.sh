#!/usr/bin/env bash
# The soak: concurrent streams over three models with back-ends killed, a reload and an
# unload on the way; exits 1 when a stream hung, a descriptor leaked or the queue is not
# empty afterwards. Options are those of bench/soak.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/soak.py --build-dir "$BENCH_BUILD_DIR" "$@"
