#!/usr/bin/env bash
# POST /api/load and POST /api/unload against `tesmari serve` with the fake back-end:
# the answer of a load, one process for concurrent loads of one recipe, the refusals,
# the port after a busy base port, and unloads that answer once the back-ends are gone.
source "$(dirname "$0")/model_lib.sh"

base=$(free_port)
write_config "vllm_port = $base"
write_recipe fake 'FAKE_BACKEND_CONTEXT = "8192"' 'FAKE_BACKEND_SLOW_START_MS = "500"'
write_recipe early 'FAKE_BACKEND_STDERR_TEXT = "CUDA error: out of memory"' \
  'FAKE_BACKEND_EXIT_CODE = "3"'
# Something else listens on the base port: the back-end gets the next one.
start_bg "$E2E_TMP/busy.log" python3 -c "import socket,time
s=socket.socket(); s.bind(('127.0.0.1',$base)); s.listen(); time.sleep(600)"
busy=$LAST_PID
for _ in $(seq 100); do ! python3 -c "import socket; socket.create_connection(('127.0.0.1',$base))" \
  2>/dev/null || break; sleep 0.05; done
start_daemon

# Two loads of one recipe at once start one process.
load fake >"$E2E_TMP/first" &
first=$!
load fake >"$E2E_TMP/second" &
second=$!
wait "$first" "$second"
for answer in "$E2E_TMP/first" "$E2E_TMP/second"; do
  expect_eq "$(status_of "$(cat "$answer")")" 200 "load status"
  expect_eq "$(json_get '[d["running"], d["model"], d["recipe"], d["backend"]]' <"$answer")" \
    "[True, '/models/fake.gguf', 'fake', 'llama.cpp']" "load answer"
  expect_eq "$(json_get '[(m["recipe"], m["runtime_context"]) for m in d["models"]]' \
    <"$answer")" "[('fake', 8192)]" "loaded models"
  # The first free port above the busy one: base + 1 unless a test running beside this
  # one holds it at that moment.
  port=$(json_get 'd["models"][0]["port"]' <"$answer")
  ((port > base && port <= base + 16)) || fail "back-end port $port for the busy base port $base"
done
expect_eq "$(json_get 'd["models"][0]["port"]' <"$E2E_TMP/second")" \
  "$(json_get 'd["models"][0]["port"]' <"$E2E_TMP/first")" "port of the second load"
pid=$(json_get 'd["pid"]' <"$E2E_TMP/first")
expect_eq "$(json_get 'd["pid"]' <"$E2E_TMP/second")" "$pid" "pid of the second load"
expect_eq "$(grep -c 'Spawning llama.cpp backend' "$DAEMON_LOG")" 1 "back-end starts"
kill -KILL "$busy"
wait "$busy" 2>/dev/null || true

answer=$(load nope)
expect_eq "$(status_of "$answer")" 500 "status of an unknown recipe"
expect_eq "$(body_of "$answer")" '{"error":"Recipe not found: nope"}' "unknown recipe"

answer=$(load early)
expect_eq "$(status_of "$answer")" 500 "status of an early exit"
early='{"error":"Model failed to start: Backend process failed to start: Backend process '
early+='exited before becoming healthy\n\nBackend stderr:\nCUDA error: out of memory\n"}'
expect_eq "$(body_of "$answer")" "$early" "early exit"

# A recipe file outside the recipe directories, named by a client on this machine.
mkdir "$E2E_TMP/elsewhere"
cp "$RECIPES/fake.toml" "$E2E_TMP/elsewhere/outside.toml"
echo 'FAKE_BACKEND_MODEL_ID = "outside"' >>"$E2E_TMP/elsewhere/outside.toml"
answer=$(curl -sS -X POST -H 'content-type: application/json' -w '\n%{http_code}' \
  -d "{\"model\":\"ignored\",\"recipe_path\":\"$E2E_TMP/elsewhere/outside.toml\"}" \
  "127.0.0.1:$PORT/api/load")
expect_eq "$(status_of "$answer")" 200 "status of a load by recipe path"
expect_eq "$(json_get '[d["recipe"], len(d["models"])]' <<<"$answer")" "['outside', 2]" \
  "load by recipe path"
outside_pid=$(json_get 'd["pid"]' <<<"$answer")

# The unload answers once the back-end's whole group has gone.
answer=$(unload)
expect_eq "$(status_of "$answer")" 200 "unload status"
expect_eq "$(json_get '[d["running"], d.get("models")]' <<<"$answer")" "[False, None]" "unload answer"
for group in "$pid" "$outside_pid"; do
  group_gone "$group" || fail "back-end group $group still runs after the unload"
done
grep -q 'INFO tesmari::daemon::server: Unloading model: fake$' "$DAEMON_LOG" || fail "no unload line"

answer=$(unload)
expect_eq "$(status_of "$answer")" 200 "status of an empty unload"
expect_eq "$(body_of "$answer")" '{"error":"No model running"}' "empty unload"

stop_daemon
echo "all load and unload checks passed"
