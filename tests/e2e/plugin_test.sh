#!/usr/bin/env bash
# The OpenCode plug-in entry through the `plugin opencode` command and through the
# daemon's "/api/plugin/opencode" routes: the same fixtures give the same messages and
# leave the same files either way.
source "$(dirname "$0")/lib.sh"

if [[ -e /opt/tesmari/opencode-tesmari ]]; then
  echo "SKIP: /opt/tesmari/opencode-tesmari exists, so every entry written would name it"
  exit 77
fi

# The binary runs from a folder of the test's own, so that the plug-in folder beside it
# ("../opencode-tesmari") is the test's to create.
mkdir -p "$E2E_TMP/bin"
tesmari="$E2E_TMP/bin/tesmari"
ln "$TESMARI" "$tesmari" 2>/dev/null || cp "$TESMARI" "$tesmari"

export XDG_CONFIG_HOME="$E2E_TMP/xdg"
conf="$XDG_CONFIG_HOME/opencode/opencode.json"
mkdir -p "${conf%/*}"

port=$(free_port)
start_bg "$E2E_TMP/serve.log" "$tesmari" serve --port "$port"
wait_http "http://127.0.0.1:$port/health"
api="http://127.0.0.1:$port/api/plugin/opencode"

declare -A fixture=(
  [empty]='{}'
  [schema]='{"theme": "x", "$schema": "https://opencode.ai/config.json", "model": "m"}'
  [string]='{"plugin": "opencode-tesmari"}'
  [others]='{"plugin": [1, "other"]}'
  [versioned]='{"plugin": ["opencode-tesmari@1.2.3"]}'
  [two]='{"plugin": ["opencode-tesmari-fork", "file:///srv/opencode-tesmari", "opencode-tesmari@2"]}'
  [comment]=$'// mine\n{"plugin": ["opencode-tesmari"]}'
  [top-array]='["opencode-tesmari"]'
)

# place NAME: the fixture NAME at the configuration path; "missing", "directory" and
# "invalid-utf8" are made rather than written.
place() {
  rm -rf "$conf"
  case $1 in
    missing) ;;
    directory) mkdir "$conf" ;;
    invalid-utf8) printf '{"plugin": ["\xff"]}\n' >"$conf" ;;
    *) printf '%s' "${fixture[$1]}" >"$conf" ;;
  esac
}

# The configuration's state as one comparable text: its bytes, or what stands there.
state() {
  if [[ -d $conf ]]; then echo "<directory>"
  elif [[ -e $conf ]]; then od -An -c "$conf"
  else echo "<missing>"
  fi
}

status_json() { echo "{\"config_found\":$1,\"enabled\":$2,\"entry\":$3}"; }
# {"error": TEXT} as the daemon writes it (the texts here hold no other characters that
# JSON escapes).
error_json() {
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//$'\n'/\\n}
  printf '{"error":"%s"}' "$text"
}

# The command's answer: "<exit status> out[<stdout>] err[<stderr>]", the streams
# verbatim (each text must end in exactly one line feed).
command_answer() {
  local status=0
  "$tesmari" plugin opencode "$1" >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
  printf '%s out[%s] err[%s]' "$status" "$(cat "$E2E_TMP/out"; echo .)" "$(cat "$E2E_TMP/err"; echo .)"
}
expected_command() {  # STATUS TEXT
  if [[ $1 == 0 ]]; then printf '0 out[%s\n.] err[.]' "$2"; else printf '%s out[.] err[%s\n.]' "$1" "$2"; fi
}

# The route's answer: "<http status> <body>".
route_answer() {
  local body
  case $1 in
    status) body=$(curl -sS -w '\n%{http_code}' "$api") ;;
    enable|disable)
      local enabled=true
      [[ $1 == disable ]] && enabled=false
      body=$(curl -sS -w '\n%{http_code}' -H 'content-type: application/json' \
        -d "{\"enabled\": $enabled}" "$api") ;;
  esac
  echo "${body##*$'\n'} ${body%$'\n'*}"
}

