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
  c  window fill: 40 h2c connections of 100 streams each, from 127.0.0.2, announce 200 MiB
     and send what the daemon's windows allow, up to 1 MiB a stream, then hold for 20 s;
     the daemon's peak RSS (target: the body budget, 1 GiB, plus 256 MiB over its RSS
     before) and a small chat meanwhile;
  d  unread answers: 10,000 recipes; 30 h2c connections from a remote peer (127.0.0.42)
     whose client gives every stream a window of 0 ask for /v1/models on 100 streams each
     and never open a window, for 20 s; the peak RSS (the same target) and another
     client's listing times over HTTP/1.1 during the attack (target: 200) beside those
     before it;
  f  unannounced bodies: two 200 MiB bodies without content-length as streams of one h2c
     connection and seven chunked 200 MiB bodies over HTTP/1.1, side by side (target:
     every one answered 200 with a completion);
  h  shielded trickle: 4 h2c connections from 127.0.0.2, each of 100 streams announcing
     200 MiB and paced to 1.4 MiB/s in all, spread evenly over its streams, for
     --shield-seconds (150); meanwhile, every 30 s, another client (127.0.0.1) uploads
     100 MiB over HTTP/1.1 and as an h2c stream at full speed (target: each 200 within
     10 s), and once more after the hogs stop; small chats all along, from another process
     (target: each 200 within 1 s); every hog's request and upload must end (an answer, a
     reset) or keep sending: none may wait past the daemon's wait for room (30 s) + 5 s;
  i  the same with 3 connections for --shield-long-seconds (300);
  j  just fast enough: 12 HTTP/1.1 bodies of 255 MiB from 127.0.0.2 to 127.0.0.13 at
     1.3 MB/s each for --fast-enough-seconds (180), with the uploads, chats and targets
     of h;
  p  kept under the line: one peer (127.0.0.2) sends 4 HTTP/1.1 bodies of 224 MiB
     (--kept-length-mib) at 1.5 MiB/s for --kept-steady-seconds (120), then each its
     remaining bytes x 0.1 / 22 s every 0.1 s (22 s to go at its rate, a rate that falls
     for ever), and a fifth announcing 128 MiB that sends 20 KiB and then 1 KB/s, which
     comes once the four have sent 800 MiB (or 30 s after their rate begins to fall), for
     --kept-seconds (300);
     every 30 s, and once more after the hogs stop, a 100 MiB and a 1 MiB upload over
     HTTP/1.1 from the machine's own client (127.0.0.1) and from a remote one (127.0.0.3)
     at once (target: each 200 within 10 s), and small chats from both all along, from
     other processes (target: each 200 within 1 s);
  q  waits beside unrelated bytes: a 600 B/s trickle from a peer (127.0.0.4) starts; a
     model of one slot (each chat answered after 10 minutes) holds one chat, and 5 HTTP/1.1
     bodies of 200 MiB from 127.0.0.1 are read whole and wait for it (holding about 1 GiB);
     then a 100 MiB upload to another model from 127.0.0.1 and one from 127.0.0.3 at once,
     first beside the trickle, then (the trickle gone) beside small chats every 0.5 s from
     both, then beside a mover from 127.0.0.6 (150-byte chat bodies at 3 bytes every
     0.25 s) (target: each upload answered, 503 or 200, within 35 s);
  k  multiplexed whole answers: 10,000 recipes; one h2c connection whose client takes
     every byte (windows of 2^31-1) asks for 20, then 50 /v1/models at once, then 20
     /api/recipes (target: every one whole, none 503); then one answer larger than the
     daemon's answer budget (64 MiB), alone: GET /api/logs of the debug mode's log of
     chats whose prompts are 16 KiB of control characters, 100 MiB (target: 200 over h2c
     and over HTTP/1.1);
  l  streams opening at once: the connections and streams of c open at once; small chats
     from another process alone, then while they open (target: the slowest within
     100 ms of the slowest alone);
  m  upload over a slow link: a 200 MiB upload over HTTP/1.1 and as an h2c stream, the
     best of 3, straight, through bench/delay_relay.py without a delay (HTTP/1.1 must
     reach 200 MiB/s, or half its rate straight on a busy machine, or the relay would be
     the measure) and with 25 ms each way (target: HTTP/1.1 at most 1.5 times as fast as
     h2c);
  y  first windows beside movers: 200 h2c connections from 127.0.0.20 to 127.0.0.219, each
     keeping 100 streams open that announce 64 MiB and send every byte of window they are
     given at once, never the last (a stream refused, reset or answered is replaced at
     once), and two movers from 127.0.0.5 each sending 150-byte chat bodies at 3 bytes
     every 0.25 s, for --flood-seconds (150); meanwhile, as in p, 100 MiB and 1 MiB
     uploads and small HTTP/1.1 chats from a local (127.0.0.1) and a remote (127.0.0.3)
     victim, and small h2c chats from both (target: uploads 200 within 10 s, chats 200
     within 1 s), and the daemon's peak RSS (target at most 1.6 GB);
  x  byte-a-second takers: 300 recipes; 40 h2c connections from one remote peer
     (127.0.0.40), each asking for /v1/models on 100 streams with a window of 0 and opening
     one byte of window every 0.9 s, its streams in turn (asking again for any stream ended),
     for --takers-seconds (90); meanwhile, every 10 s, a local client (127.0.0.1) and a
     remote one (127.0.0.41) each ask for /v1/models and /api/status over h2c and
     /api/recipes over HTTP/1.1 (target: every one 200 within 2 s);
  e  idle connections: the daemon starts with a soft descriptor limit of 1024 (--soft-limit;
     the hard one this process's, or --hard-limit); one remote peer (127.0.0.50) keeps 1,100
     idle TCP connections open for --idle-seconds (90), each opened again 0.1 s after the
     daemon closes it; every second the machine's own client (127.0.0.1) and a remote one
     (127.0.0.51) each ask for GET /api/status and send a small chat over HTTP/1.1 (target:
     every one 200 within 1 s);
  g  remote listing flood: 300 recipes (GET /api/recipes 199 KiB); 200 h2c connections from
     127.0.0.20 to 127.0.0.219 each keep 100 GET /api/recipes open for --listing-flood-seconds (40),
     taking every byte; the machine's own client (127.0.0.1) and a remote one (127.0.0.3)
     each ask for /v1/models and /api/recipes over HTTP/1.1, one after the other every
     0.2 s, alone for 5 s and then beside the flood (target: the machine's own client's
     slowest of each beside the flood within 10 times its slowest alone, and 200 ms at
     least).

Each prints one line with its figures, its targets and "ok" or "FAILED" (h, i and j then
their rounds of uploads, indented), and the WARNs of the daemon that ended requests or
answers for the room they held. An attack whose daemon
passes --rss-ceiling-mib over its RSS before is stopped there (and fails), so that an
unbounded daemon does not take the machine's memory; a scenario that passes --deadline
seconds reports "timed out". Exits 1 when a target was missed. Started by bench/hogs.sh,
which builds the programs first."""

import argparse
import asyncio
import contextlib
import os
import re
import resource
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import crowd_clients  # noqa: E402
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
FILL_SOURCE = "127.0.0.2"
HOLD_S = 20
UNREAD_SOURCE, UNREAD_CONNECTIONS, UNREAD_STREAMS = "127.0.0.42", 30, 100
FILLER_RECIPES = 10000
LISTINGS = 5
UNANNOUNCED_STREAMS, CHUNKED_BODIES = 2, 7
UNANNOUNCED_MIB = 200
# Hogs that keep delivering, and another client's uploads beside them (from 127.0.0.1): a
# round every PROBE_EVERY_S, each upload given PROBE_TIMEOUT_S to end.
SHIELD_SOURCE = "127.0.0.2"
SHIELD_STREAMS, SHIELD_ANNOUNCED, SHIELD_RATE = 100, 200 * MIB, int(1.4 * MIB)
FAST_ENOUGH_BODIES, FAST_ENOUGH_LENGTH, FAST_ENOUGH_RATE = 12, 255 * MIB, 1_300_000
PROBE_EVERY_S, PROBE_TARGET_S, PROBE_TIMEOUT_S = 30, 10, 60
PROBE_CHATTERS = 2
# The daemon's longest wait for room: a request neither answered nor reset, nor able to
# send, for WAIT_LIMIT_S + 5 s hangs.
WAIT_LIMIT_S = 30
HANG_BOUND_S = WAIT_LIMIT_S + 5
# Bodies kept just under the line of time (remaining over rate below the wait for room), and
# a young body that asks for the rest of the kept room, all from one peer; the uploads and
# chats beside them come from the machine's own client and from a remote one.
KEPT_SOURCE = "127.0.0.2"
KEPT_BODIES, KEPT_LENGTH, KEPT_RATE, KEPT_HORIZON_S = 4, 224 * MIB, int(1.5 * MIB), 22
KEPT_YOUNG_LENGTH, KEPT_YOUNG_FAST, KEPT_YOUNG_PIECE = 128 * MIB, 20 * 1024, 100
KEPT_YOUNG_AFTER = 800 * MIB
VICTIMS = (("local", "127.0.0.1"), ("remote", "127.0.0.3"))
VICTIM_UPLOADS = (BIG_BODY, MIB)
# Whole bodies that wait for a model of one slot, and an upload beside unrelated bytes: a
# trickle from another peer, or small chats.
QUEUE_MODEL, QUEUE_DELAY_MS = "queue", 600_000
QUEUED, QUEUED_LENGTH = 5, 200 * MIB
UNRELATED_TRICKLE_SOURCE = "127.0.0.4"
UNRELATED_CHAT_PAUSE_S = 0.5
WAIT_ANSWER_TARGET_S = WAIT_LIMIT_S + 5
# Answers built whole, many at once on one h2c connection whose client takes every byte.
MULTIPLEXED = (("/v1/models", 20), ("/v1/models", 50), ("/api/recipes", 20))
# A whole answer larger than the answer budget (64 MiB): the daemon's log, as it answers
# GET /api/logs, of chats whose prompts the debug mode logs, each a log message's most
# (16 KiB) of control characters, which JSON writes as six bytes each.
WHOLE_ANSWER = 100 * MIB
LOGGED_PROMPT = "\x01" * (16 * 1024)
# Takers of a byte a second: connections of one remote peer, each asking for the listing of
# TAKER_RECIPES recipes on TAKER_STREAMS streams with a window of 0 and opening a byte of
# window every TAKER_EVERY_S; and beside them, every TAKER_PROBE_EVERY_S from
# TAKER_WARMUP_S on, another client's answers from each of TAKER_VICTIMS, each given
# TAKER_PROBE_TIMEOUT_S (past the daemon's wait for room, 60 s) and to end within
# TAKER_TARGET_S.
TAKER_SOURCE, TAKER_CONNECTIONS, TAKER_STREAMS, TAKER_EVERY_S = "127.0.0.40", 40, 100, 0.9
TAKER_RECIPES = 300
TAKER_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.41"}
TAKER_WARMUP_S, TAKER_PROBE_EVERY_S, TAKER_PROBE_TIMEOUT_S, TAKER_TARGET_S = 5, 10, 70, 2
# First windows beside movers: h2c connections, one from each of FLOOD_SOURCES, each keeping
# FLOOD_STREAMS streams open that announce FLOOD_ANNOUNCED and send every byte of window they
# are given but the last; and MOVERS movers from MOVER_SOURCE, each sending chat bodies of
# MOVER_BODY bytes, MOVER_PIECE bytes every MOVER_EVERY_S. Beside them, VICTIMS' uploads and
# chats, and the daemon's peak RSS.
FLOOD_SOURCES = hogs_clients.sources(200, first=20)
FLOOD_STREAMS, FLOOD_ANNOUNCED = 100, 64 * MIB
MOVER_SOURCE, MOVERS, MOVER_BODY, MOVER_PIECE, MOVER_EVERY_S = "127.0.0.5", 2, 150, 3, 0.25
FLOOD_RSS_TARGET_MB = 1600
# A mover beside the waits of q.
WAIT_MOVER_SOURCE = "127.0.0.6"
# Small chats beside streams that open at once: how much slower the slowest may be.
OPENING_CHATTERS, OPENING_ALONE_S, OPENING_DURING_S = 4, 5, 12
OPENING_MARGIN_MS = 100
# An upload over a link with a round trip of 2 x LINK_DELAY_MS (bench/delay_relay.py),
# the best of LINK_REPEATS.
LINK_UPLOAD, LINK_DELAY_MS, LINK_REPEATS = 200 * MIB, 25, 3
LINK_RATIO_TARGET = 1.5
# What HTTP/1.1 through the relay without a delay must reach for the relay not to be the
# measure: hundreds of MiB/s, or on a busy machine half its rate straight to the daemon.
RELAY_FLOOR_MIBPS, RELAY_FLOOR_SHARE = 200, 0.5


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--only", default="a,b,c,d,f,h,i,j,p,q,k,l,m,x,y,e,g",
                   help="the scenarios to run, by letter")
    p.add_argument("--deadline", type=float, default=150,
                   help="seconds a scenario may take, past its hogs' own time, before it "
                        "counts as timed out")
    p.add_argument("--shield-seconds", type=float, default=150, help="how long h's hogs run")
    p.add_argument("--shield-long-seconds", type=float, default=300,
                   help="how long i's hogs run")
    p.add_argument("--fast-enough-seconds", type=float, default=180,
                   help="how long j's hogs run")
    p.add_argument("--takers-seconds", type=float, default=90, help="how long x's takers run")
    p.add_argument("--flood-seconds", type=float, default=150,
                   help="how long y's floods and movers run")
    p.add_argument("--kept-seconds", type=float, default=300, help="how long p's hogs run")
    p.add_argument("--kept-steady-seconds", type=float, default=120,
                   help="how long p's bodies send at their first rate before it falls")
    p.add_argument("--kept-length-mib", type=int, default=KEPT_LENGTH // MIB,
                   help="the length p's four bodies announce")
    p.add_argument("--idle-seconds", type=float, default=90, help="how long e's peer holds")
    p.add_argument("--soft-limit", type=int, default=1024,
                   help="the soft descriptor limit e's daemon starts with")
    p.add_argument("--hard-limit", type=int,
                   help="the hard descriptor limit e's daemon starts with (default: this "
                        "process's)")
    p.add_argument("--listing-flood-seconds", type=float, default=40,
                   help="how long g's flood runs")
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
        ordered = sorted(answered)
        p99 = ordered[min(len(ordered) - 1, (len(ordered) * 99) // 100)]
        text += (f", median {clients.median(answered):.0f} ms, 99th percentile {p99:.0f} ms, "
                 f"max {max(answered):.0f} ms")
    return ok, text


def verdict(ok):
    return "ok" if ok else "FAILED"


def log_warnings(daemon):
    """The daemon's WARNs that ended requests for their bodies' room and answers for theirs:
    (requests ended, their peers, connections whose answers were ended)."""
    with open(daemon.log_path, errors="replace") as f:
        text = f.read()
    peers = re.findall(r"Ending a request from (\d+\.\d+\.\d+\.\d+)", text)
    answers = len(re.findall(r"Ending (?:an answer|answers) to ", text)) + sum(
        int(n) for n in re.findall(r"\((\d+) more of its answers were ended", text))
    return len(peers), sorted(set(peers), key=lambda p: tuple(map(int, p.split(".")))), answers


def warnings_text(daemon):
    ended, peers, answers = log_warnings(daemon)
    text = f"{ended} requests ended for their room"
    if peers:
        text += f" (from {', '.join(peers)})"
    return text + (f", {answers} answers (or connections' answers) ended" if answers else "")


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


async def timed_post(port, body, timeout, chunked=False, source=None):
    """One POST of a chat body (from the local address `source`, any when None): (status,
    whether the answer holds a completion, seconds, why there was no answer: "timed out" or
    the connection's error; None when there was)."""
    started = time.monotonic()
    try:
        status, data = await asyncio.wait_for(clients.post(port, CHAT, body, chunked, source),
                                              timeout)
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
                                                          FILL_ANNOUNCED, stop, FILL_SOURCE)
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
                                                            UNREAD_STREAMS, stop, UNREAD_SOURCE)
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
        f"{hogs_clients.counted(h2)}, chunked {hogs_clients.counted(h1)} (target all answered "
        f"200 with a completion) "
        f"{verdict(ok)}; peak RSS {rig.peak_rss_mb(daemon.pid):.0f} MiB from {before:.0f}; "
        f"{warnings_text(daemon)}")


