#!/usr/bin/env bash
# Music generation through the daemon against the fake back-end's scripted task API, and
# the audio route that serves the produced files.
source "$(dirname "${BASH_SOURCE[0]}")/model_lib.sh"

write_config
printf '\n[runtimes.fake]\npath = "%s"\n' "$FAKE_BACKEND" >>"$TESMARI_CONFIG_DIR/config.toml"
SCRIPT="$E2E_TMP/music.json"
MUSIC_LOG="$E2E_TMP/music.log"
printf 'backend = "acestep"\nmodel = "ace-step"\nruntime = "fake"\n\n[env]\n' >"$RECIPES/ace.toml"
printf 'FAKE_BACKEND_MUSIC_SCRIPT = "%s"\nFAKE_BACKEND_MUSIC_LOG = "%s"\n' "$SCRIPT" "$MUSIC_LOG" \
  >>"$RECIPES/ace.toml"
write_recipe chat
start_daemon

# generate BODY: POST /api/music/generate; prints the body and, on a last line, the status.
generate() {
  curl -sS -X POST -H 'content-type: application/json' -d "$1" -w '\n%{http_code}' \
    "127.0.0.1:$PORT/api/music/generate"
}
# script JSON: the fake's task answers from now on, with an empty request log.
script() {
  printf '%s' "$1" >"$SCRIPT"
  rm -f "$MUSIC_LOG"
}
# audio PATH: GET /api/music/audio for PATH; prints "<status> <content type> <body>".
audio() {
  local encoded
  encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")
  curl -sS -w ' %{http_code} %{content_type}' "127.0.0.1:$PORT/api/music/audio?path=$encoded" |
    awk '{ status = $(NF-1); type = $NF; NF -= 2; print status " " type " " $0 }'
}

# An "input" that is no object is refused before any back-end starts.
for body in '{"model":"ace"}' '{"model":"ace","input":null}' '{"model":"ace","input":[]}' \
  '{"model":"ace","input":"song"}'; do
  answer=$(generate "$body")
  expect_eq "$(status_of "$answer")" 400 "status for $body"
  expect_eq "$(body_of "$answer")" \
    '{"error":"'"'"'input'"'"' must be a JSON object matching ACE-Step /release_task"}' "$body"
done
answer=$(generate '{"model":"chat","input":{}}')
expect_eq "$(body_of "$answer")" \
  '{"error":"/api/music/generate requires a recipe with backend = '"'"'acestep'"'"'"}' "chat"
expect_eq "$(daemon_status | json_get 'd["running"]')" False "running after refusals"
[ ! -e "$MUSIC_LOG" ] || fail "the back-end got requests: $(cat "$MUSIC_LOG")"

# A task that finishes on its third poll; its files gain download links.
mkdir -p "$E2E_TMP/m"
song="$E2E_TMP/m/a b\\c:.mp3"
printf 'ID3 song bytes' >"$song"
printf 'ID3 loud' >"$E2E_TMP/m/LOUD.MP3"
result=$(SONG="$song" LOUD="$E2E_TMP/m/LOUD.MP3" python3 -c 'import json, os
print(json.dumps([{"file": os.environ["SONG"]}, {"file": os.environ["LOUD"]}, {"seed": 7}]))')
unfinished='{"body":{"code":200,"data":[{"status":0}]}}'
script '{"submit":{"body":{"code":200,"data":{"task_id":"t-1"}}},
  "polls":['"$unfinished"','"$unfinished"',
  {"body":{"code":200,"data":[{"status":1,"result":'"$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$result")"'}]}}]}'
answer=$(generate '{"model":"ace","input":{"prompt":"rain"},"poll_interval_ms":100}')
expect_eq "$(status_of "$answer")" 200 "generation status: $answer"
expect_eq "$(body_of "$answer" | json_get 'd["task_id"], d["status"], len(d["result"])')" \
  "('t-1', 'succeeded', 3)" "generation answer"
expected_url="/api/music/audio?path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$song")"
expect_eq "$(body_of "$answer" | json_get 'd["result"][0]["download_url"]')" "$expected_url" "link"
[[ $expected_url == *%2Fm%2Fa%20b%5Cc%3A.mp3 ]] || fail "encoding: $expected_url"
expect_eq "$(body_of "$answer" | json_get '"download_url" in d["result"][2]')" False "no file"
# The fake got the input and three polls, 250 ms apart at the least.
expect_eq "$(cut -d' ' -f2- "$MUSIC_LOG" | head -2)" \
  $'/release_task {"prompt":"rain"}\n/query_result {"task_id_list":["t-1"]}' "requests"
python3 - "$MUSIC_LOG" <<'PY' || fail "poll spacing: $(cat "$MUSIC_LOG")"
import sys
times = [int(line.split()[0]) for line in open(sys.argv[1]) if "/query_result" in line]
assert len(times) == 3, times
assert all(b - a >= 249 for a, b in zip(times, times[1:])), times
PY

# The linked files are served with the type of their exact extension.
expect_eq "$(audio "$song")" "200 audio/mpeg ID3 song bytes" "returned mp3"
expect_eq "$(audio "$E2E_TMP/m/LOUD.MP3")" "200 application/octet-stream ID3 loud" "returned MP3"
# Anything else gets one answer: a directory, a missing file, a file that is no audio.
for path in "$E2E_TMP/m" "$E2E_TMP/m/missing.mp3" /etc/passwd; do
  expect_eq "$(audio "$path")" '404 application/json {"error":"Audio file not found"}' "$path"
done

# A zero wait gives up after the submit, before any poll.
script '{"submit":{"body":{"data":{"task_id":"t-2"}}}}'
answer=$(generate '{"model":"ace","input":{},"wait_timeout_secs":0}')
expect_eq "$answer" $'{"error":"Timed out waiting for ACE-Step task t-2 after 0s"}\n504' "zero wait"
expect_eq "$(cut -d' ' -f2 "$MUSIC_LOG")" "/release_task" "requests of a zero wait"

# A back-end failure is a 502 with its answer.
script '{"submit":{"status":500,"body":{"detail":"out of memory"}}}'
answer=$(generate '{"model":"ace","input":{}}')
expect_eq "$answer" \
  $'{"error":"ACE-Step /release_task failed: {\\"detail\\":\\"out of memory\\"}"}\n502' "502"
echo "music_test: ok"
