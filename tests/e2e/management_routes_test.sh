#!/usr/bin/env bash
# The management routes against a running daemon: /health, the switches and their
# persistence, /api/logs, /api/reload and the /v1 model listing.
source "$(dirname "$0")/lib.sh"

port=$(free_port)
backend_port=$(free_port)
printf '[daemon]\nvllm_port = %s\n\n[timeouts]\nhealth_check_interval_ms = 100\n\n[paths]\nllama-server = "%s"\n' \
  "$backend_port" "$SUPPORT_BIN/fake_backend" >"$TESMARI_CONFIG_DIR/config.toml"
mkdir -p "$TESMARI_CONFIG_DIR/recipes"
# The fake prints 2500 lines at start (captured into the log ring) and ignores SIGINT,
# so that its stop takes the whole stop sequence.
lines=$(seq 1 2500 | sed 's/^/line /' | paste -sd'|' | sed 's/|/\\n/g')
printf 'backend = "llama-cpp"\nmodel = "fake.gguf"\n\n[env]\nFAKE_BACKEND_PID_FILE = "%s"\n' \
  "$E2E_TMP/fake.pid" >"$TESMARI_CONFIG_DIR/recipes/fake.toml"
printf 'FAKE_BACKEND_IGNORE_SIGINT = "1"\nFAKE_BACKEND_STDOUT_TEXT = "%s"\n' "$lines" \
  >>"$TESMARI_CONFIG_DIR/recipes/fake.toml"
printf 'backend = "vllm"\nmodel = "org/other"\n' >"$TESMARI_CONFIG_DIR/recipes/Other.toml"

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve --port "$port"
wait_http "http://127.0.0.1:$port/api/status"
api="127.0.0.1:$port"

