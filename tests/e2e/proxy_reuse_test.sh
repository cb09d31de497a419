#!/usr/bin/env bash
# The proxy's reuse of back-end connections with back-ends that break HTTP/1.1 keep-alive:
# one that sends a second answer, unasked, after each answer (no client may ever get
# another client's answer), and one that reads a request on a reused connection and
# hangs up without answering (the request must reach it only once).
source "$(dirname "$0")/model_lib.sh"

write_config
# Sixteen slots, and answers slow enough that each burst of requests is in flight at once.
cat >"$RECIPES/stray.toml" <<'TOML'
backend = "llama-cpp"
model = "/models/stray.gguf"

[args]
parallel = 16

[env]
FAKE_BACKEND_CHAT_DELAY_MS = "1000"
FAKE_BACKEND_STRAY_ANSWER_MS = "80"
TOML
write_recipe hangup 'FAKE_BACKEND_HANG_UP_REUSED_MS = "300"' \
  "FAKE_BACKEND_CHAT_BODY_FILE = \"$E2E_TMP/hangup-bodies\""

start_daemon
chat_url="http://127.0.0.1:$PORT/v1/chat/completions"

# chat_body MODEL MARK: a chat request for MODEL whose message is MARK.
chat_body() {
  printf '{"model":"%s","messages":[{"role":"user","content":"%s"}]}' "$1" "$2"
}

# burst NAME [CURL_ARGS...]: sixteen chat requests for the stray model at once from one
# curl, marked NAME-0 to NAME-15, each answer kept in "NAME-N".
burst() {
  local name=$1 i
  shift
  local -a transfers=()
  for i in {0..15}; do
    ((i == 0)) || transfers+=(--next)
    transfers+=("$@" --no-progress-meter -o "$E2E_TMP/$name-$i" -w '%{http_code}\n'
      -H 'content-type: application/json' -d "$(chat_body stray "$name-$i")" "$chat_url")
  done
  curl --parallel --parallel-immediate --parallel-max 16 "${transfers[@]}" >"$E2E_TMP/$name-codes" ||
    fail "burst $name: curl failed"
  expect_eq "$(sort -u "$E2E_TMP/$name-codes")" 200 "statuses of burst $name"
}

# check_burst NAME: fails unless each request of burst NAME got the answer to itself.
check_burst() {
  python3 - "$E2E_TMP" "$1" <<'PY' || fail "burst $1: clients got answers that were not theirs"
import json, sys
folder, name = sys.argv[1:]
wrong = []
for i in range(16):
    mark = f"{name}-{i}"
    with open(f"{folder}/{mark}") as answer:
        echoed = json.load(answer)["echo_body"]
    if f'"{mark}"' not in echoed:
        wrong.append(f"{mark} got the answer to {echoed}")
print("\n".join(wrong), file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
}

# wait_backend_idle PORT: until no connection to the back-end on PORT is open (10 s).
wait_backend_idle() {
  local deadline=$((SECONDS + 10))
  until [[ -z $(ss -Htn state established "( sport = :$1 )") ]]; do
    ((SECONDS < deadline)) || fail "connections to the back-end stay open: $(ss -tn "( sport = :$1 )")"
    sleep 0.05
  done
}

answer=$(load stray)
expect_eq "$(status_of "$answer")" 200 "load of the stray model"
stray_port=$(daemon_status | json_get '[m["port"] for m in d["models"] if m["recipe"] == "stray"][0]')

# Each answer's stray copy reaches its connection while it is idle: the proxy closes them
# all, and the next burst, over HTTP/2 this time, goes on new connections.
burst first
wait_backend_idle "$stray_port"
burst second --http2-prior-knowledge
check_burst first
check_burst second

# The back-end reads the second request, which goes on the first one's connection (one
# client connection: one worker of the proxy), and hangs up: the client gets 502, and the
# request is not sent again.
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
