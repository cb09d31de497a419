#!/usr/bin/env bash
# The whole Windows program under Wine, driven from Linux as a user would drive it on
# Windows: `tesmari.exe serve` answering a Linux curl over loopback (HTTP/1.1 and h2c), a
# model whose back-end is the Windows build of the fake back-end (loaded on the first
# request, answers whole, its process tree ended through the job object), the client
# commands, Ctrl-C, and the daemon as a service under Wine's service manager with its
# install.toml. Prints one PASS or FAIL line per check and the totals; exits 1 when a
# check failed.
#
#   tests/windows/e2e.sh BUILD_DIR
#   WINE, WINESERVER and WINEPREFIX come from the caller (scripts/windows_test.sh), which
#   also ends the Wine server afterwards. WINE_SERVICES_LOG, when set, names the file
#   where Wine's service manager writes its errors, which a failed service stop shows.
set -uo pipefail
build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd)
: "${WINE:?}" "${WINEPREFIX:?}"

passed=0
failed=0
# check NAME COMMAND...: runs COMMAND; PASS when it succeeds, else FAIL with what it said
# (and a status of 1).
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    [[ -n "$output" ]] && sed 's/^/    /' <<<"$output" | tail -20
    failed=$((failed + 1))
    return 1
  fi
}
# Stops the run when a check that the later ones build on failed.
require() {
  local before=$failed
  check "$@"
  ((failed == before)) || finish
}
finish() {
  echo "windows e2e: $passed passed, $failed failed"
  ((failed == 0))
  exit
}

