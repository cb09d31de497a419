#!/usr/bin/env bash
# `add --from` with a launch script of several idioms together, as bash would run it: its
# recipe, what `show` makes of it, and a load through the daemon with the fake back-end
# as the configured llama-server; a Windows launcher; a script whose recipe would not load
# writes nothing. (script_oracle_test compares the import with bash itself.)
source "$(dirname "$0")/model_lib.sh"

write_config
# Written as bash reads it (line feeds), whatever the platform.
cat >"$E2E_TMP/launch.sh" <<'SH'
#!/usr/bin/env bash
# Serve the small model.
MODEL_DIR=${MODEL_DIR:-/models}
MODEL="$MODEL_DIR/small.gguf"   # the small one
export FAKE_BACKEND_CONTEXT=8192
echo "starting llama-server with $MODEL"
pkill -f llama-server || true
exec llama-server -m "$MODEL" \
  -c 8192 -ngl -1 -np 2 -zz 1 \
  --chat-template-kwargs "{\"enable_thinking\": false}" > server.log 2>&1 \
  # --mmproj /models/mmproj.gguf \
  # -c 32768
SH
out=$("$TESMARI" add small --from launch.sh 2>&1 </dev/null) || fail "add --from launch.sh: $out"
grep -qF "The recipe leaves out words of the server's command that it cannot read as flags or their values: -zz 1" \
  <<<"$out" || fail "no warning naming -zz 1: $out"
grep -qF "Importing 'small' from launch.sh (llama.cpp)" <<<"$out" || fail "add output: $out"
expect_eq "$(tr -d '\r' <"$RECIPES/small.toml")" 'backend = "llama-cpp"
model = "/models/small.gguf"

[env]
FAKE_BACKEND_CONTEXT = "8192"

[args]
ctx-size = 8192
n-gpu-layers = -1
parallel = 2
chat-template-kwargs = "{\"enable_thinking\": false}"' "small.toml"

out=$("$TESMARI" show small </dev/null) || fail "show small: $out"
grep -qF -- '--ctx-size 8192 --n-gpu-layers -1 --parallel 2 --chat-template-kwargs {"enable_thinking": false}' \
  <<<"$out" || fail "show small: $out"

# No program of its own: the configured llama-server (the fake back-end) runs it.
start_daemon
answer=$(load small)
expect_eq "$(status_of "$answer")" 200 "load small: $answer"
expect_eq "$(json_get '[(m["recipe"], m["runtime_context"]) for m in d["models"]]' <<<"$answer")" \
  "[('small', 8192)]" "loaded models"
stop_daemon

# A Windows launcher (.cmd as .bat), read by cmd.exe's rules; its warnings reach a pipe
# without colour codes.
printf '@echo off\r\nREM the small model\r\nset MODEL=C:\\models\\q.gguf\r\nllama-server -m %%MODEL%% ^\r\n  -ngl 99 -c 8192 -zz\r\n' \
  >"$E2E_TMP/launch.cmd"
out=$(env -u NO_COLOR "$TESMARI" add win --from launch.cmd 2>&1 </dev/null) || fail "add --from launch.cmd: $out"
if grep -q $'\x1b' <<<"$out"; then fail "colour codes through a pipe: $(cat -v <<<"$out")"; fi
grep -qF "Importing 'win' from launch.cmd (llama.cpp)" <<<"$out" || fail "add output: $out"
grep -qF "cannot read as flags or their values: -zz" <<<"$out" || fail "no warning naming -zz: $out"
expect_eq "$(tr -d '\r' <"$RECIPES/win.toml")" 'backend = "llama-cpp"
model = "C:\\models\\q.gguf"

[args]
n-gpu-layers = 99
ctx-size = 8192' "win.toml"

# A NUL byte that would reach the recipe: an error naming its line, and no file.
printf 'MODEL=org/m\nvllm serve "$MODEL" --x "a\0b"\n' >"$E2E_TMP/zero.sh"
status=0
err=$("$TESMARI" add zero --from zero.sh 2>&1 >/dev/null </dev/null) || status=$?
expect_eq "$status" 1 "add --from zero.sh"
expect_eq "$err" "Error parsing zero.sh: Recipe parse error: zero.sh: line 2: the imported recipe would not load: NUL character in argument \"x\"" \
  "add --from zero.sh"
[[ ! -e $RECIPES/zero.toml ]] || fail "zero.toml was written"
echo "script import: ok"
