#!/usr/bin/env bash
# One remote peer that opens more connections than the daemon may hold descriptors, and
# opens each again as soon as it is closed, leaves the daemon's other clients served: the
# machine's own client gets /api/status and a chat, and so does another remote peer. The
# daemon runs with a descriptor limit of 256, soft and hard (the Windows program under
# Wine has no such limit, and its fixed bounds); the peer holds no more connections than
# one remote address may, and the daemon says so in its log.
source "$(dirname "$0")/model_lib.sh"

write_config
write_recipe chat 'FAKE_BACKEND_CANNED = "1"'
# The bounds the daemon holds its connections to, logged when it starts.
export TESMARI_LOG="tesmari=info,tesmari::net::server=debug"
descriptors=256
if [[ ${TESMARI_E2E_WINE:-} != 1 ]]; then
  limited="$E2E_TMP/limited-tesmari"
  printf '#!/bin/sh\nulimit -n %s\nexec "%s" "$@"\n' "$descriptors" "$TESMARI" >"$limited"
  chmod +x "$limited"
  TESMARI=$limited
fi
start_daemon
expect_eq "$(status_of "$(load chat)")" 200 "loading the model"
bounds=$(sed -n 's/.*Holding at most \([0-9]*\) connections at once: \([0-9]*\) of remote peers, \([0-9]*\) of one remote address.*/\1 \2 \3/p' "$DAEMON_LOG")
read -r total remote per_address <<<"$bounds"
[[ -n $per_address ]] || fail "no bounds in the daemon's log: $(cat "$DAEMON_LOG")"
echo "the daemon holds at most $total connections, $remote of remote peers, $per_address of one address"

# The attacker: 127.0.0.2 keeps more connections open than one address may hold (and, on
# Linux, than the daemon may hold descriptors), each opened again half a second after the daemon
# closes it.
attackers=$((per_address + 100))
[[ ${TESMARI_E2E_WINE:-} == 1 ]] || attackers=$((descriptors + 100))
cat >"$E2E_TMP/attacker.py" <<'PY'
import asyncio, sys
port, count = int(sys.argv[1]), int(sys.argv[2])

async def hold():
    while True:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                           local_addr=("127.0.0.2", 0))
            await reader.read()
            writer.close()
        except OSError:
            pass
        await asyncio.sleep(0.5)

async def main():
    await asyncio.gather(*(hold() for _ in range(count)))

asyncio.run(main())
PY
start_bg "$E2E_TMP/attacker.log" python3 "$E2E_TMP/attacker.py" "$PORT" "$attackers"
wait_log "Closed a connection from 127.0.0.2 unread: the address holds $per_address connections"

# Each victim, the machine's own (127.0.0.1) and a remote peer (127.0.0.3), asks for the
# status and chats, each answer within the patience of a loaded machine.
chat_body='{"model":"chat","messages":[{"role":"user","content":"hi"}]}'
for source in 127.0.0.1 127.0.0.3; do
  for _ in 1 2 3; do
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface "$source" \
      "http://127.0.0.1:$PORT/api/status") || true
    expect_eq "$status" 200 "GET /api/status from $source beside the attacker"
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --interface "$source" \
      -H 'content-type: application/json' -d "$chat_body" \
      "http://127.0.0.1:$PORT/v1/chat/completions") || true
    expect_eq "$status" 200 "a chat from $source beside the attacker"
  done
done
echo "all connection bound checks passed"
