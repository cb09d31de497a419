#!/usr/bin/env bash
# Runs the built binary for the command line's help, version, usage errors and exit
# statuses, and checks that no command pretends to succeed before its body exists.
set -uo pipefail

tesmari="${TESMARI_BINARY_DIR:?}/tesmari"
work=$(mktemp -d)
trap 'rm -rf "$work" "${beside:-}"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run ARGS...: runs tesmari, leaving $status, $work/out and $work/err.
run() {
  "$tesmari" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

# expect STATUS ARGS...
expect() {
  local want=$1
  shift
  run "$@"
  [[ $status == "$want" ]] || fail "tesmari $* exited $status, expected $want"
}

expect 0 --version
[[ $(cat "$work/out") == "tesmari 0.1.0" ]] || fail "--version printed '$(cat "$work/out")'"

expect 2
[[ -s $work/out ]] && fail "tesmari alone wrote to standard output"
grep -q '^Usage: tesmari <COMMAND>$' "$work/err" || fail "tesmari alone did not print the help"
grep -q '^  serve ' "$work/err" || fail "tesmari alone did not list the commands"

expect 0 --help
grep -qw list "$work/out" && fail "--help shows the hidden alias list"
grep -q '^  models ' "$work/out" || fail "--help does not list models"
expect 0 list --help
grep -q '^Usage: tesmari models$' "$work/out" || fail "list --help is not the help of models"

for args in "serve --port 65536" "serve -v -v" "logs -n -1" "plugin opencode" "plugin" \
  "serve --version" "mdoels" "run"; do
  # shellcheck disable=SC2086
  expect 2 $args
  [[ -s $work/out ]] && fail "tesmari $args wrote to standard output"
  [[ -s $work/err ]] || fail "tesmari $args wrote nothing to standard error"
done
run mdoels
grep -q "a similar subcommand exists: 'models'" "$work/err" || fail "mdoels got no suggestion"

expect 0 serve --help
last_line="    *    /v1/*                 Proxied to backend (chat/completions, completions, etc.)"
[[ $(tail -n 1 "$work/out") == "$last_line" ]] || fail "serve --help does not end with the endpoints"
[[ $(tail -n 27 "$work/out" | head -n 1) == "API Endpoints (default port 11435):" ]] ||
  fail "the endpoint block of serve --help is not 27 lines"
expect 0 serve -h
grep -q "API Endpoints" "$work/out" && fail "serve -h shows the endpoints"

# gui: the GUI is looked for in the folder "gui" beside the running binary, here a link
# to the built one in a folder of the test's own (the install folder must not exist).
if [[ ! -e /opt/tesmari/gui ]]; then
  beside=$(mktemp -d "$TESMARI_BINARY_DIR/gui-test.XXXXXX")
  ln "$tesmari" "$beside/tesmari" 2>/dev/null || cp "$tesmari" "$beside/tesmari"
  run_beside() {
    "$beside/tesmari" gui >"$work/out" 2>"$work/err"
    status=$?
  }
  run_beside
  [[ $status == 1 && $(cat "$work/err") == "GUI not found. Is the GUI installed?" ]] ||
    fail "gui without a GUI: status $status, '$(cat "$work/err")'"
  mkdir "$beside/gui"
  printf '#!/bin/sh\ntouch "%s"\n' "$work/gui-started" >"$beside/gui/tesmari_gui"
  chmod +x "$beside/gui/tesmari_gui"
  run_beside
  [[ $status == 0 && ! -s $work/err ]] || fail "gui with a GUI: status $status, '$(cat "$work/err")'"
  for _ in $(seq 600); do [[ -e $work/gui-started ]] && break; sleep 0.05; done
  [[ -e $work/gui-started ]] || fail "gui did not start the GUI"
  mkdir "$beside/gui/tesmari"
  run_beside
  [[ $status == 1 && $(cat "$work/err") == "Failed to launch GUI: Permission denied" ]] ||
    fail "gui with a folder in the first place: status $status, '$(cat "$work/err")'"
  rm -rf "$beside"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all command-line checks passed"
