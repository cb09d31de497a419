#!/usr/bin/env bash
# The client side against `tesmari serve` with the fake back-end: `run` one-shot, with
# piped input and at a terminal (tmux), `down` and `up`, and every one of them with the
# daemon stopped.
source "$(dirname "$0")/model_lib.sh"

PORT=$(free_port)
write_config "port = $PORT" "vllm_port = $(free_port)"
bodies="$E2E_TMP/chat-bodies"
# A reasoning model served under the name typed on the command line: the daemon forwards
# the chat body to the back-end byte for byte.
cat >"$RECIPES/fake.toml" <<TOML
backend = "llama-cpp"
model = "fake"
caps = ["reasoning"]

[env]
FAKE_BACKEND_CHAT_BODY_FILE = "$bodies"
TOML
loading="Loading fake (recipe: fake)..."
prompt_intro="Model loaded. Type your message (Ctrl+D to quit)."
answer="tok0 tok1 tok2 "

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
DAEMON=$LAST_PID
DAEMON_LOG="$E2E_TMP/serve.log"
wait_http "http://127.0.0.1:$PORT/api/status"

# run_client NAME ARGS...: tesmari ARGS with standard input from $E2E_TMP/NAME.in when it
# exists; leaves $status, $E2E_TMP/NAME.out and $E2E_TMP/NAME.err.
run_client() {
  local name=$1 input=/dev/null
  shift
  [[ -f $E2E_TMP/$name.in ]] && input=$E2E_TMP/$name.in
  status=0
  "$TESMARI" "$@" <"$input" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" || status=$?
}
# expect_file NAME.EXT TEXT: the file holds exactly TEXT (printf escapes allowed).
expect_file() {
  cmp -s "$E2E_TMP/$1" <(printf "$2") ||
    fail "$1: expected [$(printf "$2" | od -c)], got [$(od -c <"$E2E_TMP/$1")]"
}

# One-shot: the streamed answer, then one line feed.
run_client oneshot run fake hi
expect_eq "$status" 0 "run fake hi exit status ($(cat "$E2E_TMP/oneshot.err"))"
expect_file oneshot.out "$loading\n$answer\n"
expect_file oneshot.err ""
expect_eq "$(cat "$bodies")" '{"messages":[{"content":"hi","role":"user"}],"model":"fake","stream":true}' \
  "the body the back-end received"

# Piped input: one turn, then the farewell.
printf 'hi\n/bye\nnot sent\n' >"$E2E_TMP/piped.in"
run_client piped run fake
expect_eq "$status" 0 "piped run exit status"
expect_file piped.out "$loading\n$prompt_intro\n\n>>> $answer\n\n>>> "
expect_eq "$(wc -l <"$bodies")" 2 "chat requests after the piped run"

# At a terminal: the prompt shows, a turn runs, Ctrl+D ends the chat.
start_tmux 120 20 "'$TESMARI' run fake; echo \"exit=\$?\" >'$E2E_TMP/tmux.exit'; sleep 60"
wait_pane '^>>> ?$'
e2e_tmux send-keys 'hello there' Enter
wait_pane "^>>> hello there$"
wait_pane '^tok0 tok1 tok2 ?$'
e2e_tmux send-keys C-d
deadline=$((SECONDS + 20))
until [[ -s $E2E_TMP/tmux.exit ]]; do
  ((SECONDS < deadline)) || fail "Ctrl+D did not end the chat: $(pane)"
  sleep 0.1
done
expect_eq "$(cat "$E2E_TMP/tmux.exit")" "exit=0" "run at a terminal"
e2e_tmux kill-server
expect_eq "$(tail -n1 "$bodies")" \
  '{"messages":[{"content":"hello there","role":"user"}],"model":"fake","stream":true}' \
  "the body of the terminal's turn"

# down, a model load while down, up.
run_client down down
expect_eq "$status" 0 "down exit status"
expect_eq "$(head -n2 "$E2E_TMP/down.out")" \
  "$(printf 'Auto-load disabled. All models stopped.\nRequests will error until you run `tesmari up`.')" \
  "down's lines"
grep -qx 'auto_load = false' "$TESMARI_CONFIG_DIR/config.toml" || fail "down did not persist"

run_client while_down run fake hi
expect_eq "$status" 1 "run while down"
expect_file while_down.err 'Failed to load model: tesmari is down; run `tesmari up` to enable model loading\nRun `tesmari doctor --fix` to diagnose and resolve.\n'

run_client up up
expect_eq "$status" 0 "up exit status"
expect_eq "$(head -n1 "$E2E_TMP/up.out")" "Auto-load enabled. Models will load on request." "up's line"

# With the daemon stopped: the two-line message, status 1, no file changed.
stop_daemon
snapshot() { find "$E2E_TMP" -path "$E2E_TMP/*.out" -prune -o -path "$E2E_TMP/*.err" -prune -o \
  -type f -print0 | sort -z | xargs -0 sha256sum; }
before=$(snapshot)
not_reachable="Error: daemon not reachable at http://127.0.0.1:$PORT\nRun \`tesmari doctor\` to diagnose.\n"
for command in down up; do
  run_client "stopped_$command" "$command"
  expect_eq "$status" 1 "$command with the daemon stopped"
  expect_file "stopped_$command.out" ""
  expect_file "stopped_$command.err" "$not_reachable"
done
run_client stopped_run run fake hi
expect_eq "$status" 1 "run with the daemon stopped"
expect_file stopped_run.out "$loading\n"
expect_file stopped_run.err "$not_reachable"
expect_eq "$(snapshot)" "$before" "files after the commands without a daemon"

echo "run, up and down passed"
