#!/usr/bin/env python3
"""A soak of `tesmari serve` on loopback: --streams concurrent streamed chat requests over
three models whose parallel slots are fewer than the streams, while the back-ends are
SIGKILLed mid-stream, the configuration is reloaded once and everything is unloaded once.
Prints how the streams ended (sent / completed / cut / errored / hung) and the daemon's
descriptor count and RSS before and after, then checks that nothing hung, that the
descriptors are back to their start and that /api/queue and /api/busy are empty.

With --attacks, the attacks of bench/attacks.py go on the same daemon once the back-ends
are no longer being killed, while the streams still run, and each one's outcome is
checked too. With --sanitize (for programs built with the sanitizers, which soak.sh
--sanitize does), every sanitizer report of the daemon or a back-end is written to a log
and ends its process, and the run fails when any was written; the daemon runs its leak
check when it ends, and must end by itself with status 0.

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
import attacks  # noqa: E402
import clients  # noqa: E402
import rig  # noqa: E402
import sanitizers  # noqa: E402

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
    p.add_argument("--attacks", action="store_true",
                   help="also run the attacks of bench/attacks.py on the daemon")
    p.add_argument("--sanitize", action="store_true",
                   help="the programs were built with the sanitizers: fail on any report")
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


async def after(task, then):
    await task
    await then


async def soak(daemon, args, log, attack_set):
    """The streams with the chaos and, when given, the attacks, which begin once the chaos
    has ended: an unload or a kill in the middle of an attack would fail it for nothing."""
    chaos_task = asyncio.create_task(chaos(daemon, args, log))
    attack_task = asyncio.create_task(after(chaos_task, attack_set.run(daemon))) if attack_set \
        else chaos_task
    outcomes = await clients.streams(daemon.port, MODELS, args.streams, args.deadline,
                                     spread_s=args.spread)
    await attack_task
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
    recipes = {m: (args.slots, backend) for m in MODELS}
    attack_set = attacks.Attacks(workdir, sanitized=args.sanitize) if args.attacks else None
    reports = sanitizers.Reports() if args.sanitize else None
    failures = []
    daemon = None
    try:
        if attack_set:
            recipes.update(attack_set.recipes())
        env = dict(reports.environment()) if reports else {}
        if attack_set:
            env.update(attack_set.environment())
        daemon = rig.Daemon(os.path.join(build, "tesmari"),
                            os.path.join(build, "tests", "fake_backend"), workdir, None, recipes,
                            env=env, prepare=attack_set.prepare if attack_set else None,
                            descriptors=attack_set.descriptors() if attack_set else None)
        if attack_set:
            attack_set.after_start(daemon)
        # One load and unload first: the workers' event loops and the recipe folders' watch
        # are made on first use, and belong to the daemon, not to the run.
        warm(daemon)
        unload_all(daemon)
        fds_before, rss_before = reading(daemon)
        kinds_before = rig.fd_kinds(daemon.pid)
        warm(daemon)
        log = []
        started = time.monotonic()
        outcomes = asyncio.run(soak(daemon, args, log, attack_set))
        took = time.monotonic() - started
        print("\n".join(log))
        print(f"{args.streams} streams over {len(MODELS)} models with {args.slots} slots each, "
              f"{args.kills} back-ends killed, one reload, one unload"
              f"{', the attacks' if attack_set else ''}, {took:.1f} s")
        if attack_set:
            print("\n".join(attack_set.lines))
            failures += attack_set.failures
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
    except Exception as e:  # a daemon that died (as a sanitizer's report ends it) is reported
        failures.append(f"the soak stopped: {type(e).__name__}: {e}")
    finally:
        if daemon:
            daemon.stop()
        if attack_set:
            attack_set.close()
        shutil.rmtree(workdir, ignore_errors=True)
    if reports:
        if daemon and daemon.proc.returncode != 0:
            failures.append(f"the daemon ended with status {daemon.proc.returncode}")
        print("\n".join(reports.outcome()))
        if reports.files():
            failures.append("the sanitizers reported")
        reports.close()
    for failure in failures:
        print(f"FAILED: {failure}")
    print("soak: " + ("FAILED" if failures else "passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
