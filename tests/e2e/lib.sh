# Shared helpers of the end-to-end tests: sourced by tests/e2e/*_test.sh.
# Every test runs in its own temporary home, configuration and system folders, and
# kills what it started when it exits, also on failure.
set -euo pipefail

: "${TESMARI_BINARY_DIR:?set by CTest}"
TESMARI="$TESMARI_BINARY_DIR/tesmari"
SUPPORT_BIN="$TESMARI_BINARY_DIR/tests"
PORT_BLOCKS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/port_blocks.py"

E2E_TMP=$(mktemp -d)
export HOME="$E2E_TMP/home"
export TESMARI_CONFIG_DIR="$E2E_TMP/config"
export TESMARI_SYSTEM_DIR="$E2E_TMP/system"
export NO_COLOR=1
mkdir -p "$HOME" "$TESMARI_CONFIG_DIR" "$TESMARI_SYSTEM_DIR"
# How long a program under test may take to start answering.
E2E_START_SECS=10
# program_path PATH: PATH as the program under test writes it.
program_path() { echo "$1"; }
# text_file FILE: standard input into FILE, with the line ends of the program's platform.
text_file() { cat >"$1"; }
# The Windows program under Wine in place of the Linux one.
if [[ ${TESMARI_E2E_WINE:-} == 1 ]]; then source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"; fi
cd "$E2E_TMP"

E2E_PIDS=()
# Waits up to SECONDS for process PID to end; false when it still runs.
e2e_ended_within() {
  local pid=$1 deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# A daemon's back-ends lead sessions of their own, so killing the daemon's group would
# leave them running: every started process is first asked to end (a second request
# makes the daemon kill its back-ends at once), and only then killed with its group.
e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || true
    e2e_ended_within "$pid" 3 && continue
    kill -TERM "$pid" 2>/dev/null || true
    e2e_ended_within "$pid" 3 || true
  done
  for pid in "${E2E_PIDS[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_eq ACTUAL EXPECTED [WHAT]
expect_eq() {
  [ "$1" == "$2" ] || fail "${3:-value}: expected [$2], got [$1]"
}

# A TCP port that nothing listens on, for a server the test starts later (a daemon's
# listen port, its back-ends' port base) or a client that must be refused: it and the 15
# ports above it lie outside the kernel's ephemeral range and are reserved for this
# script's life by $PORT_BLOCKS, so no other test and no outgoing connection takes them.
free_port() {
  "$PORT_BLOCKS" --for $$
}

# Starts a command in its own process group in the background, logging to FILE;
# remembers it for cleanup. Usage: start_bg FILE cmd args...
start_bg() {
  local log=$1; shift
  setsid "$@" >"$log" 2>&1 &
  E2E_PIDS+=("$!")
  LAST_PID=$!
}

# Waits up to SECONDS (default E2E_START_SECS) until URL answers at all.
wait_http() {
  local url=$1 deadline=$((SECONDS + ${2:-$E2E_START_SECS}))
  until curl -s -o /dev/null "$url"; do
    ((SECONDS < deadline)) || fail "no answer from $url"
    sleep 0.1
  done
}

# A real terminal: a tmux server of the test's own. start_tmux COLUMNS ROWS COMMAND runs
# COMMAND in a new session of that size on a new server (the servers are cleaned up with
# the test's processes); e2e_tmux ARGS runs a tmux command on the latest server; pane
# prints what the terminal shows. Each start gets a socket of its own: a server told to
# `kill-server` still holds its socket for a moment, and a client that reaches it then
# fails with "server exited unexpectedly".
E2E_TMUX_SERVERS=0
E2E_TMUX_SOCKET="tesmari-e2e-$$-0"
e2e_tmux() { tmux -L "$E2E_TMUX_SOCKET" "$@"; }
start_tmux() {
  unset TMUX
  E2E_TMUX_SOCKET="tesmari-e2e-$$-$((++E2E_TMUX_SERVERS))"
  e2e_tmux -f /dev/null new-session -d -x "$1" -y "$2" "$3"
  E2E_PIDS+=("$(e2e_tmux display-message -p '#{pid}')")
}
pane() { e2e_tmux capture-pane -p; }
# wait_pane REGEX: until the pane's text matches the extended regular expression.
wait_pane() {
  local deadline=$((SECONDS + 20))
  until pane | grep -Eq "$1"; do
    ((SECONDS < deadline)) || fail "the terminal never showed [$1]: $(pane)"
    sleep 0.1
  done
}
