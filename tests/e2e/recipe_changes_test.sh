#!/usr/bin/env bash
# The daemon's view of the recipe folders: a recipe added, edited or deleted takes effect
# on the very next request, also through a recipe it inherits; recipe paths naming a
# FIFO or a device are refused at once while the daemon keeps answering.
source "$(dirname "$0")/model_lib.sh"

write_config "vllm_port = $(free_port)"
write_recipe fake
start_daemon

# answer MODEL: POST /api/load; prints the HTTP status, a blank, and the body.
answer() {
  local out
  out=$(load "$1")
  printf '%s %s' "$(status_of "$out")" "$(body_of "$out")"
}
# ambiguous QUERY NAME=MODEL...: the load's refusal of QUERY listing those recipes.
ambiguous() {
  local query=$1 name lines=""
  shift
  for name in "$@"; do lines+="\\n  ${name%%=*} (${name#*=})"; done
  printf '500 {"error":"Multiple recipes match '"'"'%s'"'"'. Use a recipe name instead:%s\\n\\nSee all recipes: tesmari models"}' \
    "$query" "$lines"
}

expect_eq "$(answer fake | cut -c1-3)" 200 "the first recipe"

# Added: the file is written and the request sent at once.
expect_eq "$(answer added)" '500 {"error":"Recipe not found: added"}' "before the recipe exists"
printf 'inherits = "fake"\n' >"$RECIPES/added.toml"
expect_eq "$(answer added | cut -c1-3)" 200 "right after the recipe was added"

# Edited: the model changes, so the new name resolves.
expect_eq "$(answer renamed)" '500 {"error":"Recipe not found: renamed"}' "before the edit"
printf 'inherits = "fake"\nmodel = "/models/renamed.gguf"\n' >"$RECIPES/added.toml"
expect_eq "$(answer renamed | cut -c1-3)" 200 "right after the edit"

# A changed base is seen by the recipe built on it.
write_recipe base
printf 'inherits = "base"\n' >"$RECIPES/child.toml"
expect_eq "$(answer /models/base.gguf)" \
  "$(ambiguous /models/base.gguf base=/models/base.gguf child=/models/base.gguf)" \
  "a model shared by a recipe and its child"
printf 'backend = "llama-cpp"\nmodel = "/models/moved.gguf"\n' >"$RECIPES/base.toml"
expect_eq "$(answer moved)" "$(ambiguous moved base=/models/moved.gguf child=/models/moved.gguf)" \
  "the child right after its base changed"

# Deleted.
rm "$RECIPES/added.toml"
expect_eq "$(answer renamed)" '500 {"error":"Recipe not found: renamed"}' "right after the delete"

# Recipe paths that name no regular file: refused at once, and /health keeps answering.
mkfifo "$E2E_TMP/pipe.toml"
load_path() {
  curl -sS -m 20 -X POST -H 'content-type: application/json' -w '\n%{http_code}' \
    -d "{\"model\":\"x\",\"recipe_path\":\"$1\"}" "127.0.0.1:$PORT/api/load"
}
loads=()
for i in $(seq 8); do
  load_path "$E2E_TMP/pipe.toml" >"$E2E_TMP/pipe.$i" &
  loads+=("$!")
done
load_path /dev/zero >"$E2E_TMP/zero" &
loads+=("$!")
expect_eq "$(curl -sS -m 5 -o /dev/null -w '%{http_code}' "127.0.0.1:$PORT/health")" 200 \
  "/health while the FIFO loads run"
wait "${loads[@]}"
for i in $(seq 8); do
  expect_eq "$(cat "$E2E_TMP/pipe.$i")" \
    "{\"error\":\"Recipe parse error: $E2E_TMP/pipe.toml: not a regular file\"}
500" "load of a FIFO"
done
expect_eq "$(cat "$E2E_TMP/zero")" \
  '{"error":"Recipe parse error: /dev/zero: not a regular file"}
500' "load of /dev/zero"

# A FIFO among the recipes is skipped with a warning; the other recipes still resolve.
mkfifo "$RECIPES/stuck.toml"
expect_eq "$(answer fake | cut -c1-3)" 200 "a load with a FIFO among the recipes"
wait_log "WARN tesmari::engine::recipe_store: Skipping .*stuck.toml: Recipe parse error: .*stuck.toml: not a regular file"

stop_daemon
echo "all recipe change checks passed"