work=$(mktemp -d)
daemon_pid=""
cleanup() {
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null
  local pid
  for pid in $(backend_pids); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The Windows name of a Linux path: Wine's drive Z: is the Linux root.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
# A port for a daemon that starts later: outside the ephemeral range and reserved for this
# script's life, so that no other test takes it meanwhile.
port_blocks=$(cd "$(dirname "$0")/../support" && pwd)/port_blocks.py
free_port() { "$port_blocks" --for $$; }
# Waits up to SECONDS until CONDITION... succeeds.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# The Linux processes of this run's Wine prefix (another run may have its own) whose
# command line matches PATTERN.
prefix_pids() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
backend_pids() { prefix_pids 'fake_backend\.exe'; }
backends_running() { backend_pids | wc -l; }
no_backend_left() { ((0 == $(backends_running))); }

# A configuration folder whose llama.cpp program is the Windows fake back-end, with the
# recipe "fake": the back-end starts a grandchild (so that a whole tree must end), and
# streams three events.
# write_configuration FOLDER PORT
write_configuration() {
  local folder=$1 port=$2
  mkdir -p "$folder/recipes"
  cat >"$folder/config.toml" <<EOF
[paths]
llama-server = '$(windows_path "$build/tests/windows/fake_backend.exe")'

[timeouts]
health_check_interval_ms = 100
health_check_secs = 60

[daemon]
port = $port
EOF
  cat >"$folder/recipes/fake.toml" <<EOF
backend = "llama-cpp"
model = "/models/fake.gguf"

[env]
FAKE_BACKEND_FORK_GRANDCHILD = "1"
FAKE_BACKEND_SSE_EVENTS = "3"
EOF
}

port=$(free_port)
config=$work/config
write_configuration "$config" "$port"
export TESMARI_CONFIG_DIR=$(windows_path "$config")
export NO_COLOR=1
# A client command; its output without the carriage returns of Windows's text mode.
tesmari() { "$WINE" "$build/tesmari.exe" "$@" | tr -d '\r'; }
url=http://127.0.0.1:$port

# ---- The daemon in a console ----------------------------------------------------------
"$WINE" "$build/tesmari.exe" serve --port "$port" >"$work/serve.log" 2>&1 &
daemon_pid=$!
# With no model loaded /health answers 503 with its JSON reason.
health_answers() {
  [[ "$(curl -s --max-time 5 "$@" "$url/health")" == *'"status":"model_unavailable"'* ]]
}
# The first start of a new prefix boots Wine's session (tens of seconds).
require "serve answers /health over HTTP/1.1" within 180 health_answers
check "serve answers /health over h2c" health_answers --http2-prior-knowledge
status_is_json() {
  curl -sf --max-time 10 "$@" "$url/api/status" |
    python3 -c 'import json, sys; assert json.load(sys.stdin)["daemon_port"] == int(sys.argv[1])' "$port"
}
check "/api/status over HTTP/1.1" status_is_json
check "/api/status over h2c" status_is_json --http2-prior-knowledge

chat() {
  local stream=$1 marker=$2
  curl -sS --max-time 120 -H 'content-type: application/json' \
    -d "{\"model\":\"fake\",\"stream\":$stream,\"messages\":[{\"role\":\"user\",\"content\":\"$marker\"}]}" \
    "$url/v1/chat/completions"
}
whole_answer() {
  chat false marker-plain | python3 -c '
import json, sys
answer = json.load(sys.stdin)
assert answer["object"] == "chat.completion", answer
assert "marker-plain" in answer["echo_body"], answer'
}
require "the first /v1/chat/completions loads the recipe and answers whole" whole_answer
whole_stream() {
  chat true marker-stream | python3 -c '
import json, sys
events = [line[6:] for line in sys.stdin.read().splitlines() if line.startswith("data: ")]
assert events[-1] == "[DONE]", events
chunks = [json.loads(e) for e in events[:-1]]
assert all(c["object"] == "chat.completion.chunk" for c in chunks), chunks
assert "marker-stream" in chunks[0]["echo_body"], chunks[0]'
}
check "a streamed answer comes back whole" whole_stream
check "the back-end and its grandchild run" within 10 test "$(backends_running)" -eq 2
unload_ends_tree() {
  curl -sf --max-time 60 -X POST "$url/api/unload" >/dev/null && within 30 no_backend_left
}
check "/api/unload ends the back-end's whole process tree" unload_ends_tree

# ---- The client commands --------------------------------------------------------------
run_answers() {
  local out
  out=$(tesmari run fake "question-from-run") || return 1
  grep -q . <<<"$out"
}
check "tesmari.exe run MODEL \"question\"" run_answers
ps_lists_model() {
  local out
  out=$(tesmari ps) || return 1
  grep -Eq '^NAME +BACKEND ' <<<"$out" && grep -Eq '^fake\.gguf +llama\.cpp ' <<<"$out"
}
check "tesmari.exe ps lists the loaded model" ps_lists_model
status_reports() {
  local out
  out=$(tesmari status) || return 1
  grep -q 'Reachable: *yes' <<<"$out" && grep -Eq '^  fake +llama\.cpp ' <<<"$out"
}
check "tesmari.exe status" status_reports
stop_unloads() {
  local out
  out=$(tesmari stop) || { echo "$out"; return 1; }
  [[ "$out" == "Model stopped." ]] || { echo "printed: $out"; return 1; }
  within 30 no_backend_left
}
check "tesmari.exe stop" stop_unloads

# ---- Ctrl-C ---------------------------------------------------------------------------
# Wine turns a SIGINT that reaches a console program into a Ctrl-C event, as the console
# does on Windows.
ctrl_c_ends_all() {
  whole_answer && within 10 test "$(backends_running)" -eq 2 || return 1
  kill -INT "$daemon_pid"
  within 60 eval '! kill -0 "$daemon_pid" 2>/dev/null' && no_backend_left
}
check "Ctrl-C ends the daemon and every back-end" ctrl_c_ends_all
wait "$daemon_pid"
check "the daemon exits with status 0 after Ctrl-C" test $? -eq 0
# A fault as the process ends may still leave status 0; Wine reports it on stderr.
check "the daemon ends without a fault" eval '! grep "Unhandled" "$work/serve.log"'
daemon_pid=""

# ---- A daemon that dies ---------------------------------------------------------------
# Closing the console window ends the process without a chance to clean up, as a kill
# does; the job objects then end every back-end with it.
"$WINE" "$build/tesmari.exe" serve --port "$port" >"$work/serve-killed.log" 2>&1 &
daemon_pid=$!
disown "$daemon_pid" # its end by signal is the test, not news
killed_daemon_leaves_no_backend() {
  within 60 health_answers && whole_answer && within 10 test "$(backends_running)" -eq 2 ||
    return 1
  kill -KILL "$daemon_pid"
  within 30 no_backend_left
}
check "a killed daemon leaves no back-end (job objects)" killed_daemon_leaves_no_backend
daemon_pid=""

# ---- The service ----------------------------------------------------------------------
# Wine ends its session, and with it every service, a few seconds after the last ordinary
# program has exited; here only curl talks to the service for long stretches. A command
# prompt waiting on a pipe that this script holds open keeps the session, and ends with
# the script.
mkfifo "$work/session"
"$WINE" cmd.exe <"$work/session" >/dev/null 2>&1 &
exec {session_keeper}>"$work/session"
# The service finds its folders in install.toml, as an installation records them; its
# configuration names another port, which only that file can lead it to.
service_port=$(free_port)
service_config=$work/service-config
write_configuration "$service_config" "$service_port"
mkdir -p "$work/service-home"
system_folder=$WINEPREFIX/drive_c/ProgramData/tesmari
mkdir -p "$system_folder"
cat >"$system_folder/install.toml" <<EOF
home = '$(windows_path "$work/service-home")'
config_dir = '$(windows_path "$service_config")'
EOF
sc() { "$WINE" sc "$@" 2>&1 | tr -d '\r'; }
service_state() { sc query tesmari | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
service_is() { [[ "$(service_state)" == "$1" ]]; }
# What an interrupted earlier run may have left in this prefix.
sc stop tesmari >/dev/null
sc delete tesmari >/dev/null
url=http://127.0.0.1:$service_port

check "sc create with tesmari.exe" sc create tesmari binPath= "$(windows_path "$build/tesmari.exe")"
check "sc start" sc start tesmari
check "the started service answers /health from Linux (install.toml applied)" \
  within 120 health_answers
check "the service loads a model on request" whole_answer
check "the service's back-end runs with its grandchild" within 10 test "$(backends_running)" -eq 2
service_log_written() {
  grep -q 'Tesmari Windows service starting' "$system_folder/logs/tesmari.log"
}
check "the service writes its log file" service_log_written
service_stops() {
  within 120 service_is STOPPED || { sc query tesmari; return 1; }
}
# What a stop that failed leaves to name its cause: the service manager's errors, the
# service's log, the service's process (gone, or alive with each thread's state, the
# kernel function it sleeps in and the system call it is in, by number, its arguments,
# stack and instruction pointers), and what a second stop gives. The service's own thread
# is named by Wine ("wine_sechost_se..."), and every thread it starts takes its name.
# The record is not checked here with a service frozen on purpose (SIGSTOP): under Wine a
# stop that timed out leaves the service RUNNING in the manager, and the frozen process ends
# once it resumes: no later stop succeeds, and the manager keeps a service with no process.
stop_failure_report() {
  echo "---- the service manager's errors (${WINE_SERVICES_LOG:-not kept}), last lines:"
  [[ -n "${WINE_SERVICES_LOG:-}" ]] && tail -n 40 "$WINE_SERVICES_LOG"
  echo "---- the service log, last lines:"
  tail -n 40 "$system_folder/logs/tesmari.log"
  echo "---- the service's process:"
  local pids pid task
  pids=$(prefix_pids 'tesmari\.exe')
  [[ -n "$pids" ]] || echo "no tesmari.exe process is alive"
  for pid in $pids; do
    # With its process group and the terminal's: a process outside the terminal's
    # foreground group is stopped when it reads from the terminal or sets it.
    ps -o pid,pgid,sid,tpgid,tty,stat,etime,time,args -p "$pid"
    for task in /proc/"$pid"/task/*; do
      # The state is the first field after the name in parentheses, which may hold spaces.
      echo "  thread ${task##*/} ($(cat "$task/comm")): state $(sed 's/.*) //' "$task/stat" |
        cut -d' ' -f1), sleeps in $(cat "$task/wchan"), system call $(cat "$task/syscall")"
    done
  done
  echo "---- a second sc stop:"
  sc stop tesmari
  echo "(sc stop exited with $?)"
  sc query tesmari
}
check "sc stop" sc stop tesmari && check "the service reports STOPPED" service_stops ||
  stop_failure_report
check "no back-end is left after the service stopped" within 30 no_backend_left
check "sc delete" sc delete tesmari
rm -f "$system_folder/install.toml"

finish
