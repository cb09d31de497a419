#!/usr/bin/env bash
# The proxy's reuse of back-end connections with back-ends that break HTTP/1.1 keep-alive:
# one that sends a second answer, unasked, after each answer (under continuous load, no
# client gets another client's answer once the proxy has warned that it saw an unasked
# byte), and one that reads a request on a reused connection and resets it without
# answering (the request must reach it only once).
source "$(dirname "$0")/model_lib.sh"

write_config
write_recipe stray 'FAKE_BACKEND_STRAY_ANSWER_MS = "80"' \
  "FAKE_BACKEND_CHAT_BODY_FILE = \"$E2E_TMP/stray-bodies\""
printf '\n[args]\nparallel = 16\n' >>"$RECIPES/stray.toml"
write_recipe hangup 'FAKE_BACKEND_HANG_UP_REUSED_MS = "300"' 'FAKE_BACKEND_HANG_UP_RESET = "1"' \
  "FAKE_BACKEND_CHAT_BODY_FILE = \"$E2E_TMP/hangup-bodies\""

start_daemon
chat_url="http://127.0.0.1:$PORT/v1/chat/completions"
# Debug mode logs each request's prompt before it goes to the back-end: the log shows
# which requests went after the warning that the back-end is no longer trusted.
curl -sS -o /dev/null -X POST -H 'content-type: application/json' -d '{"enabled":true}' \
  "127.0.0.1:$PORT/api/debug"

# chat_body MODEL MARK: a chat request for MODEL whose message is MARK.
chat_body() {
  printf '{"model":"%s","messages":[{"role":"user","content":"%s"}]}' "$1" "$2"
}

# tagged_body NAME I: the chat request for the stray model marked <NAME:I>.
tagged_body() { chat_body stray "<$1:$2>"; }

# tagged_load NAME http1|http2: 400 chat requests for the stray model, marked <NAME:0> to
# <NAME:399>, sixteen at a time, each sent as soon as one ends; each answer is kept in
# NAME/N. Over HTTP/1.1 curl's sixteen connections carry them; over HTTP/2, sixteen
# streams of one connection (curl 7.88 fails to open a new stream on an HTTP/2
# connection with prior knowledge once one has ended, so the soak's bare client does).
tagged_load() {
  local name=$1 i
  mkdir -p "$E2E_TMP/$name"
  if [[ $2 == http1 ]]; then
    for i in {0..399}; do
      ((i == 0)) || echo next
      printf 'url = "%s"\noutput = "%s"\nheader = "content-type: application/json"\n' \
        "$chat_url" "$E2E_TMP/$name/$i"
      printf 'data = "%s"\nwrite-out = "%%{http_code}\\n"\n' "$(tagged_body "$name" "$i" | sed 's/"/\\"/g')"
    done >"$E2E_TMP/$name.curl"
    curl --parallel --parallel-immediate --parallel-max 16 --no-progress-meter \
      -K "$E2E_TMP/$name.curl" >"$E2E_TMP/$name-codes" || fail "load $name: curl failed"
  else
    python3 - "$E2E_TMP/$name" "$name" "$PORT" >"$E2E_TMP/$name-codes" <<'PY' ||
import asyncio, json, os, sys
sys.path.insert(0, os.path.join(os.environ["TESMARI_SOURCE_DIR"], "bench"))
import raw_http2
folder, name, port = sys.argv[1:]
bodies = [json.dumps({"model": "stray", "messages": [{"role": "user", "content": f"<{name}:{i}>"}]})
          for i in range(400)]
answers = asyncio.run(raw_http2.back_to_back(int(port), "/v1/chat/completions", bodies, 16))
for i, (reset, data) in enumerate(answers):
    with open(f"{folder}/{i}", "wb") as f:
        f.write(data)
    print("reset" if reset else 200)
PY
      fail "load $name: the HTTP/2 client failed"
  fi
  expect_eq "$(sort -u "$E2E_TMP/$name-codes")" 200 "statuses of load $name"
}

# check_load NAME WARNING: fails unless the daemon has warned WARNING times about the
# stray back-end, and every request of load NAME sent after the last warning got its own
# answer and reached the back-end once; prints how many got another one before it (the
# requests in flight when the first stray bytes came, and any that took a connection in
# the moment before the daemon saw them: that count depends on timing, so it is shown,
# not checked).
check_load() {
  python3 - "$E2E_TMP" "$DAEMON_LOG" "$1" "$2" <<'PY' || fail "load $1: clients got answers that were not theirs"
import json, re, sys
folder, log_path, name, warning = sys.argv[1:]
with open(log_path, errors="replace") as f:
    log = f.read()
warnings = [m.start() for m in re.finditer(r"WARN tesmari::net::upstream_pool: Model 'stray' "
                                           r"at \S+ sent bytes where no answer was due", log)]
if len(warnings) != int(warning):
    sys.exit(f"{len(warnings)} warnings about the stray back-end, not {warning}")
warned = warnings[-1]
with open(f"{folder}/stray-bodies") as f:
    bodies = f.read()
wrong_before, wrong_after, lost_after = [], [], []
sent_after = 0
for i in range(400):
    mark = f"<{name}:{i}>"
    with open(f"{folder}/{name}/{i}") as answer:
        echoed = json.load(answer)["echo_body"]
    after = log.index(mark) > warned
    sent_after += after
    if mark not in echoed:
        (wrong_after if after else wrong_before).append(f"{mark} got the answer to {echoed}")
    if after and bodies.count(mark) != 1:
        lost_after.append(f"{mark} reached the back-end {bodies.count(mark)} times")
print(f"load {name}: 400 requests, {400 - sent_after} sent before the warning and "
      f"{len(wrong_before)} of them answered with another's answer; {sent_after} sent after it "
      f"and {len(wrong_after)} of them")
problems = wrong_after + lost_after
# The warning comes with the first stray answers, 80 ms into the load.
if sent_after < 100:
    problems.append(f"only {sent_after} requests were sent after the warning")
if problems:
    sys.exit("\n".join(problems))
PY
}

answer=$(load stray)
expect_eq "$(status_of "$answer")" 200 "load of the stray model"
tagged_load h1 http1
check_load h1 1

# A new run of the back-end is trusted again until it sends unasked bytes itself.
expect_eq "$(status_of "$(unload)")" 200 "unload of the stray model"
answer=$(load stray)
expect_eq "$(status_of "$answer")" 200 "second load of the stray model"
tagged_load h2 http2
check_load h2 2

# The back-end reads the second request, which goes on the first one's connection (one
# client connection: one worker of the proxy), and resets the connection: the client gets
# 502, and the request is not sent again.
answer=$(load hangup)
expect_eq "$(status_of "$answer")" 200 "load of the hang-up model"
codes=$(curl -sS -o /dev/null -w '%{http_code}\n' -H 'content-type: application/json' \
  -d "$(chat_body hangup first)" "$chat_url" --next \
  -sS -o /dev/null -w '%{http_code}\n' -H 'content-type: application/json' \
  -d "$(chat_body hangup second)" "$chat_url")
expect_eq "$(paste -sd ' ' <<<"$codes")" "200 502" "statuses of the hang-up model"
expect_eq "$(grep -c '"second"' "$E2E_TMP/hangup-bodies")" 1 "times the back-end got the second request"
grep -q 'ERROR tesmari::daemon::proxy: Proxy error: ' "$DAEMON_LOG" || fail "no proxy error line"

stop_daemon
echo "all proxy reuse checks passed"