def probe_text(probes):
    return ", ".join(f"{protocol} {outcome} in {took:.1f} s"
                     for protocol, (outcome, took) in probes.items())


async def beside_hogs(daemon, hogs, seconds):
    """Runs `hogs` (each with run(stop), outcomes(), bytes_sent and longest_wait) for
    `seconds`, and on until the last round of another client's uploads (upload_probes) has
    ended: a round every PROBE_EVERY_S from the start, and one more once the hogs have
    stopped, with small chats from another process all along. Returns whether the targets
    were met and the lines that tell."""
    # Built first: building it holds the clients' event loop for a moment.
    big_body = rig.padded_chat_body(MODEL, BIG_BODY)
    stop = asyncio.Event()
    started = time.monotonic()
    running = asyncio.gather(*(hog.run(stop) for hog in hogs), return_exceptions=True)
    chats = asyncio.create_task(hogs_clients.chats_elsewhere(
        daemon.port, MODEL, seconds, PROBE_CHATTERS, 1.0, SMALL_TIMEOUT_S))

    async def probe_round(at):
        await asyncio.sleep(at)
        return at, await hogs_clients.upload_probes(daemon.port, CHAT, big_body, PROBE_TIMEOUT_S)

    try:
        rounds = await asyncio.gather(*(probe_round(at) for at in
                                        range(PROBE_EVERY_S, int(seconds), PROBE_EVERY_S)))
    finally:
        stop.set()
        failed = sum(1 for r in await running if isinstance(r, BaseException))
        chat_results = await chats
    took = time.monotonic() - started
    after = await hogs_clients.upload_probes(daemon.port, CHAT, big_body, PROBE_TIMEOUT_S)

    probes = [outcome for _, round_ in rounds for outcome in round_.values()]
    probes_ok = all(outcome == "200" and t <= PROBE_TARGET_S for outcome, t in probes)
    passed = sum(1 for outcome, t in probes if outcome == "200" and t <= PROBE_TARGET_S)
    chats_ok, chats_text = summary([(status, ms) for _, status, ms in chat_results],
                                   SMALL_TARGET_MS)
    ends = [outcome for hog in hogs for outcome in hog.outcomes()]
    longest = max((hog.longest_wait for hog in hogs), default=0.0)
    unanswered = sum(1 for outcome, _ in probes if outcome == "timed out")
    ends_ok = longest <= HANG_BOUND_S and not unanswered
    lines = [f"{took:.0f} s: another client's {BIG_BODY // MIB} MiB uploads: {passed} of "
             f"{len(probes)} 200 within {PROBE_TARGET_S} s (target all) {verdict(probes_ok)}; "
             f"{len(chat_results)} small chats: {chats_text} (target all 200 within "
             f"{SMALL_TARGET_MS} ms) {verdict(chats_ok)}; the hogs delivered "
             f"{sum(hog.bytes_sent for hog in hogs) / MIB / took:.1f} MiB/s in all; their "
             f"{len(ends)} requests: "
             f"{hogs_clients.counted(ends)}{f', {failed} hogs failed' if failed else ''}, the "
             f"longest wait without an end {longest:.1f} s, {unanswered} uploads neither "
             f"answered nor refused within {PROBE_TIMEOUT_S} s (target: no wait past "
             f"{HANG_BOUND_S} s) {verdict(ends_ok)}; {warnings_text(daemon)}"]
    lines += [f"  uploads at {at} s: {probe_text(round_)}" for at, round_ in rounds]
    lines.append(f"  uploads once the hogs stopped: {probe_text(after)}")
    return probes_ok and chats_ok and ends_ok, "\n".join(lines)


