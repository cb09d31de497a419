# Sourced by the benchmark scripts from the repository root: builds tesmari and the fake
# back-end with optimisations into $BENCH_BUILD_DIR (default build-bench; BENCH_BUILD_TYPE,
# default Release) and leaves BENCH_BUILD_DIR set. BENCH_NO_BUILD=1 uses the folder as it is.
BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BENCH_BUILD_TYPE:-Release}" >/dev/null
  cmake --build "$BENCH_BUILD_DIR" --target tesmari fake_backend
fi
