#!/usr/bin/env bash
# The audio route with a file of a few hundred MiB: sent whole and exact over HTTP/1.1 and
# h2c, while clients that hardly read hold only a bounded part of the daemon's memory and
# a bounded number of answers, and a client that leaves closes its file.
source "$(dirname "$0")/lib.sh"

port=$(free_port)
start_bg "$E2E_TMP/serve.log" "$TESMARI" serve --port "$port"
daemon=$LAST_PID
wait_http "http://127.0.0.1:$port/health"

# A sparse file, with random bytes at its start, across the end of the first piece read,
# in its middle and at its end, so that a lost, doubled or misplaced piece shows.
song="$E2E_TMP/long.wav"
size=$((256 * 1024 * 1024 + 12345))
truncate -s "$size" "$song"
for offset in 0 $((256 * 1024 - 100)) $((100 * 1024 * 1024)) $((size - 4096)); do
  head -c 4096 /dev/urandom |
    dd of="$song" bs=4096 seek="$offset" oflag=seek_bytes conv=notrunc status=none
done
url="http://127.0.0.1:$port/api/music/audio?path=$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1], safe=""))' "$song")"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon/status"; }
open_copies() { find "/proc/$daemon/fd" -lname "$song" 2>/dev/null | wc -l; }
# wait_for WHAT COMMAND...: until COMMAND succeeds, for at most 60 s.
wait_for() {
  local what=$1 deadline=$((SECONDS + 60))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "never: $what"
    sleep 0.1
  done
}

# header NAME: the value of the header NAME in the head that $answer_head holds.
header() { awk -v name="$1:" 'tolower($1) == name { print $2 }' <<<"$answer_head"; }
for protocol in --http1.1 --http2-prior-knowledge; do
  curl -sS "$protocol" -D "$E2E_TMP/head" "$url" | cmp - "$song" || fail "bytes over $protocol"
  answer_head=$(tr -d '\r' <"$E2E_TMP/head")
  version=2
  [[ $protocol == --http1.1 ]] && version=1.1
  expect_eq "$(awk 'NR == 1 { print $1, $2 }' <<<"$answer_head")" "HTTP/$version 200" "status over $protocol"
  expect_eq "$(header content-length)" "$size" "length over $protocol"
  expect_eq "$(header content-type)" audio/wav "type over $protocol"
done
baseline=$(rss_kib)

# As many clients as the daemon sends to at once, half of each protocol, reading about a
# kilobyte a second: each holds its file open, and the daemon's memory stays far below
# one copy of it.
slow=()
for i in 1 2 3 4 5 6 7 8; do
  protocol=--http1.1
  ((i % 2)) || protocol=--http2-prior-knowledge
  start_bg "$E2E_TMP/slow.$i.log" curl -sS "$protocol" --limit-rate 1k \
    -D "$E2E_TMP/slow.$i.head" -o /dev/null "$url"
  slow+=("$LAST_PID")
done
heads_arrived() {
  local i
  for i in 1 2 3 4 5 6 7 8; do grep -q ' 200' "$E2E_TMP/slow.$i.head" 2>/dev/null || return 1; done
}
wait_for "every slow client got its head" heads_arrived
grown=$(($(rss_kib) - baseline))
((grown < 64 * 1024)) || fail "RSS grew by $grown KiB with 8 slow clients"
expect_eq "$(open_copies)" 8 "files open for the slow clients"

# Beyond them, a clear refusal.
expect_eq "$(curl -sS -w ' %{http_code}' "$url")" \
  '{"error":"too many audio files are being sent at once; try again when one has finished"} 503' \
  "a ninth client"

# Clients that leave mid-file: their files close, their memory and slots come back.
kill -TERM "${slow[@]}"
no_open_copies() { (($(open_copies) == 0)); }
wait_for "the files of the clients that left were closed" no_open_copies
grown=$(($(rss_kib) - baseline))
((grown < 64 * 1024)) || fail "RSS grew by $grown KiB after the slow clients left"
expect_eq "$(curl -sS -I -w '%{http_code}' -o /dev/null "$url")" 200 "a request after they left"
echo "audio_stream_test: ok"
