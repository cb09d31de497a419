#!/usr/bin/env bash
# The daemon from the outside: its banner, GET /api/status over HTTP/1.1 and HTTP/2, the
# CORS preflight, 405 and 404, a port already in use, and the shutdown on SIGINT and
# SIGTERM.
source "$(dirname "$0")/lib.sh"

# banner LOG: the lines of LOG that are not log lines.
banner() { grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T' "$1" || true; }

# stop_daemon SIGNAL PID LOG: signals the daemon and checks that it shut down with status 0.
stop_daemon() {
  local status=0
  kill "-$1" "$2"
  wait "$2" || status=$?
  expect_eq "$status" 0 "exit status after SIG$1"
  grep -q 'Shutdown signal received, cleaning up\.\.\.' "$3" || fail "no shutdown line after SIG$1"
}

port=$(free_port)
start_bg "$E2E_TMP/serve.log" "$TESMARI" serve --port "$port"
daemon=$LAST_PID
wait_http "http://127.0.0.1:$port/api/status"
expect_eq "$(banner "$E2E_TMP/serve.log")" "Tesmari daemon listening on http://0.0.0.0:$port
Auto-load enabled: models will load on first /v1/ request
Keep-alive: 900s (loaded models unload after idle period)" "banner"
grep -q "INFO tesmari::cli::serve: Tesmari daemon listening on 0.0.0.0:$port\$" "$E2E_TMP/serve.log" ||
  fail "no listening log line"

idle_status='{"running":false,"model":null,"recipe":null,"backend":null,"pid":null,'
idle_status+='"uptime_secs":null,"daemon_port":'$port',"backend_host":"127.0.0.1",'
idle_status+='"backend_port_base":11436,"keepalive_secs":900,"auto_load":true,'
idle_status+='"auto_evict":false,"verbose":false,"allow_custom_binaries":false,'
idle_status+='"health_check_timeout_secs":300,'
recipes_path=$(program_path "$TESMARI_CONFIG_DIR/recipes")
idle_status+='"recipe_dirs":[{"path":"'${recipes_path//\\/\\\\}'","source":"user"}],'
idle_status+='"in_flight":0,"busy":false,"loading":0,"queue_running":[],"queue_pending":[],'
idle_status+='"queue_size":0}'
expect_eq "$(curl -sS "127.0.0.1:$port/api/status")" "$idle_status" "status over HTTP/1.1"
expect_eq "$(curl -sS --http2-prior-knowledge "127.0.0.1:$port/api/status")" "$idle_status" \
  "status over HTTP/2"
expect_eq "$(curl -sS --http2-prior-knowledge -o /dev/null -w '%{http_version}' \
  "127.0.0.1:$port/api/status")" 2 "HTTP version"

# head_of ARGS...: the status line and headers of a curl -i answer, lower-cased, no CR.
head_of() { curl -sS -i "$@" | tr -d '\r' | sed '/^$/q' | tr 'A-Z' 'a-z'; }

preflight=$(head_of -X OPTIONS "127.0.0.1:$port/api/load")
for line in 'http/1.1 200 ok' 'access-control-allow-origin: *' 'access-control-allow-methods: *' \
  'access-control-allow-headers: *' 'content-length: 0' \
  'vary: origin, access-control-request-method, access-control-request-headers'; do
  grep -qxF "$line" <<<"$preflight" || fail "OPTIONS /api/load lacks [$line]: $preflight"
done

not_allowed=$(head_of -X POST "127.0.0.1:$port/api/status")
for line in 'http/1.1 405 method not allowed' 'allow: get,head' 'access-control-allow-origin: *'; do
  grep -qxF "$line" <<<"$not_allowed" || fail "POST /api/status lacks [$line]: $not_allowed"
done

expect_eq "$(curl -sS -o /dev/null -w '%{http_code} %{size_download}' "127.0.0.1:$port/nope")" \
  "404 0" "unknown path"

# A second daemon on the same port fails before printing anything.
status=0
"$TESMARI" serve --port "$port" >"$E2E_TMP/second.out" 2>"$E2E_TMP/second.err" || status=$?
expect_eq "$status" 1 "exit status of a second daemon on the port"
expect_eq "$(cat "$E2E_TMP/second.err")" \
  "Error: Backend process failed to start: bind 0.0.0.0:$port: Address already in use" \
  "bind failure"
expect_eq "$(cat "$E2E_TMP/second.out")" "" "output of the failed start"

stop_daemon INT "$daemon" "$E2E_TMP/serve.log"

# Auto-load off and keep-alive 0 from the configuration file; SIGTERM ends it.
printf '[daemon]\nauto_load = false\nkeepalive_secs = 0\n' >"$TESMARI_CONFIG_DIR/config.toml"
port=$(free_port)
start_bg "$E2E_TMP/serve2.log" "$TESMARI" serve --port "$port"
daemon=$LAST_PID
wait_http "http://127.0.0.1:$port/api/status"
expect_eq "$(banner "$E2E_TMP/serve2.log")" "Tesmari daemon listening on http://0.0.0.0:$port
Keep-alive: 0s (loaded models unload after idle period)" "banner without auto-load"
stop_daemon TERM "$daemon" "$E2E_TMP/serve2.log"

echo "all serve checks passed"
