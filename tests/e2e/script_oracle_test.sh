#!/usr/bin/env bash
# bash as the oracle of `add --from`: each fixture of tests/e2e/script_fixtures/ runs with
# bash, with stub programs first on PATH; the first server it starts records its command
# line and environment and ends the fixture. The same fixture is imported, and the recipe
# must give that server the same model, flags and environment, or the import's warnings
# must name each difference (tests/support/script_oracle.py reads both). A fixture whose
# first line is "# refused: TEXT" must be refused, with TEXT in the error.
fixtures="$(cd "$(dirname "$0")/script_fixtures" && pwd)"
oracle="$(cd "$(dirname "$0")/../support" && pwd)/script_oracle.py"
source "$(dirname "$0")/lib.sh"
RECIPES="$TESMARI_CONFIG_DIR/recipes"

# The stubs: the server programs record and end the fixture; the programs a fixture
# only asks about, or that must never run for real, answer at once.
stubs="$E2E_TMP/stubs"
mkdir -p "$stubs"
cat >"$stubs/record" <<'SH'
#!/bin/bash
case ${0##*/} in
  hostname) echo stub-host; exit 0 ;;
  nvidia-smi | pkill | sleep | curl | pip | conda) exit 0 ;;
  lms) [[ $1 == server && $2 == start ]] && exit 0 ;;  # the server that "lms load" loads into
esac
if (set -C; : >"$ORACLE_OUT/started") 2>/dev/null; then
  printf '%s\0' "$0" "$@" >"$ORACLE_OUT/argv"
  env -0 >"$ORACLE_OUT/env"
  pwd >"$ORACLE_OUT/folder"
fi
kill -KILL -- "-$ORACLE_GROUP" 2>/dev/null
exit 0
SH
printf '#!/bin/bash\nshift\nexec "$@"\n' >"$stubs/uv"
chmod +x "$stubs/record" "$stubs/uv"
for program in vllm llama-server ollama sglang vq lms trtllm-serve python python3 docker \
  hostname nvidia-smi pkill sleep curl pip conda; do
  ln -s record "$stubs/$program"
done
stub_path="$stubs:/usr/bin:/bin"

count=0
for fixture in "$fixtures"/*.sh; do
  name=$(basename "$fixture" .sh)
  work="$E2E_TMP/run/$name"
  out="$work/out"
  mkdir -p "$out" "$work/bin"
  cp "$fixture" "$work/launch.sh"
  # Programs the fixtures start from their own folder.
  ln -s "$stubs/record" "$work/llama-server"
  ln -s "$stubs/record" "$work/bin/llama-server"

  env -i PATH="$stub_path" HOME="$HOME" env -0 >"$out/base"
  # The fixture leads a process group of its own, which the server's stub kills.
  (cd "$work" && timeout 20 env -i PATH="$stub_path" HOME="$HOME" ORACLE_OUT="$out" bash -c \
    'setsid bash -c '\''export ORACLE_GROUP=$$; exec bash ./launch.sh'\''; exit 0' \
    </dev/null >/dev/null 2>&1) || true

  status=0
  (cd "$work" && "$TESMARI" add "$name" --from launch.sh </dev/null >"$out/warnings" 2>&1) || status=$?
  refused=$(sed -n '1s/^# refused: //p' "$fixture")
  if [[ -n $refused ]]; then
    expect_eq "$status" 1 "$name: add --from"
    grep -qF -- "$refused" "$out/warnings" || fail "$name: the refusal does not say [$refused]: $(cat "$out/warnings")"
  else
    expect_eq "$status" 0 "$name: add --from ($(cat "$out/warnings"))"
    [[ -s $out/argv ]] || fail "$name: bash started no server"
    python3 "$oracle" "$fixture" "$work" "$(cat "$out/folder")" "$out/argv" "$out/env" "$out/base" \
      "$RECIPES/$name.toml" "$out/warnings" || fail "$name: the recipe differs from what bash ran: $(cat "$RECIPES/$name.toml")
$(cat "$out/warnings")"
  fi
  count=$((count + 1))
done
((count > 0)) || fail "no fixtures in $fixtures"
echo "script oracle: $count fixtures: ok"
