#!/usr/bin/env bash
# The Linux end-to-end scripts (tests/e2e/*_test.sh) against the Windows program under
# Wine: each script runs with TESMARI_E2E_WINE=1 (tests/e2e/wine_lib.sh), several at once
# under the caller's Wine server. The scripts that cannot apply to the Windows program are
# skipped by name with their reason (the README lists them too). Prints one PASS, FAIL or
# SKIP line per script, the failed scripts' output, and the totals; exits 1 when a script
# failed.
#
#   tests/windows/e2e_scripts.sh BUILD_DIR
#   WINE and WINEPREFIX come from the caller (scripts/windows_test.sh), which also ends the
#   Wine server afterwards. E2E_JOBS scripts run at once (default: the processor count,
#   at most 4).
set -uo pipefail
build=$(cd "${1:?usage: e2e_scripts.sh BUILD_DIR}" && pwd)
: "${WINE:?}" "${WINEPREFIX:?}"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

declare -A skipped=(
  [audio_stream_test]="reads the daemon's memory and open files in /proc"
  [body_budget_test]="reads the daemon's peak memory in /proc"
  [cli_test]="runs the Linux binary by its file name and a shell-script GUI beside it"
  [daemon_killed_test]="a shell-script back-end and the sweep of Linux process groups (tests/windows/e2e.sh kills a daemon and checks its job objects)"
  [doctor_test]="the doctor's Linux checks: sudo, systemd, shell-script fakes on PATH"
  [fake_backend_test]="checks the Linux fake back-end itself"
  [management_routes_test]="stops the back-end with SIGSTOP by its Linux process id"
  [model_lifecycle_test]="kills the back-end with SIGKILL by its Linux process id"
  [music_test]="a produced file named \"a b\\c:.mp3\", which no Windows file can be called (backslash, colon)"
  [plugin_test]="runs a copy of the Linux binary and reads XDG_CONFIG_HOME; Windows has the roaming application-data folder of the prefix, shared by every script"
  [proxy_test]="stops and kills the back-end with POSIX signals by its Linux process id"
  [pick_test]="Wine's console accepts ENABLE_VIRTUAL_TERMINAL_PROCESSING but carries out no escape sequence: it keeps the frame's colour and cursor sequences as text, a cell a character, so every line overflows and wraps; and SIGTERM, which Wine turns into an outright kill (the Windows test program checks the picker's keys)"
  [pull_test]="shell-script downloaders on PATH and SIGINT to the command"
  [recipe_changes_test]="a FIFO as a recipe file: Windows has none"
  [recipe_reads_test]="counts the recipe files read after a change; Windows' folder notification names no file, so a changed folder is read whole"
  [recipes_test]="the fit verdict comes from a shell-script nvidia-smi on PATH"
  [run_power_test]="ends the chat at a terminal with Ctrl+D, which a Windows console reads as a character (it ends input with Ctrl+Z); unicode_text_test runs a chat on piped input"
  [serve_test]="the shutdown on SIGTERM, which Wine turns into an outright kill (tests/windows/e2e.sh stops serve with Ctrl-C), and the system's text of a port in use"
  [tree_sweep_test]="reads process start times in /proc and kills Linux process groups"
  [vram_test]="the measured need comes from a shell-script nvidia-smi on PATH"
)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export TESMARI_E2E_WINE=1 TESMARI_BINARY_DIR=$build TESMARI_SOURCE_DIR=$source_dir

# run_script SCRIPT: runs one script into its log and leaves its status beside it.
run_script() {
  local name
  name=$(basename "$1" .sh)
  local started=$SECONDS
  # Generous: on two processors a script under Wine runs six times slower than alone on
  # eight, and a2a_test then takes about five minutes.
  timeout 900 bash "$1" >"$logs/$name.log" 2>&1
  echo "$? $((SECONDS - started))" >"$logs/$name.status"
}

scripts=()
for script in "$source_dir"/tests/e2e/*_test.sh; do
  name=$(basename "$script" .sh)
  if [[ -n ${skipped[$name]:-} ]]; then
    echo "SKIP: $name (${skipped[$name]})"
  else
    scripts+=("$script")
  fi
done

jobs=${E2E_JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}
for script in "${scripts[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  run_script "$script" &
done
wait

passed=0
failed=0
skipped_itself=0
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  read -r status took <"$logs/$name.status"
  if ((status == 0)); then
    echo "PASS: $name (${took} s)"
    passed=$((passed + 1))
  elif ((status == 77)); then
    # A script skips itself (as under CTest) when something it needs is missing.
    echo "SKIP: $name ($(tail -1 "$logs/$name.log"))"
    skipped_itself=$((skipped_itself + 1))
  else
    echo "FAIL: $name (status $status, ${took} s)"
    tail -20 "$logs/$name.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "e2e scripts under Wine: $passed passed, $failed failed, $((${#skipped[@]} + skipped_itself)) skipped"
((failed == 0))
