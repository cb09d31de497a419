#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 (scripts/build_windows.sh) and runs it under
# Wine, headless, in a private Wine prefix under the build folder: first the Windows test
# program (the platform layer and the service entry, checked from inside), then the
# end-to-end run of tesmari.exe driven from Linux (tests/windows/e2e.sh), then the Linux
# end-to-end scripts against the Windows program (tests/windows/e2e_scripts.sh). Each
# prints its PASS/FAIL lines and totals; the script fails when a check fails.
#
#   WINDOWS_BUILD_DIR  build folder (default build-windows)
#   E2E_JOBS           end-to-end scripts run at once (default: the processor count, at most 4)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build_windows.sh
out=$(cd "${WINDOWS_BUILD_DIR:-build-windows}" && pwd)

# Debian's wine64 keeps its loader outside PATH.
WINE=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINE WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads Linux file names and the environment in the locale's character set: UTF-8,
# as the scripts write them. Its Windows code page stays the default of an English
# locale, 1252.
export LC_ALL=C.UTF-8
# One Wine session for the whole run: the server stays up (-p) and wineboot starts the
# session's services once (the first start of a new prefix takes tens of seconds), so
# that every program, sc.exe among them, runs in it. A program that found no server
# would start one, and its caller would then wait for that server to end (it holds the
# program's output open): about 4 s more for every command of the end-to-end scripts.
# The server is ended with the run, however the run ends.
mkdir -p "$WINEPREFIX"
# Links for the test program's link checks, made here: Wine makes no symbolic link itself.
links=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$links"' EXIT
mkdir "$links/real"
echo x >"$links/real/f.toml"
ln -s "$links/real" "$links/absolute"
ln -s real "$links/relative"
ln -s relative "$links/chain"
export TESMARI_CHECK_LINKS="Z:${links//\//\\}"
"$wineserver" -p
# The service manager that wineboot starts, and every service it starts, write Wine's
# debug output to wineboot's standard error: their errors (a service that does not answer
# its control pipe among them) are kept there for a failed service stop to show.
export WINE_SERVICES_LOG=$out/wine-services.log
WINEDEBUG=-all,err+service "$WINE" wineboot >/dev/null 2>"$WINE_SERVICES_LOG"
status=0
tests=$out/tests/windows/tesmari_windows_tests.exe
# A check that hangs fails the run instead of holding it.
timeout 900 "$WINE" "$tests" || status=1
# Started without the links, the link check says that it skipped, and fails nothing.
link_check="links to a folder made from Linux"
if ! skipped=$(env -u TESMARI_CHECK_LINKS timeout 300 "$WINE" "$tests" only "$link_check") ||
  ! grep -qx "SKIP $link_check" <<<"${skipped//$'\r'/}"; then
  echo "FAIL: the link check without its links does not skip:"
  echo "$skipped"
  status=1
fi
tests/windows/e2e.sh "$out" || status=1
tests/windows/e2e_scripts.sh "$out" || status=1
exit "$status"
