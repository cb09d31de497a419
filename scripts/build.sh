#!/usr/bin/env bash
# Configures and builds tesmari into build/ (or the folder given as $BUILD_DIR); the
# arguments go to CMake's configuration. BUILD_TYPE names the build type (default
# RelWithDebInfo), BUILD_TARGET the targets to build (default all; several separated by
# spaces), JOBS how many compilers run at once (default the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when installed) hashes paths under the source root relative to it and leaves
# the working folder out, so that a fresh clone in another folder reuses the objects of
# the last one. The cache itself lives outside the clone (ccache's own folder).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
# shellcheck disable=SC2086 # BUILD_TARGET may name several targets
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target $BUILD_TARGET}
