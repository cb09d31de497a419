#!/usr/bin/env bash
# Builds the unit test program with ThreadSanitizer into build-tsan/ (or $BUILD_DIR) and
# runs all of it, split over SHARDS processes at once (default the processor count). The
# reports of every process, the test program's and those of the programs it starts (the
# fake back-end, the daemon), go to files named after the program and its process id in
# the build folder's tests/tsan-reports/; the run fails when a test fails or any report
# was written, and prints the failing shards' output and the reports. tests/tsan.supp
# holds the suppressions. Extra arguments go to the test program (--gtest_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-tsan}
BUILD_DIR=$build_dir BUILD_TARGET=tesmari_tests scripts/build.sh -DTESMARI_SANITIZE_THREADS=ON

tests_dir=$build_dir/tests
reports=$(cd "$tests_dir" && pwd)/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp log_path=$reports/report log_exe_name=1 ${TSAN_OPTIONS:-}"
shards=${SHARDS:-$(nproc)}
shard_pids=()
for ((shard = 0; shard < shards; shard++)); do
  (cd "$tests_dir" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    ./tesmari_tests --gtest_brief=1 "$@" >"shard-$shard.log" 2>&1) &
  shard_pids+=($!)
done
failed=0
for ((shard = 0; shard < shards; shard++)); do
  if ! wait "${shard_pids[shard]}"; then
    failed=1
    echo "-- shard $((shard + 1)) of $shards failed:"
    cat "$tests_dir/shard-$shard.log"
  fi
done
# A file may hold only the count of matched suppressions (TSAN_OPTIONS=print_suppressions=1).
shopt -s nullglob
written=()
for file in "$reports"/report.*; do
  if grep -v "ThreadSanitizer: Matched" "$file" | grep -q ThreadSanitizer; then written+=("$file"); fi
done
if ((${#written[@]} > 0)); then
  failed=1
  echo "-- ${#written[@]} processes wrote ThreadSanitizer reports:"
  cat "${written[@]}"
fi
if ((failed == 0)); then echo "-- all $shards shards passed, no ThreadSanitizer report"; fi
exit "$failed"
