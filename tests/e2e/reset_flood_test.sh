#!/usr/bin/env bash
# A client that sends HTTP/2 requests and resets each at once, never reading, puts the
# daemon to no more work than it has threads for: however many reset listings and reloads
# come, the daemon's thread count stays within a small constant of its count at rest, and
# it answers a listing afterwards.
source "$(dirname "$0")/model_lib.sh"

write_config
# Enough recipes that a listing takes its thread for a while.
for i in $(seq -w 1 300); do write_recipe "filler-$i"; done
# The recipe list's documentation sites: a port where nothing listens.
TESMARI_VLLM_DOCS_URL="http://127.0.0.1:$(free_port)"
export TESMARI_VLLM_DOCS_URL TESMARI_UNSLOTH_DOCS_URL=$TESMARI_VLLM_DOCS_URL
start_daemon

threads() { awk '/^Threads:/ { print $2 }' "/proc/$DAEMON/status"; }

# flood PATH METHOD COUNT: COUNT requests for PATH on one connection, each HEADERS followed
# by RST_STREAM, sampling the daemon's thread count every millisecond from the start of the
# flood until a listing sent after it has been answered; prints the highest count seen.
flood() {
  python3 - "$PORT" "$DAEMON" "$@" <<'PY' || fail "the flood of $1 failed"
import asyncio, os, sys, threading, urllib.request
sys.path.insert(0, os.path.join(os.environ["TESMARI_SOURCE_DIR"], "bench"))
import raw_http2
port, pid, path, method, count = sys.argv[1:]

def threads():
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))

highest = threads()
done = threading.Event()

def sample():
    global highest
    while not done.wait(0.001):
        highest = max(highest, threads())

sampler = threading.Thread(target=sample)
sampler.start()
try:
    asyncio.run(raw_http2.reset_flood(int(port), path, int(count), method, pairs_per_write=200))
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/v1/models", timeout=120) as answer:
        assert answer.status == 200, answer.status
finally:
    done.set()
    sampler.join()
print(highest)
PY
}

# The threads that the daemon starts as it first serves (the allocator's, among others)
# are started by a first flood, before the count at rest is taken.
flood /v1/models GET 500 >/dev/null
sleep 1
rest=$(threads)
for request in "/v1/models GET" "/v1/models/filler-001 GET" "/api/recipes GET" \
  "/.well-known/agent-card.json GET" "/api/reload POST"; do
  read -r path method <<<"$request"
  highest=$(flood "$path" "$method" 3000)
  echo "$method $path: $highest threads at the most, $rest at rest"
  ((highest <= rest + 4)) || fail "$method $path: $highest threads during the flood, $rest at rest"
done
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' "127.0.0.1:$PORT/v1/models")" 200 \
  "a listing after the floods"
stop_daemon
echo "all reset flood checks passed"
