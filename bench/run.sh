#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-bench BUILD_TYPE=Release scripts/build.sh -DTESMARI_BUILD_BENCH=ON
for program in build-bench/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
