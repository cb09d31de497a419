#!/usr/bin/env bash
# `tesmari logs` against a daemon whose log ring is full of long lines: the answer for
# `-n 2000` is larger than the answers of the other commands, and every entry is shown.
source "$(dirname "$0")/model_lib.sh"

PORT=$(free_port)
write_config "port = $PORT"
# The fake back-end prints 2100 lines of 16,000 bytes before it listens.
line=$(head -c 16000 /dev/zero | tr '\0' 'x')
write_recipe big "FAKE_BACKEND_STDOUT_TEXT = \"$line\"" 'FAKE_BACKEND_STDOUT_REPEAT = "2100"'

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
wait_http "http://127.0.0.1:$PORT/api/status"
expect_eq "$(status_of "$(load big)")" 200 "load big"
# Its last line reaches the ring after all the long ones.
deadline=$((SECONDS + 60))
until curl -sS "127.0.0.1:$PORT/api/logs?limit=50" | grep -q 'fake_backend listening'; do
  ((SECONDS < deadline)) || fail "the back-end's lines never reached the log"
  sleep 0.2
done
answer_bytes=$(curl -sS "127.0.0.1:$PORT/api/logs?limit=2000" | wc -c)
((answer_bytes > 16 * 1024 * 1024)) || fail "the answer has only $answer_bytes bytes"

status=0
"$TESMARI" logs -n 2000 >"$E2E_TMP/logs.out" 2>"$E2E_TMP/logs.err" || status=$?
expect_eq "$status" 0 "logs -n 2000: $(cat "$E2E_TMP/logs.err")"
tr -d '\r' <"$E2E_TMP/logs.out" >"$E2E_TMP/logs.txt"
expect_eq "$(wc -l <"$E2E_TMP/logs.txt")" 2000 "logs -n 2000 lines"
long_lines=$(grep -c "\] $line\$" "$E2E_TMP/logs.txt" || true)
((long_lines > 1900)) || fail "only $long_lines of the back-end's lines shown"
echo "logs command passed"