# check FIXTURE ACTION STATUS TEXT FILE ANSWER
#   STATUS, TEXT  the command's exit status and its one line (standard output on 0,
#                 standard error otherwise)
#   FILE          the file's text afterwards; "same" when it must not change
#   ANSWER        the route's "<http status> <body>"
# Runs the action once through the command and once through the route, each on a fresh
# copy of the fixture.
check() {
  local name=$1 action=$2 status=$3 text=$4 file=$5 answer=$6 before expected_state
  for face in command route; do
    place "$name"
    before=$(state)
    if [[ $face == command ]]; then
      expect_eq "$(command_answer "$action")" "$(expected_command "$status" "$text")" \
        "$name: plugin opencode $action"
    else
      expect_eq "$(route_answer "$action")" "$answer" "$name: route $action"
    fi
    if [[ $file == same ]]; then
      expected_state=$before
    else
      expected_state=$(printf '%s' "$file" | od -An -c)
    fi
    expect_eq "$(state)" "$expected_state" "$name: file after $action through the $face"
  done
}

entry=opencode-tesmari
not_found=$(printf 'OpenCode config not found at %s\nRun `opencode` first to create a default config.' "$conf")
no_array="No 'plugin' array found in opencode config."
already='opencode-tesmari plugin is already enabled.'
not_enabled='opencode-tesmari plugin is not enabled.'
found_off=$(status_json true false null)
added=$(status_json true true "\"$entry\"")
with_entry=$'{\n  "plugin": [\n    "opencode-tesmari"\n  ]\n}\n'

# Missing file, a directory, bytes that are not UTF-8, a comment.
check missing status 0 "opencode-tesmari: no OpenCode config found" same "200 $(status_json false false null)"
for action in enable disable; do
  check missing $action 1 "$not_found" same "400 $(error_json "$not_found")"
done
for name in directory invalid-utf8 comment; do
  check $name status 0 "opencode-tesmari: disabled" same "200 $found_off"
done
for action in enable disable; do
  text="Failed to read $conf: Is a directory"
  check directory $action 1 "$text" same "400 $(error_json "$text")"
  text="Failed to read $conf: Invalid or incomplete multibyte or wide character"
  check invalid-utf8 $action 1 "$text" same "400 $(error_json "$text")"
  text="Failed to parse $conf: expected value at line 1 column 1"
  check comment $action 1 "$text" same "400 $(error_json "$text")"
done

# No "plugin" member: enabling adds one, members sorted and indented by two.
check empty status 0 "opencode-tesmari: disabled" same "200 $found_off"
check empty enable 0 "Enabled opencode-tesmari plugin: $entry" "$with_entry" "200 $added"
check empty disable 1 "$no_array" same "400 $(error_json "$no_array")"
check schema enable 0 "Enabled opencode-tesmari plugin: $entry" \
  $'{\n  "$schema": "https://opencode.ai/config.json",\n  "model": "m",\n  "plugin": [\n    "opencode-tesmari"\n  ],\n  "theme": "x"\n}\n' \
  "200 $added"
check schema disable 1 "$no_array" same "400 $(error_json "$no_array")"

# "plugin" that is not an array is never replaced; a top level that is no object.
check string status 0 "opencode-tesmari: disabled" same "200 $found_off"
text="\"plugin\" in $conf is not an array; the file was left unchanged."
check string enable 1 "$text" same "400 $(error_json "$text")"
check string disable 1 "$no_array" same "400 $(error_json "$no_array")"
check top-array status 0 "opencode-tesmari: disabled" same "200 $found_off"
check top-array enable 1 "Config is not a JSON object" same "400 $(error_json "Config is not a JSON object")"
check top-array disable 1 "$no_array" same "400 $(error_json "$no_array")"

# Other plug-ins stay, in their order.
check others status 0 "opencode-tesmari: disabled" same "200 $found_off"
check others enable 0 "Enabled opencode-tesmari plugin: $entry" \
  $'{\n  "plugin": [\n    1,\n    "other",\n    "opencode-tesmari"\n  ]\n}\n' "200 $added"
check others disable 1 "$not_enabled" same "400 $(error_json "$not_enabled")"

# A versioned entry is ours.
check versioned status 0 "opencode-tesmari: enabled (opencode-tesmari@1.2.3)" same \
  "200 $(status_json true true '"opencode-tesmari@1.2.3"')"
check versioned enable 1 "$already" same "400 $(error_json "$already")"
check versioned disable 0 "Disabled opencode-tesmari plugin (removed opencode-tesmari@1.2.3)" \
  $'{\n  "plugin": []\n}\n' "200 $found_off"