def shielded_trickle(connections, seconds_option):
    """h2c connections from one peer, each of SHIELD_STREAMS streams announcing
    SHIELD_ANNOUNCED and paced to SHIELD_RATE in all."""

    async def scenario(daemon, args):
        seconds = getattr(args, seconds_option)
        hogs = [hogs_clients.PacedStreams(daemon.port, CHAT, SHIELD_SOURCE,
                                          hogs_clients.chat_head(MODEL), SHIELD_ANNOUNCED,
                                          SHIELD_STREAMS, SHIELD_RATE)
                for _ in range(connections)]
        ok, lines = await beside_hogs(daemon, hogs, seconds)
        return ok, (f"{connections} h2c connections from {SHIELD_SOURCE} x {SHIELD_STREAMS} "
                    f"streams announcing {SHIELD_ANNOUNCED // MIB} MiB, "
                    f"{SHIELD_RATE / MIB:.1f} MiB/s a connection, " + lines)

    return scenario


async def fast_enough(daemon, args):
    sources = hogs_clients.sources(FAST_ENOUGH_BODIES)
    hogs = [hogs_clients.SlowBody(daemon.port, CHAT, source, hogs_clients.chat_head(MODEL),
                                  FAST_ENOUGH_LENGTH, piece=FAST_ENOUGH_RATE // 10, every=0.1)
            for source in sources]
    ok, lines = await beside_hogs(daemon, hogs, args.fast_enough_seconds)
    return ok, (f"{FAST_ENOUGH_BODIES} HTTP/1.1 bodies of {FAST_ENOUGH_LENGTH // MIB} MiB from "
                f"{sources[0]} to {sources[-1]} at {FAST_ENOUGH_RATE / 1e6:.1f} MB/s each, "
                + lines)


async def victims_beside(daemon, hogs, seconds):
    """Runs `hogs` (as beside_hogs) for `seconds`, and on until the last round of uploads
    has ended: every PROBE_EVERY_S from the start, and once more when the hogs have stopped,
    each of VICTIM_UPLOADS from each of VICTIMS at once; small chats from each victim, from
    processes of their own, all along. Returns whether the targets were met and the lines
    that tell."""
    # Built first: building them holds the clients' event loop for a moment.
    bodies = [rig.padded_chat_body(MODEL, size) for size in VICTIM_UPLOADS]
    stop = asyncio.Event()
    started = time.monotonic()
    running = asyncio.gather(*(hog.run(stop) for hog in hogs), return_exceptions=True)
    chats = [asyncio.create_task(hogs_clients.chats_elsewhere(
        daemon.port, MODEL, seconds, PROBE_CHATTERS, 1.0, SMALL_TIMEOUT_S, source))
        for _, source in VICTIMS]

    async def upload_round():
        posts = [timed_post(daemon.port, body, PROBE_TIMEOUT_S, source=source)
                 for _, source in VICTIMS for body in bodies]
        return await asyncio.gather(*posts)

    async def round_at(at):
        await asyncio.sleep(at)
        return at, await upload_round()

    try:
        rounds = await asyncio.gather(*(round_at(at) for at in
                                        range(PROBE_EVERY_S, int(seconds), PROBE_EVERY_S)))
    finally:
        stop.set()
        failed = sum(1 for r in await running if isinstance(r, BaseException))
        chat_results = [await chat for chat in chats]
    took = time.monotonic() - started
    rounds.append(("the end", await upload_round()))

    ok = True
    lines = []
    for v, (victim, source) in enumerate(VICTIMS):
        for b, size in enumerate(VICTIM_UPLOADS):
            posts = [round_[v * len(bodies) + b] for _, round_ in rounds]
            passed = sum(1 for status, completed, t, _ in posts
                         if status == 200 and completed and t <= PROBE_TARGET_S)
            ok &= passed == len(posts)
            lines.append(f"  {victim} ({source}) {size / MIB:.0f} MiB uploads: {passed} of "
                         f"{len(posts)} 200 within {PROBE_TARGET_S} s (target all) "
                         f"{verdict(passed == len(posts))}: "
                         + ", ".join(f"at {at}{'' if at == 'the end' else ' s'} "
                                     f"{post_text(*post)}" for (at, _), post in zip(rounds, posts)))
        chats_ok, chats_text = summary([(status, ms) for _, status, ms in chat_results[v]],
                                       SMALL_TARGET_MS)
        ok &= chats_ok
        lines.append(f"  {victim} ({source}) small chats: {chats_text} (target all 200 within "
                     f"{SMALL_TARGET_MS} ms) {verdict(chats_ok)}")
    ends = [outcome for hog in hogs for outcome in hog.outcomes()]
    head = (f"{took:.0f} s: the hogs delivered {sum(hog.bytes_sent for hog in hogs) / MIB / took:.2f} "
            f"MiB/s in all; their {len(ends)} requests: {hogs_clients.counted(ends)}"
            f"{f', {failed} hogs failed' if failed else ''}; {warnings_text(daemon)}")
    return ok, "\n".join([head] + lines)


class AfterDelivered:
    """`hog` (as beside_hogs runs them), started once `others` have sent `bytes` in all, or
    after `seconds` at most."""

    def __init__(self, hog, others, bytes_, seconds):
        self.hog, self.others, self.bytes, self.seconds = hog, others, bytes_, seconds
        self.started_at = None

    @property
    def bytes_sent(self):
        return self.hog.bytes_sent

    @property
    def longest_wait(self):
        return self.hog.longest_wait

    def outcomes(self):
        return self.hog.outcomes()

    async def run(self, stop):
        began = time.monotonic()
        while (not stop.is_set() and time.monotonic() - began < self.seconds
               and sum(other.bytes_sent for other in self.others) < self.bytes):
            await asyncio.sleep(0.02)
        self.started_at = time.monotonic() - began
        if not stop.is_set():
            await self.hog.run(stop)
        return self


async def kept_under_the_line(daemon, args):
    """KEPT_BODIES FallingBody of KEPT_LENGTH and one young body from KEPT_SOURCE, beside
    the victims' uploads and chats. The young body comes once the others have sent
    KEPT_YOUNG_AFTER, past what a server without a floor lets in before its kept room (where
    it would be promised the rest of that room), or --kept-steady-seconds + 30 s in at the
    latest."""
    falling = [hogs_clients.FallingBody(daemon.port, CHAT, KEPT_SOURCE,
                                        hogs_clients.chat_head(MODEL),
                                        args.kept_length_mib * MIB, KEPT_RATE,
                                        args.kept_steady_seconds, KEPT_HORIZON_S)
               for _ in range(KEPT_BODIES)]
    young = AfterDelivered(
        hogs_clients.SlowBody(daemon.port, CHAT, KEPT_SOURCE, hogs_clients.chat_head(MODEL),
                              KEPT_YOUNG_LENGTH, fast=KEPT_YOUNG_FAST, piece=KEPT_YOUNG_PIECE,
                              every=0.1),
        falling, KEPT_YOUNG_AFTER, args.kept_steady_seconds + 30)
    ok, lines = await victims_beside(daemon, falling + [young], args.kept_seconds)
    return ok, (f"{KEPT_BODIES} HTTP/1.1 bodies of {args.kept_length_mib} MiB from {KEPT_SOURCE} "
                f"at {KEPT_RATE / MIB:.1f} MiB/s for {args.kept_steady_seconds:.0f} s, then "
                f"{KEPT_HORIZON_S} s to go at a falling rate, and one announcing "
                f"{KEPT_YOUNG_LENGTH // MIB} MiB at 1 KB/s after {KEPT_YOUNG_FAST // 1024} KiB "
                f"from {young.started_at:.0f} s, " + lines)


async def waits_beside_unrelated(daemon, args):
    """A trickle from UNRELATED_TRICKLE_SOURCE, then QUEUED whole bodies of QUEUED_LENGTH
    from 127.0.0.1 that wait for QUEUE_MODEL, whose one slot a chat holds; then an upload of
    BIG_BODY from each of VICTIMS at once, beside the trickle, then beside small chats."""
    recipe = os.path.join(daemon.root, "config", "recipes", f"{QUEUE_MODEL}.toml")
    with open(recipe, "w") as f:
        f.write(rig.recipe_text(QUEUE_MODEL, 1, {"chat-delay-ms": QUEUE_DELAY_MS}))
    big_body = rig.padded_chat_body(MODEL, BIG_BODY)
    queued_body = rig.padded_chat_body(QUEUE_MODEL, QUEUED_LENGTH)
    stop = asyncio.Event()
    occupant = asyncio.create_task(timed_post(daemon.port, rig.chat_body(QUEUE_MODEL),
                                              QUEUE_DELAY_MS / 1000))
    # The trickle comes first, and holds its room before the bodies fill the rest.
    trickle_stop = asyncio.Event()
    trickle = hogs_clients.SlowBody(daemon.port, CHAT, UNRELATED_TRICKLE_SOURCE,
                                    hogs_clients.chat_head(MODEL), ANNOUNCED, piece=60, every=0.1)
    trickling = asyncio.create_task(trickle.run(trickle_stop))
    queued = []
    try:
        await until_loaded(daemon, QUEUE_MODEL)
        queued = [hogs_clients.SlowBody(daemon.port, CHAT, "127.0.0.1", queued_body,
                                        QUEUED_LENGTH, fast=QUEUED_LENGTH)
                  for _ in range(QUEUED)]
        holding = asyncio.gather(*(body.run(stop) for body in queued), return_exceptions=True)
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(asyncio.gather(*(b.fast_done.wait() for b in queued)), 60)
        whole = sum(1 for body in queued if body.fast_done.is_set())

        async def uploads():
            return await asyncio.gather(*(timed_post(daemon.port, big_body, PROBE_TIMEOUT_S,
                                                     source=source) for _, source in VICTIMS))

        beside_trickle = await uploads()
        trickle_stop.set()
        await trickling
        chats = [asyncio.create_task(hogs_clients.chats_elsewhere(
            daemon.port, MODEL, PROBE_TIMEOUT_S, 1, UNRELATED_CHAT_PAUSE_S, SMALL_TIMEOUT_S,
            source)) for _, source in VICTIMS]
        await asyncio.sleep(3)
        beside_chats = await uploads()
        chat_results = [result for chat in chats for result in await chat]
        mover_stop = asyncio.Event()
        mover = hogs_clients.Mover(daemon.port, CHAT, WAIT_MOVER_SOURCE,
                                   rig.padded_chat_body(MODEL, MOVER_BODY), MOVER_PIECE,
                                   MOVER_EVERY_S)
        moving = asyncio.create_task(mover.run(mover_stop))
        await asyncio.sleep(2)
        beside_mover = await uploads()
        mover_stop.set()
        await moving
    finally:
        stop.set()
        trickle_stop.set()
        await trickling
        if queued:
            await holding
        occupant.cancel()
        await asyncio.gather(occupant, return_exceptions=True)

    ok = True
    parts = []
    for situation, posts in (("beside the trickle", beside_trickle),
                             ("beside chats", beside_chats), ("beside a mover", beside_mover)):
        for (victim, source), (status, completed, took, failure) in zip(VICTIMS, posts):
            answered = status in (200, 503) and took <= WAIT_ANSWER_TARGET_S
            ok &= answered
            parts.append(f"{situation}, {victim} ({source}): "
                         f"{post_text(status, completed, took, failure)} {verdict(answered)}")
    _, chats_text = summary([(status, ms) for _, status, ms in chat_results])
    return ok, (f"{whole} of {QUEUED} bodies of {QUEUED_LENGTH // MIB} MiB from 127.0.0.1 whole "
                f"and waiting for a model of one slot; {BIG_BODY // MIB} MiB uploads (target "
                f"503 or 200 within {WAIT_ANSWER_TARGET_S} s): " + "; ".join(parts)
                + f"; the trickle: {trickle.outcome()}; the chats: {chats_text}; "
                f"{warnings_text(daemon)}")


class FloodHog:
    """The first-window floods of y as one hog of victims_beside: hogs_clients'
    first_window_floods from FLOOD_SOURCES for `seconds` (they stop by themselves)."""

    longest_wait = 0.0

    def __init__(self, port, seconds):
        self.port, self.seconds = port, seconds
        self.counts, self.bytes_sent = {}, 0

    def outcomes(self):
        return [f"streams {name}" for name, count in self.counts.items() for _ in range(count)]

    async def run(self, stop):
        self.counts, self.bytes_sent = await hogs_clients.first_window_floods(
            self.port, CHAT, FLOOD_SOURCES, hogs_clients.chat_head(MODEL), FLOOD_ANNOUNCED,
            FLOOD_STREAMS, self.seconds)
        return self


class MovingHog(hogs_clients.Mover):
    """A mover as one hog of victims_beside."""

    longest_wait = 0.0

    @property
    def bytes_sent(self):
        return self.bodies * len(self.body)

    def outcomes(self):
        return [f"moved {self.bodies} bodies"]


async def first_windows_beside_movers(daemon, args):
    """y: FloodHog and MOVERS movers beside VICTIMS' uploads and HTTP/1.1 chats
    (victims_beside), their h2c chats and the daemon's peak RSS."""
    seconds = args.flood_seconds
    rig.reset_peak_rss(daemon.pid)
    before = rig.rss_mb(daemon.pid)
    stop = asyncio.Event()
    hogs = [FloodHog(daemon.port, seconds)]
    hogs += [MovingHog(daemon.port, CHAT, MOVER_SOURCE, rig.padded_chat_body(MODEL, MOVER_BODY),
                       MOVER_PIECE, MOVER_EVERY_S) for _ in range(MOVERS)]
    h2c_chats = [asyncio.create_task(hogs_clients.h2c_chats_elsewhere(
        daemon.port, MODEL, seconds, 1.0, SMALL_TIMEOUT_S, source)) for _, source in VICTIMS]
    async with RssWatch(daemon.pid, before + args.rss_ceiling_mib, stop) as watch:
        ok, lines = await victims_beside(daemon, hogs, seconds)
    peak = rig.peak_rss_mb(daemon.pid)
    rss_ok = peak <= FLOOD_RSS_TARGET_MB and not watch.passed
    h2c = []
    for (victim, source), chats in zip(VICTIMS, [await chat for chat in h2c_chats]):
        chats_ok, text = summary([(status, ms) for _, status, ms in chats], SMALL_TARGET_MS)
        ok &= chats_ok
        h2c.append(f"  {victim} ({source}) small h2c chats: {text} (target all 200 within "
                   f"{SMALL_TARGET_MS} ms) {verdict(chats_ok)}")
    return ok and rss_ok, (
        f"{len(FLOOD_SOURCES)} h2c connections from {FLOOD_SOURCES[0]} to {FLOOD_SOURCES[-1]} "
        f"x {FLOOD_STREAMS} streams announcing {FLOOD_ANNOUNCED // MIB} MiB, every byte of "
        f"window but the last, and {MOVERS} movers from {MOVER_SOURCE}: peak RSS {peak:.0f} MiB "
        f"from {before:.0f} (target at most {FLOOD_RSS_TARGET_MB}){' STOPPED at the ceiling' if watch.passed else ''} "
        f"{verdict(rss_ok)}; " + lines + "\n" + "\n".join(h2c))


async def until_loaded(daemon, model, seconds=30):
    """Waits until `model` is running (/api/status)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status = await asyncio.to_thread(rig.get_json, daemon.port, "/api/status")
        if any(m["recipe"] == model for m in status["models"]):
            return
        await asyncio.sleep(0.2)
    raise RuntimeError(f"{model} did not start in {seconds} s")


async def multiplexed(daemon, args):
    """MULTIPLEXED answers built whole on one h2c connection each, then one answer larger
    than the answer budget (WHOLE_ANSWER), alone, over h2c and over HTTP/1.1."""
    parts = []
    ok = True
    for path, count in MULTIPLEXED:
        words, size = await asyncio.wait_for(
            hogs_clients.answers_at_once(daemon.port, path, count), 60)
        good = words.count("whole") == count
        ok &= good
        parts.append(f"{count} x GET {path} ({size / MIB:.2f} MiB each) at once: "
                     f"{hogs_clients.counted(words)} (target all whole, 0 x 503) {verdict(good)}")
    whole_ok, whole = await lone_whole_answer(daemon)
    return ok and whole_ok, (f"one h2c connection whose client takes every byte (windows "
                             f"2^31-1), {FILLER_RECIPES} recipes: " + "; ".join(parts)
                             + "; " + whole)


async def lone_whole_answer(daemon):
    """Fills the daemon's log with prompts (debug mode) until its newest entries make
    WHOLE_ANSWER bytes of GET /api/logs, then asks for them over h2c and HTTP/1.1."""
    status, _ = await asyncio.to_thread(rig.request, daemon.port, "POST", "/api/debug",
                                        '{"enabled":true}')
    if status != 200:
        return False, f"POST /api/debug: {status} FAILED"
    body = rig.chat_body(MODEL, content=LOGGED_PROMPT)
    await clients.post(daemon.port, CHAT, body)
    status, entry = await asyncio.to_thread(rig.request, daemon.port, "GET", "/api/logs?limit=1")
    if status != 200:
        return False, f"GET /api/logs: {status} FAILED"
    entries = -(-WHOLE_ANSWER // len(entry)) + 10
    for at in range(0, entries, 20):
        await clients.posts_at_once(daemon.port, CHAT, body, min(20, entries - at))
    path = f"/api/logs?limit={entries}"
    [h2], size = await asyncio.wait_for(hogs_clients.answers_at_once(daemon.port, path, 1), 120)
    h2_ok = h2 == "whole" and size >= WHOLE_ANSWER
    h1_status, h1_text = await asyncio.to_thread(rig.request, daemon.port, "GET", path, None, 120)
    h1_ok = h1_status == 200 and len(h1_text) >= WHOLE_ANSWER
    return h2_ok and h1_ok, (
        f"a lone GET {path} (the debug log of {entries} prompts of 16 KiB): h2c {h2}, "
        f"{size / MIB:.1f} MiB; HTTP/1.1 {h1_status}, {len(h1_text) / MIB:.1f} MiB "
        f"(target 200 with at least {WHOLE_ANSWER // MIB} MiB) {verdict(h2_ok and h1_ok)}")


async def opening_at_once(daemon, args):
    """Small chats alone, then while FILL_CONNECTIONS x FILL_STREAMS streams announcing
    FILL_ANNOUNCED open at once and send what the windows allow up to FILL_SENT (as c)."""
    alone = await hogs_clients.chats_elsewhere(daemon.port, MODEL, OPENING_ALONE_S,
                                               OPENING_CHATTERS, 0.05, 15)
    stop = asyncio.Event()
    body = hogs_clients.chat_start(MODEL, FILL_SENT)
    chats = asyncio.create_task(hogs_clients.chats_elsewhere(
        daemon.port, MODEL, OPENING_DURING_S, OPENING_CHATTERS, 0.05, 15))
    # The chats begin before the streams open (a new Python process takes a moment).
    await asyncio.sleep(2)
    fills = asyncio.gather(*(hogs_clients.held_bodies(daemon.port, CHAT, body, FILL_STREAMS,
                                                      FILL_ANNOUNCED, stop, FILL_SOURCE)
                             for _ in range(FILL_CONNECTIONS)), return_exceptions=True)
    try:
        during = await chats
    finally:
        stop.set()
        results = await fills
    held = hogs_clients.Held.total(r for r in results if isinstance(r, hogs_clients.Held))
    target = max(ms for _, _, ms in alone) + OPENING_MARGIN_MS
    during_ok, during_text = summary([(status, ms) for _, status, ms in during], target)
    _, alone_text = summary([(status, ms) for _, status, ms in alone])
    return during_ok, (
        f"{FILL_CONNECTIONS} h2c connections x {FILL_STREAMS} streams announcing "
        f"{FILL_ANNOUNCED // MIB} MiB opening at once ({held.sent / MIB:.0f} MiB sent, "
        f"{held.resets} streams reset): small chats alone {alone_text}; while the streams open "
        f"{during_text} (target all 200, max within {OPENING_MARGIN_MS} ms of alone's, "
        f"{target:.0f} ms) {verdict(during_ok)}")


async def byte_takers(daemon, args):
    """TAKER_CONNECTIONS h2c connections of byte-a-second takers for --takers-seconds, and
    the victims' answers beside them (hogs_clients.victim_answers)."""
    stop = asyncio.Event()
    started = time.monotonic()
    takers = asyncio.gather(*(hogs_clients.unread_answers(daemon.port, "/v1/models",
                                                          TAKER_STREAMS, stop, TAKER_SOURCE,
                                                          TAKER_EVERY_S)
                              for _ in range(TAKER_CONNECTIONS)), return_exceptions=True)
    rounds = []
    try:
        await asyncio.sleep(TAKER_WARMUP_S)
        while time.monotonic() - started < args.takers_seconds:
            round_started = time.monotonic()
            answers = await asyncio.gather(*(hogs_clients.victim_answers(
                daemon.port, source, TAKER_PROBE_TIMEOUT_S) for source in TAKER_VICTIMS.values()))
            rounds.append((round_started - started, dict(zip(TAKER_VICTIMS, answers))))
            await asyncio.sleep(max(0.0, TAKER_PROBE_EVERY_S - (time.monotonic() - round_started)))
    finally:
        stop.set()
        results = await takers
    took = time.monotonic() - started
    held = hogs_clients.Held.total(r for r in results if isinstance(r, hogs_clients.Held))
    failed = sum(1 for r in results if isinstance(r, BaseException))
    lines = []
    ok = True
    for victim, source in TAKER_VICTIMS.items():
        for what in ("h2c /v1/models", "h2c /api/status", "HTTP/1.1 /api/recipes"):
            ends = [answers[victim][what] for _, answers in rounds]
            good = bool(ends) and all(outcome == "200" and t <= TAKER_TARGET_S
                                      for outcome, t in ends)
            ok &= good
            longest = max((t for _, t in ends), default=0.0)
            lines.append(f"  {victim} ({source}) {what}: "
                         f"{hogs_clients.counted(outcome for outcome, _ in ends)}, the longest "
                         f"{longest:.1f} s (target all 200 within {TAKER_TARGET_S} s) "
                         f"{verdict(good)}")
    return ok, (f"{TAKER_CONNECTIONS} h2c connections from {TAKER_SOURCE} x {TAKER_STREAMS} "
                f"streams of /v1/models ({TAKER_RECIPES} recipes) taking a byte every "
                f"{TAKER_EVERY_S} s, {took:.0f} s: {held.heads} answer heads, {held.resets} "
                f"streams reset, {held.ended} connections ended"
                f"{f', {failed} failed' if failed else ''}; {len(rounds)} rounds of the "
                f"victims' answers; {warnings_text(daemon)}\n" + "\n".join(lines))


# One remote peer's idle connections, more than a soft descriptor limit of 1024 allows, and
# the victims beside them, each asking every IDLE_ASK_EVERY_S.
IDLE_SOURCE, IDLE_CONNECTIONS, IDLE_REOPEN_S = "127.0.0.50", 1100, 0.1
IDLE_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.51"}
IDLE_ASK_EVERY_S, IDLE_TARGET_MS, IDLE_TIMEOUT_S = 1.0, 1000, 5
# Listings of many remote connections, and the victims' listings beside them.
LISTINGS_RECIPES, LISTINGS_CONNECTIONS, LISTINGS_STREAMS = 300, 200, 100
LISTINGS_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.3"}
LISTINGS_ALONE_S, LISTINGS_ASK_EVERY_S, LISTINGS_TIMEOUT_S = 5, 0.2, 30
LISTINGS_TARGET_FACTOR, LISTINGS_TARGET_FLOOR_MS = 10, 200
LISTINGS_PATHS = ("/v1/models", "/api/recipes")


def idle_descriptors(args):
    """The descriptor limit (soft, hard) that e's daemon starts with."""
    return args.soft_limit, args.hard_limit or resource.getrlimit(resource.RLIMIT_NOFILE)[1]


async def most_descriptors(pid, stop):
    """The most descriptors the process holds, looked at every 0.2 s until `stop` is set."""
    most = 0
    while not stop.is_set():
        with contextlib.suppress(OSError):
            most = max(most, len(os.listdir(f"/proc/{pid}/fd")))
        await sleep_unless(stop, 0.2)
    return most


def daemon_lines(daemon, text):
    """How many lines of the daemon's log hold `text`."""
    with open(daemon.log_path, errors="replace") as f:
        return sum(1 for line in f if text in line)


async def idle_connections(daemon, args):
    """IDLE_CONNECTIONS idle connections from IDLE_SOURCE for --idle-seconds, and the
    victims' status and chats beside them."""
    asks = [("GET /api/status", "GET", "/api/status", None),
            ("chat", "POST", CHAT, rig.chat_body(MODEL))]
    stop = asyncio.Event()
    descriptors = asyncio.create_task(most_descriptors(daemon.pid, stop))
    # The victims begin once the peer holds what it may.
    held, victims = await crowd_clients.victims_beside(
        crowd_clients.elsewhere(crowd_clients.hold_idle, daemon.port, IDLE_SOURCE,
                                IDLE_CONNECTIONS, args.idle_seconds, IDLE_REOPEN_S),
        2, daemon.port, asks, IDLE_VICTIMS.values(), args.idle_seconds - 3, IDLE_ASK_EVERY_S,
        IDLE_TIMEOUT_S)
    stop.set()
    most = await descriptors
    ok = True
    lines = []
    for (victim, source), results in zip(IDLE_VICTIMS.items(), victims):
        for what, *_ in asks:
            text, slowest = crowd_clients.times_text(results, what)
            good = slowest is not None and slowest <= IDLE_TARGET_MS
            ok &= good
            lines.append(f"  {victim} ({source}) {what}: {text} (target all 200 within "
                         f"{IDLE_TARGET_MS} ms) {verdict(good)}")
    soft, hard = idle_descriptors(args)
    return ok, (f"descriptor limit {soft}:{hard} at the start; {IDLE_CONNECTIONS} idle "
                f"connections from {IDLE_SOURCE} for {args.idle_seconds:.0f} s: "
                + ", ".join(f"{n} {what}" for what, n in held.items())
                + f"; the daemon's most descriptors {most}; its WARNs: "
                f"{daemon_lines(daemon, 'accept error')} accept errors, "
                f"{daemon_lines(daemon, 'Closed a connection')} of connections closed unread\n"
                + "\n".join(lines))


async def remote_listing_flood(daemon, args):
    """LISTINGS_CONNECTIONS h2c connections of LISTINGS_STREAMS listings each for
    --listing-flood-seconds, and the victims' listings alone and beside them."""
    asks = [(path, "GET", path, None) for path in LISTINGS_PATHS]
    alone = await crowd_clients.victims(daemon.port, asks, LISTINGS_VICTIMS.values(),
                                        LISTINGS_ALONE_S, LISTINGS_ASK_EVERY_S,
                                        LISTINGS_TIMEOUT_S)
    # The victims begin once the flood has filled the daemon's queues.
    flooded, beside = await crowd_clients.victims_beside(
        crowd_clients.elsewhere(crowd_clients.flood_listings, daemon.port, "/api/recipes",
                                hogs_clients.sources(LISTINGS_CONNECTIONS, first=20),
                                LISTINGS_STREAMS, args.listing_flood_seconds),
        3, daemon.port, asks, LISTINGS_VICTIMS.values(), args.listing_flood_seconds - 5,
        LISTINGS_ASK_EVERY_S, LISTINGS_TIMEOUT_S)
    ok = True
    lines = []
    for (victim, source), before, during in zip(LISTINGS_VICTIMS.items(), alone, beside):
        for path in LISTINGS_PATHS:
            alone_text, alone_slowest = crowd_clients.times_text(before, path)
            text, slowest = crowd_clients.times_text(during, path)
            target = max(LISTINGS_TARGET_FLOOR_MS, LISTINGS_TARGET_FACTOR * (alone_slowest or 0))
            line = f"  {victim} ({source}) {path}: alone {alone_text}; beside the flood {text}"
            if victim == "local":
                good = slowest is not None and slowest <= target
                ok &= good
                line += f" (target all 200 within {target:.0f} ms) {verdict(good)}"
            lines.append(line)
    return ok, (f"{LISTINGS_CONNECTIONS} h2c connections from 127.0.0.20 x {LISTINGS_STREAMS} "
                f"streams of /api/recipes ({LISTINGS_RECIPES} recipes) for "
                f"{args.listing_flood_seconds:.0f} s: "
                + ", ".join(f"{n} {what}" for what, n in flooded.items()) + "\n"
                + "\n".join(lines))


class Relay(rig.Process):
    """bench/delay_relay.py in front of `port`, delaying each direction by `delay_ms`."""

    def __init__(self, workdir, port, delay_ms):
        self.port = rig.free_port()
        argv = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "delay_relay.py"),
                "--port", str(self.port), "--target-port", str(port), "--delay-ms", str(delay_ms)]
        super().__init__(argv, os.path.join(workdir, f"relay-{self.port}.log"))
        rig.wait_until(lambda: rig.request(self.port, "GET", "/health", timeout=2)[0] == 200, 20,
                       "the relay")


