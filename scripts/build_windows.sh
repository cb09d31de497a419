#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 into build-windows/ (or $WINDOWS_BUILD_DIR):
# tesmari.exe, the Windows test program tesmari_windows_tests.exe and the fake back-end
# fake_backend.exe that the end-to-end run under Wine starts through recipes. The libraries
# that Debian ships no Windows build of are built once into a cache outside the clone
# (scripts/windows/build_libraries.sh); compiles go through ccache like the Linux build's.
#
# The build is for testing under Wine: optimised lightly and without debug information,
# which compiles several times faster and keeps the program small. BUILD_TYPE=RelWithDebInfo
# gives a build for a real Windows machine.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(scripts/windows/build_libraries.sh | tail -1)
BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows} BUILD_TYPE=${BUILD_TYPE:-Release} \
  BUILD_TARGET=${BUILD_TARGET:-"tesmari tesmari_windows_tests fake_backend"} \
  scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTESMARI_WINDOWS_PREFIX="$prefix" -DCMAKE_CXX_FLAGS_RELEASE=-O1
