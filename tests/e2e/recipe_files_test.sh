#!/usr/bin/env bash
# The recipe file commands end to end, without a daemon: `add` (dialogue and script
# import), `cp`, `rm` and `pick NAME`, and the names and targets they refuse.
source "$(dirname "$0")/lib.sh"

RECIPES="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$RECIPES"
printf '[daemon]\nport = 9123\n' >"$TESMARI_CONFIG_DIR/config.toml"
printf 'backend = "llama-cpp"\nmodel = "/models/Qwen3-8B.gguf"\n\n[args]\nctx-size = 4096\n' \
  >"$RECIPES/qwen.toml"

# t NAME ARGS...: tesmari ARGS with the caller's standard input: leaves $status, $out and $err.
t() {
  local name=$1
  shift
  status=0
  "$TESMARI" "$@" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" || status=$?
  out=$(cat "$E2E_TMP/$name.out")
  err=$(cat "$E2E_TMP/$name.err")
}
# shown NAME: the path of recipe file NAME as the program prints it.
shown() { program_path "$RECIPES/$1.toml"; }
files() { (cd "$E2E_TMP" && find . -path ./home -prune -o -type f -print | sort); }
before=$(files)

# add: the llama.cpp dialogue with its defaults; the last number answered -1.
t add_x add x < <(printf 'llama-cpp\n~/m.gguf\n\nabc\n\n-1\n')
expect_eq "$status" 0 "add x exit status"
expect_eq "$(cat "$RECIPES/x.toml")" "$(printf 'backend = "llama-cpp"\nmodel = "~/m.gguf"\n\n[args]\nctx-size = 65536\nn-gpu-layers = 99\nthreads = -1')" "x.toml"
[[ $out == *"Created recipe: $(shown x)" ]] || fail "add x output: $out"

t add_y add y </dev/null
expect_eq "$status" 1 "add y at the end of input"
expect_eq "$err" "Error: model is required" "add y error"
[[ ! -e $RECIPES/y.toml ]] || fail "add y wrote a file"

# An existing recipe fails before any question; --force replaces it.
t add_again add x < <(printf 'vllm\n')
expect_eq "$status" 1 "add x again"
expect_eq "$err" "Error: recipe 'x' already exists at $(shown x) (use --force to overwrite)" "add x again error"
[[ $out == "" ]] || fail "add x again asked: $out"
t add_force add x --force < <(printf 'ollama\nqwen3:8b\n\n')
expect_eq "$status" 0 "add x --force"
expect_eq "$(cat "$RECIPES/x.toml")" "$(printf 'backend = "ollama"\nmodel = "qwen3:8b"')" "replaced x.toml"

# add --from: a shell script and a batch file in capitals; both recipes load back.
cat >"$E2E_TMP/launch.sh" <<'SH'
#!/usr/bin/env bash
MODEL="org/model-30B"
export CUDA_VISIBLE_DEVICES=0
vllm serve "$MODEL" --max-model-len 32768
SH
printf 'set MODEL=nvidia/Some-Model\r\nset IMAGE=my/image:1\r\ndocker run %%IMAGE%%\r\n' >"$E2E_TMP/LAUNCH.BAT"
t import_sh add imported --from launch.sh </dev/null
expect_eq "$status" 0 "add --from launch.sh: $err"
[[ $out == "Importing 'imported' from launch.sh (vllm)"* ]] || fail "import output: $out"
grep -qx 'model = "org/model-30B"' "$RECIPES/imported.toml" || fail "imported.toml: $(cat "$RECIPES/imported.toml")"
t import_bat add imported-bat --from LAUNCH.BAT </dev/null
expect_eq "$status" 0 "add --from LAUNCH.BAT: $err"
[[ $out == "Importing 'imported-bat' from LAUNCH.BAT (trtllm)"* ]] || fail "bat import output: $out"
for name in imported imported-bat; do
  t "load_$name" cp "$name" "$name-copy" </dev/null
  expect_eq "$status" 0 "the imported $name loads back: $err"
done

