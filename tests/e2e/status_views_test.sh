#!/usr/bin/env bash
# The status views and switches against `tesmari serve` with the fake back-end: `status`
# and `ps` list the loaded model, `logs` shows the daemon's entries, `debug on` reaches
# the daemon, `stop` unloads the model; with the daemon stopped `debug on` is saved in
# the user configuration.
source "$(dirname "$0")/model_lib.sh"

PORT=$(free_port)
write_config "port = $PORT"
write_recipe fake
export NO_COLOR=1

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
DAEMON=$LAST_PID
wait_http "http://127.0.0.1:$PORT/api/status"
expect_eq "$(status_of "$(load fake)")" 200 "load fake"

status=0
"$TESMARI" status >"$E2E_TMP/status.out" 2>"$E2E_TMP/status.err" || status=$?
expect_eq "$status" 0 "status exit status"
grep -q '^  Reachable:     yes$' "$E2E_TMP/status.out" || fail "status: $(cat "$E2E_TMP/status.out")"
grep -Eq '^  fake +llama\.cpp +no +[0-9]+ +running +127\.0\.0\.1:[0-9]+ +[0-9]+s$' \
  "$E2E_TMP/status.out" || fail "status lists no fake row: $(cat "$E2E_TMP/status.out")"

status=0
"$TESMARI" ps >"$E2E_TMP/ps.out" 2>&1 || status=$?
expect_eq "$status" 0 "ps exit status"
grep -Eq '^NAME +BACKEND +CTX +PAR +MTP +PID +STATE +UPTIME$' "$E2E_TMP/ps.out" ||
  fail "ps header: $(cat "$E2E_TMP/ps.out")"
grep -Eq '^fake\.gguf +llama\.cpp ' "$E2E_TMP/ps.out" || fail "ps row: $(cat "$E2E_TMP/ps.out")"

"$TESMARI" logs --limit 5 >"$E2E_TMP/logs.out" || fail "logs failed"
expect_eq "$(wc -l <"$E2E_TMP/logs.out")" 5 "logs --limit 5 lines"
grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2} \[(daemon|backend)\] ' "$E2E_TMP/logs.out" ||
  fail "log lines: $(cat "$E2E_TMP/logs.out")"

expect_eq "$("$TESMARI" debug on)" "Debug mode enabled. All input prompts will be logged." "debug on"
expect_eq "$(curl -sS "127.0.0.1:$PORT/api/debug")" '{"enabled":true}' "the daemon's debug switch"
expect_eq "$("$TESMARI" debug)" "Debug mode: on (input prompts are logged)" "debug status"
expect_eq "$("$TESMARI" debug off)" "Debug mode disabled." "debug off"

expect_eq "$("$TESMARI" stop)" "Model stopped." "stop"
expect_eq "$(daemon_status | json_get 'sum(m.get("status") == "running" for m in d.get("models", []))')" 0 \
  "running models after stop"

stop_daemon
status=0
out=$("$TESMARI" debug on 2>&1) || status=$?
expect_eq "$status" 0 "debug on with the daemon stopped"
expect_eq "$out" "Daemon not running. Debug mode set to on in config for next startup." "offline debug on"
grep -qx 'verbose = true' "$TESMARI_CONFIG_DIR/config.toml" || fail "debug on was not saved"

echo "status views passed"
