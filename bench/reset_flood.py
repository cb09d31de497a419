#!/usr/bin/env python3
"""What clients that ask and never read cost `tesmari serve`: HTTP/2 requests whose streams
are reset in the write of their heads (bench/raw_http2.py reset_flood), and HTTP/1.1
clients that send a request and close at once. Four measures, each on a daemon of its own
whose recipes run the fake back-end:

  1. --pairs reset GET /v1/models on one connection, with 10 and with --recipes recipes:
     the daemon's thread count (sampled every millisecond) and peak RSS against their
     figures at rest, and how long a listing sent after the flood takes to be answered;
  2. with --recipes recipes and one model loaded: the median of small chat requests sent
     one after another for --seconds, quiet, then while two connections reset listings for
     as long (each flooder opens a new connection when the daemon ends its last);
  3. --reloads reset POST /api/reload on one connection with --reload-recipes recipes, then
     the time until GET /v1/models is answered;
  4. --http1-clients HTTP/1.1 connections that each send GET /v1/models and close, all at
     once, with --recipes recipes: the daemon's CPU time until it is idle again.

Prints each figure with its target. Started by bench/reset_flood.sh, which builds the
programs first; --tesmari and --fake name other builds."""

import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import raw_http2  # noqa: E402
import rig  # noqa: E402

MODEL = "bench"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--recipes", type=int, default=10000, help="recipe files of the large folder")
    p.add_argument("--pairs", type=int, default=5000, help="reset listings of measure 1")
    p.add_argument("--seconds", type=float, default=5, help="length of each phase of measure 2")
    p.add_argument("--reloads", type=int, default=1000, help="reset reloads of measure 3")
    p.add_argument("--reload-recipes", type=int, default=2001, help="recipes of measure 3")
    p.add_argument("--http1-clients", type=int, default=2000, help="clients of measure 4")
    return rig.programs(p.parse_args())


def listing_s(daemon):
    """The time until GET /v1/models is answered, in seconds."""
    start = time.monotonic()
    status, _ = rig.request(daemon.port, "GET", "/v1/models", timeout=300)
    if status != 200:
        raise RuntimeError(f"GET /v1/models: {status}")
    return time.monotonic() - start


def rest(daemon):
    """The daemon at rest after a first listing: (threads, RSS in MB), the peak RSS reset."""
    listing_s(daemon)
    time.sleep(1)
    rig.reset_peak_rss(daemon.pid)
    return rig.thread_count(daemon.pid), rig.rss_mb(daemon.pid)


def flood_listings(args, workdir, recipes):
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (4, {})},
                        filler=recipes - 1)
    try:
        threads, rss = rest(daemon)
        with rig.ThreadPeak(daemon.pid) as peaks:
            sent = asyncio.run(raw_http2.reset_flood(daemon.port, "/v1/models", args.pairs))
            after = listing_s(daemon)
        peak_rss = rig.peak_rss_mb(daemon.pid)
        print(f"{recipes:>6} recipes, {sent} reset listings on one connection: threads {threads} "
              f"at rest, {peaks.highest} at the most; RSS {rss:.0f} MB at rest, {peak_rss:.0f} "
              f"MB at the most; a listing after: {after:.2f} s")
        return peaks.highest - threads, peak_rss - rss
    finally:
        daemon.stop()


async def flood_for(port, path, seconds):
    """Reset floods of `path` on one connection after another for `seconds`; pairs sent."""
    end = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < end:
        try:
            sent += await raw_http2.reset_flood(port, path, 1000)
        except ConnectionError:
            await asyncio.sleep(0.01)
    return sent


