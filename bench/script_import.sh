#!/usr/bin/env bash
# How long `tesmari add NAME --from SCRIPT` takes for launch scripts of many assignments
# (one "Vn=xn" line each, then a vllm line that uses the first), and for a script whose
# lines each use one value of 1 MiB ("V=…", then 'export X="$V"' on each line). Prints one
# line per script: its assignments (or lines), its size and the seconds of each build
# measured.
#
#   bench/script_import.sh [--counts 16000,32000,50000] [--value-lines 2000]
#                          [--tesmari PATH] [--baseline PATH]
#
# --tesmari measures that program instead of a fresh Release build in build-bench/;
# --baseline measures another build (such as an earlier one) on the same scripts;
# --value-lines 0 leaves out the script of the long value.
set -euo pipefail
cd "$(dirname "$0")/.."

counts=16000,32000,50000
value_lines=2000
tesmari=""
baseline=""
while (($#)); do
  case $1 in
    --counts) counts=$2; shift 2 ;;
    --value-lines) value_lines=$2; shift 2 ;;
    --tesmari) tesmari=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [[ -z $tesmari ]]; then
  source bench/build_programs.sh >/dev/null
  tesmari="$BENCH_BUILD_DIR/tesmari"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seconds PROGRAM SCRIPT: the wall-clock seconds of one import into a fresh folder.
seconds() {
  local config="$work/config" start end
  rm -rf "$config"
  start=$(date +%s.%N)
  TESMARI_CONFIG_DIR="$config" "$1" add bench --from "$2" >/dev/null 2>&1 ||
    { echo "the import of $2 with $1 failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

header="assignments  size KB  tesmari s"
[[ -n $baseline ]] && header+="  baseline s"
echo "$header"
for count in ${counts//,/ }; do
  script="$work/launch-$count.sh"
  awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "V%d=x%d\n", i, i
                             print "vllm serve org/m --port $V1" }' >"$script"
  line=$(printf '%11d  %7d  %9s' "$count" "$(($(stat -c %s "$script") / 1024))" \
    "$(seconds "$tesmari" "$script")")
  [[ -n $baseline ]] && line+=$(printf '  %10s' "$(seconds "$baseline" "$script")")
  echo "$line"
done

((value_lines > 0)) || exit 0
header="1 MiB lines  size KB  tesmari s"
[[ -n $baseline ]] && header+="  baseline s"
echo "$header"
script="$work/value-$value_lines.sh"
# The value is built by doubling ("V=$V$V" twenty times): a script itself may hold at
# most 1 MiB.
awk -v n="$value_lines" 'BEGIN { print "V=v"; for (i = 0; i < 20; i++) print "V=$V$V"
                                 for (i = 1; i <= n; i++) print "export X=\"$V\""
                                 print "vllm serve org/m --port 1" }' >"$script"
line=$(printf '%11d  %7d  %9s' "$value_lines" "$(($(stat -c %s "$script") / 1024))" \
  "$(seconds "$tesmari" "$script")")
[[ -n $baseline ]] && line+=$(printf '  %10s' "$(seconds "$baseline" "$script")")
echo "$line"