# Two entries of ours behind a look-alike: the first of ours goes, the look-alike stays.
check two status 0 "opencode-tesmari: enabled (file:///srv/opencode-tesmari)" same \
  "200 $(status_json true true '"file:///srv/opencode-tesmari"')"
check two enable 1 "$already" same "400 $(error_json "$already")"
check two disable 0 "Disabled opencode-tesmari plugin (removed file:///srv/opencode-tesmari)" \
  $'{\n  "plugin": [\n    "opencode-tesmari-fork",\n    "opencode-tesmari@2"\n  ]\n}\n' \
  "200 $(status_json true true '"opencode-tesmari@2"')"

# Enabling rewrites the whole document sorted, keeps the file's mode, and a second
# enable is refused; status shows the entry.
printf '{"z":1,"a":{"c":1,"b":2}}' >"$conf"
chmod 640 "$conf"
expect_eq "$(command_answer enable)" "$(expected_command 0 "Enabled opencode-tesmari plugin: $entry")" "enable, nested"
expect_eq "$(state)" "$(printf '{\n  "a": {\n    "b": 2,\n    "c": 1\n  },\n  "plugin": [\n    "opencode-tesmari"\n  ],\n  "z": 1\n}\n' | od -An -c)" "nested document rewritten"
expect_eq "$(stat -c %a "$conf")" 640 "mode kept"
expect_eq "$(command_answer status)" "$(expected_command 0 "opencode-tesmari: enabled ($entry)")" "status after enable"
expect_eq "$(command_answer enable)" "$(expected_command 1 "$already")" "second enable"
[[ -z $(find "${conf%/*}" -name '*.tmp-*') ]] || fail "a temporary file was left behind"

# The entry names the plug-in's source folder: the one beside the binary's folder
# (canonical) before the one in ~/Projects; a folder without package.json does not count.
mkdir -p "$HOME/Projects/opencode-tesmari" "$E2E_TMP/opencode-tesmari"
place empty
projects_entry="file://$HOME/Projects/opencode-tesmari"
expect_eq "$(command_answer enable)" "$(expected_command 0 "Enabled opencode-tesmari plugin: $entry")" "no package.json anywhere"
touch "$HOME/Projects/opencode-tesmari/package.json"
place empty
expect_eq "$(route_answer enable)" "200 $(status_json true true "\"$projects_entry\"")" "Projects folder through the route"
touch "$E2E_TMP/opencode-tesmari/package.json"
beside_entry="file://$(realpath "$E2E_TMP")/opencode-tesmari"
place empty
expect_eq "$(command_answer enable)" "$(expected_command 0 "Enabled opencode-tesmari plugin: $beside_entry")" "folder beside the binary"
expect_eq "$(command_answer status)" "$(expected_command 0 "opencode-tesmari: enabled ($beside_entry)")" "status of a file entry"

# Through the routes only: enable and disable round-trip, and refused bodies touch nothing.
place others
expect_eq "$(route_answer enable)" "200 $(status_json true true "\"$beside_entry\"")" "round trip, on"
expect_eq "$(route_answer status)" "200 $(status_json true true "\"$beside_entry\"")" "round trip, read"
expect_eq "$(route_answer disable)" "200 $found_off" "round trip, off"
expect_eq "$(state)" "$(printf '{\n  "plugin": [\n    1,\n    "other"\n  ]\n}\n' | od -An -c)" "round trip, file"
before=$(state)
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' -H 'content-type: application/json' -d '{"enabled": "yes"}' "$api")" 422 "string enabled"
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' -H 'content-type: text/plain' -d '{"enabled": true}' "$api")" 415 "text body"
expect_eq "$(state)" "$before" "refused bodies leave the file"

# A client on another machine may not switch the entry. Reached through this machine's
# own address on a network interface, the daemon sees a client that is not on the
# loopback interface.
address=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9.]+$' | grep -v '^127\.' | head -n 1 || true)
if [[ -n $address ]]; then
  place others
  before=$(state)
  expect_eq "$(curl -sS --noproxy '*' -w ' %{http_code}' -H 'content-type: application/json' \
    -d '{"enabled": true}' "http://$address:$port/api/plugin/opencode")" \
    '{"error":"only a client on this machine may change the OpenCode plug-in entry"} 403' \
    "enable from $address"
  expect_eq "$(state)" "$before" "file after a refused enable from $address"
else
  echo "note: no network address besides loopback; the refusal is checked by the unit tests only"
fi
echo "ok"
