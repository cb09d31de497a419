#!/usr/bin/env bash
# The agent endpoint with curl: JSON-RPC errors, the body limit and the bearer check on
# the head, messages answered by the fake back-end through the daemon's own proxy, the
# task list, the agent card, and sends against a slow back-end that leave the rest of the
# daemon responsive.
source "$(dirname "$0")/model_lib.sh"

write_config "vllm_port = $(free_port)"
chat_log="$E2E_TMP/chat-bodies"
# Served as "fake" and reasoning, so that the proxy forwards the chat body unchanged.
cat >"$RECIPES/fake.toml" <<TOML
backend = "llama-cpp"
model = "fake"
caps = ["reasoning"]

[env]
FAKE_BACKEND_CHAT_BODY_FILE = "$chat_log"
TOML
write_recipe broken 'FAKE_BACKEND_CHAT_ERROR_STATUS = "500"' \
  "FAKE_BACKEND_CHAT_ERROR_BODY = \"$(printf 'e%.0s' {1..600})\""
slow_log="$E2E_TMP/slow-bodies"
cat >"$RECIPES/slow.toml" <<TOML
backend = "llama-cpp"
model = "/models/slow.gguf"

[args]
parallel = 16

[env]
FAKE_BACKEND_CHAT_DELAY_MS = "4000"
FAKE_BACKEND_CHAT_BODY_FILE = "$slow_log"
TOML

start_daemon
url="http://127.0.0.1:$PORT/"

# rpc BODY [CURL_ARGS...]: POSTs BODY to "/" and prints the answer's body.
rpc() {
  local body=$1; shift
  curl -sS -H 'content-type: application/json' --data-binary "$body" "$@" "$url"
}
# send TEXT MODEL: message/send; prints the answer's body.
send() {
  rpc "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"message/send\",\"params\":{\"message\":{\"parts\":[{\"text\":\"$1\"}],\"metadata\":{\"model\":\"$2\"}}}}"
}

# --- requests that never reach a method
expect_eq "$(rpc '' | json_get 'd["error"]["message"].startswith("parse error: ") and d["id"] is None')" \
  True "empty body"
expect_eq "$(rpc '[]')" '{"error":{"code":-32601,"message":"method not found: "},"id":null,"jsonrpc":"2.0"}' "batch"
expect_eq "$(rpc '{"id":2,"method":"message/send","params":{"message":{"parts":[{"text":"hi"}]}}}')" \
  '{"error":{"code":-32000,"message":"no model loaded; pass params.message.metadata.model or pre-load a model"},"id":2,"jsonrpc":"2.0"}' \
  "nothing loaded, no model named"
