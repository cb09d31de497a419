#!/usr/bin/env bash
# Text beyond ASCII through every boundary of the program: a configuration folder named
# in letters of several scripts, command-line arguments and piped input reaching the
# back-end byte for byte, a recipe copied under such a name, and a switch set on the
# running daemon that its next start still has; the files that the save route and the
# plug-in command write, opencode.json also behind the byte order mark Notepad writes.
source "$(dirname "$0")/model_lib.sh"

export TESMARI_CONFIG_DIR="$E2E_TMP/Zoë 模型"
RECIPES="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$RECIPES"
# The port only this configuration names: a daemon that missed the folder listens on
# the default one.
write_config "port = $(free_port)" "vllm_port = $(free_port)"
PORT=$(sed -n 's/^port = \([0-9]*\).*/\1/p' "$TESMARI_CONFIG_DIR/config.toml")
bodies="$E2E_TMP/chat-bodies"
write_recipe a "FAKE_BACKEND_CHAT_BODY_FILE = \"$bodies\""

# t NAME ARGS...: tesmari ARGS; leaves $status and $out (both streams).
t() {
  local name=$1
  shift
  status=0
  out=$("$TESMARI" "$@" 2>&1) || status=$?
  out=${out//$'\r'/}
}

t cp cp a "modèle"
expect_eq "$status" 0 "cp a modèle: $out"
cmp -s "$RECIPES/a.toml" "$RECIPES/modèle.toml" || fail "modèle.toml is not a copy of a.toml"

start_bg "$E2E_TMP/serve.1.log" "$TESMARI" serve
DAEMON=$LAST_PID
wait_http "http://127.0.0.1:$PORT/api/status" 60

# last_message: the user message of the back-end's latest chat request.
last_message() {
  tail -n1 "$bodies" | python3 -c 'import json, sys; print(json.load(sys.stdin)["messages"][-1]["content"])'
}
t run_arg run a "café"
expect_eq "$status" 0 "run a café: $out"
expect_eq "$(last_message)" "café" "the argument the back-end received"
t run_copy run "modèle" "Ünal 模型 ✓"
expect_eq "$status" 0 "run modèle: $out"
expect_eq "$(last_message)" "Ünal 模型 ✓" "the argument through the copied recipe"
status=0
out=$(printf 'Zoë dit «bonjour» 模型\n/bye\n' | "$TESMARI" run a 2>&1) || status=$?
expect_eq "$status" 0 "run a with piped input: $out"
expect_eq "$(last_message)" "Zoë dit «bonjour» 模型" "the piped line the back-end received"

saved=$(curl -sS -H 'content-type: application/json' \
  --data-binary '{"base_recipe": "a", "args": {"ctx-size": 8192}}' "127.0.0.1:$PORT/api/recipes/save")
grep -lqx 'ctx-size = 8192' "$RECIPES"/*.toml || fail "the save route wrote no recipe: $saved"

# OpenCode's configuration: on Windows in the roaming application-data folder, here the
# Wine prefix's.
if [[ ${TESMARI_E2E_WINE:-} == 1 ]]; then
  opencode_dir="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/opencode"
else
  export XDG_CONFIG_HOME="$E2E_TMP/xdg"
  opencode_dir="$XDG_CONFIG_HOME/opencode"
fi
mkdir -p "$opencode_dir"
echo '{}' >"$opencode_dir/opencode.json"
t plugin plugin opencode enable
expect_eq "$status" 0 "plugin opencode enable: $out"
grep -q '"opencode-tesmari' "$opencode_dir/opencode.json" ||
  fail "no plug-in entry in opencode.json: $(cat "$opencode_dir/opencode.json")"
# Saved by Notepad as "UTF-8 with BOM": read past the mark, which the edit keeps.
printf '\xEF\xBB\xBF{}\r\n' >"$opencode_dir/opencode.json"
t plugin_bom plugin opencode enable
expect_eq "$status" 0 "plugin opencode enable behind a byte order mark: $out"
[[ "$(head -c3 "$opencode_dir/opencode.json")" == $'\xEF\xBB\xBF' ]] ||
  fail "the byte order mark of opencode.json is gone: $(cat "$opencode_dir/opencode.json")"
grep -q '"opencode-tesmari' "$opencode_dir/opencode.json" ||
  fail "no plug-in entry behind the byte order mark: $(cat "$opencode_dir/opencode.json")"
rm -rf "$opencode_dir"

t debug_on debug on
expect_eq "$status" 0 "debug on: $out"
stop_daemon
start_bg "$E2E_TMP/serve.2.log" "$TESMARI" serve
DAEMON=$LAST_PID
wait_http "http://127.0.0.1:$PORT/api/status" 60
expect_eq "$(curl -sS "127.0.0.1:$PORT/api/debug")" '{"enabled":true}' "debug after a restart"

echo "text beyond ASCII passed"
