#!/usr/bin/env python3
"""What clients that hog the daemon's room for request bodies and for answers cost the
others. Each scenario runs on a daemon of its own, with one model whose fake back-end
answers without keeping what it reads (--only picks some, by letter):

  a  trickle: 8 HTTP/1.1 requests from 127.0.0.2 to 127.0.0.9 announce bodies of
     256 MiB - 4 KiB and send 60 B every 100 ms; after 5 s, 10 clients send 5 small chats
     each from 127.0.0.1 (target: every one 200 within 1 s), then one 100 MiB body at full
     speed (target: 200 with a completion);
  b  stall: the same 8 peers send 160 MiB of such bodies at full speed, then a byte a
     second; small chats as in a, once every peer has sent its 160 MiB (or 15 s passed);
  c  window fill: 40 h2c connections of 100 streams each announce 200 MiB and send what
     the daemon's windows allow, up to 1 MiB a stream, then hold for 20 s; the daemon's
     peak RSS (target: the body budget, 1 GiB, plus 256 MiB over its RSS before) and a
     small chat meanwhile;
  d  unread answers: 10,000 recipes; 30 h2c connections whose client gives every stream a
     window of 0 ask for /v1/models on 100 streams each and never open a window, for
     20 s; the peak RSS (the same target) and another client's listing times over
     HTTP/1.1 during the attack (target: 200) beside those before it;
  f  unannounced bodies: two 200 MiB bodies without content-length as streams of one h2c
     connection and seven chunked 200 MiB bodies over HTTP/1.1, side by side (target:
     every one answered 200 with a completion).

Each prints one line with its figures, its targets and "ok" or "FAILED", and the WARNs of
the daemon that ended requests or answers for the room they held. An attack whose daemon
passes --rss-ceiling-mib over its RSS before is stopped there (and fails), so that an
unbounded daemon does not take the machine's memory; a scenario that passes --deadline
seconds reports "timed out". Exits 1 when a target was missed. Started by bench/hogs.sh,
which builds the programs first."""

import argparse
import asyncio
import contextlib
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import hogs_clients  # noqa: E402
import raw_http2  # noqa: E402
import rig  # noqa: E402

MODEL = "hogs"
CHAT = "/v1/chat/completions"
MIB = 1 << 20
BUDGET_MIB = 1024
PEAK_MARGIN_MIB = 256

SLOW_PEERS = 8
ANNOUNCED = 256 * MIB - 4096
SMALL_CLIENTS, SMALL_EACH = 10, 5
SMALL_TARGET_MS = 1000
SMALL_TIMEOUT_S = 5
BIG_BODY = 100 * MIB
STALL_FAST = 160 * MIB
FILL_CONNECTIONS, FILL_STREAMS = 40, 100
FILL_ANNOUNCED, FILL_SENT = 200 * MIB, MIB
HOLD_S = 20
UNREAD_CONNECTIONS, UNREAD_STREAMS = 30, 100
FILLER_RECIPES = 10000
LISTINGS = 5
UNANNOUNCED_STREAMS, CHUNKED_BODIES = 2, 7
UNANNOUNCED_MIB = 200


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--only", default="a,b,c,d,f", help="the scenarios to run, by letter")
    p.add_argument("--deadline", type=float, default=150,
                   help="seconds a scenario may take before it counts as timed out")
    p.add_argument("--rss-ceiling-mib", type=int, default=6144,
                   help="RSS over the daemon's RSS before an attack at which it is stopped")
    p.add_argument("--log-filter", help="TESMARI_LOG of the daemons (default: theirs)")
    return rig.programs(p.parse_args())


def summary(results, target_ms=None):
    """`results` (status, ms) in words, with whether every one was 200 (and within
    `target_ms`)."""
    answered = [ms for status, ms in results if status == 200]
    statuses = {}
    for status, _ in results:
        name = "no answer" if status is None else str(status)
        statuses[name] = statuses.get(name, 0) + 1
    ok = len(answered) == len(results) and (target_ms is None or max(answered) <= target_ms)
    text = "/".join(f"{n} {s}" for s, n in sorted(statuses.items()))
    if answered:
        text += f", median {clients.median(answered):.0f} ms, max {max(answered):.0f} ms"
    return ok, text


def verdict(ok):
    return "ok" if ok else "FAILED"


def log_warnings(daemon):
    """The daemon's WARNs that ended requests for their bodies' room and answers for theirs:
    (requests ended, their peers, connections whose answers were ended)."""
    with open(daemon.log_path, errors="replace") as f:
        text = f.read()
    peers = re.findall(r"Ending a request from (\d+\.\d+\.\d+\.\d+)", text)
    answers = len(re.findall(r"Ending answers to ", text))
    return len(peers), sorted(set(peers), key=lambda p: tuple(map(int, p.split(".")))), answers