# cp: a byte copy beside the source; never onto anything that exists.
t cp cp qwen qwen-long </dev/null
expect_eq "$status" 0 "cp exit status"
expect_eq "$out" "Copied $(shown qwen) -> $(shown qwen-long)" "cp output"
cmp "$RECIPES/qwen.toml" "$RECIPES/qwen-long.toml" || fail "the copy differs"
t cp_again cp qwen qwen-long </dev/null
expect_eq "$status" 1 "cp again"
expect_eq "$err" "Error: recipe 'qwen-long' already exists at $(shown qwen-long)" "cp again error"
mkdir "$RECIPES/dir.toml"
t cp_dir cp qwen dir </dev/null
expect_eq "$status" 1 "cp onto a directory"
[[ $err == *"already exists"* ]] || fail "cp onto a directory: $err"
rmdir "$RECIPES/dir.toml"

# Names that are paths write nothing anywhere.
for args in "cp qwen ../escape" "cp qwen /tmp/escape" "cp qwen .." "cp qwen ''" "add a/b" "add .."; do
  eval "t refused $args" </dev/null
  expect_eq "$status" 1 "$args"
  [[ $err == "Error: invalid recipe name"* ]] || fail "$args: $err"
done
[[ ! -e $TESMARI_CONFIG_DIR/escape.toml && ! -e /tmp/escape.toml ]] || fail "a file escaped the recipe folder"

# Names no recipe could be called by: one error line each, and nothing new in the folder.
recipes_before=$(ls -A "$RECIPES")
refusals=(
  '.' "'.': \".\" names the recipe folder itself"
  'x.toml' "'x.toml': a recipe name is given without \".toml\": use 'x'"
  $'a\nb' "'a\\nb': the name holds a control character"
  $'\tx' "'\\tx': the name holds a control character"
  $'a\x01' "'a\\u{1}': the name holds a control character"
)
# Windows refuses what NTFS would take for a stream ("qwen3:8b" would write the stream
# "8b.toml" of a file "qwen3") or a device; Linux keeps its rules.
odd_names=(a.b .hidden x.toml2)
if [[ ${TESMARI_E2E_WINE:-} == 1 ]]; then
  refusals+=(
    'qwen3:8b' "'qwen3:8b': a file name on Windows cannot hold ':'"
    'a?' "'a?': a file name on Windows cannot hold '?'"
    '...' "'...': a file name on Windows cannot end in a dot"
    'x ' "'x ': a file name on Windows cannot end in a space"
    'con' "'con': \"con\" is a device name on Windows"
    'LPT1.x' "'LPT1.x': \"LPT1\" is a device name on Windows"
    'CONIN$' "'CONIN\$': \"CONIN\$\" is a device name on Windows"
    'conout$.x' "'conout\$.x': \"conout\$\" is a device name on Windows"
  )
else
  odd_names+=(... 'qwen3:8b' con 'x ' 'CONIN$')