async def upload_rate(port, body, protocol):
    """MiB/s of one upload of `body` over `protocol`, from its head to its answer's end, or
    how it was answered when not 200."""
    started = time.monotonic()
    if protocol == "h2c":
        [(reset, data)] = await raw_http2.uploads(port, CHAT, body, 1)
        outcome = "reset" if reset else hogs_clients.answer_word(data)
    else:
        status, data = await clients.post(port, CHAT, body)
        outcome = "200" if status == 200 and rig.COMPLETION_MARK in data else str(status)
    rate = len(body) / MIB / (time.monotonic() - started)
    return rate if outcome == "200" else outcome


async def best_rate(port, body, protocol):
    """The best of LINK_REPEATS upload_rate, or the first outcome that was not 200."""
    rates = []
    for _ in range(LINK_REPEATS):
        rate = await asyncio.wait_for(upload_rate(port, body, protocol), 120)
        if not isinstance(rate, float):
            return rate
        rates.append(rate)
    return max(rates)


def rate_text(rate):
    return f"{rate:.0f} MiB/s" if isinstance(rate, float) else f"answered {rate}"


def ratio(a, b):
    return a / b if isinstance(a, float) and isinstance(b, float) else float("nan")


async def slow_link(daemon, args):
    """LINK_UPLOAD over HTTP/1.1 and as an h2c stream: straight to the daemon, through the
    relay without a delay (which must not be what limits them) and through the relay with
    a round trip of 2 x LINK_DELAY_MS."""
    body = rig.padded_chat_body(MODEL, LINK_UPLOAD)
    rates = {}
    for delay_ms in (None, 0, LINK_DELAY_MS):
        relay = Relay(daemon.root, daemon.port, delay_ms) if delay_ms is not None else None
        try:
            for protocol in ("HTTP/1.1", "h2c"):
                rates[delay_ms, protocol] = await best_rate(relay.port if relay else daemon.port,
                                                            body, protocol)
        finally:
            if relay:
                relay.stop()
    relay_h1 = rates[0, "HTTP/1.1"]
    relay_share = ratio(relay_h1, rates[None, "HTTP/1.1"])
    relay_ok = relay_share >= RELAY_FLOOR_SHARE or (isinstance(relay_h1, float)
                                                    and relay_h1 >= RELAY_FLOOR_MIBPS)
    link_ratio = ratio(rates[LINK_DELAY_MS, "HTTP/1.1"], rates[LINK_DELAY_MS, "h2c"])
    link_ok = link_ratio <= LINK_RATIO_TARGET

    def pair(delay_ms):
        return (f"HTTP/1.1 {rate_text(rates[delay_ms, 'HTTP/1.1'])}, "
                f"h2c {rate_text(rates[delay_ms, 'h2c'])}")

    return relay_ok and link_ok, (
        f"{LINK_UPLOAD // MIB} MiB upload, best of {LINK_REPEATS}; straight: {pair(None)}; "
        f"through the relay without a delay: {pair(0)}, HTTP/1.1 at {relay_share:.2f} of "
        f"straight (target HTTP/1.1 at least {RELAY_FLOOR_MIBPS} MiB/s or "
        f"{RELAY_FLOOR_SHARE} of straight, or the relay is the measure) {verdict(relay_ok)}; "
        f"at a {2 * LINK_DELAY_MS} ms round trip: {pair(LINK_DELAY_MS)}, HTTP/1.1 / h2c "
        f"{link_ratio:.2f} (target at most {LINK_RATIO_TARGET}) {verdict(link_ok)}")


