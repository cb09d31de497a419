#!/usr/bin/python3
"""Loopback ports for tests that no other process takes.

The kernel hands out the ports of its ephemeral range (ip_local_port_range) to every
outgoing connection and to every bind to port 0, so a port picked there for a server that
starts later may be taken in between. The ports given here lie outside that range, in
aligned blocks of BLOCK ports; each block is held through an flock on a file of its own in
LOCK_DIR, shared by every test run on the machine (several suites at once, clones, the
sanitizer run), for as long as its holder lives. A block is given only when none of its
ports can be seen in use.

As a program, for the C++ tests and the end-to-end scripts (run by Debian's interpreter,
which the set-up installs: a version manager's shim on PATH takes seconds to start on a
busy machine, once for every test that needs a port):
    port_blocks.py --for PID [--blocks COUNT]
reserves COUNT consecutive blocks for process PID, prints the first port and returns at
once; a detached process holds the locks until PID ends.

As a module (the benchmarks): reserve(count) returns the first port and the descriptors
that hold the locks, which last as long as the descriptors stay open.
"""
import argparse
import errno
import fcntl
import os
import random
import select
import socket
import sys

BLOCK = 16
# One folder for the whole machine; a test of this allocator names a private one.
LOCK_DIR = os.environ.get("TESMARI_PORT_LOCK_DIR", "/tmp/tesmari-test-ports")
# Below this many services of the machine listen on well-known ports.
LOWEST = 10000
HIGHEST = 65535


def ephemeral_range():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = f.read().split()
    return int(low), int(high)


def candidate_blocks(count):
    """First ports of every run of `count` blocks that lies outside the ephemeral range."""
    low, high = ephemeral_range()
    span = BLOCK * count
    first = (LOWEST + BLOCK - 1) // BLOCK * BLOCK
    return [port for port in range(first, HIGHEST + 2 - span, BLOCK)
            if port + span - 1 < low or port > high]


def lock_block(first):
    """The descriptor holding the lock of the block at `first`, or None when it is held."""
    fd = os.open(os.path.join(LOCK_DIR, f"{first}.lock"), os.O_RDONLY | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd
    except OSError as error:
        os.close(fd)
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return None
        raise


def in_use(port):
    """True when a socket of this machine is bound to `port` (listening, connected or
    closing), as far as binding it on every address can tell."""
    with socket.socket() as probe:
        try:
            probe.bind(("0.0.0.0", port))
            return False
        except OSError:
            return True


def reserve(count=1):
    """(first port, descriptors) of `count` consecutive blocks now held by this process."""
    try:
        os.mkdir(LOCK_DIR)
        os.chmod(LOCK_DIR, 0o1777)  # shared by every user's test runs
    except FileExistsError:
        pass
    candidates = candidate_blocks(count)
    if not candidates:
        raise RuntimeError("no ports outside the ephemeral range")
    # Starting anywhere keeps a block that was just given back from being taken at once,
    # while its last connections may still be closing.
    start = random.SystemRandom().randrange(len(candidates))
    for first in candidates[start:] + candidates[:start]:
        held = []
        for block in range(first, first + BLOCK * count, BLOCK):
            fd = lock_block(block)
            if fd is None:
                break
            held.append(fd)
        if len(held) == count and not any(map(in_use, range(first, first + BLOCK * count))):
            return first, held
        for fd in held:
            os.close(fd)
    raise RuntimeError("every block of test ports is taken")


def hold_for(pid, count):
    """Reserves `count` blocks, prints the first port and leaves a child process holding
    the locks until process `pid` ends."""
    owner = os.pidfd_open(pid)
    first, held = reserve(count)
    if os.fork() == 0:
        # The child keeps no descriptor of its caller open, so that one who reads its
        # output (a command substitution, a test runner) sees the end at once.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        keep = set(held) | {owner, 0, 1, 2}
        for fd in map(int, os.listdir("/proc/self/fd")):
            if fd not in keep:
                try:
                    os.close(fd)
                except OSError:
                    pass
        select.select([owner], [], [])
        os._exit(0)
    print(first, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--for", dest="pid", type=int, required=True,
                        help="the process for whose life the ports are held")
    parser.add_argument("--blocks", type=int, default=1, help=f"blocks of {BLOCK} ports")
    args = parser.parse_args()
    try:
        hold_for(args.pid, args.blocks)
    except (OSError, RuntimeError) as error:
        print(f"port_blocks.py: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