# The id comes back as the caller wrote it: numbers byte for byte, whatever their size or form.
for id in 1 -5 1.5 1e3 -0 18446744073709551617 1E-400 '"7"' null '[1]'; do
  expect_eq "$(rpc "{\"id\": $id ,\"method\":\"tasks/get\",\"params\":{\"id\":\"none\"}}")" \
    "{\"error\":{\"code\":-32002,\"message\":\"task not found\"},\"id\":$id,\"jsonrpc\":\"2.0\"}" "id $id"
done
expect_eq "$(rpc '{"id":18446744073709551617,"method":"tasks/list"}')" \
  '{"id":18446744073709551617,"jsonrpc":"2.0","result":{"tasks":[]}}' "a result with a large id"
# Other methods on "/" are the router's: 405.
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' "$url")" 405 "GET /"

# --- the agent card, the same bytes on both paths
card=$(curl -sS "http://127.0.0.1:$PORT/.well-known/agent-card.json")
expect_eq "$(curl -sS "http://127.0.0.1:$PORT/agent.json")" "$card" "card on both paths"
expect_eq "$(json_get '[d["url"], d["provider"]["url"], d["supportedInterfaces"][0]["url"], [s["id"] for s in d["skills"]]]' <<<"$card")" \
  "['$url', '$url', '$url', ['text_generation']]" "card URLs and skills"

# --- a message answered by the fake model
answer=$(rpc '{"jsonrpc":"2.0","id":"a","method":"message/send","params":{"message":{"contextId":"ctx","parts":[{"text":"Hello"},{},{"text":5},{"text":"world"}],"metadata":{"model":"fake"}}}}')
expect_eq "$(head -n1 "$chat_log")" \
  '{"max_tokens":2048,"messages":[{"content":"Hello\nworld","role":"user"}],"model":"fake","stream":false}' \
  "chat request at the back-end"
expect_eq "$(json_get '[d["id"], d["result"]["task"]["status"]["state"], d["result"]["task"]["artifacts"][0]["parts"][0]["text"], d["result"]["task"]["contextId"]]' <<<"$answer")" \
  "['a', 'TASK_STATE_COMPLETED', 'Hello from the fake back-end.', 'ctx']" "completed task"
task_id=$(json_get 'd["result"]["task"]["id"]' <<<"$answer")
[[ $task_id =~ ^task-[0-9]+-[0-9a-f]{4,}$ ]] || fail "task id $task_id"
got=$(rpc "{\"id\":3,\"method\":\"tasks/get\",\"params\":{\"id\":\"$task_id\"}}")
expect_eq "$(json_get '[d["result"]["id"], d["result"]["artifacts"][0]["artifactId"], d["result"]["contextId"]]' <<<"$got")" \
  "['$task_id', 'art-$task_id', 'ctx']" "stored task"

# --- a back-end error: a failed task with the first 500 bytes of its body
failed=$(send hi broken)
expect_eq "$(json_get 'd["result"]["task"]["status"]["state"]' <<<"$failed")" TASK_STATE_FAILED "failed state"
expect_eq "$(json_get 'd["result"]["task"]["status"]["message"]["parts"][0]["text"]' <<<"$failed")" \
  "upstream error 500: $(printf 'e%.0s' {1..500})…" "failure text"

# --- the list keeps the newest 100 of 101
first=""
for i in $(seq 1 101); do
  id=$(send "n$i" fake | sed -E 's/.*"id":"(task-[^"]*)".*/\1/')
  [[ -n $first ]] || first=$id
done
listed=$(rpc '{"id":4,"method":"tasks/list","params":{"limit":1000}}')
expect_eq "$(json_get 'len(d["result"]["tasks"])' <<<"$listed")" 100 "listed tasks"
expect_eq "$(json_get 'd["result"]["tasks"][0]["id"]' <<<"$listed")" "$id" "newest first"
expect_eq "$(json_get '[int(t["id"].rsplit("-", 1)[1], 16) for t in d["result"]["tasks"]] == sorted([int(t["id"].rsplit("-", 1)[1], 16) for t in d["result"]["tasks"]], reverse=True)' <<<"$listed")" \
  True "ids descend"
expect_eq "$(rpc "{\"id\":5,\"method\":\"tasks/get\",\"params\":{\"id\":\"$first\"}}")" \
  '{"error":{"code":-32002,"message":"task not found"},"id":5,"jsonrpc":"2.0"}' "oldest task dropped"
for limit in -3 2.0; do
  expect_eq "$(rpc "{\"id\":6,\"method\":\"tasks/list\",\"params\":{\"limit\":$limit}}" | json_get 'len(d["result"]["tasks"])')" \
    50 "limit $limit"
done

# --- sixteen sends against a slow back-end leave the daemon responsive
expect_eq "$(status_of "$(load slow)")" 200 "slow model loaded"
: >"$slow_log"
senders=()
for i in $(seq 1 16); do
  send "slow$i" slow >"$E2E_TMP/slow-answer.$i" &
  senders+=("$!")
done
deadline=$((SECONDS + 30))
until [[ -s $slow_log ]]; do
  ((SECONDS < deadline)) || fail "no slow chat request arrived"
  sleep 0.05
done
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/health")" 200 "health"
arrived=$(wc -l <"$slow_log")
done_count=$(find "$E2E_TMP" -name 'slow-answer.*' -size +0 | wc -l)
((done_count < 16)) || fail "the health answer waited for every send"
((arrived <= 8 + done_count)) || fail "$arrived sends reached the back-end with $done_count done"
wait "${senders[@]}"
for i in $(seq 1 16); do
  expect_eq "$(json_get 'd["result"]["task"]["status"]["state"]' <"$E2E_TMP/slow-answer.$i")" \
    TASK_STATE_COMPLETED "slow send $i"
done
stop_daemon

# --- the bearer check, on the head and before the body
export A2A_BEARER_TOKEN=tok
start_daemon
url="http://127.0.0.1:$PORT/"
unauthorized='{"error":{"code":-32001,"message":"unauthorized: invalid or missing bearer token"},"id":null,"jsonrpc":"2.0"}'
head -c $((3 * 1024 * 1024)) /dev/zero | tr '\0' ' ' >"$E2E_TMP/big"
for protocol in --http1.1 --http2-prior-knowledge; do
  answer=$(curl -sS -H 'content-type: application/json' -H 'Authorization: Bearer wrong' \
    --data-binary @"$E2E_TMP/big" -w '\n%{http_code}' "$protocol" "$url")
  expect_eq "$answer" "$unauthorized"$'\n401' "wrong token, 3 MiB body, $protocol"
done
# A trailing blank never reaches the check: HTTP/1.1 drops whitespace around a field
# value, and HTTP/2 resets a stream whose field value has it.
rpc '{"id":1,"method":"tasks/list"}' -H 'Authorization: Bearer tok ' --http2-prior-knowledge \
  2>/dev/null && fail "a trailing blank over HTTP/2 was served"
for header in 'BEARER tok' 'Bearer  tok' 'Basic tok'; do
  answer=$(rpc '{"id":1,"method":"tasks/list"}' -H "Authorization: $header" -w '\n%{http_code}')
  expect_eq "$answer" "$unauthorized"$'\n401' "header [$header]"
done
answer=$(rpc '{"id":1,"method":"tasks/list"}' -w '\n%{http_code}')
expect_eq "$answer" "$unauthorized"$'\n401' "no header"
# One byte over the limit is a malformed body; exactly the limit is dispatched.
call='{"id":8,"method":"tasks/list","pad":"'
python3 -c "import sys; n=2097152-len(sys.argv[1])-2; sys.stdout.write(sys.argv[1]+'x'*n+'\"}')" "$call" >"$E2E_TMP/exact"
expect_eq "$(stat -c %s "$E2E_TMP/exact")" 2097152 "exact body size"
expect_eq "$(rpc @"$E2E_TMP/exact" -H 'Authorization: bearer tok')" \
  '{"id":8,"jsonrpc":"2.0","result":{"tasks":[]}}' "a body of exactly 2 MiB"
printf ' ' >>"$E2E_TMP/exact"
answer=$(rpc @"$E2E_TMP/exact" -H 'Authorization: Bearer tok' -w '\n%{http_code}')
expect_eq "$answer" \
  '{"error":{"code":-32700,"message":"malformed request body"},"id":null,"jsonrpc":"2.0"}'$'\n200' \
  "one byte over 2 MiB"

echo "the agent endpoint answered every case"
