#!/usr/bin/env bash
# Builds the Windows half of the platform layer and the service entry with mingw-w64 into
# the Windows test program (tests/windows/) and runs it under Wine, headless, in a private
# Wine prefix under the build folder. Prints the program's PASS/FAIL lines and totals;
# fails when a check fails.
#
#   WINDOWS_BUILD_DIR  build folder (default build-windows)
#   JOBS               parallel compiles (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${WINDOWS_BUILD_DIR:-build-windows}
jobs=${JOBS:-3}
cxx=x86_64-w64-mingw32-g++-posix
mkdir -p "$out/obj"
out=$(cd "$out" && pwd)

# Only the header-only libraries are made visible, never /usr/include itself.
mkdir -p "$out/include"
for lib in boost fmt nlohmann; do ln -sfn "/usr/include/$lib" "$out/include/$lib"; done

launcher=()
if command -v ccache >/dev/null; then launcher=(ccache); fi
flags=(-std=c++23 -O1 -Wall -Wextra -Wno-mismatched-new-delete
  -Wno-missing-field-initializers -Isrc -Itests/windows
  -isystem "$out/include" -DFMT_HEADER_ONLY -DBOOST_ASIO_NO_DEPRECATED
  -DBOOST_ASIO_DISABLE_BOOST_COROUTINE)

# The layer's Windows files, the service entry's, and the portable pieces they need. Every
# file is compiled; the library only lends the program what it uses, so the service's
# hand-off to the daemon (service_main_windows.cpp, which needs the whole daemon) is
# compiled here but not linked. The entry point and the service body need the whole
# daemon too: they are only checked for their syntax.
library_sources=(src/platform/windows/*.cpp src/platform/regular_file.cpp
  src/windows_svc/*_windows.cpp src/windows_svc/shutdown_notify.cpp
  src/main/async_runtime.cpp src/main/fatal.cpp src/util/process_exit.cpp
  src/util/async/notify.cpp src/util/async/waiter.cpp src/util/async/worker_group.cpp)
program_sources=(tests/windows/*.cpp)
syntax_only_sources=(src/main.cpp src/windows_svc/run_service.cpp)

object_of() { local f=${1//\//_}; echo "$out/obj/${f%.cpp}.o"; }
compile() {
  "${launcher[@]}" "$cxx" "${flags[@]}" -c "$1" -o "$(object_of "$1")"
}
echo "compiling ${#library_sources[@]} + ${#program_sources[@]} files and checking" \
  "${#syntax_only_sources[@]} with $cxx"
# A failed compile leaves a mark, whichever job sees it.
rm -f "$out/failed"
for source in "${library_sources[@]}" "${program_sources[@]}" "${syntax_only_sources[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  if [[ " ${syntax_only_sources[*]} " == *" $source "* ]]; then
    { "$cxx" "${flags[@]}" -fsyntax-only "$source" || touch "$out/failed"; } &
  else
    { compile "$source" || touch "$out/failed"; } &
  fi
done
wait
if [[ -e "$out/failed" ]]; then
  echo "Windows build failed" >&2
  exit 1
fi

library="$out/libtesmari_windows.a"
rm -f "$library"
x86_64-w64-mingw32-ar rcs "$library" $(for s in "${library_sources[@]}"; do object_of "$s"; done)
program="$out/tesmari_windows_tests.exe"
"$cxx" -static -o "$program" $(for s in "${program_sources[@]}"; do object_of "$s"; done) \
  "$library" -lshell32 -lole32 -luuid -ladvapi32 -lws2_32 -lmswsock

# Debian's wine64 keeps its loader outside PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The program's own start boots the prefix (the first start of a new prefix takes ~10 s)
# and the session's services; its children and sc.exe run in the same session. The
# server is ended with the run, however the run ends.
mkdir -p "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" "$program"
