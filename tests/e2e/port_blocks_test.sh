#!/usr/bin/env bash
# The ports that tests reserve: outside the kernel's ephemeral range, never a block held
# twice at once, given back when the process they were reserved for ends.
source "$(dirname "$0")/lib.sh"

# A lock folder of this test's own, so that no other test's reservation interferes.
export TESMARI_PORT_LOCK_DIR="$E2E_TMP/locks"
read -r low high </proc/sys/net/ipv4/ip_local_port_range
locked() { ! flock -n "$TESMARI_PORT_LOCK_DIR/$1.lock" true; }

# Eight reservations of two blocks at once, for a process that outlives them.
start_bg /dev/null sleep 600
owner=$LAST_PID
reservers=()
for i in $(seq 8); do
  "$PORT_BLOCKS" --for "$owner" --blocks 2 >"$E2E_TMP/first.$i" &
  reservers+=("$!")
done
for pid in "${reservers[@]}"; do wait "$pid" || fail "a reservation failed"; done
mapfile -t firsts < <(sort -n "$E2E_TMP"/first.*)
expect_eq "${#firsts[@]}" 8 "reservations"
previous=-32
for first in "${firsts[@]}"; do
  ((first + 31 < low || first > high)) || fail "port $first lies in the ephemeral range $low-$high"
  ((first - previous >= 32)) || fail "the blocks at $previous and $first overlap"
  locked "$first" && locked "$((first + 16))" || fail "the blocks at $first are not held"
  previous=$first
done

# The locks go with their owner, however it ends.
kill -KILL "$owner"
wait "$owner" 2>/dev/null || true
deadline=$((SECONDS + 30))
for first in "${firsts[@]}"; do
  while locked "$first"; do
    ((SECONDS < deadline)) || fail "the block at $first is still held after its owner ended"
    sleep 0.1
  done
done

# free_port reserves for this script.
port=$(free_port)
locked "$port" || fail "free_port's block at $port is not held"

echo "all port block checks passed"
