#!/usr/bin/env bash
# What clients that poll the recipe list over HTTP/2 cost the chats of others: chat and
# /api/status times alone and under the poll. Options are those of bench/recipe_poll.py
# (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/recipe_poll.py --build-dir "$BENCH_BUILD_DIR" "$@"