def chats_under_flood(args, workdir):
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (64, {"canned": 1})},
                        filler=args.recipes - 1)
    try:
        daemon.load(MODEL)
        threads, _ = rest(daemon)
        body = rig.chat_body(MODEL)
        quiet = clients.summary(clients.timed_ms(daemon.port, args.seconds, "POST",
                                                 "/v1/chat/completions", body))
        sent = []
        flooders = threading.Thread(
            target=lambda: sent.extend(asyncio.run(_two_floods(daemon.port, args.seconds))))
        with rig.ThreadPeak(daemon.pid) as peaks:
            flooders.start()
            flooded = clients.summary(clients.timed_ms(daemon.port, args.seconds, "POST",
                                                       "/v1/chat/completions", body))
            flooders.join()
            after = listing_s(daemon)
        print(f"{args.recipes:>6} recipes, chats to a loaded model, median / p90 / count: quiet "
              f"{quiet['median']:.2f} / {quiet['p90']:.2f} ms / {quiet['count']}; while two "
              f"connections reset {sum(sent)} listings: {flooded['median']:.2f} / "
              f"{flooded['p90']:.2f} ms / {flooded['count']}; threads {threads} at rest, "
              f"{peaks.highest} at the most; a listing after: {after:.2f} s")
        return flooded["median"] - quiet["median"]
    finally:
        daemon.stop()


async def _two_floods(port, seconds):
    return await asyncio.gather(flood_for(port, "/v1/models", seconds),
                                flood_for(port, "/v1/models", seconds))


def reset_reloads(args, workdir):
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (4, {})},
                        filler=args.reload_recipes - 1)
    try:
        rest(daemon)
        sent = asyncio.run(raw_http2.reset_flood(daemon.port, "/api/reload", args.reloads, "POST"))
        after = listing_s(daemon)
        print(f"{args.reload_recipes:>6} recipes, {sent} reset reloads on one connection: "
              f"GET /v1/models answered {after:.2f} s after")
        return after
    finally:
        daemon.stop()


async def _send_and_close(port, count):
    async def one():
        _, writer = await asyncio.open_connection(rig.HOST, port)
        writer.write(f"GET /v1/models HTTP/1.1\r\nHost: {rig.HOST}\r\n\r\n".encode())
        await writer.drain()
        writer.close()
    await asyncio.gather(*(one() for _ in range(count)))


def closing_clients(args, workdir):
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (4, {})},
                        filler=args.recipes - 1)
    try:
        rest(daemon)
        before = rig.cpu_seconds(daemon.pid)
        asyncio.run(_send_and_close(daemon.port, args.http1_clients))
        # Idle again once a listing is answered and the CPU time stays still for a second.
        listing_s(daemon)
        last = rig.cpu_seconds(daemon.pid)
        while True:
            time.sleep(1)
            now = rig.cpu_seconds(daemon.pid)
            if now - last < 0.05:
                break
            last = now
        spent = last - before
        print(f"{args.recipes:>6} recipes, {args.http1_clients} HTTP/1.1 clients that send GET "
              f"/v1/models and close: {spent:.2f} s of the daemon's CPU time")
        return spent
    finally:
        daemon.stop()


def main():
    args = parse_args()
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="reset-flood-")
    print(f"daemon {args.tesmari}")
    try:
        listings = [flood_listings(args, workdir, recipes) for recipes in (10, args.recipes)]
        chat_delay_ms = chats_under_flood(args, workdir)
        reload_after_s = reset_reloads(args, workdir)
        closing_clients(args, workdir)
        threads_added = max(added for added, _ in listings)
        rss_added = max(added for _, added in listings)
        print(f"targets: threads within a small constant of rest (at most {threads_added} more), "
              f"RSS within 100 MB of rest ({rss_added:.0f} MB more): "
              f"{'met' if threads_added <= 8 and rss_added <= 100 else 'NOT met'}; chat median "
              f"within 10 ms of quiet ({chat_delay_ms:+.2f} ms): "
              f"{'met' if chat_delay_ms <= 10 else 'NOT met'}; /v1/models under 2 s after the "
              f"reloads ({reload_after_s:.2f} s): {'met' if reload_after_s < 2 else 'NOT met'}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
