#!/usr/bin/env bash
# The inference proxy in front of the fake back-end: streaming over HTTP/1.1 and HTTP/2
# with each event passed on as it comes, the per-model queue with clients that leave, the body
# rewrites at the back-end, the body limit, a dead back-end and the down gate.
source "$(dirname "$0")/model_lib.sh"

write_config "vllm_port = $(free_port)"
printf '\n[runtimes.fake]\npath = "%s"\n' "$FAKE_BACKEND" >>"$TESMARI_CONFIG_DIR/config.toml"

# One slot; five events, each sent once the client has written a line to $seen for every
# event before it.
seen="$E2E_TMP/seen"
cat >"$RECIPES/stream.toml" <<TOML
backend = "llama-cpp"
model = "stream-model"
caps = ["reasoning"]

[args]
parallel = 1

[env]
FAKE_BACKEND_SSE_EVENTS = "5"
FAKE_BACKEND_SSE_WAIT_FILE = '$seen'
TOML
# The queue checks: one slot and streams that send their first event and then hold, so
# that a stream ends only when its client leaves, until $go has 20 lines.
go="$E2E_TMP/go"
cat >"$RECIPES/queue.toml" <<TOML
backend = "llama-cpp"
model = "queue-model"

[args]
parallel = 1

[env]
FAKE_BACKEND_SSE_EVENTS = "20"
FAKE_BACKEND_SSE_WAIT_FILE = '$go'
TOML
cat >"$RECIPES/fake.toml" <<'TOML'
backend = "vllm"
model = "org/fake"
runtime = "fake"
caps = ["no-thinking"]

[args]
served-model-name = "srv"
TOML

start_daemon
serve_log=$DAEMON_LOG
chat_url="http://127.0.0.1:$PORT/v1/chat/completions"

# stream_body PROMPT [MODEL]: a streamed chat request, by default for the one-slot model.
stream_body() {
  printf '{"model":"%s","stream":true,"messages":[{"role":"user","content":"%s"}]}' \
    "${2:-stream-model}" "$1"
}

# check_events_pass_one_by_one WHAT CURL_ARGS...: all five events arrive, although the
# back-end sends each only after the client has seen the one before: a proxy that held an
# event back would leave the stream stuck until curl gives up.
check_events_pass_one_by_one() {
  local what=$1 line events=0
  shift
  : >"$seen"
  while IFS= read -r line; do
    if [[ $line == "data: {"* ]]; then
      events=$((events + 1))
      echo "$events" >>"$seen"
    fi
  done < <(curl -sSN -m 60 "$@" "$chat_url" -H 'content-type: application/json' \
    -d "$(stream_body hi)")
  expect_eq "$events" 5 "events over $what, each passed on before the next was sent"
}

check_events_pass_one_by_one "HTTP/1.1"
check_events_pass_one_by_one "HTTP/2" --http2-prior-knowledge

