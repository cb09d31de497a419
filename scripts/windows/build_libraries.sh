#!/usr/bin/env bash
# Cross-builds, with mingw-w64, the static libraries of the Windows program that Debian
# ships no mingw-w64 build of: nghttp2, curl (TLS through the system's Schannel, with zlib
# and nghttp2) and ICU's common library. Their sources are Debian's own source packages,
# at the versions of the Linux packages installed here, fetched with a private apt
# configuration (the system's own is left as it is).
#
# The result is cached outside the clone, in one folder per key: the source versions, the
# cross toolchain's versions and the build recipe (this script and the files it uses). A
# second run, and a fresh clone on the same machine, find it there and build nothing.
# Prints the prefix (with include/ and lib/) as the last line of standard output.
#
#   TESMARI_WINDOWS_LIBS  cache folder (default ${XDG_CACHE_HOME:-~/.cache}/tesmari/windows-libraries)
#   JOBS                  parallel compiles (default: the processor count)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cache=${TESMARI_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/tesmari/windows-libraries}
jobs=${JOBS:-$(nproc)}
toolchain_file=$root/cmake/mingw-w64.cmake

source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}
declare -A versions=(
  [nghttp2]=$(source_version libnghttp2-dev)
  [curl]=$(source_version libcurl4-openssl-dev)
  [icu]=$(source_version libicu-dev)
)

key_text=$(
  for package in nghttp2 curl icu; do echo "$package ${versions[$package]}"; done
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    libz-mingw-w64-dev
  cat "$0" "$toolchain_file" scripts/windows/icu_common/CMakeLists.txt
)
key=$(sha256sum <<<"$key_text" | cut -c1-16)
prefix=$cache/$key

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ -e "$prefix/complete" ]]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
staging=$work/prefix
echo "building nghttp2 ${versions[nghttp2]}, curl ${versions[curl]} and ICU ${versions[icu]}" \
  "for Windows into $prefix" >&2

# A private apt configuration whose deb-src entries name the archives and suites of the
# machine's own Debian entries.
apt_root=$work/apt
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] || continue
  sed -n 's/^deb \(.*\/debian.*\)$/deb-src \1/p' "$file"
done >"$apt_root/sources.list"
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$file" ]] || continue
  # deb822 stanzas, blank-line separated: keep those of a Debian archive, as deb-src.
  awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian/ && /Types:[^\n]*deb/ {
    sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
done >"$apt_root/sources/debian-src.sources"
cat >"$apt_root/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_root/sources.list";
Dir::Etc::SourceParts "$apt_root/sources";
Dir::State::Lists "$apt_root/lists";
Dir::Cache "$apt_root/cache";
APT::Sandbox::User "root";
EOF
export APT_CONFIG=$apt_root/apt.conf
apt-get update -qq >&2
sources=$work/sources
mkdir -p "$sources"
(cd "$sources" && apt-get source -qq "nghttp2=${versions[nghttp2]}" "curl=${versions[curl]}" \
  "icu=${versions[icu]}" >&2)
source_folder() {
  find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1
}

cmake_build() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" \
    -DCMAKE_FIND_ROOT_PATH="$staging" "$@" >"$work/$name-configure.log" 2>&1 ||
    { tail -40 "$work/$name-configure.log" >&2; return 1; }
  cmake --build "$work/build-$name" -j"$jobs" >"$work/$name-build.log" 2>&1 ||
    { tail -40 "$work/$name-build.log" >&2; return 1; }
  cmake --install "$work/build-$name" >/dev/null
}

# Without HAVE_CLOCK_GETTIME=OFF the library calls a clock_gettime that mingw-w64's
# static run-time does not link.
cmake_build nghttp2 "$(source_folder nghttp2)" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
  -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=OFF &
nghttp2_build=$!
cmake_build icu "$root/scripts/windows/icu_common" -DICU_SOURCE="$(source_folder icu)/source" &
icu_build=$!
wait "$nghttp2_build"
# curl finds nghttp2 in the staging prefix.
cmake_build curl "$(source_folder curl)" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DENABLE_UNICODE=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON
wait "$icu_build"

touch "$staging/complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "$prefix"
