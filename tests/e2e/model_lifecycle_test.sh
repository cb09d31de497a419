#!/usr/bin/env bash
# The daemon's background tasks against `tesmari serve` with the fake back-end: the
# crash watcher clears a back-end killed from outside, the keep-alive reaper unloads an
# idle model at its next tick (every 30 s, the first at the start).
source "$(dirname "$0")/model_lib.sh"

write_recipe fake

# loaded_recipes: the recipes of the status's models, one per line.
loaded_recipes() { daemon_status | json_get '"\n".join(m["recipe"] for m in d.get("models", []))'; }

# The crash watcher, with a keep-alive the reaper never reaches. It looks every 5 s; the
# wait allows for a busy machine.
write_config "vllm_port = $(free_port)" "keepalive_secs = 3600"
start_daemon
answer=$(load fake)
expect_eq "$(status_of "$answer")" 200 "load status"
pid=$(json_get 'd["pid"]' <<<"$answer")
expect_eq "$(loaded_recipes)" fake "models after the load"
kill -KILL "$pid"
wait_log 'ERROR tesmari::cli::serve: Backend process exited unexpectedly \(model: fake\)\. Clearing state\. Restart llama-server to resume\.$'
expect_eq "$(loaded_recipes)" "" "models after the crash"
stop_daemon

# The reaper: loaded after its first tick and idle for more than a second, the model goes
# at the second tick, 30 s after the start (or, on a machine so busy that the load took
# most of that, at the third).
write_config "vllm_port = $(free_port)" "keepalive_secs = 1"
start_daemon
started=$SECONDS
answer=$(load fake)
expect_eq "$(status_of "$answer")" 200 "second load status"
pid=$(json_get 'd["pid"]' <<<"$answer")
wait_log 'INFO tesmari::cli::serve: Model fake idle for [0-9]+s \(limit 1s\), unloading$' 100
((SECONDS - started >= 27)) || fail "the reaper ran before its 30 s period"
for _ in $(seq 300); do [[ -z $(loaded_recipes) ]] && group_gone "$pid" && break; sleep 0.1; done
expect_eq "$(loaded_recipes)" "" "models after the keep-alive unload"
group_gone "$pid" || fail "back-end group $pid still runs after the keep-alive unload"

stop_daemon
echo "all model lifecycle checks passed"