# queue KIND: the prompts of the running or pending requests in "/api/queue", joined by
# "|" (read without a JSON tool, so that polling stays fast on a busy machine).
queue() {
  local queue
  queue=$(curl -sS "127.0.0.1:$PORT/api/queue")
  [[ $queue =~ \"queue_$1\":\[([^]]*)\] ]] || fail "no queue_$1 in $queue"
  grep -o '"prompt":"[^"]*"' <<<"${BASH_REMATCH[1]}" | sed 's/^"prompt":"//; s/"$//' | paste -sd '|'
}

# wait_queue KIND EXPECTED: until the queue shows EXPECTED (at most 60 s, for a busy
# machine: nothing else changes the queue meanwhile).
wait_queue() {
  local deadline=$((SECONDS + 60))
  until [[ $(queue "$1") == "$2" ]]; do
    ((SECONDS < deadline)) || fail "$1 queue: expected [$2], got [$(queue "$1")]"
    sleep 0.05
  done
}

# start_stream PROMPT FILE: a streaming client of the queue model in the background; sets
# $client.
start_stream() {
  curl -sSN "$chat_url" -H 'content-type: application/json' -d "$(stream_body "$1" queue-model)" \
    >"$2" 2>&1 &
  client=$!
  E2E_PIDS+=("$client")
}

long_prompt=$(printf 'p%.0s' {1..60})
preview="$(printf 'p%.0s' {1..47})..."

start_stream first "$E2E_TMP/first"
first=$client
wait_queue running first
start_stream "$long_prompt" "$E2E_TMP/second"
second=$client
wait_queue pending "$preview"
start_stream third "$E2E_TMP/third"
third=$client
wait_queue pending "$preview|third"
kill "$third"
wait_queue pending "$preview"
kill "$first"
wait_queue running "$preview"
wait_queue pending ""
start_stream fourth "$E2E_TMP/fourth"
fourth=$client
wait_queue pending fourth
seq 20 >"$go"
wait "$second" || fail "the second stream failed: $(cat "$E2E_TMP/second")"
expect_eq "$(grep -c '^data: {' "$E2E_TMP/second")" 20 "events of the second stream"
grep -qx 'data: \[DONE\]' "$E2E_TMP/second" || fail "the second stream did not end"
wait "$fourth" || fail "the fourth stream failed"
expect_eq "$(grep -c '^data: {' "$E2E_TMP/fourth")" 20 "events of the fourth stream"
wait_queue running ""

# echo_body BODY: the body as the back-end received it.
echo_body() {
  curl -sS "$chat_url" -H 'content-type: application/json' --data-binary "$1" |
    json_get 'd["echo_body"]'
}
expect_eq "$(echo_body '{"z":1,"model":"fake","a":{"d":1,"c":2}}')" \
  '{"a":{"c":2,"d":1},"chat_template_kwargs":{"enable_thinking":false},"model":"srv","z":1}' \
  "rewritten body"
unchanged='{ "model" : "stream-model",  "n": 1.50, "s": "caf\u00e9" }'
expect_eq "$(echo_body "$unchanged")" "$unchanged" "unchanged body"
# A rewrite passes on the numbers it does not change as they were written.
numbers='"n":[-0,1E2,0.10000000000000000555],"seed":18446744073709551617'
expect_eq "$(echo_body "{\"model\":\"fake\",$numbers,\"chat_template_kwargs\":{\"x\":1E2}}")" \
  "{\"chat_template_kwargs\":{\"enable_thinking\":false,\"x\":1E2},\"model\":\"srv\",$numbers}" \
  "numbers of a rewritten body"

# A JSON body nested deeper than the proxy reads (129 levels) is refused, not sent to a
# loaded model as if it named none.
deep="{\"model\":\"r\",\"x\":$(printf '%.0s[' {1..128})$(printf '%.0s]' {1..128})}"
expect_eq "$(curl -sS -w ' %{http_code}' "$chat_url" -H 'content-type: application/json' \
  --data-binary "$deep")" \
  '{"error":"Failed to parse the request body as JSON: nesting limit exceeded (arrays and '\
'objects nested more than 128 levels deep)"} 400' "answer to a body nested too deep"

# The body limit: one byte over answers 413 unread; exactly the limit is forwarded.
head -c 268435457 /dev/zero >"$E2E_TMP/big"
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' --data-binary @"$E2E_TMP/big" "$chat_url")" \
  413 "status of a body over 256 MiB"
grep -q 'Rejecting /v1 request: body exceeds 256 MB limit' "$serve_log" ||
  fail "no body-limit warning"
truncate -s 268435456 "$E2E_TMP/big"
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' --data-binary @"$E2E_TMP/big" "$chat_url")" \
  400 "status of a body of exactly 256 MiB (refused by the back-end as not JSON)"
rm "$E2E_TMP/big"

# A chunked body is held in no more than its limit: an endless one of 1 MiB chunks gets
# its 413 while the daemon's peak memory grows by the limit and little more (it grew by
# twice the limit when its buffer doubled past it).
rss_kb() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$DAEMON/status"; }
echo 5 >"/proc/$DAEMON/clear_refs" # the peak starts again from what the daemon holds now
before=$(rss_kb VmRSS)
status=$(python3 - "$PORT" <<'PY'
import select, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\n"
          b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
chunk = b"%x\r\n" % (1 << 20) + b" " * (1 << 20) + b"\r\n"
pending = memoryview(b"")
while True:
    readable, writable, _ = select.select([s], [s], [], 60)
    if readable or not writable:
        break
    if not pending:
        pending = memoryview(chunk)
    try:
        pending = pending[s.send(pending):]
    except OSError:
        break
print(s.recv(4096).split(b"\r\n")[0].decode())
PY
)
expect_eq "$status" "HTTP/1.1 413 Payload Too Large" "status of an endless chunked body"
growth_mib=$((($(rss_kb VmHWM) - before) / 1024))
((growth_mib < 320)) || fail "an endless chunked body took the daemon's memory up by $growth_mib MiB"

# A back-end that dies while the request waits for its answer: 502. The back-ends are
# stopped first, so that the request is on its way before the crash watcher can notice.
pids=$(daemon_status | json_get '" ".join(str(m["pid"]) for m in d.get("models", []))')
for pid in $pids; do kill -STOP "$pid"; done
curl -sS -o /dev/null -w '%{http_code}' "$chat_url" \
  -d '{"messages":[{"role":"user","content":"dead"}]}' >"$E2E_TMP/dead" &
dead_client=$!
wait_queue running dead
for pid in $pids; do kill -KILL "$pid"; done
wait "$dead_client" || true
expect_eq "$(cat "$E2E_TMP/dead")" 502 "dead back-end"
grep -q 'ERROR tesmari::daemon::proxy: Proxy error: ' "$serve_log" || fail "no proxy error line"

# The down gate answers before the client has sent any of its body.
write_config "auto_load = false"
start_daemon
answer=$(python3 - "$PORT" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
    answer = b""
    while chunk := s.recv(4096):
        answer += chunk
print(answer.decode().replace("\r", ""))
PY
)
head -n 1 <<<"$answer" | grep -qx 'HTTP/1.1 503 Service Unavailable' || fail "down gate: $answer"
grep -qix 'content-type: application/json' <<<"$answer" || fail "down gate type: $answer"
expect_eq "$(tail -n 1 <<<"$answer")" \
  '{"error":"tesmari is down; run `tesmari up` to enable model auto-loading"}' "down gate body"
grep -q 'tesmari is down; rejecting /v1 request (run `tesmari up`)' "$DAEMON_LOG" ||
  fail "no down-gate warning"

echo "all proxy checks passed"
