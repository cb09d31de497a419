# Sourced by the benchmark scripts from the repository root: builds tesmari and the fake
# back-end into $BENCH_BUILD_DIR (default build-bench), configured for Release when the
# folder is new (an existing folder keeps its build type), and leaves BENCH_BUILD_DIR set.
BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
if [ ! -f "$BENCH_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BENCH_BUILD_DIR" --target tesmari fake_backend
