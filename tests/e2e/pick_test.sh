#!/usr/bin/env bash
# `pick` without a name: the refusals without a terminal or recipes, and the full-screen
# picker in a real terminal (tmux): it opens on the alias's recipe, Down Down Enter sets
# the alias, and Escape, Ctrl-C and SIGTERM leave with no file changed and the terminal
# settings as they were.
source "$(dirname "$0")/lib.sh"

RECIPES="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$RECIPES"

# run_plain NAME ARGS...: tesmari ARGS without a terminal; leaves $status, $out and $err.
run_plain() {
  local name=$1
  shift
  status=0
  "$TESMARI" "$@" </dev/null >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" || status=$?
  out=$(cat "$E2E_TMP/$name.out")
  err=$(cat "$E2E_TMP/$name.err")
}

# Only the alias: nothing to pick from, and the terminal is never asked.
printf 'backend = "vllm"\nmodel = "org/alias-only"\n' >"$RECIPES/default.toml"
run_plain only_alias pick
expect_eq "$status" 1 "pick with only the alias"
expect_eq "$err" 'No recipes to pick from. Add one with `tesmari add`.' "only the alias"
rm "$RECIPES/default.toml"

for name in alpha beta gamma delta; do
  printf 'backend = "vllm"\nmodel = "org/%s-7B-FP8"\n' "$name" >"$RECIPES/$name.toml"
done
# Listed by name: alpha, beta, delta, gamma.
run_plain no_terminal pick
expect_eq "$status" 1 "pick without a terminal"
expect_eq "$out" "" "pick without a terminal: output"
expect_eq "$err" '`tesmari pick` needs an interactive terminal.' "pick without a terminal"

# wait_file FILE: until FILE exists and is not empty.
wait_file() {
  local deadline=$((SECONDS + 20))
  until [[ -s $1 ]]; do
    ((SECONDS < deadline)) || fail "$1 never came: $(pane)"
    sleep 0.1
  done
}
snapshot() { (cd "$TESMARI_CONFIG_DIR" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# open_picker RUN: starts the picker in a fresh 100x30 terminal whose shell records the
# terminal settings before and after it, its pid and its exit status, then waits for the
# first frame.
open_picker() {
  local run=$E2E_TMP/$1
  mkdir -p "$run"
  start_tmux 100 30 "stty -g >'$run/before'; sh -c 'echo \$\$ >\"$run/pid\"; exec \"$TESMARI\" pick'; \
echo \"exit=\$?\" >'$run/exit'; stty -g >'$run/after'; sleep 60"
  wait_pane 'tesmari pick +set the "default" model alias'
  RUN=$run
}
# close_picker WHAT EXIT: the picker ended with EXIT, the normal screen is back and the
# terminal settings are as they were. tmux reads the terminal's output on its own time, so
# the screen is awaited: the files can be written before tmux has seen the last bytes.
close_picker() {
  wait_file "$RUN/after"
  expect_eq "$(cat "$RUN/exit")" "exit=$2" "$1: exit status"
  expect_eq "$(cat "$RUN/after")" "$(cat "$RUN/before")" "$1: terminal settings after"
  local deadline=$((SECONDS + 20))
  until [[ $(e2e_tmux display-message -p '#{alternate_on}') == 0 ]]; do
    ((SECONDS < deadline)) || fail "$1: the alternate screen was never left: $(pane)"
    sleep 0.1
  done
}

# Without an alias the picker opens on the first recipe; Down Down Enter sets the third.
open_picker choose
wait_pane '^  ▶ alpha +'
expect_eq "$(e2e_tmux display-message -p '#{alternate_on}')" 1 "the picker's alternate screen"
pane | grep -q 'default: (none)' || fail "no alias shown as (none): $(pane)"
e2e_tmux send-keys Down Down Enter
close_picker "Enter" 0
cmp -s "$RECIPES/default.toml" "$RECIPES/delta.toml" ||
  fail "default.toml is not a copy of the third recipe: $(cat "$RECIPES/default.toml")"
# The hint was printed on the normal screen and stays visible.
wait_pane '^default → delta  \(org/delta-7B-FP8\)$'
wait_pane 'Clients can now use model ID "default"'
e2e_tmux kill-server

before=$(snapshot)
# With the alias on delta the picker opens there; Escape, Ctrl-C and SIGTERM change nothing.
open_picker escape
wait_pane '^  ▶ delta \[default\]'
pane | grep -Eq 'default: delta$' || fail "the header does not name the alias target: $(pane)"
e2e_tmux send-keys Up Escape
close_picker "Escape" 0
expect_eq "$(snapshot)" "$before" "files after Escape"
e2e_tmux kill-server

open_picker ctrl_c
e2e_tmux send-keys Down C-c
close_picker "Ctrl-C" 0
expect_eq "$(snapshot)" "$before" "files after Ctrl-C"
pane | grep -q . && fail "Ctrl-C printed something: $(pane)"
e2e_tmux kill-server

open_picker sigterm
wait_file "$RUN/pid"
kill -TERM "$(cat "$RUN/pid")"
close_picker "SIGTERM" 143
expect_eq "$(snapshot)" "$before" "files after SIGTERM"
e2e_tmux kill-server

echo "pick passed"