fi
for ((i = 0; i < ${#refusals[@]}; i += 2)); do
  for command in "cp qwen" add; do
    t refused $command "${refusals[i]}" </dev/null
    expect_eq "$status" 1 "$command ${refusals[i]@Q}"
    expect_eq "$err" "Error: invalid recipe name ${refusals[i + 1]}" "$command ${refusals[i]@Q}"
  done
done
expect_eq "$(ls -A "$RECIPES")" "$recipes_before" "recipe folder after refused names"
# Names that merely look odd are recipes like any other.
for name in "${odd_names[@]}"; do
  t good_cp cp qwen "$name" </dev/null
  expect_eq "$status" 0 "cp qwen $name: $err"
  cmp "$RECIPES/qwen.toml" "$RECIPES/$name.toml" || fail "cp qwen $name"
  rm "$RECIPES/$name.toml"
  t good_add add "$name" --from launch.sh </dev/null
  expect_eq "$status" 0 "add $name: $err"
  [[ $out == *"Created recipe: $(shown "$name")" ]] || fail "add $name: $out"
  rm "$RECIPES/$name.toml"
done

# A copy that fails half way (here: no file may grow past 0 bytes) leaves no target
# behind, so the next try is not blocked by an "already exists". Windows has no file size
# limit of a process.
if [[ ${TESMARI_E2E_WINE:-} != 1 ]]; then
  err=$( (trap '' XFSZ; ulimit -f 0; exec "$TESMARI" cp qwen big 2>&1 >/dev/null </dev/null) ) && fail "cp past the file size limit succeeded"
  expect_eq "$err" "Error copying: File too large" "cp past the file size limit"
  expect_eq "$(ls -A "$RECIPES")" "$recipes_before" "recipe folder after a failed copy"
fi
t cp_big cp qwen big </dev/null
expect_eq "$status" 0 "cp after a failed copy: $err"
cmp "$RECIPES/qwen.toml" "$RECIPES/big.toml" || fail "the copy after a failed one differs"
rm "$RECIPES/big.toml"

# pick NAME: default.toml is a byte copy; the hint names the configured port.
t pick pick qwen </dev/null
expect_eq "$status" 0 "pick qwen: $err"
cmp "$RECIPES/qwen.toml" "$RECIPES/default.toml" || fail "default.toml differs from qwen.toml"
expect_eq "$(head -1 "$E2E_TMP/pick.out")" "default → qwen  (/models/Qwen3-8B.gguf)" "pick first line"
grep -qx '  curl http://127.0.0.1:9123/v1/chat/completions \\' "$E2E_TMP/pick.out" || fail "pick hint: $out"
for alias in default DEFAULT; do
  t pick_alias pick "$alias" </dev/null
  expect_eq "$status" 1 "pick $alias"
  expect_eq "$err" '"default" is the alias, not a source recipe. Pass a recipe name, or run `tesmari pick` for the TUI.' "pick $alias error"
done
rm "$RECIPES/default.toml"
mkdir "$RECIPES/default.toml"
t pick_dir pick qwen </dev/null
expect_eq "$status" 1 "pick over a directory"
[[ $err == "Error writing $(shown default): "* ]] || fail "pick over a directory: $err"
[[ -d $RECIPES/default.toml ]] || fail "the directory at default.toml is gone"
rmdir "$RECIPES/default.toml"
t pick_no_name pick </dev/null
expect_eq "$status" 1 "pick without a name"
expect_eq "$err" '`tesmari pick` needs an interactive terminal.' "pick without a name and a terminal"

# rm: asks; a fuzzy match asks even with -f; an exact one with -f does not.
t rm_no rm qwen-long <<<n
expect_eq "$status" 0 "rm answered n"
expect_eq "$out" "Delete recipe 'qwen-long' at $(shown qwen-long)? (y/N): Cancelled." "rm answered n"
[[ -f $RECIPES/qwen-long.toml ]] || fail "rm answered n deleted"
t rm_fuzzy rm -f QWEN <<<n
expect_eq "$out" "Delete recipe 'qwen' at $(shown qwen)? (y/N): Cancelled." "rm -f QWEN asks"
t rm_yes rm qwen-long <<<yep
expect_eq "$status" 0 "rm answered yep"
expect_eq "$out" "Delete recipe 'qwen-long' at $(shown qwen-long)? (y/N): Deleted: $(shown qwen-long)" "rm answered yep"
[[ ! -e $RECIPES/qwen-long.toml ]] || fail "rm yep kept the file"
t rm_force rm -f imported-copy </dev/null
expect_eq "$out" "Deleted: $(shown imported-copy)" "rm -f of an exact name"
t rm_missing rm nothing-like-it </dev/null
expect_eq "$status" 1 "rm of no recipe"
expect_eq "$err" "Error: Recipe not found: nothing-like-it" "rm of no recipe"

# Nothing was written outside the recipe folder.
after=$(files)
expect_eq "$(comm -13 <(echo "$before") <(echo "$after") | grep -vF "./${RECIPES#"$E2E_TMP/"}/" | grep -v '\.out$\|\.err$\|LAUNCH.BAT\|launch.sh' || true)" "" "files outside the recipe folder"
echo "recipe files: ok"
