#!/usr/bin/env bash
# Large request bodies side by side stay within the daemon's body budget, and each is
# answered all the same: streams of one HTTP/2 connection take turns within one proxied
# body's worth, HTTP/1.1 connections within the daemon's 1 GiB, and a remote peer's within
# half of it. Peak memory is the daemon's VmHWM, counted from what it held before.
source "$(dirname "$0")/model_lib.sh"

write_config
cat >"$RECIPES/bodies.toml" <<TOML
backend = "llama-cpp"
model = "/models/bodies.gguf"

[args]
parallel = 16

[env]
FAKE_BACKEND_CANNED = "1"
TOML
start_daemon
expect_eq "$(status_of "$(load bodies)")" 200 "loading the model"

# budget_check ANSWERED EXPECTED WHAT: on a mismatch, shows the daemon's WARNs (the bodies it
# refused or ended, and why) before failing.
budget_check() {
  [ "$1" == "$2" ] || grep -F WARN "$DAEMON_LOG" | tail -20 >&2
  expect_eq "$@"
}

rss_kb() { awk -v field="$1:" '$1 == field { print $2 }' "/proc/$DAEMON/status"; }

# side_by_side PROTOCOL COUNT MIB: COUNT chat bodies of MIB MiB at once, as streams of one
# HTTP/2 connection (h2) or on HTTP/1.1 connections of their own (h1, or h1-remote from
# 127.0.0.2, which the daemon takes for a remote peer); prints how many were answered with a
# completion and how many refused for room (503) or ended as too slow for the room they held
# (408), then the daemon's peak memory growth in MiB.
side_by_side() {
  echo 5 >"/proc/$DAEMON/clear_refs" # the peak starts again from what the daemon holds now
  local before answered
  before=$(rss_kb VmRSS)
  answered=$(python3 - "$TESMARI_SOURCE_DIR/bench" "$PORT" "$@" <<'PY'
import asyncio, sys
sys.path.insert(0, sys.argv[1])
import clients, raw_http2, rig
port, protocol, count, mib = int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
body = rig.padded_chat_body("bodies", mib << 20)
path = "/v1/chat/completions"
if protocol == "h2":
    results = [(0 if reset else 200, data)
               for reset, data in asyncio.run(raw_http2.uploads(port, path, body, count))]
else:
    source = "127.0.0.2" if protocol == "h1-remote" else None
    async def posts():
        return await asyncio.gather(*(clients.post(port, path, body, source=source)
                                      for _ in range(count)))
    results = asyncio.run(posts())
print(sum(1 for status, data in results if status == 200 and b"chatcmpl-fake" in data),
      sum(1 for status, _ in results if status in (503, 408)))
PY
  )
  echo "$answered $((($(rss_kb VmHWM) - before) / 1024))"
}

# Six streams of 96 MiB: two at a time within the connection's 256 MiB (all six at once
# took 576 MiB and more).
read -r answered _ growth < <(side_by_side h2 6 96)
echo "six 96 MiB HTTP/2 streams: $answered answered, peak growth $growth MiB"
budget_check "$answered" 6 "HTTP/2 streams answered"
((growth < 400)) || fail "six 96 MiB streams took the daemon's memory up by $growth MiB"

# Eight connections of 200 MiB: five at a time within the daemon's 1 GiB (all eight at
# once took 1600 MiB and more). Bodies that came at once and each hold part of the room
# wait on each other until one is a second old and may be promised the kept room; should
# none send meanwhile, those that need the most give way (503) before then, so that the
# others go on: at least the five that fit are answered.
read -r answered refused growth < <(side_by_side h1 8 200)
echo "eight 200 MiB HTTP/1.1 bodies: $answered answered, $refused refused, peak growth" \
  "$growth MiB"
budget_check "$((answered + refused))" 8 "HTTP/1.1 requests answered or refused"
((answered >= 5)) || fail "only $answered of eight 200 MiB bodies were answered"
((growth < 1200)) || fail "eight 200 MiB bodies took the daemon's memory up by $growth MiB"

# The same from a remote peer: remote peers together hold at most half the daemon's 1 GiB.
# They take turns within it; one that waits for others that wait as well may be refused
# for room (503) so that they go on, and one whose sender falls behind while others wait may
# be ended (408).
read -r answered refused growth < <(side_by_side h1-remote 8 200)
echo "eight 200 MiB HTTP/1.1 bodies from a remote peer: $answered answered, $refused refused," \
  "peak growth $growth MiB"
budget_check "$((answered + refused))" 8 "remote HTTP/1.1 requests answered or refused"
((answered >= 2)) || fail "only $answered of eight remote bodies were answered"
((growth < 700)) || fail "eight remote 200 MiB bodies took the daemon's memory up by $growth MiB"

echo "all body budget checks passed"