def warnings_text(daemon):
    ended, peers, answers = log_warnings(daemon)
    text = f"{ended} requests ended for their room"
    if peers:
        text += f" (from {', '.join(peers)})"
    return text + (f", {answers} connections' answers ended" if answers else "")


class RssWatch:
    """Samples the daemon's RSS every 50 ms while entered; once it passes `ceiling_mib` it
    sets `stop`, which ends the attack (`passed` then tells)."""

    def __init__(self, pid, ceiling_mib, stop):
        self.pid, self.ceiling, self.stop = pid, ceiling_mib, stop
        self.passed = False
        self.task = None

    async def _watch(self):
        while not self.stop.is_set():
            if rig.rss_mb(self.pid) > self.ceiling:
                self.passed = True
                self.stop.set()
                return
            await asyncio.sleep(0.05)

    async def __aenter__(self):
        self.task = asyncio.create_task(self._watch())
        return self

    async def __aexit__(self, *_):
        self.task.cancel()
        await asyncio.gather(self.task, return_exceptions=True)


async def sleep_unless(stop, seconds):
    """Waits `seconds`, or less when `stop` is set meanwhile."""
    with contextlib.suppress(asyncio.TimeoutError):
        await asyncio.wait_for(stop.wait(), seconds)


async def timed_post(port, body, timeout, chunked=False):
    """One POST of a chat body: (status, whether the answer holds a completion, seconds,
    why there was no answer: "timed out" or the connection's error; None when there was)."""
    started = time.monotonic()
    try:
        status, data = await asyncio.wait_for(clients.post(port, CHAT, body, chunked), timeout)
    except asyncio.TimeoutError:
        return None, False, time.monotonic() - started, "timed out"
    except (asyncio.IncompleteReadError, OSError) as e:
        return None, False, time.monotonic() - started, type(e).__name__
    return status, rig.COMPLETION_MARK in data, time.monotonic() - started, None


def post_text(status, completed, took, failure):
    if status is None:
        return f"no answer: {failure} after {took:.1f} s"
    return f"{status}{' with a completion' if completed else ''} in {took:.1f} s"


async def small_chats(port):
    return await clients.timed_posts(port, CHAT, rig.chat_body(MODEL), SMALL_CLIENTS,
                                     SMALL_EACH, SMALL_TIMEOUT_S)


async def slow_bodies(daemon, stop, fast, piece, every):
    bodies = [hogs_clients.SlowBody(daemon.port, CHAT, source, hogs_clients.chat_head(MODEL), ANNOUNCED,
                                    fast=fast, piece=piece, every=every)
              for source in hogs_clients.sources(SLOW_PEERS)]
    running = asyncio.gather(*(body.run(stop) for body in bodies), return_exceptions=True)
    return bodies, running


async def trickle(daemon, args):
    # Built first: building it holds the clients' event loop for a moment.
    big_body = rig.padded_chat_body(MODEL, BIG_BODY)
    stop = asyncio.Event()
    bodies, running = await slow_bodies(daemon, stop, 0, 60, 0.1)
    try:
        await asyncio.sleep(5)
        chats_ok, chats = summary(await small_chats(daemon.port), SMALL_TARGET_MS)
        big = await timed_post(daemon.port, big_body, 40)
    finally:
        stop.set()
        failed = [e for e in await running if isinstance(e, BaseException)]
    big_ok = big[0] == 200 and big[1]
    return chats_ok and big_ok, (
        f"{SLOW_PEERS} peers announcing {ANNOUNCED} B at 600 B/s; "
        f"{SMALL_CLIENTS}x{SMALL_EACH} small chats: {chats} (target all 200 within "
        f"{SMALL_TARGET_MS} ms) {verdict(chats_ok)}; {BIG_BODY // MIB} MiB body: "
        f"{post_text(*big)} (target 200) {verdict(big_ok)}; the trickles: {tally(bodies, failed)}; "
        f"{warnings_text(daemon)}")


def tally(bodies, failed):
    return hogs_clients.tally(bodies) + (f", {len(failed)} failed to connect" if failed else "")


