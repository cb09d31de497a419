#!/usr/bin/env bash
# The daemon's background tasks against `tesmari serve` with the fake back-end: the
# crash watcher clears a back-end killed from outside, the keep-alive reaper unloads an
# idle model at its next tick (every 30 s, the first at the start).
source "$(dirname "$0")/model_lib.sh"

write_config "vllm_port = $(free_port)" "keepalive_secs = 1"
write_recipe fake
start_daemon
started=$SECONDS

# loaded_recipes: the recipes of the status's models, one per line.
loaded_recipes() { daemon_status | json_get '"\n".join(m["recipe"] for m in d.get("models", []))'; }

answer=$(load fake)
expect_eq "$(status_of "$answer")" 200 "load status"
pid=$(json_get 'd["pid"]' <<<"$answer")
expect_eq "$(loaded_recipes)" fake "models after the load"
kill -KILL "$pid"
wait_log 'ERROR tesmari::cli::serve: Backend process exited unexpectedly \(model: fake\)\. Clearing state\. Restart llama-server to resume\.$' 7
expect_eq "$(loaded_recipes)" "" "models after the crash"
grep -q 'idle for' "$DAEMON_LOG" && fail "the reaper unloaded a model before its next tick"

# Loaded again, idle for more than a second, it goes at the reaper's second tick.
answer=$(load fake)
expect_eq "$(status_of "$answer")" 200 "second load status"
pid=$(json_get 'd["pid"]' <<<"$answer")
wait_log 'INFO tesmari::cli::serve: Model fake idle for [0-9]+s \(limit 1s\), unloading$' 40
((SECONDS - started >= 27)) || fail "the reaper ran before its 30 s period"
for _ in $(seq 100); do [[ -z $(loaded_recipes) ]] && group_gone "$pid" && break; sleep 0.1; done
expect_eq "$(loaded_recipes)" "" "models after the keep-alive unload"
group_gone "$pid" || fail "back-end group $pid still runs after the keep-alive unload"

stop_daemon
echo "all model lifecycle checks passed"
