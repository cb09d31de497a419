#!/usr/bin/env python3
"""A soak of `tesmari serve` on loopback: --streams concurrent streamed chat requests over
three models whose parallel slots are fewer than the streams, while the back-ends are
SIGKILLed mid-stream, the configuration is reloaded once and everything is unloaded once.
Prints how the streams ended (sent / completed / cut / errored / hung) and the daemon's
descriptor count and RSS before and after, then checks that nothing hung, that the
descriptors are back to their start and that /api/queue and /api/busy are empty.
Exits 1 when a check fails. Started by bench/soak.sh, which builds the programs first."""

import argparse
import asyncio
import os
import random
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import rig  # noqa: E402

MODELS = ("soak-a", "soak-b", "soak-c")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--streams", type=int, default=1000)
    p.add_argument("--slots", type=int, default=16, help="parallel slots of each model")
    p.add_argument("--events", type=int, default=40, help="events of each stream")
    p.add_argument("--delay-ms", type=int, default=25, help="pause between two events")
    p.add_argument("--spread", type=float, default=10, help="seconds over which streams start")
    p.add_argument("--kills", type=int, default=3, help="back-ends SIGKILLed during the run")
    p.add_argument("--deadline", type=float, default=300,
                   help="seconds after which a stream that has not ended counts as hung")
    p.add_argument("--seed", type=int, default=1)
    return p.parse_args()


def queue_is_empty(port):
    queue = rig.get_json(port, "/api/queue")
    return all(not v for v in queue.values() if isinstance(v, (list, int)))


def busy_is_clear(port):
    return not rig.get_json(port, "/api/busy")["busy"]


def post(port, path):
    status, text = rig.request(port, "POST", path, body="")
    return f"POST {path}: {status} {text[:120]}"


async def chaos(daemon, args, log):
    """SIGKILLs a running back-end every so often while the streams start, with one reload
    and one unload in between; each step at its own moment of the start window."""
    rng = random.Random(args.seed)
    steps = [("kill", (i + 1) / (args.kills + 2)) for i in range(args.kills)]
    steps += [("reload", 0.45), ("unload", 0.7)]
    start = time.monotonic()
    for step, at in sorted(steps, key=lambda s: s[1]):
        await asyncio.sleep(max(0.0, start + at * args.spread - time.monotonic()))
        if step == "kill":
            backends = daemon.backend_pids()
            if not backends:
                log.append(f"{time.monotonic() - start:5.1f} s  kill: no back-end running")
                continue
            victim = rng.choice(backends)
            os.kill(victim, signal.SIGKILL)
            log.append(f"{time.monotonic() - start:5.1f} s  SIGKILL back-end pid {victim}")
        else:
            answer = await asyncio.to_thread(post, daemon.port, f"/api/{step}")
            log.append(f"{time.monotonic() - start:5.1f} s  {answer}")


async def soak(daemon, args, log):
    chaos_task = asyncio.create_task(chaos(daemon, args, log))
    outcomes = await clients.streams(daemon.port, MODELS, args.streams, args.deadline,
                                     spread_s=args.spread)
    await chaos_task
    return outcomes


# Each worker's event loop opens these once, on its first use; they are bounded by the
# worker count and are no leak.
EVENT_LOOP_KINDS = ("anon_inode:[eventfd]", "anon_inode:[eventpoll]", "anon_inode:[timerfd]")


def reading(daemon):
    """The daemon's descriptors but its event loops' own, and its RSS."""
    kinds = rig.fd_kinds(daemon.pid)
    fds = sum(n for kind, n in kinds.items() if kind not in EVENT_LOOP_KINDS)
    return fds, rig.rss_mb(daemon.pid)


def warm(daemon):
    """Loads every model."""
    for model in MODELS:
        daemon.load(model)


def unload_all(daemon):
    """Unloads every model, so that the reading after the run sees the idle daemon of the
    reading before it: a model's pooled connections to its back-end close with it."""
    for _ in range(2 * len(MODELS)):
        if not daemon.backend_pids():
            break
        post(daemon.port, "/api/unload")
    rig.wait_until(lambda: not daemon.backend_pids(), 30, "every back-end to stop")


def main():
    args = parse_args()
    build = os.path.abspath(args.build_dir)
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="tesmari-soak-")
    backend = {"canned": 1, "sse-events": args.events, "sse-delay-ms": args.delay_ms}
    daemon = rig.Daemon(os.path.join(build, "tesmari"), os.path.join(build, "tests", "fake_backend"),
                        workdir, None, {m: (args.slots, backend) for m in MODELS})
    failures = []
    try:
        # One load and unload first: the workers' event loops and the recipe folders' watch
        # are made on first use, and belong to the daemon, not to the run.
        warm(daemon)
        unload_all(daemon)
        fds_before, rss_before = reading(daemon)
        kinds_before = rig.fd_kinds(daemon.pid)
        warm(daemon)
        log = []
        started = time.monotonic()
        outcomes = asyncio.run(soak(daemon, args, log))
        took = time.monotonic() - started
        print("\n".join(log))
        print(f"{args.streams} streams over {len(MODELS)} models with {args.slots} slots each, "
              f"{args.kills} back-ends killed, one reload, one unload, {took:.1f} s")
        print(outcomes.line())
        for kind, details in outcomes.details.items():
            if kind != "completed":
                print(f"  {kind}: " + ", ".join(f"{d} x{n}" for d, n in details.items()))

        try:
            rig.wait_until(lambda: queue_is_empty(daemon.port), 30, "an empty /api/queue")
            rig.wait_until(lambda: busy_is_clear(daemon.port), 30, "/api/busy not busy")
        except RuntimeError as e:
            failures.append(str(e))
        unload_all(daemon)
        # The descriptors of connections that just ended may take a moment to close.
        try:
            rig.wait_until(lambda: reading(daemon)[0] <= fds_before, 10,
                           "the descriptor count to come back")
        except RuntimeError:
            pass
        fds_after, rss_after = reading(daemon)
        print(f"daemon descriptors (without the event loops' own) before {fds_before}, "
              f"after {fds_after}")
        print(f"daemon RSS before {rss_before:.1f} MB, after {rss_after:.1f} MB")
        print(f"/api/queue {rig.get_json(daemon.port, '/api/queue')}")
        print(f"/api/busy {rig.get_json(daemon.port, '/api/busy')}")
        if outcomes.counts["hung"]:
            failures.append(f"{outcomes.counts['hung']} streams hung")
        if fds_after > fds_before:
            failures.append(f"{fds_after - fds_before} descriptors more than at the start "
                            f"(before {kinds_before}, after {rig.fd_kinds(daemon.pid)})")
    finally:
        daemon.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    for failure in failures:
        print(f"FAILED: {failure}")
    print("soak: " + ("FAILED" if failures else "passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