async def stall(daemon, args):
    stop = asyncio.Event()
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    bodies, running = await slow_bodies(daemon, stop, STALL_FAST, 1, 1.0)
    started = time.monotonic()
    try:
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(asyncio.gather(*(b.fast_done.wait() for b in bodies)), 15)
        fast_s = time.monotonic() - started
        await asyncio.sleep(2)
        chats_ok, chats = summary(await small_chats(daemon.port), SMALL_TARGET_MS)
    finally:
        stop.set()
        failed = [e for e in await running if isinstance(e, BaseException)]
    sent_fast = sum(1 for b in bodies if b.fast_done.is_set())
    return chats_ok, (
        f"{SLOW_PEERS} peers announcing {ANNOUNCED} B, {STALL_FAST // MIB} MiB fast then 1 B/s: "
        f"{sent_fast} sent their {STALL_FAST // MIB} MiB within {fast_s:.1f} s; "
        f"{SMALL_CLIENTS}x{SMALL_EACH} small chats: {chats} (target all 200 within "
        f"{SMALL_TARGET_MS} ms) {verdict(chats_ok)}; the stalled: {tally(bodies, failed)}; "
        f"peak RSS {rig.peak_rss_mb(daemon.pid):.0f} MiB from {before:.0f}; "
        f"{warnings_text(daemon)}")


async def window_fill(daemon, args):
    stop = asyncio.Event()
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    body = hogs_clients.chat_start(MODEL, FILL_SENT)
    started = time.monotonic()
    async with RssWatch(daemon.pid, before + args.rss_ceiling_mib, stop) as watch:
        fills = asyncio.gather(*(hogs_clients.held_bodies(daemon.port, CHAT, body, FILL_STREAMS,
                                                          FILL_ANNOUNCED, stop)
                                 for _ in range(FILL_CONNECTIONS)), return_exceptions=True)
        try:
            await sleep_unless(stop, HOLD_S / 2)
            _, chat = summary(await clients.timed_posts(daemon.port, CHAT, rig.chat_body(MODEL),
                                                        1, 1, 15))
            await sleep_unless(stop, HOLD_S - (time.monotonic() - started))
        finally:
            stop.set()
            results = await fills
    took = time.monotonic() - started
    peak = rig.peak_rss_mb(daemon.pid)
    held = hogs_clients.Held.total(r for r in results if isinstance(r, hogs_clients.Held))
    failed = sum(1 for r in results if isinstance(r, BaseException))
    target = before + BUDGET_MIB + PEAK_MARGIN_MIB
    ok = peak < target and not watch.passed
    return ok, (
        f"{FILL_CONNECTIONS} h2c connections x {FILL_STREAMS} streams announcing "
        f"{FILL_ANNOUNCED // MIB} MiB, up to {FILL_SENT // MIB} MiB sent each, held "
        f"{took:.0f} s: {held.sent / MIB:.0f} MiB sent, {held.resets} streams reset, "
        f"{held.ended} connections ended{f', {failed} failed' if failed else ''}; "
        f"peak RSS {peak:.0f} MiB from {before:.0f} (target under {target:.0f})"
        f"{' STOPPED at the ceiling' if watch.passed else ''} {verdict(ok)}; "
        f"a small chat meanwhile: {chat}; {warnings_text(daemon)}")


async def listing_times(port, count, timeout=30):
    """`count` GET /v1/models over HTTP/1.1, one after another: (status, ms) of each, and
    the size of the last answer."""
    results = []
    size = 0
    for _ in range(count):
        start = time.perf_counter()
        try:
            status, text = await asyncio.to_thread(rig.request, port, "GET", "/v1/models",
                                                   None, timeout)
            size = len(text)
        except OSError:
            status = None
        results.append((status, (time.perf_counter() - start) * 1000))
    return results, size


async def unread_answers(daemon, args):
    alone, size = await listing_times(daemon.port, LISTINGS)
    stop = asyncio.Event()
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    started = time.monotonic()
    async with RssWatch(daemon.pid, before + args.rss_ceiling_mib, stop) as watch:
        hogs = asyncio.gather(*(hogs_clients.unread_answers(daemon.port, "/v1/models",
                                                            UNREAD_STREAMS, stop)
                                for _ in range(UNREAD_CONNECTIONS)), return_exceptions=True)
        try:
            await sleep_unless(stop, 3)
            during, _ = await listing_times(daemon.port, LISTINGS)
            await sleep_unless(stop, HOLD_S - (time.monotonic() - started))
        finally:
            stop.set()
            results = await hogs
    took = time.monotonic() - started
    peak = rig.peak_rss_mb(daemon.pid)
    held = hogs_clients.Held.total(r for r in results if isinstance(r, hogs_clients.Held))
    failed = sum(1 for r in results if isinstance(r, BaseException))
    target = before + BUDGET_MIB + PEAK_MARGIN_MIB
    rss_ok = peak < target and not watch.passed
    _, alone_text = summary(alone)
    during_ok, during_text = summary(during)
    return rss_ok and during_ok, (
        f"{UNREAD_CONNECTIONS} h2c connections x {UNREAD_STREAMS} unread listings of "
        f"{FILLER_RECIPES} recipes ({size / MIB:.1f} MiB each), {took:.0f} s: {held.heads} "
        f"heads, {held.resets} streams reset, {held.ended} connections ended"
        f"{f', {failed} failed' if failed else ''}; peak RSS {peak:.0f} MiB from "
        f"{before:.0f} (target under {target:.0f})"
        f"{' STOPPED at the ceiling' if watch.passed else ''} {verdict(rss_ok)}; listings "
        f"alone: {alone_text}; during: {during_text} (target 200) {verdict(during_ok)}; "
        f"{warnings_text(daemon)}")