# letter -> (name, scenario, filler recipes, the seconds its hogs run (read from the
# arguments) on top of --deadline)
SCENARIOS = {
    "a": ("trickle", trickle, 0, None),
    "b": ("stall", stall, 0, None),
    "c": ("window fill", window_fill, 0, None),
    "d": ("unread answers", unread_answers, FILLER_RECIPES, None),
    "f": ("unannounced bodies", unannounced, 0, None),
    "h": ("shielded trickle", shielded_trickle(4, "shield_seconds"), 0, "shield_seconds"),
    "i": ("shielded trickle, 3 connections", shielded_trickle(3, "shield_long_seconds"), 0,
          "shield_long_seconds"),
    "j": ("just fast enough", fast_enough, 0, "fast_enough_seconds"),
    "p": ("kept under the line", kept_under_the_line, 0, "kept_seconds"),
    "q": ("waits beside unrelated bytes", waits_beside_unrelated, 0, None),
    "k": ("multiplexed whole answers", multiplexed, FILLER_RECIPES, None),
    "l": ("streams opening at once", opening_at_once, 0, None),
    "m": ("upload over a slow link", slow_link, 0, None),
    "x": ("byte-a-second takers", byte_takers, TAKER_RECIPES, "takers_seconds"),
    "e": ("idle connections", idle_connections, 0, "idle_seconds"),
    "g": ("remote listing flood", remote_listing_flood, LISTINGS_RECIPES, "listing_flood_seconds"),
    "y": ("first windows beside movers", first_windows_beside_movers, 0, "flood_seconds"),
}
# The scenarios whose daemon starts with a descriptor limit of its own: letter -> the limit
# (soft, hard) read from the arguments.
DESCRIPTOR_LIMITS = {"e": idle_descriptors}


def run_scenario(args, workdir, letter):
    """Runs one scenario on a daemon of its own and prints its line; whether it met its
    targets."""
    name, scenario, filler, hogs_seconds = SCENARIOS[letter]
    deadline = args.deadline + (getattr(args, hogs_seconds) if hogs_seconds else 0)
    daemon = None
    started = time.monotonic()
    try:
        descriptors = DESCRIPTOR_LIMITS[letter](args) if letter in DESCRIPTOR_LIMITS else None
        daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus,
                            {MODEL: (32, {"canned": 1})}, filler=filler,
                            log_filter=args.log_filter, descriptors=descriptors)
        daemon.load(MODEL)
        ok, line = asyncio.run(asyncio.wait_for(scenario(daemon, args), deadline))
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
