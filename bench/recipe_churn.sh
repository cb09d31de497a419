#!/usr/bin/env bash
# Requests while a large recipe folder keeps changing: /v1/models and chat medians, quiet
# and with one recipe edited every 20 ms. Options are those of bench/recipe_churn.py
# (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build_programs.sh
exec python3 bench/recipe_churn.py --build-dir "$BENCH_BUILD_DIR" "$@"
