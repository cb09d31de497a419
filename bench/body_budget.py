#!/usr/bin/env python3
"""The daemon's peak memory while it takes large request bodies side by side: --streams
bodies of --mib MiB as the streams of one h2c connection, then --connections bodies of
as many MiB on HTTP/1.1 connections of their own, all at once, to a model whose fake
back-end answers without keeping what it reads. Prints, for each run, how many requests
were answered with a completion, how long the run took and the daemon's peak RSS
(VmHWM, reset before the run) against its target: --h2-target-mib for the streams, the
daemon's body budget (1 GiB) plus --h1-margin-mib for the connections.

Exits 1 when a request was not answered or a peak passed its target. Started by
bench/body_budget.sh, which builds the programs first."""

import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import raw_http2  # noqa: E402
import rig  # noqa: E402

MODEL = "bodies"
CHAT = "/v1/chat/completions"
BUDGET_MIB = 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--mib", type=int, default=200, help="size of each body")
    p.add_argument("--streams", type=int, default=12, help="bodies on one HTTP/2 connection")
    p.add_argument("--connections", type=int, default=8, help="HTTP/1.1 connections")
    p.add_argument("--h2-target-mib", type=int, default=600)
    p.add_argument("--h1-margin-mib", type=int, default=100)
    p.add_argument("--deadline", type=float, default=600, help="seconds a run may take")
    return rig.programs(p.parse_args())


async def streams(port, body, count):
    results = await raw_http2.uploads(port, CHAT, body, count)
    return sum(1 for reset, data in results if not reset and rig.COMPLETION_MARK in data)


async def connections(port, body, count):
    results = await clients.posts_at_once(port, CHAT, body, count)
    return sum(1 for status, data in results if status == 200 and rig.COMPLETION_MARK in data)


def measure(daemon, what, run, count, target_mib, deadline):
    """Runs `run` and prints its line; whether it met its target."""
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    started = time.monotonic()
    answered = asyncio.run(asyncio.wait_for(run, deadline))
    took = time.monotonic() - started
    peak = rig.peak_rss_mb(daemon.pid)
    ok = answered == count and peak < target_mib
    print(f"{what}: {answered}/{count} answered in {took:.1f} s, peak RSS {peak:.0f} MiB "
          f"(from {before:.0f} MiB; target under {target_mib} MiB) "
          f"{'ok' if ok else 'FAILED'}", flush=True)
    return ok


def main():
    args = parse_args()
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="tesmari-body-budget-")
    daemon = None
    try:
        daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (16, {"canned": 1})})
        daemon.load(MODEL)
        body = rig.padded_chat_body(MODEL, args.mib << 20)
        ok = measure(daemon, f"{args.streams} x {args.mib} MiB on one h2c connection",
                     streams(daemon.port, body, args.streams), args.streams,
                     args.h2_target_mib, args.deadline)
        ok &= measure(daemon, f"{args.connections} HTTP/1.1 connections x {args.mib} MiB",
                      connections(daemon.port, body, args.connections), args.connections,
                      BUDGET_MIB + args.h1_margin_mib, args.deadline)
    finally:
        if daemon:
            daemon.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
