#!/usr/bin/env bash
# A configuration folder, and so a user recipe folder, whose path is longer than the 260
# characters of Windows' classic paths: `models` lists its recipe (not the working
# folder's entries), the daemon loads it, and the daemon watches the folder: a recipe
# added right after another change is listed at once, every time.
source "$(dirname "$0")/model_lib.sh"

long=$E2E_TMP/config-in-a-long-path
while ((${#long} < 300)); do long+=/$(printf 'd%.0s' {1..60}); done
export TESMARI_CONFIG_DIR=$long
RECIPES="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$RECIPES"
PORT=$(free_port)
write_config "port = $PORT"
write_recipe fake
# The working folder holds a recipe-like file of its own, which a listing of the wrong
# folder would show.
write_recipe decoy
mv "$RECIPES/decoy.toml" "$E2E_TMP/decoy.toml"

out=$("$TESMARI" models 2>&1) || fail "models failed: $out"
grep -q '^ *fake ' <<<"$out" || fail "the recipe in the long folder is not listed: $out"
grep -q 'decoy' <<<"$out" && fail "the working folder was listed: $out"

start_bg "$E2E_TMP/serve.log" "$TESMARI" serve
DAEMON=$LAST_PID
wait_http "http://127.0.0.1:$PORT/api/status"
expect_eq "$(status_of "$(load fake)")" 200 "load the recipe of the long folder"
# Each recipe right after the change before it, most often within the same second: a
# folder that could not be watched, compared by stamps in whole seconds, misses about
# every other one.
models() { curl -sS "127.0.0.1:$PORT/v1/models"; }
for round in $(seq 10); do
  for name in "first-$round" "then-$round"; do
    write_recipe "$name"
    listed=$(models)
    grep -qF "\"id\":\"$name\"" <<<"$listed" ||
      fail "round $round: the recipe $name added to the long folder is not listed: $listed"
  done
done
stop_daemon

echo "long paths passed"
