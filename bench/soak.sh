#!/usr/bin/env bash
# The soak: concurrent streams over three models with back-ends killed, a reload and an
# unload on the way; exits 1 when a stream hung, a descriptor leaked or the queue is not
# empty afterwards. Options are those of bench/soak.py (--help).
#
# --sanitize builds tesmari and the fake back-end with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-soak-asan/ (or $BENCH_BUILD_DIR), optimised with
# -O1 so that the load stays close to a real one while stack traces stay exact, and the
# soak then fails on any report of theirs.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ " $* " == *" --sanitize "* ]]; then
  BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-build-soak-asan}
  BUILD_DIR=$BENCH_BUILD_DIR BUILD_TYPE=RelWithDebInfo BUILD_TARGET="tesmari fake_backend" \
    scripts/build.sh -DTESMARI_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
else
  source bench/build_programs.sh
fi
exec python3 bench/soak.py --build-dir "$BENCH_BUILD_DIR" "$@"
