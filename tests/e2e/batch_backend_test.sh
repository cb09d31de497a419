#!/usr/bin/env bash
# A back-end program that is a batch file, which Windows runs through cmd.exe: recipe
# values holding cmd.exe's command separators and redirections reach the batch file as
# the text they are and run nothing; a value with a % (a variable reference to cmd.exe)
# is refused, named, and the batch file does not run. Windows only.
if [[ ${TESMARI_E2E_WINE:-} != 1 ]]; then
  echo "SKIP: batch files are a Windows program's"
  exit 77
fi
source "$(dirname "$0")/model_lib.sh"

# The batch file notes its arguments beside itself and fails, as a back-end that cannot
# start does. A value that cmd.exe took for commands writes marker.txt in the folder it
# runs in (the daemon's) or beside the batch file.
backend_dir="$E2E_TMP/backend"
mkdir -p "$backend_dir"
printf '@echo off\r\necho %%* >>"%%~dp0args.txt"\r\nexit /b 3\r\n' >"$backend_dir/backend.bat"
FAKE_BACKEND="Z:$backend_dir/backend.bat"
write_config "vllm_port = $(free_port)"
printf 'backend = "llama-cpp"\r\nmodel = "m.gguf"\r\n\r\n[args]\r\n%s\r\n%s\r\n' \
  "amp = 'b&echo.>marker.txt'" "pipe = 'c|echo.>marker.txt'" >"$RECIPES/bat.toml"
printf 'backend = "llama-cpp"\r\nmodel = "m.gguf"\r\n\r\n[args]\r\n%s\r\n' \
  "os = '%OS%'" >"$RECIPES/percent.toml"

start_daemon
refused=$(load percent)
[[ $refused == *'%OS%'* ]] || fail "a value with a % was not refused by name: $refused"
[[ ! -e $backend_dir/args.txt ]] || fail "the batch file ran with a %: $(cat "$backend_dir/args.txt")"
load bat >/dev/null
[[ -s $backend_dir/args.txt ]] || fail "the batch file never ran: $(cat "$DAEMON_LOG")"
args=$(tr -d '\r' <"$backend_dir/args.txt")
for value in 'b&echo.>marker.txt' 'c|echo.>marker.txt'; do
  [[ $args == *"$value"* ]] || fail "[$value] did not arrive as it is: $args"
done
markers=$(find "$E2E_TMP" -name marker.txt)
[[ -z $markers ]] || fail "cmd.exe ran a value as a command: $markers (arguments: $args)"

echo "batch file back-end passed"
