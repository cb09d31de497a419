# Helpers of the end-to-end tests that load models: sourced after lib.sh's setup by
# tests/e2e/*_test.sh. The daemon runs the fake back-end as its llama.cpp program and
# probes health every 100 ms; recipes pass the fake's switches through their [env].
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

FAKE_BACKEND="$SUPPORT_BIN/fake_backend"
RECIPES="$TESMARI_CONFIG_DIR/recipes"
mkdir -p "$RECIPES"

# write_config [LINE...]: the configuration file, with LINEs in its [daemon] table. The
# back-ends' port base is a free_port of the test's own unless a LINE sets vllm_port: the
# default base is shared by every daemon on the machine.
write_config() {
  local base=()
  [[ "$*" == *vllm_port* ]] || base=("vllm_port = $(free_port)")
  {
    printf '[paths]\nllama-server = "%s"\n\n' "$FAKE_BACKEND"
    printf '[timeouts]\nhealth_check_interval_ms = 100\nhealth_check_secs = 20\n\n[daemon]\n'
    printf '%s\n' "${base[@]}" "$@"
  } | text_file "$TESMARI_CONFIG_DIR/config.toml"
}

# write_recipe NAME [ENV_LINE...]: the llama.cpp recipe NAME for "/models/NAME.gguf",
# with ENV_LINEs (FAKE_BACKEND_... = "...") in its [env] table.
write_recipe() {
  local name=$1; shift
  {
    printf 'backend = "llama-cpp"\nmodel = "/models/%s.gguf"\n\n[env]\n' "$name"
    printf '%s\n' "$@"
  } | text_file "$RECIPES/$name.toml"
}

# start_daemon: `tesmari serve` on a free port, answering; sets PORT, DAEMON and
# DAEMON_LOG (a new log for every start).
DAEMON_STARTS=0
start_daemon() {
  DAEMON_STARTS=$((DAEMON_STARTS + 1))
  DAEMON_LOG="$E2E_TMP/serve.$DAEMON_STARTS.log"
  PORT=$(free_port)
  start_bg "$DAEMON_LOG" "$TESMARI" serve --port "$PORT"
  DAEMON=$LAST_PID
  wait_http "http://127.0.0.1:$PORT/api/status"
}

# stop_daemon: SIGTERM, then waits until the daemon has cleaned up and ended.
stop_daemon() {
  kill -TERM "$DAEMON"
  wait "$DAEMON" || true
}

# load MODEL: POST /api/load; prints the body and, on a last line, the HTTP status.
load() {
  curl -sS -X POST -H 'content-type: application/json' -d "{\"model\":\"$1\"}" \
    -w '\n%{http_code}' "127.0.0.1:$PORT/api/load"
}

# unload: POST /api/unload; prints the body and, on a last line, the HTTP status.
unload() { curl -sS -X POST -w '\n%{http_code}' "127.0.0.1:$PORT/api/unload"; }

daemon_status() { curl -sS "127.0.0.1:$PORT/api/status"; }

# json_get EXPR: EXPR (Python, the parsed document as `d`) of the JSON document on
# standard input; a last line that is a bare HTTP status (as load prints it) is dropped.
json_get() {
  python3 -c 'import json, sys
lines = sys.stdin.read().splitlines()
if len(lines) > 1 and lines[-1].isdigit(): lines.pop()
d = json.loads("\n".join(lines))
print(eval(sys.argv[1]))' "$1"
}

# status_of ANSWER: the HTTP status line that load and unload print last.
status_of() { tail -n1 <<<"$1"; }
# body_of ANSWER: the body that load and unload print before the status.
body_of() { sed '$d' <<<"$1"; }

# wait_log PATTERN [SECONDS]: waits (default 60 s, for a busy machine) until the daemon's
# log has a line matching the extended regular expression PATTERN.
wait_log() {
  local deadline=$((SECONDS + ${2:-60}))
  until grep -Eq "$1" "$DAEMON_LOG"; do
    ((SECONDS < deadline)) || fail "no log line [$1] in: $(cat "$DAEMON_LOG")"
    sleep 0.05
  done
}

# group_gone PGID: true when no process of the group runs any more.
group_gone() { ! pgrep -g "$1" >/dev/null; }
