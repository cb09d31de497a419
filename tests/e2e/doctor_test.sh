#!/usr/bin/env bash
# `tesmari doctor`: the report with the daemon down and up, its colours (none through a
# pipe, coloured tags at a terminal), and `--fix` with closed input and with answers.
# Fake sudo, systemctl, nvidia-smi and llama-server come first on its PATH.
E2E_DIR=$(cd "$(dirname "$0")" && pwd)
source "$E2E_DIR/model_lib.sh"

FAKES="$E2E_TMP/fakes"
mkdir -p "$FAKES"
cat >"$FAKES/llama-server" <<'SH'
#!/bin/sh
echo "load_backend: loaded CPU backend"
echo "version: 4242 (e2e)" >&2
SH
chmod +x "$FAKES/llama-server"
printf '0, A, 24564, 20000, 4564\n1, B, 8192, 8192, 0\n' >"$E2E_TMP/gpus.csv"
# Only doctor runs get the fakes: the test itself needs the real curl.
DOCTOR_PATH="$FAKES:$E2E_DIR/../support/doctor_bin:$E2E_DIR/../support/bin:$PATH"
export FAKE_NVIDIA_SMI_GPUS="$E2E_TMP/gpus.csv"
export FAKE_TOOL_LOG="$E2E_TMP/tools.log"
export USERNAME=nobody

PORT=$(free_port)
write_config "port = $PORT"
write_recipe fake
printf 'backend = "vllm"\nmodel = "org/other"\n' >"$RECIPES/other.toml"

# doctor_run NAME ARGS...: `tesmari doctor ARGS` with standard input from $E2E_TMP/NAME.in
# (closed input when there is none); leaves $status and $E2E_TMP/NAME.out.
doctor_run() {
  local name=$1 input=/dev/null
  shift
  [[ -f $E2E_TMP/$name.in ]] && input=$E2E_TMP/$name.in
  status=0
  PATH=$DOCTOR_PATH "$TESMARI" doctor "$@" <"$input" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" || status=$?
}
expect_line() {
  grep -qxF -- "$2" "$E2E_TMP/$1" || fail "$1 lacks the line [$2]: $(cat "$E2E_TMP/$1")"
}
count_lines() { grep -cxF -- "$2" "$E2E_TMP/$1" || true; }

# Daemon down: one issue from the two probes, no escape bytes through a pipe, status 0.
doctor_run down
expect_eq "$status" 0 "doctor's status with the daemon down"
if grep -q $'\x1b' "$E2E_TMP/down.out"; then fail "escape bytes through a pipe: $(cat -v "$E2E_TMP/down.out")"; fi
expect_line down.out "  [FAIL] Daemon: not reachable at http://127.0.0.1:$PORT"
expect_line down.out "  [ok] Context Limits: daemon not reachable (skipped)"
expect_line down.out "  [ok] GPU: A (24 GB), B (8 GB)"
expect_line down.out "  [ok] Recipes: 2 found (1 vllm, 0 vllm-docker, 1 llama.cpp, 0 openvino, 0 acestep, 0 unsloth-studio, 0 sglang, 0 mlx-vlm, 0 velquarin, 0 ollama, 0 lms, 0 tavolune, 0 exllama, 0 kelvorn, 0 dunel)"
expect_line down.out "  [ok] llama.cpp: found (version: 4242 (e2e))"
grep -q '^  \[FAIL\] vLLM: ' "$E2E_TMP/down.out" || fail "no failing vLLM row: $(cat "$E2E_TMP/down.out")"
expect_line down.out "2 issue(s) found. Use --fix to resolve."
grep -q '^sudo -n -H -u nobody bash -c vllm version$' "$FAKE_TOOL_LOG" || fail "vLLM was not checked as the service user"

# --fix with closed input: every menu once, each skipped, nothing run.
: >"$FAKE_TOOL_LOG"
doctor_run closed --fix
expect_eq "$status" 0 "doctor --fix's status"
expect_eq "$(grep -c '^Choice \[1-[34]\]:   Skipping\.$' "$E2E_TMP/closed.out")" 2 "menus skipped"
expect_eq "$(count_lines closed.out '--- Daemon ---')" 1 "Daemon menus"
expect_eq "$(count_lines closed.out '--- vLLM ---')" 1 "vLLM menus"
expect_eq "$(count_lines closed.out '--- llama.cpp ---')" 0 "llama.cpp repairs of a row that is ok"
if grep -q '^sudo -n systemctl' "$FAKE_TOOL_LOG"; then fail "a skipped menu started the service"; fi

# Answers that are no menu number are asked again; +3 picks Skip.
printf '0\n4\n-1\n1.0\n+\n+3\n' >"$E2E_TMP/answers.in"
doctor_run answers --fix
expect_eq "$(count_lines answers.out 'Choice [1-3]:   Invalid choice.')" 5 "invalid answers"
grep -q '^Choice \[1-3\]:   Skipping\.$' "$E2E_TMP/answers.out" || fail "+3 did not skip: $(cat "$E2E_TMP/answers.out")"

# Daemon up with a model loaded.
start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
DAEMON=$LAST_PID
wait_http "http://127.0.0.1:$PORT/api/status"
expect_eq "$(load fake | tail -n1)" 200 "loading the fake model"
doctor_run up
expect_line up.out "  [ok] Daemon: running (model: /models/fake.gguf)"
expect_line up.out "  [ok] Context Limits: no context limits clamped by backend"
expect_line up.out "1 issue(s) found. Use --fix to resolve."

# At a terminal the tags are coloured.
start_tmux 200 20 "PATH='$DOCTOR_PATH' '$TESMARI' doctor; echo \"exit=\$?\" >'$E2E_TMP/tmux.exit'; sleep 60"
deadline=$((SECONDS + 20))
until [[ -s $E2E_TMP/tmux.exit ]]; do
  ((SECONDS < deadline)) || fail "doctor at a terminal did not end: $(pane)"
  sleep 0.1
done
pane=$(e2e_tmux capture-pane -p -e)
e2e_tmux kill-server
expect_eq "$(cat "$E2E_TMP/tmux.exit")" "exit=0" "doctor at a terminal"
grep -qF $'\x1b[32m[ok]' <<<"$pane" || fail "no green [ok] tag at a terminal: $(cat -v <<<"$pane")"
grep -qF $'\x1b[31m[FAIL]' <<<"$pane" || fail "no red [FAIL] tag at a terminal: $(cat -v <<<"$pane")"
echo "PASS"
