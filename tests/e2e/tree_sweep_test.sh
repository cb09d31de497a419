#!/usr/bin/env bash
# A daemon that starts over a large record left by a killed one, while short-lived
# processes come and go, listens before the sweep of that record ends, answers
# meanwhile, ends the group the record names, and lives on.
source "$(dirname "$0")/model_lib.sh"
write_config

# start_time PID: field 22 of /proc/PID/stat (the fields after the name start at 3).
start_time() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }

start_bg /dev/null sleep 300
orphan=$LAST_PID
true &
dead_daemon=$!
wait "$dead_daemon"

# Three hundred groups whose leaders are gone (PIDs above any the system hands out), each
# of which makes a sweep look for surviving members, and one group that still runs.
records="$TESMARI_CONFIG_DIR/process-groups"
mkdir -p "$records"
{
  echo "daemon $dead_daemon 1"
  for ((pid = 4200000; pid < 4200300; pid++)); do echo "group $pid 18446744073709551615"; done
  echo "group $orphan $(start_time "$orphan")"
} >"$records/$dead_daemon"

start_bg /dev/null bash -c 'while :; do /bin/true; done'
churn=$LAST_PID

start_daemon
for _ in 1 2 3 4 5; do
  expect_eq "$(curl -s -o /dev/null -w '%{http_code}' "127.0.0.1:$PORT/health")" 503 "/health"
done
wait_log 'Ended 1 process group'
listening=$(grep -n 'Tesmari daemon listening' "$DAEMON_LOG" | head -n1 | cut -d: -f1)
ended=$(grep -n 'Ended 1 process group' "$DAEMON_LOG" | cut -d: -f1)
((listening < ended)) || fail "the daemon listened only after the sweep: $(cat "$DAEMON_LOG")"
e2e_ended_within "$orphan" 5 || fail "the recorded group still runs"
[[ -e $records/$dead_daemon ]] && fail "the swept record was kept"

kill -KILL -- "-$churn"
kill -0 "$DAEMON" || fail "the daemon died: $(cat "$DAEMON_LOG")"
daemon_status >/dev/null
stop_daemon
echo "tree_sweep: all checks passed"