# answer ARGS...: "<status> <body>" of one request.
answer() {
  local body status
  body=$(curl -sS -w '\n%{http_code}' "$@")
  status=${body##*$'\n'}
  echo "$status ${body%$'\n'*}"
}
post_json() { answer -X POST -H 'content-type: application/json' "$api$1" -d "$2"; }

# Nothing loaded.
expect_eq "$(answer "$api/health")" \
  '503 {"status":"model_unavailable","error":"No model is currently loaded."}' "health, idle"

# The OpenAI listing: every recipe by name bytes, exact JSON; an unknown id is 404, empty.
entry() { echo '{"created":0,"id":"'"$1"'","object":"model","owned_by":"tesmari"}'; }
expect_eq "$(answer "$api/v1/models")" \
  "200 {\"data\":[$(entry Other),$(entry fake)],\"object\":\"list\"}" "/v1/models"
expect_eq "$(answer "$api/v1/models/fake")" "200 $(entry fake)" "/v1/models/fake"
expect_eq "$(answer "$api/v1/models/NOPE")" "404 " "/v1/models/NOPE"
expect_eq "$(answer "$api/v1")" '200 {"message":"Tesmari OpenAI-compatible API. See /v1/models for available models.","object":"list"}' "/v1"

# Refused requests answer the framework's texts and change nothing.
expect_eq "$(answer -X POST -H 'content-type: text/plain' "$api/api/debug" -d '{"enabled":true}')" \
  '415 Expected request with `Content-Type: application/json`' "debug as text/plain"
expect_eq "$(post_json /api/debug '{"enabled":"true"}' | cut -c1-62)" \
  '422 Failed to deserialize the JSON body into the target type: ' "debug with a string"
expect_eq "$(answer "$api/api/logs?limit=1&limit=2")" \
  '400 Failed to deserialize query string: duplicate field `limit`' "duplicate limit"
expect_eq "$(answer "$api/api/debug")" '200 {"enabled":false}' "debug unchanged"

# Debug mode: in effect at once and written into the user config.toml.
expect_eq "$(post_json /api/debug '{"enabled":true}')" '200 {"enabled":true}' "debug on"
expect_eq "$(answer "$api/api/debug")" '200 {"enabled":true}' "debug read back"
grep -qx 'verbose = true' "$TESMARI_CONFIG_DIR/config.toml" || fail "verbose not persisted"
post_json /api/debug '{"enabled":false}' >/dev/null
expect_eq "$(answer "$api/api/debug")" '200 {"enabled":false}' "debug off"

# A loaded model: /health probes it; stopped until the answer came, the probe times out
# after 2 s.
expect_eq "$(post_json /api/load '{"model":"fake"}' | cut -c1-4)" "200 " "load"
fake_pid=$(sed -n 's/^pid=//p' "$E2E_TMP/fake.pid")
health_ok="200 {\"status\":\"ok\",\"backend\":\"http://127.0.0.1:$backend_port\",\"model\":\"fake.gguf\"}"
expect_eq "$(answer "$api/health")" "$health_ok" "health, loaded"
kill -STOP "$fake_pid"
expect_eq "$(answer "$api/health")" \
  "503 {\"status\":\"timeout\",\"backend\":\"http://127.0.0.1:$backend_port\",\"model\":\"fake.gguf\",\"error\":\"Connection timed out after 2s.\"}" \
  "health, back-end stopped"
kill -CONT "$fake_pid"
expect_eq "$(answer "$api/health")" "$health_ok" "health, back-end going again"

# The back-end's 2500 lines overflow the ring: the newest 2000 entries, ids in a row.
curl -sS "$api/api/logs?limit=100000" >"$E2E_TMP/all.json"
curl -sS "$api/api/logs?since=2400&limit=10" >"$E2E_TMP/since.json"
python3 - "$E2E_TMP/all.json" "$E2E_TMP/since.json" <<'PY' || fail "/api/logs"
import json, sys
entries = json.load(open(sys.argv[1]))["entries"]
ids = [e["id"] for e in entries]
assert len(ids) == 2000 and ids == list(range(ids[0], ids[0] + 2000)), ids[:3]
assert any(e["message"] == "line 2500" and e["source"] == "backend" for e in entries)
assert [e["id"] for e in json.load(open(sys.argv[2]))["entries"]] == list(range(2401, 2411))
PY

# Auto-load off answers at once, while the back-end still runs, showing it stopping; the
# back-end then leaves in the background and the switch is in the user config.toml.
stopping=$(post_json /api/auto-load '{"enabled":false}')
kill -0 "$fake_pid" 2>/dev/null || fail "the answer waited for the stop"
python3 - "$stopping" <<'PY' || fail "auto-load off answer: $stopping"
import json, sys
status, body = sys.argv[1].split(" ", 1)
answer = json.loads(body)
assert status == "200" and answer["auto_load"] is False
assert [m["status"] for m in answer["models"]] == ["stopping (sigint)"]
PY
grep -qx 'auto_load = false' "$TESMARI_CONFIG_DIR/config.toml" || fail "auto_load not persisted"
deadline=$((SECONDS + 20))
while kill -0 "$fake_pid" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the back-end was not stopped"
  sleep 0.2
done
expect_eq "$(post_json /api/load '{"model":"fake"}')" \
  '500 {"error":"tesmari is down; run `tesmari up` to enable model loading"}' "load while down"

# Reload: the files' settings, the bound port kept with a note, debug mode kept.
post_json /api/debug '{"enabled":true}' >/dev/null
expect_eq "$(post_json /api/reload '')" \
  "200 {\"reloaded\":true,\"daemon_port\":$port,\"backend_host\":\"127.0.0.1\",\"backend_port_base\":$backend_port,\"keepalive_secs\":900,\"auto_load\":false,\"auto_evict\":false,\"allow_custom_binaries\":false,\"notes\":[\"config daemon port is 11435 but process is bound to $port; restart serve to apply listen port\"]}" \
  "reload"
expect_eq "$(answer "$api/api/debug")" '200 {"enabled":true}' "debug after reload"
expect_eq "$(answer "$api/health" | cut -c1-30)" '503 {"status":"model_unavailab' "health, down"