async def unannounced(daemon, args):
    body = rig.padded_chat_body(MODEL, UNANNOUNCED_MIB * MIB)
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    started = time.monotonic()
    streams = asyncio.create_task(raw_http2.uploads(daemon.port, CHAT, body, UNANNOUNCED_STREAMS,
                                                    announce_length=False))
    posts = [asyncio.create_task(timed_post(daemon.port, body, args.deadline, chunked=True))
             for _ in range(CHUNKED_BODIES)]
    done, pending = await asyncio.wait([streams, *posts], timeout=min(90, args.deadline - 10))
    for task in pending:
        task.cancel()
    await asyncio.gather(*pending, return_exceptions=True)
    took = time.monotonic() - started
    if streams in done and not streams.exception():
        h2 = ["answered" if not reset and rig.COMPLETION_MARK in data
              else "reset" if reset else f"answered {data[:80]!r}"
              for reset, data in streams.result()]
    else:
        h2 = ["timed out" if streams in pending
              else f"failed ({type(streams.exception()).__name__})"] * UNANNOUNCED_STREAMS
    h1 = ["timed out" if post in pending else
          "answered" if post.result()[:2] == (200, True) else
          f"no answer ({post.result()[3]})" if post.result()[0] is None else
          f"status {post.result()[0]}"
          for post in posts]
    ok = all(outcome == "answered" for outcome in h2 + h1)
    return ok, (
        f"{UNANNOUNCED_STREAMS} h2c streams without content-length and {CHUNKED_BODIES} "
        f"chunked HTTP/1.1 bodies of {UNANNOUNCED_MIB} MiB side by side, {took:.1f} s: streams "
        f"{counted(h2)}, chunked {counted(h1)} (target all answered 200 with a completion) "
        f"{verdict(ok)}; peak RSS {rig.peak_rss_mb(daemon.pid):.0f} MiB from {before:.0f}; "
        f"{warnings_text(daemon)}")


def counted(outcomes):
    counts = {}
    for outcome in outcomes:
        counts[outcome] = counts.get(outcome, 0) + 1
    return ", ".join(f"{n} {what}" for what, n in sorted(counts.items()))


# letter -> (name, scenario, filler recipes)
SCENARIOS = {
    "a": ("trickle", trickle, 0),
    "b": ("stall", stall, 0),
    "c": ("window fill", window_fill, 0),
    "d": ("unread answers", unread_answers, FILLER_RECIPES),
    "f": ("unannounced bodies", unannounced, 0),
}


def run_scenario(args, workdir, letter):
    """Runs one scenario on a daemon of its own and prints its line; whether it met its
    targets."""
    name, scenario, filler = SCENARIOS[letter]
    daemon = None
    started = time.monotonic()
    try:
        daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus,
                            {MODEL: (32, {"canned": 1})}, filler=filler,
                            log_filter=args.log_filter)
        daemon.load(MODEL)
        ok, line = asyncio.run(asyncio.wait_for(scenario(daemon, args), args.deadline))
    except asyncio.TimeoutError:
        ok, line = False, f"timed out after {time.monotonic() - started:.0f} s FAILED"
    except Exception as e:  # a scenario that broke fails, and the others go on
        ok, line = False, f"{type(e).__name__}: {e} FAILED"
    finally:
        if daemon:
            daemon.stop()
    print(f"{letter} {name}: {line}", flush=True)
    return ok


def main():
    args = parse_args()
    letters = [letter.strip() for letter in args.only.split(",") if letter.strip()]
    unknown = [letter for letter in letters if letter not in SCENARIOS]
    if unknown:
        sys.exit(f"no scenario {', '.join(unknown)}; there are {', '.join(SCENARIOS)}")
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="tesmari-hogs-")
    ok = True
    try:
        for letter in letters:
            ok &= run_scenario(args, workdir, letter)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
