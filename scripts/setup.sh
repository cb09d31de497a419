#!/usr/bin/env bash
# Installs every Debian package that building, running and testing tesmari needs.
# Idempotent: returns at once when everything is already installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # libraries
  libboost1.81-dev libfmt-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libtsl-ordered-map-dev libnghttp2-dev libcurl4-openssl-dev libssl-dev libicu-dev
  libjemalloc-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  curl nghttp2-client tmux procps python3
  # benchmarks (bench/compare.sh): the proxy it compares with and wrk; h2load is in nghttp2-client
  nginx-light wrk
  # the Windows program: built with mingw-w64 (zlib from Debian; nghttp2, curl and ICU
  # cross-built from Debian's source packages, which dpkg-dev unpacks), run under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev xz-utils
  util-linux wine64
  # fuzz targets: clang 19 reads libstdc++ 12's C++23 headers (clang 14 cannot), and
  # brings the libFuzzer and sanitizer run-times
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The end-to-end tests drive the daemon with the npm "openai" client; this machine
# kind ships Node.js and npm outside Debian's packages, so take Debian's only when absent.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
