#!/usr/bin/env bash
# Recipes reached through symbolic links: the daemon follows a recipe folder that is a
# link when the link is re-pointed or replaced by a real folder, on the next request and
# after a reload, and that real folder when it is replaced by another; a recipe behind a
# chain of two links when its middle link is re-pointed, and a base behind a folder link.
source "$(dirname "$0")/model_lib.sh"
# /api/recipes reaches nothing outside this machine: the documentation sites are a port
# that nothing listens on.
closed="http://127.0.0.1:$(free_port)"
export TESMARI_VLLM_DOCS_URL=$closed TESMARI_UNSLOTH_DOCS_URL=$closed HF_ENDPOINT=$closed

write_config
mkdir -p "$E2E_TMP/a" "$E2E_TMP/b" "$E2E_TMP/d1" "$E2E_TMP/d2"
for name in a1 a2; do printf 'backend = "llama-cpp"\nmodel = "/models/%s.gguf"\n' "$name" >"$E2E_TMP/a/$name.toml"; done
printf 'backend = "llama-cpp"\nmodel = "/models/b1.gguf"\n' >"$E2E_TMP/b/b1.toml"
rmdir "$RECIPES"
ln -s "$E2E_TMP/a" "$RECIPES"
start_daemon

models() { curl -sS "127.0.0.1:$PORT/v1/models"; }
# listing ID...: the /v1/models answer that lists those ids.
listing() {
  local entries=() id
  for id in "$@"; do
    entries+=("{\"created\":0,\"id\":\"$id\",\"object\":\"model\",\"owned_by\":\"tesmari\"}")
  done
  local IFS=,
  printf '{"data":[%s],"object":"list"}' "${entries[*]}"
}
reload() { expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' -X POST "127.0.0.1:$PORT/api/reload")" 200 "POST /api/reload"; }

expect_eq "$(models)" "$(listing a1 a2)" "through the link to a"

ln -sfn "$E2E_TMP/b" "$RECIPES"
expect_eq "$(models)" "$(listing b1)" "right after the link was re-pointed to b"
printf 'backend = "llama-cpp"\nmodel = "/models/b2.gguf"\n' >"$E2E_TMP/b/b2.toml"
expect_eq "$(models)" "$(listing b1 b2)" "a recipe added to b after the link was re-pointed"

ln -sfn "$E2E_TMP/a" "$RECIPES"
reload
expect_eq "$(models)" "$(listing a1 a2)" "after the link was re-pointed back to a and a reload"
ln -sfn "$E2E_TMP/b" "$RECIPES"
reload
expect_eq "$(models)" "$(listing b1 b2)" "after the link was re-pointed to b and a reload"

rm "$RECIPES"
mkdir "$RECIPES"
printf 'backend = "llama-cpp"\nmodel = "/models/c.gguf"\n' >"$RECIPES/c.toml"
expect_eq "$(models)" "$(listing c)" "the link replaced by a real folder"

# The folder moved away and another made in its place: a recipe added then is in the new one.
mv "$RECIPES" "$E2E_TMP/c-folder"
mkdir "$RECIPES"
expect_eq "$(models)" "$(listing)" "the real folder replaced by another"
cp "$E2E_TMP/c-folder/c.toml" "$RECIPES/"
expect_eq "$(models)" "$(listing c)" "a recipe added to the folder made in its place"

# chain.toml -> d1/link.toml -> d2/real.toml, then the middle link re-pointed.
printf 'backend = "llama-cpp"\nmodel = "/models/real.gguf"\n' >"$E2E_TMP/d2/real.toml"
printf 'backend = "llama-cpp"\nmodel = "/models/other.gguf"\n' >"$E2E_TMP/d2/other.toml"
ln -s "$E2E_TMP/d2/real.toml" "$E2E_TMP/d1/link.toml"
ln -s "$E2E_TMP/d1/link.toml" "$RECIPES/chain.toml"
# The models of the recipes c, chain and child, in that order.
recipe_models() {
  curl -sS "127.0.0.1:$PORT/api/recipes" | grep -o '"model_id":"[^"]*"' | cut -d'"' -f4 | tr '\n' ' '
}
expect_eq "$(recipe_models)" "/models/c.gguf /models/real.gguf " "the recipe behind two links"
# Wine 8.0 shows a Linux link to a file as the file it leads to: no reparse point, and
# FSCTL_GET_REPARSE_POINT does not answer for it. The links of the chain cannot be seen,
# so the re-pointing of one is not.
if [[ ${TESMARI_E2E_WINE:-} != 1 ]]; then
  ln -sfn "$E2E_TMP/d2/other.toml" "$E2E_TMP/d1/link.toml"
  expect_eq "$(recipe_models)" "/models/c.gguf /models/other.gguf " \
    "right after the middle link was re-pointed"
fi
chain_model=$(recipe_models | cut -d' ' -f2)

# child.toml inherits bases/base.toml, bases -> d3, then bases re-pointed to d4.
mkdir -p "$E2E_TMP/d3" "$E2E_TMP/d4"
for dir in d3 d4; do
  printf 'backend = "llama-cpp"\nmodel = "/models/%s.gguf"\n' "$dir" >"$E2E_TMP/$dir/base.toml"
done
ln -s "$E2E_TMP/d3" "$E2E_TMP/bases"
printf "inherits = '%s'\n" "$(program_path "$E2E_TMP/bases/base.toml")" >"$RECIPES/child.toml"
expect_eq "$(recipe_models)" "/models/c.gguf $chain_model /models/d3.gguf " \
  "a base behind a folder link"
ln -sfn "$E2E_TMP/d4" "$E2E_TMP/bases"
expect_eq "$(recipe_models)" "/models/c.gguf $chain_model /models/d4.gguf " \
  "right after the folder link was re-pointed"

stop_daemon
echo "all recipe link checks passed"
