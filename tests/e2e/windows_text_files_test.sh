#!/usr/bin/env bash
# Configuration files as Windows editors save them. A config.toml with a UTF-8 byte order
# mark before its [daemon] header (Notepad's "UTF-8 with BOM", PowerShell 5's
# Set-Content) takes the switches with the daemon stopped and running, keeps the mark,
# and still holds them after a restart; one in UTF-16 (PowerShell 5's ">") is named in
# the daemon's warning instead of being passed over without a word.
source "$(dirname "$0")/model_lib.sh"

CONFIG="$TESMARI_CONFIG_DIR/config.toml"
PORT=$(free_port)
{
  printf '\xEF\xBB\xBF[daemon]\nport = %s\nvllm_port = %s\n\n' "$PORT" "$(free_port)"
  printf '[paths]\nllama-server = "%s"\n\n' "$FAKE_BACKEND"
  printf '[timeouts]\nhealth_check_interval_ms = 100\nhealth_check_secs = 20\n'
} | text_file "$CONFIG"

# The file still starts with the mark, and has one [daemon] table holding LINE.
expect_config_line() {
  [[ "$(head -c3 "$CONFIG")" == $'\xEF\xBB\xBF' ]] || fail "the byte order mark is gone: $(head -c20 "$CONFIG" | od -c)"
  expect_eq "$(tail -c +4 "$CONFIG" | grep -c '^\[daemon\]')" 1 "[daemon] tables in $(cat "$CONFIG")"
  grep -qx "$1" "$CONFIG" || fail "no line [$1] in: $(cat "$CONFIG")"
}
start_serve() {
  DAEMON_STARTS=$((DAEMON_STARTS + 1))
  DAEMON_LOG="$E2E_TMP/serve.$DAEMON_STARTS.log"
  start_bg "$DAEMON_LOG" "$TESMARI" serve "$@"
  DAEMON=$LAST_PID
  wait_http "http://127.0.0.1:$PORT/api/status"
}

status=0
out=$("$TESMARI" debug on 2>&1) || status=$?
expect_eq "$status" 0 "debug on with the daemon stopped: $out"
expect_eq "$out" "Daemon not running. Debug mode set to on in config for next startup." "offline debug on"
expect_config_line 'verbose = true'

start_serve
expect_eq "$(curl -sS "127.0.0.1:$PORT/api/debug")" '{"enabled":true}' "the saved debug switch"
expect_eq "$("$TESMARI" debug off)" "Debug mode disabled." "debug off"
"$TESMARI" down >/dev/null || fail "down failed"
expect_config_line 'verbose = false'
expect_config_line 'auto_load = false'
grep -q 'Failed to persist' "$DAEMON_LOG" && fail "a switch was not saved: $(cat "$DAEMON_LOG")"

stop_daemon
start_serve
expect_eq "$(curl -sS "127.0.0.1:$PORT/api/debug")" '{"enabled":false}' "debug after a restart"
expect_eq "$(daemon_status | json_get 'd["auto_load"]')" False "auto_load after a restart"
stop_daemon

# The same text in UTF-16, little-endian behind its byte order mark.
python3 -c '
import sys
text = open(sys.argv[1], encoding="utf-8-sig", newline="").read()
open(sys.argv[1], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))' "$CONFIG"
start_serve --port "$PORT"
grep -qF "WARN tesmari::config: Failed to parse $(program_path "$CONFIG"): the file is UTF-16 (little-endian) text, not UTF-8; save it as UTF-8" \
  "$DAEMON_LOG" || fail "no warning names the encoding: $(cat "$DAEMON_LOG")"

echo "windows text files passed"
