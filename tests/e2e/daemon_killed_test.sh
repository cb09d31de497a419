#!/usr/bin/env bash
# A daemon killed with SIGKILL takes its back-ends with it, and the next start ends
# whatever their process groups still held.
source "$(dirname "$0")/model_lib.sh"

# The back-end program: starts a helper of its own in its group, then becomes the fake.
real_backend=$FAKE_BACKEND
FAKE_BACKEND="$E2E_TMP/backend.sh"
cat >"$FAKE_BACKEND" <<SCRIPT
#!/bin/sh
sleep 300 >/dev/null 2>&1 &
echo \$! >"$E2E_TMP/helper.pid"
exec "$real_backend" "\$@"
SCRIPT
chmod +x "$FAKE_BACKEND"
write_config
write_recipe fake
helper=
trap '[ -n "$helper" ] && { kill -KILL "$helper" 2>/dev/null || true; }; e2e_cleanup' EXIT

# alive PID: the process runs (a zombie does not count).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

# ends_within PID SECONDS: waits until the process no longer runs.
ends_within() {
  local deadline=$((SECONDS + $2))
  while alive "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The processes of the back-end's session, for a failure's message.
session_processes() { ps -o pid,pgid,sid,stat,lstart,args -s "$backend" 2>&1 || true; }

start_daemon
answer=$(load fake)
expect_eq "$(status_of "$answer")" 200 "load status"
backend=$(json_get 'd["pid"]' <<<"$answer")
helper=$(cat "$E2E_TMP/helper.pid")
alive "$backend" || fail "the back-end does not run after its load"
ls "$TESMARI_CONFIG_DIR/process-groups/$DAEMON" >/dev/null || fail "no record of the daemon's groups"

kill -KILL "$DAEMON"
wait "$DAEMON" 2>/dev/null || true
# Ended by the system as the daemon dies; a loaded machine may take a while to get there.
ends_within "$backend" 10 ||
  fail "the back-end still runs 10 s after the daemon was killed: $(session_processes)"
alive "$helper" || fail "the back-end's helper ended with the daemon; the next start has nothing to do"

first_record="$TESMARI_CONFIG_DIR/process-groups/$DAEMON"
start_daemon
# The sweep's log line first, with the log's patience: a loaded machine may take a while
# to get there, and the group has ended by the time it is written.
(wait_log 'Ended 1 process group') ||
  fail "no sweep; the back-end's session: $(session_processes); records: $(ls "$TESMARI_CONFIG_DIR/process-groups")"
ends_within "$helper" 10 ||
  fail "the next start left the killed daemon's process group running: $(session_processes)"
[[ -e $first_record ]] && fail "the killed daemon's record was kept"
daemon_status >/dev/null
stop_daemon
echo "daemon_killed: all checks passed"
