#!/usr/bin/env bash
# A change in a large recipe folder costs what it touches: the daemon reads again only
# the file that changed and the recipes built on it, whether the next request is a
# listing or goes through the proxy, and its recipe catalog is updated by the names that
# changed, not made afresh. The daemon tells both in DEBUG lines: each recipe file it
# reads, and each catalog it makes.
source "$(dirname "$0")/model_lib.sh"

write_config "vllm_port = $(free_port)"
for i in $(seq -w 1 300); do write_recipe "filler-$i"; done
write_recipe base
printf 'inherits = "base"\n' >"$RECIPES/child.toml"
export TESMARI_LOG="tesmari=info,tesmari::engine::recipe_store::recipe_cache=debug"
start_daemon

models() { curl -sS "127.0.0.1:$PORT/v1/models"; }
# chat MODEL: a chat request through the proxy; prints its HTTP status.
chat() {
  curl -sS -o /dev/null -w '%{http_code}' "127.0.0.1:$PORT/v1/chat/completions" \
    -H 'content-type: application/json' -d "{\"model\":\"$1\",\"messages\":[]}"
}
# The recipe files read since the log had MARK lines, by name, sorted, on one line.
read_since() {
  tail -n +"$(($1 + 1))" "$DAEMON_LOG" | grep -o 'Reading recipe file .*' |
    sed 's|.*/||' | sort | tr '\n' ' '
}
# The catalogs made since the log had MARK lines, one a line.
catalogs_since() { tail -n +"$(($1 + 1))" "$DAEMON_LOG" | grep -o 'Recipe catalog .*' || true; }
mark() { wc -l <"$DAEMON_LOG"; }
updated() { echo "Recipe catalog updated: names changed $1, recipes $2"; }

models >/dev/null
expect_eq "$(read_since 0 | wc -w)" 302 "files read by the start and the first listing"
expect_eq "$(catalogs_since 0)" "Recipe catalog built: 302 recipes" "the first catalog"

# check WHAT FILES CATALOG REQUEST...: the files that REQUEST reads right after the change,
# and the catalog it makes.
check() {
  local what=$1 files=$2 catalog=$3
  shift 3
  "$@" >/dev/null
  expect_eq "$(read_since "$at")" "$files" "files read after $what"
  expect_eq "$(catalogs_since "$at")" "$catalog" "the catalog after $what"
}

at=$(mark)
printf 'backend = "llama-cpp"\nmodel = "/models/edited.gguf"\n' >"$RECIPES/filler-007.toml"
check "an edit" "filler-007.toml " "$(updated 1 302)" models
expect_eq "$(models | grep -o '"id":"[^"]*"' | grep -c filler)" 300 "the listing after the edit"

at=$(mark)
printf 'backend = "llama-cpp"\nmodel = "/models/base-2.gguf"\n' >"$RECIPES/base.toml"
check "an edit of a base, through the proxy" "base.toml child.toml " "$(updated 2 302)" \
  chat nothing-by-this-name

at=$(mark)
touch "$RECIPES/filler-010.toml"
check "a touch" "filler-010.toml " "$(updated 1 302)" models

at=$(mark)
echo notes >"$RECIPES/notes.txt"
check "a file that is no recipe" "" "" models

at=$(mark)
mv "$RECIPES/filler-020.toml" "$RECIPES/renamed.toml"
check "a rename" "renamed.toml " "$(updated 2 302)" models
expect_eq "$(models | grep -o '"id":"\(renamed\|filler-020\)"')" '"id":"renamed"' \
  "the renamed recipe listed under its new name only"

at=$(mark)
rm "$RECIPES/filler-030.toml"
check "a delete" "" "$(updated 1 301)" models
expect_eq "$(models | grep -c '"id":"filler-030"')" 0 "the deleted recipe gone"

stop_daemon
echo "all recipe read checks passed"
