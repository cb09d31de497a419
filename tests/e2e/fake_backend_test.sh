#!/usr/bin/env bash
# The fake back-end answers what the daemon and its tests rely on, over real HTTP/1.1.
set -euo pipefail
fake="$TESMARI_BINARY_DIR/tests/fake_backend"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the fake with the given flags on a free port; sets $port.
start() {
  local pid_file="$work/pid.$RANDOM"
  "$fake" --port 0 --model ignored --ctx-size 8192 --fake-pid-file "$pid_file" "$@" >"$work/out" 2>&1 &
  pids+=($!)
  for _ in $(seq 3000); do [[ -f $pid_file ]] && break; sleep 0.01; done
  port=$(sed -n 's/^port=//p' "$pid_file")
  [[ -n $port ]] || fail "fake back-end did not start"
}

chat() { curl -sS -X POST "http://127.0.0.1:$port/v1/chat/completions" -H 'content-type: application/json' "$@"; }

start --fake-sse-events 4 --fake-context 16384
[[ $(curl -sS "127.0.0.1:$port/health") == '{"status":"ok"}' ]] || fail "/health"
[[ $(curl -sS "127.0.0.1:$port/props") == '{"default_generation_settings":{"n_ctx":16384}}' ]] || fail "/props"
grep -q '"max_model_len":16384' <<<"$(curl -sS "127.0.0.1:$port/v1/models")" || fail "/v1/models"
[[ $(curl -s -o /dev/null -w '%{http_code}' "127.0.0.1:$port/nothing") == 404 ]] || fail "404"

# Two requests on one keep-alive connection.
trace=$(curl -sv "127.0.0.1:$port/health" "127.0.0.1:$port/get_server_info" 2>&1)
grep -q "Re-using existing connection" <<<"$trace" || fail "keep-alive"

# The body comes back byte for byte, plain and in the first streamed event.
body='{"model":"m","messages":[{"role":"user","content":"h\u00e9 \"q\""}]}'
echo_body=$(chat -d "$body" | python3 -c 'import json,sys; print(json.load(sys.stdin)["echo_body"], end="")')
[[ $echo_body == "$body" ]] || fail "echo: $echo_body"
stream=$(chat -d '{"stream":true,"messages":[]}')
[[ $(grep -c '^data: {' <<<"$stream") == 4 ]] || fail "event count: $stream"
[[ $(tail -n 1 <<<"$stream") == "data: [DONE]" ]] || fail "stream end: $stream"
grep -q 'echo_body' <<<"$(head -n 1 <<<"$stream")" || fail "streamed echo"

# Canned answers: no echo, a stream by "stream": true, a large body read to its end.
start --fake-canned --fake-sse-events 2 --fake-threads 2
plain=$(chat -d '{"messages":[]}')
grep -q '"object":"chat.completion"' <<<"$plain" && ! grep -q echo_body <<<"$plain" || fail "canned: $plain"
stream=$(chat -d '{"stream": true,"messages":[]}')
[[ $(grep -c '^data: {' <<<"$stream") == 2 && $(tail -n 1 <<<"$stream") == "data: [DONE]" ]] ||
  fail "canned stream: $stream"
head -c $((3 * 1024 * 1024)) /dev/zero | tr '\0' x >"$work/large"
[[ $(chat -H 'Expect:' --data-binary @"$work/large" -o /dev/null -w '%{http_code}') == 200 ]] ||
  fail "canned large body"

start --fake-reject-media --fake-never-healthy
[[ $(curl -s -o /dev/null -w '%{http_code}' "127.0.0.1:$port/health") == 503 ]] || fail "never healthy"
media='{"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:,"}}]}]}'
[[ $(chat -o /dev/null -w '%{http_code}' -d "$media") == 400 ]] || fail "media 400"
[[ $(chat -o /dev/null -w '%{http_code}' -d '{"messages":[]}') == 200 ]] || fail "text 200"

start --fake-crash-after-events 2 --fake-sse-events 5
if chat -d '{"stream":true,"messages":[]}' >"$work/crash" 2>/dev/null; then fail "crash mid-stream"; fi
[[ $(grep -c '^data: {' "$work/crash") == 2 ]] || fail "events before the crash"

set +e
"$fake" --fake-exit-code 3 --fake-stderr-text "boom" >/dev/null 2>"$work/err"
status=$?
set -e
[[ $status == 3 && $(cat "$work/err") == boom ]] || fail "exit early"
echo "fake back-end OK"
