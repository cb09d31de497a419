#!/usr/bin/env bash
# `models` and `show` against `tesmari serve` with the fake back-end: the empty listing
# without a daemon request, the running mark of a loaded recipe, and the launch command
# with its hub token masked.
source "$(dirname "$0")/model_lib.sh"

PORT=$(free_port)
write_config "port = $PORT"

# No recipe: the directories are listed and the daemon (not started yet) is not needed.
out=$("$TESMARI" models)
expect_eq "$(head -n2 <<<"$out")" $'No recipes found.\nRecipe directories:' "empty listing head"
grep -qxF "  $(program_path "$RECIPES")" <<<"$out" || fail "the user recipe directory is not listed: $out"

write_recipe fake 'HF_TOKEN = "hf_e2e_secret"'
write_recipe other
printf 'backend = "llama-cpp"\nmodel = "/models/t.gguf"\n\n[args]\nhf-token = "hf_e2e_secret"\n' \
  >"$RECIPES/tokened.toml"

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
DAEMON=$LAST_PID
DAEMON_LOG="$E2E_TMP/serve.log"
wait_http "http://127.0.0.1:$PORT/api/status"

expect_eq "$(status_of "$(load fake)")" 200 "load fake"
out=$("$TESMARI" list)
mark=$'\e[32m●\e[0m '
grep -qF "${mark}"$'\e[1mfake\e[0m' <<<"$out" || fail "fake is not marked running: $out"
grep -qF "  other " <<<"$out" || fail "other is not listed unmarked: $out"

out=$("$TESMARI" show fake)
grep -qx 'Name:      fake' <<<"$out" || fail "show fake: $out"
grep -qx '  HF_TOKEN=\*\*\*\*' <<<"$out" || fail "the token is not masked in the environment: $out"
grep -q '^Command:   .*/models/fake.gguf' <<<"$out" || fail "no launch command: $out"
out=$("$TESMARI" show tokened)
grep -q '^Command:   .* --hf-token \*\*\*\* ' <<<"$out" || fail "the token is not masked: $out"
grep -q hf_e2e_secret <<<"$out" && fail "the token shows: $out"

kill -TERM "$DAEMON"
wait "$DAEMON" || true
echo PASS
