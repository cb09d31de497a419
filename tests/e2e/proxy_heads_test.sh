#!/usr/bin/env bash
# Answer heads that no client may be given (a 101 that no one asked for, a status outside
# 100 to 599, a 204 that frames a body) reach curl as 502 over HTTP/1.1 and HTTP/2, with one
# warning each that names the model; the usual heads pass as they came. The fake back-end
# answers each chat request with the raw bytes its body names.
source "$(dirname "$0")/model_lib.sh"

write_config
write_recipe raw 'FAKE_BACKEND_RAW_ANSWERS = "1"'
start_daemon
answer=$(load raw)
expect_eq "$(status_of "$answer")" 200 "load of the raw model"
chat_url="http://127.0.0.1:$PORT/v1/chat/completions"

# ask PROTOCOL BODY: curl's exit status, the answer's status and its body, on one line.
ask() {
  local code rc=0
  code=$(curl -sS --max-time 60 "$1" -o "$E2E_TMP/body" -w '%{http_code}' \
    -H 'content-type: application/json' -d "$2" "$chat_url") || rc=$?
  echo "$rc $code $(cat "$E2E_TMP/body" 2>/dev/null)"
}

# expect_answer RAW STATUS BODY: the back-end answers RAW (JSON string escapes); over both
# protocols curl ends cleanly with STATUS and BODY.
expect_answer() {
  local body protocol
  body=$(printf '{"model":"raw","messages":[],"raw_answer":"%s"}' "$1")
  for protocol in --http1.1 --http2-prior-knowledge; do
    expect_eq "$(ask "$protocol" "$body")" "0 $2 $3" "$protocol answer to [$1]"
  done
}

refused=(
  'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n'
  'HTTP/1.1 600 Odd\r\nContent-Length: 2\r\n\r\nok'
  'HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello'
  'HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n'
)
for raw in "${refused[@]}"; do expect_answer "$raw" 502 ""; done

expect_answer 'HTTP/1.1 204 No Content\r\n\r\n' 204 ""
expect_answer 'HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n' 304 ""
expect_answer 'HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope' 404 nope
expect_answer 'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops' 500 oops
expect_answer 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n' 200 ok
for protocol in --http1.1 --http2-prior-knowledge; do
  streamed=$(ask "$protocol" '{"model":"raw","messages":[],"stream":true}')
  [[ $streamed == "0 200 "*"data: [DONE]" ]] || fail "$protocol streamed answer: [$streamed]"
done

warnings=$(grep -cE "WARN tesmari::daemon::proxy: Model 'raw' at \S+ sent an answer head no client may be given \(" \
  "$DAEMON_LOG" || true)
expect_eq "$warnings" $((2 * ${#refused[@]})) "warnings about answer heads"

stop_daemon
echo "all answer head checks passed"
