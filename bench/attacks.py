"""The soak's attacks (soak.py --attacks): back-ends, clients and files that each once broke
the daemon, set on the soaked daemon itself:
  - a back-end that sends every answer a second time, unasked, 80 ms later, under
    continuous load from sixteen HTTP/1.1 clients and sixteen HTTP/2 streams (once the
    daemon has warned that it no longer trusts the back-end, each must get the answer to
    its own request, and before that only requests in flight may get another one);
  - a back-end that resets the connection after reading a request that comes on a reused
    connection (it must get that request only once, and its client a 502);
  - request bodies that never end: a byte every five seconds over HTTP/1.1 (408, then the
    connection closed) and an HTTP/2 stream opened without its end (the stream reset, the
    connection still in use);
  - a stale process record with hundreds of groups whose leaders are gone, swept at the
    daemon's start while short-lived processes come and go (the group that still runs is
    ended, the record removed);
  - a FIFO, then a symbolic link, at the name of the daemon's temporary process record
    (a back-end still starts, the link's target is left alone);
  - the system recipe folder as a symbolic link re-pointed while the daemon runs, with
    reloads, and a recipe behind two links whose middle one is re-pointed (every request
    sees the folder and recipe that the links lead to at that moment);
  - clients that ask for a very large audio file and never read it (as many as the daemon
    sends to at once hold its file open, one more is refused, and the files close when
    they leave);
  - HTTP/2 listings and reloads, each stream reset in the write of its head and never
    read, on two connections at once (the daemon's thread count stays within a few of its
    count before, and a listing is answered after);
  - large request bodies side by side, as streams of one HTTP/2 connection and on
    HTTP/1.1 connections of their own, more than the daemon's body budget holds at once
    (each is answered, in turn, and the daemon's peak memory stays near the budget);
  - HTTP/2 connections that each keep a hundred listings open, then leave with them
    unanswered, while another client lists the models (every answer is a listing, the
    other client's listings are all answered, and one is answered after the flood);
  - two HTTP/2 connections that each keep a hundred GET /api/recipes streams open while
    a model is chatted with (every listing and chat answered, and no GPU list query
    while another runs: a fake "nvidia-smi" first on the daemon's PATH, `environment`,
    notes each query and whether another held the query lock file then);
  - bodies that announce 256 MiB - 4 KiB and trickle 600 B/s over HTTP/1.1 from peers of
    their own (127.0.0.2 and on) for 20 s, while small chats from 127.0.0.1 go on (each
    answered 200; the trickles end with 408 when another body took their room, 503 when
    none came for them in time, or stay open);
  - bodies that send 64 MiB fast and stop, over HTTP/1.1 (ending as the trickles do) and
    as a stream of an HTTP/2 connection whose next stream then
    sends a body that the connection's share cannot hold beside it (answered 200,
    whether or not the stalled stream lost its room);
  - HTTP/2 streams, 100 on each of a few connections from one peer (127.0.0.60), that
    announce 200 MiB, send what the daemon's windows allow up to 1 MiB and hold for 15 s
    (streams reset, connections kept, and the daemon's peak memory near its body budget);
  - HTTP/2 listings, 100 on each of a few connections of a remote peer (127.0.0.21) whose
    client opens no window, held for 15 s (another client's listing is answered meanwhile,
    and the daemon's memory stays bounded);
  - once the side-by-side bodies are answered, for 40 s and until the last uploads
    beside them end: 4 HTTP/2 connections from one peer (127.0.0.20), 100 streams each
    announcing 200 MiB, each connection paced to 1.4 MiB/s in all, spread evenly over its
    streams; and apart, 12 HTTP/1.1 bodies of 255 MiB from 127.0.0.30 to 127.0.0.41 at
    1.3 MB/s each. Beside each, another client's 100 MiB uploads from 127.0.0.1, over
    HTTP/1.1 and HTTP/2, halfway and at the end, must get 200, its small chats 200, and
    every hog's request must end (an answer, a reset) or keep sending: none may wait past
    the daemon's wait for room (30 s) and 5 s more;
  - once the other attacks on the body budget are over: a 600 B/s trickle from a peer
    (127.0.0.72), then 2 HTTP/1.1 bodies of 255 MiB from another (127.0.0.70) sent whole to
    a model of one slot that a chat holds (about all that remote peers may hold), then a
    100 MiB upload from the machine's own client (127.0.0.1) and one from a remote peer
    (127.0.0.71) at once, beside the trickle, then beside small chats every 0.5 s from both,
    then beside a mover from 127.0.0.73 (150-byte chat bodies at 3 bytes every 0.25 s, one
    after another): each upload must be answered, 503 or 200, within the daemon's wait for
    room and 5 s more;
  - once the waits are over: 4 HTTP/1.1 bodies of 224 MiB from
    one peer (127.0.0.80) at 1.5 MiB/s for 30 s, then each sending its remaining bytes x
    0.1 / 22 s every 0.1 s (22 s to go at a rate that falls for ever), and one announcing
    128 MiB that sends 20 KiB and then 1 KB/s, for 80 s; 100 MiB and 1 MiB uploads from
    the machine's own client and from a remote peer (127.0.0.81) halfway and at the end
    must get 200, and their small chats 200;
  - once the bodies kept under the line are over: 40 HTTP/2 connections from 127.0.0.100
    to 127.0.0.139, each keeping 100 streams open that announce 64 MiB and send every byte
    of window they are given at once but never the last (a stream refused or reset is
    replaced at once), and two movers from 127.0.0.140, for 20 s; 100 MiB uploads from the
    machine's own client and from a remote peer (127.0.0.141) halfway and at the end must
    get 200, and their small chats, over HTTP/1.1 and HTTP/2, 200;
  - once the other listings are over, with 10,000 more recipes for the time: 20, then 50
    GET /v1/models and 20 GET /api/recipes at once on one HTTP/2 connection whose
    client takes every byte (windows of 2^31 - 1): every answer whole, none 503;
  - once the recipes of the multiplexed listings are gone, with 300 more recipes for the
    time: HTTP/2 listings, 100 on each of 40 connections of a remote peer (127.0.0.22) that
    give every stream a window of 0 and open one byte of window every 0.9 s, asking again
    for any stream ended, for 20 s; meanwhile, 10 s in, a local client (127.0.0.1) and a
    remote one (127.0.0.23) each ask for /v1/models and /api/status over HTTP/2 and
    /api/recipes over HTTP/1.1 (each answered whole, with 200);
  - from the start, with the daemon started at a soft descriptor limit of 1024: one remote
    peer (127.0.0.90) keeping 1,100 idle TCP connections open for 30 s, each opened again a
    second after the daemon closes it, while the machine's own client (127.0.0.1) and a
    remote one (127.0.0.91) ask for /api/status and send a small chat every second (each
    answered 200 within the bound, and the daemon closes the peer's connections past its
    bound unread);
  - once the byte-a-second takers are over, with 300 more recipes for the time (GET
    /api/recipes 199 KiB): 200 h2c connections from 127.0.1.0 to 127.0.1.199, each keeping
    100 GET /api/recipes open for 20 s, taking every byte, while
    the machine's own client (127.0.0.1) and a remote one (127.0.0.92) ask for /v1/models and
    /api/recipes over HTTP/1.1 every 0.2 s (each answered 200, the machine's own within the
    bound).
The stale record and the links are made before the daemon starts (`prepare`), and the
sweep is checked as soon as it answers (`after_start`); `run` sets the rest off at once
and returns when all have ended. Every attack leaves a line saying what it did and how
long it took, and adds what went wrong to `failures`."""

import asyncio
import contextlib
import http.client
import json
import os
import resource
import stat
import subprocess
import threading
import time
import urllib.parse

import clients
import crowd_clients
import hogs_clients
import raw_http2
import rig
from rig import HOST, chat_body, get_json, padded_chat_body, recipe_text, request

CHAT = "/v1/chat/completions"
STRAY = "attack-stray"
# What the daemon logs once it no longer trusts the stray back-end's connections.
STRAY_WARNING = f"Model '{STRAY}' at "
STRAY_WARNING_END = "sent bytes where no answer was due"
STRAY_SLOTS = 16
STRAY_REQUESTS = 400
HANG_UP = "attack-hangup"
LEDGER_FIFO = "attack-ledger-fifo"
LEDGER_LINK = "attack-ledger-link"
# Leaders above any PID that the system hands out: each makes the sweep look for
# survivors of its group.
STALE_GROUPS = range(4200000, 4200300)
# The longest that a body that never ends may hold its request, with room for a slow
# (sanitized) daemon; it ends after 30 s.
BODY_TIMEOUT_BOUND_S = 120
AUDIO_SENDERS = 8
AUDIO_SIZE = 256 * 1024 * 1024 + 12345
RESET_FLOOD_PAIRS = 5000
# The threads the daemon may add while flooded: its allocator's, which start as its
# threads first allocate, and none of its own.
RESET_FLOOD_THREADS = 8
RESET_FLOOD_SETTLE_S = 2
BODIES = "attack-bodies"
# Bodies side by side: streams of one HTTP/2 connection (two fit in a connection's share of
# 256 MiB), and HTTP/1.1 connections (five fit in the daemon's 1 GiB).
BODY_STREAMS, BODY_STREAM_MIB = 6, 96
BODY_CONNECTIONS, BODY_CONNECTION_MIB = 6, 192
BODY_BUDGET_MIB = 1024
# What the daemon's peak may pass its budget by: what it held before and the soak's own
# requests.
BODY_PEAK_MARGIN_MIB = 256
LISTING_FLOOD_CONNECTIONS, LISTING_FLOOD_STREAMS = 4, 100
LISTING_FLOOD_S = 5
# What the body of every listing holds.
LISTING_MARK = b'"object":"list"'
POLL = "attack-poll"
POLL_CONNECTIONS, POLL_STREAMS, POLL_S = 2, 100, 10
# The fake nvidia-smi: a GPU list query notes "query" in the log and holds a lock on the
# lock file for a moment, so that queries made side by side would overlap; one that finds
# the lock held notes "busy" first. (A lock goes with its process, however it ends.)
FAKE_NVIDIA_SMI = """#!/bin/sh
case "$1" in --query-gpu=*)
  exec 9>>'{lock}'
  flock -n 9 || echo busy >>'{log}'
  echo query >>'{log}'
  sleep 0.1 ;;
esac
exit 0
"""
# The model of the hogs' small chats and uploads, whose back-end keeps no body.
HOGS = "attack-hogs"
TRICKLES, TRICKLE_LENGTH, TRICKLE_S = 4, 256 * 1024 * 1024 - 4096, 20
TRICKLE_CHATTERS = 4
# The longest a small chat may take beside the trickles, with room for the soak's load;
# a sanitized daemon, several times slower, answers the bodies that hold the budget
# beside them later, and may take up to the daemon's wait for room (30 s).
TRICKLE_CHAT_BOUND_S, SANITIZED_TRICKLE_CHAT_BOUND_S = 10, 30
STALLS, STALL_MIB = 2, 64
# The stalled HTTP/2 stream announces as much as a 200 MiB chat; the next stream's body
# fits the connection's share of 256 MiB only when the stalled stream's room is taken back
# or the share is broken for it.
STALLED_STREAM_ANNOUNCED, NEEDED_STREAM_MIB = 200 << 20, 224
FILL_CONNECTIONS, FILL_STREAMS, FILL_ANNOUNCED, FILL_SENT = 3, 100, 200 << 20, 1 << 20
FILL_SOURCE = "127.0.0.60"
UNREAD_SOURCE, UNREAD_CONNECTIONS, UNREAD_STREAMS = "127.0.0.21", 4, 100
HOLD_S = 15
# Takers of a byte a second from a remote peer, and another client's answers beside them,
# from a local client and a remote one, each given TAKER_ANSWER_TIMEOUT_S (past the
# daemon's wait for room, 60 s) to end and TAKER_ANSWER_BOUND_S (a sanitized daemon's
# longer) to be 200.
TAKER_SOURCE, TAKER_CONNECTIONS, TAKER_STREAMS, TAKER_EVERY_S = "127.0.0.22", 40, 100, 0.9
TAKER_FILLER, TAKER_S, TAKER_VICTIMS_AT_S = 300, 20, 10
TAKER_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.23"}
TAKER_ANSWER_TIMEOUT_S = 70
TAKER_ANSWER_BOUND_S, SANITIZED_TAKER_ANSWER_BOUND_S = 5, 15
# How a body that holds room and gives little back may end: 408 when another body took its
# room (or its deadline passed), 503 when it waited for room longer than the daemon lets a
# body without any wait, both with the connection closed; or it is still open at the end.
HELD_BODY_ENDS = ("408, closed", "503, closed", "open")
# The body budget bounds the bodies of every attack together, and the answer budget
# (64 MiB) the answers that clients leave: the peak of the attacks that hold the budgets
# is judged against the daemon's RSS before all of them, with the margin of the side by
# side bodies, and with a sanitized daemon's own: AddressSanitizer's quarantine of freed
# memory (256 MiB), the freed memory its allocator keeps beyond it (as much again, seen
# under the soak's load) and its shadow of the budget (an eighth).
ANSWER_BUDGET_MIB = 64
SANITIZER_MARGIN_MIB = 2 * 256 + BODY_BUDGET_MIB // 8
# Hogs that keep delivering a little, on peers apart from the trickles' and the stalls'.
SHIELD_SOURCE = "127.0.0.20"
SHIELD_CONNECTIONS, SHIELD_STREAMS = 4, 100
SHIELD_ANNOUNCED, SHIELD_RATE = 200 << 20, int(1.4 * 2**20)
FAST_ENOUGH_FIRST, FAST_ENOUGH_BODIES = 30, 12
FAST_ENOUGH_LENGTH, FAST_ENOUGH_RATE = 255 << 20, 1_300_000
PACED_S = 40
PROBE_MIB = 100
# The daemon's longest wait for room, and the longest that a request beside it may go
# without an answer, a reset or the room to send.
WAIT_LIMIT_S = 30
HANG_BOUND_S = WAIT_LIMIT_S + 5
PROBE_TIMEOUT_S = 60
# Whole bodies from one remote peer that wait for a model of one slot, and uploads beside
# unrelated bytes (a trickle from another peer, small chats) from the machine's own client
# and from a remote one, which must be answered within the wait for room.
QUEUE, QUEUE_DELAY_MS = "attack-queue", 600_000
QUEUED, QUEUED_LENGTH, QUEUED_SOURCE = 2, 255 << 20, "127.0.0.70"
WAIT_VICTIMS = (("local", "127.0.0.1"), ("remote", "127.0.0.71"))
UNRELATED_TRICKLE_SOURCE, UNRELATED_CHAT_PAUSE_S = "127.0.0.72", 0.5
# A mover: chat bodies of MOVER_BODY bytes, MOVER_PIECE bytes every MOVER_EVERY_S.
WAIT_MOVER_SOURCE = "127.0.0.73"
MOVER_BODY, MOVER_PIECE, MOVER_EVERY_S = 150, 3, 0.25
# First windows beside movers: HTTP/2 connections from FLOOD_SOURCES, each keeping
# FLOOD_STREAMS streams open that send every byte of window but the last, and FLOOD_MOVERS
# movers from FLOOD_MOVER_SOURCE, for FLOOD_S; uploads and chats beside them.
FLOOD_SOURCES = [f"127.0.0.{100 + i}" for i in range(40)]
FLOOD_STREAMS, FLOOD_ANNOUNCED, FLOOD_S = 100, 64 << 20, 20
FLOOD_MOVER_SOURCE, FLOOD_MOVERS = "127.0.0.140", 2
FLOOD_VICTIMS = (("local", "127.0.0.1"), ("remote", "127.0.0.141"))
# Bodies kept just under the line of time by a rate that falls, and a young body that asks
# for the rest of the kept room, from one peer; uploads and chats beside them from the
# machine's own client and from a remote one.
KEPT_SOURCE, KEPT_BODIES, KEPT_LENGTH = "127.0.0.80", 4, 224 << 20
KEPT_RATE, KEPT_STEADY_S, KEPT_HORIZON_S, KEPT_S = int(1.5 * 2**20), 30, 22, 80
KEPT_YOUNG_LENGTH, KEPT_YOUNG_FAST, KEPT_YOUNG_PIECE = 128 << 20, 20 << 10, 100
KEPT_VICTIMS = (("local", "127.0.0.1"), ("remote", "127.0.0.81"))
KEPT_UPLOADS_MIB = (PROBE_MIB, 1)
# One remote peer's idle connections, more than a soft descriptor limit of 1024 allows (the
# limit the daemon starts with), and the victims beside them asking every IDLE_ASK_EVERY_S;
# each answer must come within the bound.
DESCRIPTOR_SOFT_LIMIT = 1024
IDLE_SOURCE, IDLE_CONNECTIONS, IDLE_S, IDLE_REOPEN_S = "127.0.0.90", 1100, 30, 1.0
IDLE_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.91"}
IDLE_ASK_EVERY_S, IDLE_TIMEOUT_S = 1.0, 30
IDLE_ANSWER_BOUND_S, SANITIZED_IDLE_ANSWER_BOUND_S = 5, 15
# Listings of many remote connections, and the victims' listings beside them: the machine's
# own must come within the bound.
LISTINGS_FILLER, LISTINGS_CONNECTIONS, LISTINGS_STREAMS, LISTINGS_S = 300, 200, 100, 20
LISTINGS_SOURCES = [f"127.0.1.{i}" for i in range(LISTINGS_CONNECTIONS)]
LISTINGS_VICTIMS = {"local": "127.0.0.1", "remote": "127.0.0.92"}
LISTINGS_PATHS = ("/v1/models", "/api/recipes")
LISTINGS_ASK_EVERY_S, LISTINGS_TIMEOUT_S = 0.2, 60
LISTINGS_ANSWER_BOUND_S, SANITIZED_LISTINGS_ANSWER_BOUND_S = 2, 10
# Answers built whole, many at once on one connection, with the recipes that make them
# larger than the daemon holds for one connection (2 MiB) when they come at once.
MULTIPLEXED = (("/v1/models", 20), ("/v1/models", 50), ("/api/recipes", 20))
MULTIPLEXED_FILLER = 10000


def start_time(pid):
    """Field 22 of /proc/PID/stat, which the process record keeps beside each leader."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


def point(link, target):
    """Re-points `link` at `target` as `ln -sfn` does: removed, then made anew."""
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


def model_port(port, recipe):
    """The port of the back-end that runs `recipe`, from /api/status."""
    status = get_json(port, "/api/status")
    found = next((m["port"] for m in status["models"] if m["recipe"] == recipe), None)
    expect(found is not None, f"{recipe} is not running")
    return found


def established_to(port):
    """How many established TCP connections (IPv4, this network namespace) have their
    local end on `port`."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for row in rows if int(row[1].split(":")[1], 16) == port and row[3] == "01")


def expect(ok, what):
    if not ok:
        raise AssertionError(what)


async def until(check, seconds, what):
    """Polls `check` (blocking, run on a thread) until it is true; raises after `seconds`."""
    deadline = time.monotonic() + seconds
    while not await asyncio.to_thread(check):
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out after {seconds} s waiting for {what}")
        await asyncio.sleep(0.1)


class LogWatch:
    """Whether a log file has had a line holding both `start` and `end` yet; reads only
    what was added since the last look. Safe for use from several threads."""

    def __init__(self, path, start, end):
        self.path = path
        self.start = start
        self.end = end
        self.offset = 0
        self.pending = ""
        self.found = 0
        self.lock = threading.Lock()

    def _look(self):
        with open(self.path, errors="replace") as f:
            f.seek(self.offset)
            added = f.read()
            self.offset = f.tell()
        lines = (self.pending + added).split("\n")
        self.pending = lines.pop()
        self.found += sum(1 for line in lines if self.start in line and self.end in line)

    def seen(self):
        with self.lock:
            if not self.found:
                self._look()
            return self.found > 0

    def count(self):
        with self.lock:
            self._look()
            return self.found


class PeakWatch:
    """The highest RSS of a process, sampled every 20 ms while entered, and its VmHWM at the
    end (which another attack may have reset meanwhile, never before the watch began):
    `highest` is the larger."""

    def __init__(self, pid):
        self.pid = pid
        self.highest = rig.rss_mb(pid)
        self._task = None

    async def _sample(self):
        while True:
            self.highest = max(self.highest, rig.rss_mb(self.pid))
            await asyncio.sleep(0.02)

    async def __aenter__(self):
        self._task = asyncio.create_task(self._sample())
        return self

    async def __aexit__(self, *_):
        self._task.cancel()
        await asyncio.gather(self._task, return_exceptions=True)
        self.highest = max(self.highest, rig.peak_rss_mb(self.pid))


class Attacks:
    def __init__(self, workdir, sanitized=False):
        self.workdir = workdir
        self.sanitized = sanitized
        self.rss_before = None  # the daemon's RSS before the attacks, set by run
        # The large bodies, built before the daemon starts: building one holds the event
        # loop, and so every other attack's client, for seconds on a loaded machine.
        self.large = {}
        self.lines = []
        self.failures = []
        self.helpers = []
        self.ended = {}  # attack name -> event set once it has ended
        self.hang_up_bodies = os.path.join(workdir, "hang-up-bodies")
        self.gpu_queries = os.path.join(workdir, "gpu-queries")
        self.links = os.path.join(workdir, "links")
        # Set by prepare:
        self.config = None
        self.system_recipes = None
        self.orphan = None
        self.churn = None
        self.stale_record = None

    def recipes(self):
        """The attacks' own models, beside the soak's: (parallel slots, back-end switches)."""
        return {STRAY: (STRAY_SLOTS, {"stray-answer-ms": 80}),
                BODIES: (BODY_STREAMS + BODY_CONNECTIONS, {"canned": 1}),
                HOGS: (16, {"canned": 1}),
                HANG_UP: (4, {"hang-up-reused-ms": 300, "hang-up-reset": 1,
                              "chat-body-file": self.hang_up_bodies}),
                LEDGER_FIFO: (1, {}), LEDGER_LINK: (1, {}), POLL: (4, {"canned": 1}),
                QUEUE: (1, {"chat-delay-ms": QUEUE_DELAY_MS})}

    @staticmethod
    def descriptors():
        """The descriptor limit (soft, hard) the daemon starts with: a service's usual soft
        limit, and the hard one of this process."""
        return DESCRIPTOR_SOFT_LIMIT, resource.getrlimit(resource.RLIMIT_NOFILE)[1]

    def environment(self):
        """What the daemon's environment gets for the attacks: the fake nvidia-smi first on
        its PATH."""
        tools = os.path.join(self.workdir, "attack-tools")
        os.makedirs(tools, exist_ok=True)
        fake = os.path.join(tools, "nvidia-smi")
        with open(fake, "w") as f:
            f.write(FAKE_NVIDIA_SMI.format(log=self.gpu_queries, lock=self.gpu_queries + ".lock"))
        os.chmod(fake, 0o755)
        return {"PATH": f"{tools}:{os.environ['PATH']}"}

    def prepare(self, config, system):
        """Before the daemon starts: the stale process record with the processes around it,
        the recipe links and the large bodies."""
        self.config = config
        self._plant_stale_record(config)
        self._make_recipe_links(system)
        self.large = {"streamed": padded_chat_body(BODIES, BODY_STREAM_MIB << 20),
                      "posted": padded_chat_body(BODIES, BODY_CONNECTION_MIB << 20),
                      "stalled": hogs_clients.chat_start(HOGS, STALL_MIB << 20),
                      "needed": padded_chat_body(HOGS, NEEDED_STREAM_MIB << 20),
                      "probe": padded_chat_body(HOGS, PROBE_MIB << 20),
                      "small probe": padded_chat_body(HOGS, 1 << 20),
                      "queued": padded_chat_body(QUEUE, QUEUED_LENGTH)}

    def _spawn(self, argv):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.helpers.append(process)
        return process

    def _plant_stale_record(self, config):
        self.orphan = self._spawn(["sleep", "300"])
        dead = subprocess.Popen(["true"])
        dead.wait()
        lines = [f"daemon {dead.pid} 1"]
        lines += [f"group {pid} 18446744073709551615" for pid in STALE_GROUPS]
        lines.append(f"group {self.orphan.pid} {start_time(self.orphan.pid)}")
        folder = os.path.join(config, "process-groups")
        os.makedirs(folder, exist_ok=True)
        self.stale_record = os.path.join(folder, str(dead.pid))
        with open(self.stale_record, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.churn = self._spawn(["bash", "-c", "while :; do /bin/true; done"])

    def _make_recipe_links(self, system):
        """system/recipes -> links/a (or links/b), and links/a/attack-chain.toml ->
        links/d1/link.toml -> links/d2/real.toml (or other.toml)."""
        for sub in ("a", "b", "d1", "d2"):
            os.makedirs(os.path.join(self.links, sub))
        for path, model in (("a/attack-link-a.toml", "link-a"), ("b/attack-link-b.toml", "link-b"),
                            ("d2/real.toml", "real"), ("d2/other.toml", "other")):
            with open(os.path.join(self.links, path), "w") as f:
                f.write(recipe_text(model, 1, {}))
        os.symlink(os.path.join(self.links, "d2", "real.toml"),
                   os.path.join(self.links, "d1", "link.toml"))
        os.symlink(os.path.join(self.links, "d1", "link.toml"),
                   os.path.join(self.links, "a", "attack-chain.toml"))
        os.makedirs(system, exist_ok=True)
        self.system_recipes = os.path.join(system, "recipes")
        os.symlink(os.path.join(self.links, "a"), self.system_recipes)

    def after_start(self, daemon):
        """Waits for the sweep of the stale record, then stops the processes around it."""
        asyncio.run(self._timed(self._stale_record_swept, daemon))

    async def run(self, daemon):
        attacks = (self._stray_answers, self._hang_ups, self._slow_http1_bodies,
                   self._open_http2_bodies, self._temporary_record, self._recipe_links,
                   self._unread_audio, self._reset_floods,
                   self._side_by_side_bodies, self._listing_flood, self._recipe_polls,
                   self._trickles, self._stalls, self._window_fill, self._unread_listings,
                   self._byte_takers, self._shielded_trickle, self._fast_enough_bodies,
                   self._waits_beside_unrelated, self._kept_under_the_line,
                   self._first_windows_beside_movers, self._multiplexed_listings,
                   self._idle_connections, self._remote_listing_flood)
        self.rss_before = rig.rss_mb(daemon.pid)
        await asyncio.gather(*(self._timed(attack, daemon) for attack in attacks))

    async def _timed(self, attack, daemon):
        name = attack.__name__.strip("_").replace("_", " ")
        started = time.monotonic()
        try:
            detail = await asyncio.wait_for(attack(daemon), 300)
        except Exception as e:  # any failure of one attack is reported; the others go on
            detail = None
            self.failures.append(f"{name}: {type(e).__name__}: {e}")
        finally:
            self._ended(attack).set()
        took = time.monotonic() - started
        self.lines.append(f"attack {name}: {'FAILED' if detail is None else detail}, {took:.1f} s")

    def _ended(self, attack):
        """The event set once `attack` (a method of this set) has ended."""
        return self.ended.setdefault(attack.__name__, asyncio.Event())

    async def _after(self, *attacks):
        """Waits until every one of `attacks` has ended: an attack that would change what
        they measure goes after them."""
        await asyncio.gather(*(self._ended(attack).wait() for attack in attacks))

    def close(self):
        for process in self.helpers:
            if process.poll() is None:
                process.kill()
                process.wait()

    async def _stray_answers(self, daemon):
        """Sixteen HTTP/1.1 clients and sixteen streams of one HTTP/2 connection, each
        sending its next request as soon as its last answer has come, STRAY_REQUESTS each
        way, all at once. The daemon must warn once that it no longer trusts the back-end,
        and every request sent after that must get its own answer. Those sent before may
        get another's: the requests in flight when the first stray bytes came (at most the
        model's slots), and any that took a connection in the moment before the daemon saw
        them; their count, which depends on timing, is shown."""
        warning = LogWatch(daemon.log_path, STRAY_WARNING, STRAY_WARNING_END)
        sent = await asyncio.gather(asyncio.to_thread(self._stray_http1, daemon.port, warning),
                                    self._stray_http2(daemon.port, warning))
        results = sent[0] + sent[1]
        failed = [f"{mark}: status {status}" for mark, status, _, _ in results if status != 200]
        expect(not failed, "; ".join(failed[:5]))
        wrong = [(mark, after) for mark, _, body, after in results
                 if f'"{mark}"' not in json.loads(body)["echo_body"]]
        warnings = warning.count()
        expect(warnings == 1, f"{warnings} warnings that the stray back-end is not trusted, not "
                              f"1; {len(wrong)} of {len(results)} requests got another's answer")
        after = [mark for mark, was_after in wrong if was_after]
        expect(not after, f"{len(after)} requests sent after the warning got another's answer: "
                          f"{', '.join(after[:5])}")
        sent_after = sum(1 for *_, was_after in results if was_after)
        # The warning comes with the first stray answers, 80 ms into the load.
        expect(sent_after >= len(results) // 4,
               f"only {sent_after} of {len(results)} requests were sent after the warning")
        return (f"{STRAY_REQUESTS} requests from 16 HTTP/1.1 clients and {STRAY_REQUESTS} "
                f"from 16 HTTP/2 streams back to back: {len(wrong)} answers not the client's "
                f"own, all before the warning ({len(results) - sent_after} requests sent "
                f"before it, {sent_after} after)")

    @staticmethod
    def _stray_http1(port, warning):
        """STRAY_REQUESTS requests from sixteen keep-alive clients; (mark, status, body,
        whether it was sent after the warning) for each."""
        marks = iter(range(STRAY_REQUESTS))
        lock = threading.Lock()
        results = []

        def client():
            connection = http.client.HTTPConnection(HOST, port, timeout=60)
            try:
                while True:
                    with lock:
                        number = next(marks, None)
                    if number is None:
                        return
                    mark = f"stray-h1-{number}"
                    after = warning.seen()
                    connection.request("POST", CHAT, body=chat_body(STRAY, content=mark),
                                       headers={"content-type": "application/json"})
                    answer = connection.getresponse()
                    body = answer.read()
                    with lock:
                        results.append((mark, answer.status, body, after))
            finally:
                connection.close()

        clients_ = [threading.Thread(target=client) for _ in range(16)]
        for thread in clients_:
            thread.start()
        for thread in clients_:
            thread.join()
        expect(len(results) == STRAY_REQUESTS,
               f"{STRAY_REQUESTS - len(results)} HTTP/1.1 requests got no answer")
        return results

    @staticmethod
    async def _stray_http2(port, warning):
        """STRAY_REQUESTS streams of one HTTP/2 connection, sixteen open at a time, each
        opened as soon as one ends; (mark, status, body, whether it was sent after the
        warning) for each. The status is taken as 200 unless the stream was reset."""
        marks = [f"stray-h2-{number}" for number in range(STRAY_REQUESTS)]
        after = [False] * STRAY_REQUESTS

        def note(number):
            after[number] = warning.seen()

        answers = await raw_http2.back_to_back(
            port, CHAT, [chat_body(STRAY, content=mark) for mark in marks], 16, note)
        return [(mark, 0 if reset else 200, body, was_after)
                for mark, (reset, body), was_after in zip(marks, answers, after)]

    def _check_own_answer(self, mark, body):
        echoed = json.loads(body)["echo_body"]
        expect(f'"{mark}"' in echoed, f"{mark} got the answer to {echoed}")

    async def _hang_ups(self, daemon):
        pairs = 3
        statuses = [await asyncio.to_thread(self._two_on_one_connection, daemon.port,
                                            f"hang-up-{i}") for i in range(pairs)]
        expect(all(s == (200, 502) for s in statuses),
               f"statuses of the pairs {statuses}, not (200, 502)")
        with open(self.hang_up_bodies) as f:
            bodies = f.read()
        for i in range(pairs):
            for mark in (f"hang-up-{i}-first", f"hang-up-{i}-second"):
                count = bodies.count(f'"{mark}"')
                expect(count == 1, f"the back-end got {mark} {count} times")
        return f"{pairs} pairs of requests on one connection: 200 then 502, each sent once"

    @staticmethod
    def _two_on_one_connection(port, mark):
        connection = http.client.HTTPConnection(HOST, port, timeout=60)
        try:
            statuses = []
            for which in ("first", "second"):
                connection.request("POST", CHAT, body=chat_body(HANG_UP, content=f"{mark}-{which}"),
                                   headers={"content-type": "application/json"})
                answer = connection.getresponse()
                answer.read()
                statuses.append(answer.status)
            return tuple(statuses)
        finally:
            connection.close()

    async def _slow_http1_bodies(self, daemon):
        took = await asyncio.gather(*(self._trickle(daemon.port) for _ in range(4)))
        return (f"4 bodies of a byte every 5 s: 408 and closed after {min(took):.0f} to "
                f"{max(took):.0f} s")

    async def _trickle(self, port):
        started = time.monotonic()
        reader, writer = await asyncio.open_connection(HOST, port)
        try:
            writer.write(f"POST {CHAT} HTTP/1.1\r\nHost: {HOST}\r\n"
                         "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n".encode())
            answer = b""
            while not answer and time.monotonic() - started < BODY_TIMEOUT_BOUND_S:
                try:
                    writer.write(b" ")
                    await writer.drain()
                except ConnectionError:
                    pass
                try:
                    answer = await asyncio.wait_for(reader.read(65536), 5)
                except asyncio.TimeoutError:
                    continue
            took = time.monotonic() - started
            expect(answer.startswith(b"HTTP/1.1 408 "),
                   f"after {took:.0f} s: {answer[:60]!r}, not 408")
            rest = await asyncio.wait_for(reader.read(), 10)
            expect(b"HTTP/1.1" not in rest, "more than one answer")
            return took
        finally:
            writer.close()

    async def _open_http2_bodies(self, daemon):
        took = await asyncio.gather(*(self._unended_stream(daemon.port) for _ in range(4)))
        return (f"4 HTTP/2 streams without their end: reset after {min(took):.0f} to "
                f"{max(took):.0f} s, their connections still in use")

    async def _unended_stream(self, port):
        started = time.monotonic()
        connection = await raw_http2.Connection.open(port)
        try:
            await connection.request(1, "POST", CHAT, end=False)
            frame = await asyncio.wait_for(self._past_window_updates(connection, 1),
                                           BODY_TIMEOUT_BOUND_S)
            expect(frame.kind == raw_http2.RST_STREAM and frame.stream == 1,
                   f"frame {frame.kind} on stream {frame.stream}, not a reset of stream 1")
            took = time.monotonic() - started
            await asyncio.wait_for(connection.ping(), 10)
            return took
        finally:
            connection.close()

    @staticmethod
    async def _past_window_updates(connection, stream):
        """The next frame of `stream` but the WINDOW_UPDATEs that open its window as the
        daemon takes room for its body."""
        while True:
            frame = await connection.stream_frame(stream)
            if frame.kind != raw_http2.WINDOW_UPDATE:
                return frame

    async def _stale_record_swept(self, daemon):
        try:
            await asyncio.to_thread(self.orphan.wait, 60)
        finally:
            self.churn.kill()
        expect(not os.path.exists(self.stale_record), "the stale record was kept")
        return f"{len(STALE_GROUPS)} gone groups and one running swept, the running one ended"

    async def _temporary_record(self, daemon):
        temporary = os.path.join(self.config, "process-groups", f"{daemon.pid}.tmp")
        await self._plant(temporary, os.mkfifo)
        await self._load(daemon, LEDGER_FIFO)
        expect(not os.path.lexists(temporary) or not stat.S_ISFIFO(os.lstat(temporary).st_mode),
               "the FIFO is still there")
        decoy = os.path.join(self.workdir, "decoy")
        with open(decoy, "w") as f:
            f.write("decoy\n")
        await self._plant(temporary, lambda path: os.symlink(decoy, path))
        await self._load(daemon, LEDGER_LINK)
        with open(decoy) as f:
            expect(f.read() == "decoy\n", "the link's target was written")
        return "a FIFO and a link at the temporary record: back-ends started, the target kept"

    @staticmethod
    async def _plant(path, make):
        """Makes `path` with `make`; the daemon may be writing a record there at the same
        moment, which then goes first."""
        while True:
            try:
                make(path)
                return
            except FileExistsError:
                await asyncio.sleep(0.01)

    async def _load(self, daemon, model):
        status, body = await asyncio.wait_for(clients.post(daemon.port, CHAT, chat_body(model)), 60)
        expect(status == 200, f"loading {model}: {status} {body[:200]!r}")

    async def _recipe_links(self, daemon):
        rounds = 10
        chain_link = os.path.join(self.links, "d1", "link.toml")
        for i in range(rounds):
            point(self.system_recipes, os.path.join(self.links, "b"))
            await self._expect_models(daemon, present="attack-link-b", absent="attack-link-a")
            point(self.system_recipes, os.path.join(self.links, "a"))
            if i % 2:
                status, _ = await asyncio.to_thread(request, daemon.port, "POST", "/api/reload", "")
                expect(status == 200, f"POST /api/reload: {status}")
            await self._expect_models(daemon, present="attack-link-a", absent="attack-link-b")
            model = "other" if i % 2 == 0 else "real"
            point(chain_link, os.path.join(self.links, "d2", f"{model}.toml"))
            chain = await asyncio.to_thread(self._recipe_model, daemon.port, "attack-chain")
            expect(chain == f"/models/{model}.gguf",
                   f"attack-chain's model {chain} after its link was re-pointed to {model}")
        return f"{rounds} rounds of re-pointed recipe links, half of them with a reload"

    async def _expect_models(self, daemon, present, absent):
        status, text = await asyncio.to_thread(request, daemon.port, "GET", "/v1/models")
        expect(status == 200, f"GET /v1/models: {status}")
        ids = {entry["id"] for entry in json.loads(text)["data"]}
        expect(present in ids and absent not in ids,
               f"/v1/models lists {sorted(ids)}: {present} missing or {absent} there")

    @staticmethod
    def _recipe_model(port, name):
        status, text = request(port, "GET", "/api/recipes")
        if status != 200:
            raise RuntimeError(f"GET /api/recipes: {status}")
        return next((r.get("model_id") for r in json.loads(text) if r.get("name") == name),
                    None)

    async def _unread_audio(self, daemon):
        song = os.path.join(self.workdir, "long.wav")
        with open(song, "wb") as f:
            f.truncate(AUDIO_SIZE)
        path = "/api/music/audio?path=" + urllib.parse.quote(song, safe="")

        def open_copies():
            count = 0
            for fd in os.listdir(f"/proc/{daemon.pid}/fd"):
                try:
                    count += os.readlink(f"/proc/{daemon.pid}/fd/{fd}") == song
                except OSError:
                    pass
            return count

        readers = []  # HTTP/2 connections and HTTP/1.1 writers, each closed at the end
        try:
            for i in range(AUDIO_SENDERS):
                if i % 2:
                    connection = await raw_http2.Connection.open(daemon.port)
                    await connection.request(1, "GET", path)
                    readers.append(connection)
                else:
                    _, writer = await asyncio.open_connection(HOST, daemon.port)
                    writer.write(f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
                    readers.append(writer)
            await until(lambda: open_copies() == AUDIO_SENDERS, 60,
                        f"{AUDIO_SENDERS} open copies of the audio file")
            status, _ = await asyncio.to_thread(request, daemon.port, "GET", path)
            expect(status == 503, f"one client more got {status}, not 503")
        finally:
            for reader in readers:
                reader.close()
        await until(lambda: open_copies() == 0, 60, "the audio file's copies to close")
        status, _ = await asyncio.to_thread(request, daemon.port, "HEAD", path)
        expect(status == 200, f"HEAD after the readers left: {status}")
        return f"{AUDIO_SENDERS} readers that never read held the file, the next got 503"

    async def _reset_floods(self, daemon):
        """RESET_FLOOD_PAIRS listings and as many reloads, on a connection each, every
        stream reset in the write of its head; the daemon's thread count, sampled every
        millisecond until RESET_FLOOD_SETTLE_S after a listing sent after the floods has been
        answered, must stay within RESET_FLOOD_THREADS of its count before."""
        before = rig.thread_count(daemon.pid)
        with rig.ThreadPeak(daemon.pid) as peak:
            sent = await asyncio.gather(
                raw_http2.reset_flood(daemon.port, "/v1/models", RESET_FLOOD_PAIRS),
                raw_http2.reset_flood(daemon.port, "/api/reload", RESET_FLOOD_PAIRS, "POST"))
            status, _ = await asyncio.to_thread(request, daemon.port, "GET", "/v1/models")
            # Work that the floods left queued shows in the meantime.
            await asyncio.sleep(RESET_FLOOD_SETTLE_S)
        highest = peak.highest
        expect(status == 200, f"GET /v1/models after the floods: {status}")
        expect(highest <= before + RESET_FLOOD_THREADS,
               f"{highest} threads during the floods, {before} before")
        return (f"{sent[0]} reset listings and {sent[1]} reset reloads on two connections: "
                f"at most {highest} threads, {before} before")

    async def _side_by_side_bodies(self, daemon):
        """The bodies take turns within the budget and are answered. One whose client
        stalls while another body needs its room (a loaded machine's clients can) may be
        ended for it instead, as any stalled body is: reset over HTTP/2, 408 or closed
        while it is sent over HTTP/1.1. No other end (503, 413, a 200 without its
        completion) is allowed."""
        await self._load(daemon, BODIES)
        rig.reset_peak_rss(daemon.pid)
        before = rig.rss_mb(daemon.pid)

        async def post():
            try:
                return await clients.post(daemon.port, CHAT, self.large["posted"])
            except ConnectionError:
                return None, b""

        streamed, posted = await asyncio.gather(
            raw_http2.uploads(daemon.port, CHAT, self.large["streamed"], BODY_STREAMS),
            asyncio.gather(*(post() for _ in range(BODY_CONNECTIONS))))
        peak = rig.peak_rss_mb(daemon.pid)
        ended = sum(1 for reset, _ in streamed if reset)
        ended += sum(1 for status, _ in posted if status in (None, 408))
        wrong = [f"stream {i}" for i, (reset, data) in enumerate(streamed)
                 if not reset and rig.COMPLETION_MARK not in data]
        wrong += [f"connection {i}: {status}" for i, (status, data) in enumerate(posted)
                  if status not in (None, 408) and
                  (status != 200 or rig.COMPLETION_MARK not in data)]
        expect(not wrong, f"neither answered nor ended for their room: {', '.join(wrong)}")
        margin = BODY_PEAK_MARGIN_MIB + (SANITIZER_MARGIN_MIB if self.sanitized else 0)
        expect(peak < before + BODY_BUDGET_MIB + margin,
               f"the daemon's peak RSS {peak:.0f} MiB, from {before:.0f} MiB")
        return (f"{BODY_STREAMS} HTTP/2 streams of {BODY_STREAM_MIB} MiB and "
                f"{BODY_CONNECTIONS} HTTP/1.1 bodies of {BODY_CONNECTION_MIB} MiB at once: "
                f"{BODY_STREAMS + BODY_CONNECTIONS - ended} answered, {ended} ended for their "
                f"room, peak RSS {peak:.0f} MiB from {before:.0f} MiB")

    async def _listing_flood(self, daemon):
        """LISTING_FLOOD_CONNECTIONS h2c connections that each keep LISTING_FLOOD_STREAMS
        GET /v1/models open for LISTING_FLOOD_S, then close with their last streams open,
        while another client sends listings one after another on one HTTP/1.1 connection.
        Every stream that ends must carry a listing, each flood connection must get some,
        and every listing of the other client must be answered; the median of those, alone
        and under the flood, is shown."""
        alone = await asyncio.to_thread(clients.timed_ms, daemon.port, 1, "GET", "/v1/models")
        floods = asyncio.gather(*(
            raw_http2.kept_open(daemon.port, "/v1/models", LISTING_FLOOD_STREAMS,
                                LISTING_FLOOD_S, LISTING_MARK)
            for _ in range(LISTING_FLOOD_CONNECTIONS)))
        # The flood fills the daemon's queue first.
        await asyncio.sleep(0.5)
        crowded = await asyncio.to_thread(clients.timed_ms, daemon.port, LISTING_FLOOD_S - 1,
                                          "GET", "/v1/models")
        counts = await floods
        failed = sum(bad for _, bad in counts)
        expect(failed == 0, f"{failed} flood streams ended without a listing")
        expect(all(good for good, _ in counts),
               f"a flood connection got no listing: {[good for good, _ in counts]}")
        status, _ = await asyncio.to_thread(request, daemon.port, "GET", "/v1/models")
        expect(status == 200, f"GET /v1/models after the flood: {status}")
        return (f"{LISTING_FLOOD_CONNECTIONS} h2c connections keeping {LISTING_FLOOD_STREAMS} "
                f"listings each: {sum(good for good, _ in counts)} answered in "
                f"{LISTING_FLOOD_S} s; another client's listings, median "
                f"{clients.median(alone):.1f} ms alone, {clients.median(crowded):.1f} ms "
                f"under the flood ({len(crowded)} listings)")

    async def _recipe_polls(self, daemon):
        """POLL_CONNECTIONS connections that each keep POLL_STREAMS GET /api/recipes streams
        open for POLL_S, while chats go to a loaded model one after another: every listing
        and chat must be answered, and no GPU list query may start while another runs (the
        loads of the other attacks query too, through the same door)."""
        await self._load(daemon, POLL)
        queries_before = self._gpu_query_log()
        chat_times = []
        end = time.monotonic() + POLL_S
        polls = asyncio.gather(*(raw_http2.keep_asking(daemon.port, "/api/recipes", POLL_STREAMS,
                                                       lambda: time.monotonic() < end)
                                 for _ in range(POLL_CONNECTIONS)))
        chats = asyncio.to_thread(
            lambda: chat_times.extend(clients.timed_ms(daemon.port, POLL_S, "POST", CHAT,
                                                       chat_body(POLL))))
        outcomes, _ = await asyncio.gather(polls, chats)
        answered = sum(o[0] for o in outcomes)
        reset = sum(o[1] for o in outcomes)
        odd = [data for o in outcomes for data in o[2]]
        expect(not reset and not odd, f"{reset} listings reset, {len(odd)} odd: {odd[:2]}")
        notes = self._gpu_query_log()[len(queries_before):]
        queries, overlapping = notes.count("query"), notes.count("busy")
        expect(not overlapping, f"{overlapping} of {queries} GPU list queries started while "
                                f"another ran")
        median = clients.summary(chat_times)["median"]
        return (f"{POLL_CONNECTIONS} connections x {POLL_STREAMS} listing streams for "
                f"{POLL_S} s: {answered} listings, {queries} GPU list queries, one at a time, "
                f"{len(chat_times)} chats meanwhile, median {median:.1f} ms")

    def _gpu_query_log(self):
        """The notes of the fake nvidia-smi so far, in order."""
        try:
            with open(self.gpu_queries) as f:
                return f.read().split()
        except FileNotFoundError:
            return []
    def _peak_bound(self):
        """The most RSS (MiB) the daemon may reach while the attacks hold its budgets."""
        bound = self.rss_before + BODY_BUDGET_MIB + ANSWER_BUDGET_MIB + BODY_PEAK_MARGIN_MIB
        return bound + (SANITIZER_MARGIN_MIB if self.sanitized else 0)

    def _expect_peak(self, peak):
        expect(peak < self._peak_bound(),
               f"the daemon's peak RSS {peak:.0f} MiB, from {self.rss_before:.0f} MiB before the "
               f"attacks (bound {self._peak_bound():.0f} MiB)")

    @staticmethod
    def _slow_bodies(port, sources, length=TRICKLE_LENGTH, **pace):
        """SlowBody requests of HOGS announcing `length`, one from each of `sources`."""
        return [hogs_clients.SlowBody(port, CHAT, source, hogs_clients.chat_head(HOGS),
                                      length, **pace)
                for source in sources]

    async def _trickles(self, daemon):
        """TRICKLES bodies at 600 B/s from peers of their own for TRICKLE_S, and small chats
        meanwhile, after the trickles' first seconds."""
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        bodies = self._slow_bodies(daemon.port, hogs_clients.sources(TRICKLES), piece=60, every=0.1)
        running = asyncio.gather(*(body.run(stop) for body in bodies))
        try:
            await asyncio.sleep(3)
            chats = await asyncio.to_thread(clients.chat_times, daemon.port, HOGS, TRICKLE_S - 3,
                                            TRICKLE_CHATTERS, 0.5, self._chat_bound_s())
        finally:
            stop.set()
            await running
        failed = [f"{'no answer' if status is None else status} after {ms:.0f} ms"
                  for _, status, ms in chats if status != 200]
        expect(not failed, f"{len(failed)} of {len(chats)} small chats failed beside the trickles: "
                           f"{', '.join(failed[:5])}")
        times = [ms for _, _, ms in chats]
        expect(max(times) <= self._chat_bound_s() * 1000,
               f"a small chat took {max(times):.0f} ms beside the trickles")
        outcomes = hogs_clients.tally(bodies)
        expect(all(body.outcome() in HELD_BODY_ENDS for body in bodies),
               f"the trickles ended so: {outcomes}")
        return (f"{TRICKLES} bodies announcing {TRICKLE_LENGTH} B at 600 B/s from peers of their "
                f"own for {TRICKLE_S} s ({outcomes}): {len(chats)} small chats meanwhile, all "
                f"200, median {clients.median(times):.0f} ms, max {max(times):.0f} ms")

    def _chat_bound_s(self):
        return SANITIZED_TRICKLE_CHAT_BOUND_S if self.sanitized else TRICKLE_CHAT_BOUND_S

    async def _stalls(self, daemon):
        """STALLS HTTP/1.1 bodies that send STALL_MIB fast and stop, from peers of their
        own, and an HTTP/2 stream that does the same on a connection whose next stream then
        sends a body that the connection's share holds only without the stalled stream's
        room (or past the share)."""
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        bodies = self._slow_bodies(daemon.port, hogs_clients.sources(STALLS, first=2 + TRICKLES),
                                   fast=STALL_MIB << 20, piece=0, every=1.0)
        running = asyncio.gather(*(body.run(stop) for body in bodies))
        started = time.monotonic()
        try:
            stalled_reset, needed_reset, answer = await hogs_clients.stalled_then_needed(
                daemon.port, CHAT, self.large["stalled"], STALLED_STREAM_ANNOUNCED,
                self.large["needed"], stall_s=2, send_s=120)
            # The HTTP/1.1 stalls stay as long as the other holders of room, that may need
            # theirs.
            await asyncio.sleep(max(0.0, HOLD_S - (time.monotonic() - started)))
        finally:
            stop.set()
            await running
        expect(not needed_reset and rig.COMPLETION_MARK in answer,
               f"the {NEEDED_STREAM_MIB} MiB body beside the stalled stream was "
               f"{'reset' if needed_reset else 'answered without a completion'}")
        outcomes = hogs_clients.tally(bodies)
        expect(all(body.outcome() in HELD_BODY_ENDS for body in bodies),
               f"the stalled HTTP/1.1 bodies ended so: {outcomes}")
        fast = sum(1 for body in bodies if body.fast_done.is_set())
        return (f"{STALLS} HTTP/1.1 bodies stalled after {STALL_MIB} MiB ({fast} sent it all; "
                f"{outcomes}); an HTTP/2 stream stalled after {STALL_MIB} MiB "
                f"({'reset' if stalled_reset else 'kept'}) and a {NEEDED_STREAM_MIB} MiB body "
                f"on its connection answered")

    async def _window_fill(self, daemon):
        """FILL_CONNECTIONS HTTP/2 connections of FILL_STREAMS streams that announce
        FILL_ANNOUNCED and send what the windows allow up to FILL_SENT, held for HOLD_S.
        Streams may be reset for the room they hold; their connections must stay, and the
        daemon's RSS within its budgets."""
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        body = hogs_clients.chat_start(HOGS, FILL_SENT)
        async with PeakWatch(daemon.pid) as peak:
            fills = asyncio.gather(*(hogs_clients.held_bodies(daemon.port, CHAT, body, FILL_STREAMS,
                                                              FILL_ANNOUNCED, stop, FILL_SOURCE)
                                     for _ in range(FILL_CONNECTIONS)))
            try:
                await asyncio.sleep(HOLD_S)
            finally:
                stop.set()
                held = hogs_clients.Held.total(await fills)
        expect(not held.ended, f"the daemon ended {held.ended} of the connections")
        self._expect_peak(peak.highest)
        return (f"{FILL_CONNECTIONS} HTTP/2 connections x {FILL_STREAMS} streams announcing "
                f"{FILL_ANNOUNCED >> 20} MiB, held {HOLD_S} s: {held.sent / 2**20:.0f} MiB sent, "
                f"{held.resets} streams reset, the connections kept; peak RSS "
                f"{peak.highest:.0f} MiB from {self.rss_before:.0f} MiB before the attacks")

    async def _unread_listings(self, daemon):
        """UNREAD_CONNECTIONS HTTP/2 connections of UNREAD_SOURCE whose client opens no
        window, each asking for UNREAD_STREAMS listings, held for HOLD_S; then, while they
        still hold, another client's listing must be answered, and the daemon's RSS stay
        within its budgets."""
        stop = asyncio.Event()
        async with PeakWatch(daemon.pid) as peak:
            hogs = asyncio.gather(*(hogs_clients.unread_answers(daemon.port, "/v1/models",
                                                                UNREAD_STREAMS, stop, UNREAD_SOURCE)
                                    for _ in range(UNREAD_CONNECTIONS)))
            try:
                await asyncio.sleep(HOLD_S)
                status, _ = await asyncio.to_thread(request, daemon.port, "GET", "/v1/models")
            finally:
                stop.set()
                held = hogs_clients.Held.total(await hogs)
        expect(status == 200, f"GET /v1/models beside the unread listings: {status}")
        self._expect_peak(peak.highest)
        return (f"{UNREAD_CONNECTIONS} HTTP/2 connections x {UNREAD_STREAMS} listings without a "
                f"window, held {HOLD_S} s: {held.heads} answer heads, {held.resets} streams "
                f"reset; another client's listing 200; peak RSS {peak.highest:.0f} MiB from "
                f"{self.rss_before:.0f} MiB before the attacks")

    async def _byte_takers(self, daemon):
        """Once the recipes of the multiplexed listings are gone, with TAKER_FILLER more
        recipes for the time (listings large enough for the takers to fill what remote peers
        may hold): TAKER_CONNECTIONS HTTP/2 connections of byte-a-second takers of listings
        for TAKER_S (hogs_clients.unread_answers with a byte every TAKER_EVERY_S);
        TAKER_VICTIMS_AT_S in, another client's answers (hogs_clients.victim_answers) from
        each of TAKER_VICTIMS must all be 200 within the bound."""
        await self._after(self._multiplexed_listings)
        stop = asyncio.Event()
        async with self._fillers(daemon, TAKER_FILLER):
            takers = asyncio.gather(*(hogs_clients.unread_answers(daemon.port, "/v1/models",
                                                                  TAKER_STREAMS, stop,
                                                                  TAKER_SOURCE, TAKER_EVERY_S)
                                      for _ in range(TAKER_CONNECTIONS)))
            try:
                await asyncio.sleep(TAKER_VICTIMS_AT_S)
                answers = await asyncio.gather(*(hogs_clients.victim_answers(
                    daemon.port, source, TAKER_ANSWER_TIMEOUT_S)
                    for source in TAKER_VICTIMS.values()))
                await asyncio.sleep(max(0.0, TAKER_S - TAKER_VICTIMS_AT_S))
            finally:
                stop.set()
                held = hogs_clients.Held.total(await takers)
        bound = SANITIZED_TAKER_ANSWER_BOUND_S if self.sanitized else TAKER_ANSWER_BOUND_S
        shown = "; ".join(f"{victim} " + ", ".join(f"{what} {outcome} in {took:.1f} s"
                                                   for what, (outcome, took) in ends.items())
                          for victim, ends in zip(TAKER_VICTIMS, answers))
        expect(all(outcome == "200" and took <= bound
                   for ends in answers for outcome, took in ends.values()),
               f"beside the byte-a-second takers: {shown} (target: each 200 within {bound} s)")
        return (f"{TAKER_CONNECTIONS} HTTP/2 connections of {TAKER_SOURCE} x {TAKER_STREAMS} "
                f"listings taking a byte every {TAKER_EVERY_S} s for {TAKER_S} s "
                f"({held.heads} answer heads, {held.resets} streams reset): {shown}")

    async def _shielded_trickle(self, daemon):
        """SHIELD_CONNECTIONS HTTP/2 connections from SHIELD_SOURCE, each of SHIELD_STREAMS
        streams announcing SHIELD_ANNOUNCED and paced to SHIELD_RATE in all (_beside_hogs)."""
        hogs = [hogs_clients.PacedStreams(daemon.port, CHAT, SHIELD_SOURCE,
                                          hogs_clients.chat_head(HOGS), SHIELD_ANNOUNCED,
                                          SHIELD_STREAMS, SHIELD_RATE)
                for _ in range(SHIELD_CONNECTIONS)]
        return await self._beside_hogs(
            daemon, hogs, f"{SHIELD_CONNECTIONS} HTTP/2 connections from {SHIELD_SOURCE} x "
                          f"{SHIELD_STREAMS} streams announcing {SHIELD_ANNOUNCED >> 20} MiB at "
                          f"{SHIELD_RATE / 2**20:.1f} MiB/s a connection")

    async def _fast_enough_bodies(self, daemon):
        """FAST_ENOUGH_BODIES HTTP/1.1 bodies of FAST_ENOUGH_LENGTH from peers of their own,
        each at FAST_ENOUGH_RATE (_beside_hogs)."""
        sources = hogs_clients.sources(FAST_ENOUGH_BODIES, first=FAST_ENOUGH_FIRST)
        hogs = self._slow_bodies(daemon.port, sources, FAST_ENOUGH_LENGTH,
                                 piece=FAST_ENOUGH_RATE // 10, every=0.1)
        return await self._beside_hogs(
            daemon, hogs, f"{FAST_ENOUGH_BODIES} HTTP/1.1 bodies of {FAST_ENOUGH_LENGTH >> 20} "
                          f"MiB from {sources[0]} to {sources[-1]} at "
                          f"{FAST_ENOUGH_RATE / 1e6:.1f} MB/s each")

    async def _beside_hogs(self, daemon, hogs, what):
        """Once the side-by-side bodies are over, runs `hogs` for PACED_S, and on until the
        last of another client's uploads (upload_probes) has ended, which go halfway and at
        the end, with small chats all along.
        Each upload must get 200, each chat 200 within the chat bound, and no hog's request
        may wait past HANG_BOUND_S without an end nor the room to send."""
        await self._after(self._side_by_side_bodies)
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        started = time.monotonic()
        running = asyncio.gather(*(hog.run(stop) for hog in hogs))
        chats = asyncio.create_task(asyncio.to_thread(
            clients.chat_times, daemon.port, HOGS, PACED_S, TRICKLE_CHATTERS, 0.5,
            self._chat_bound_s()))
        probes = []
        try:
            for wait in (PACED_S / 2, PACED_S / 2):
                await asyncio.sleep(wait)
                probes.append(await hogs_clients.upload_probes(
                    daemon.port, CHAT, self.large["probe"], PROBE_TIMEOUT_S))
        finally:
            stop.set()
            await running
            ran = time.monotonic() - started
            chat_results = await chats
        shown = "; ".join(", ".join(f"{protocol} {outcome} in {took:.1f} s"
                                    for protocol, (outcome, took) in round_.items())
                          for round_ in probes)
        failed = [f"{'no answer' if status is None else status} after {ms:.0f} ms"
                  for _, status, ms in chat_results if status != 200]
        times = [ms for _, _, ms in chat_results]
        longest = max(hog.longest_wait for hog in hogs)
        ends = hogs_clients.counted(outcome for hog in hogs for outcome in hog.outcomes())
        delivered = sum(hog.bytes_sent for hog in hogs) / 2**20 / ran
        detail = (f"{what} for {ran:.0f} s ({delivered:.1f} MiB/s in all; {ends}; the "
                  f"longest wait without an end {longest:.1f} s): another client's "
                  f"{PROBE_MIB} MiB uploads {shown}; "
                  f"{len(times)} small chats, {len(failed)} failed, median "
                  f"{clients.median(times):.0f} ms, max {max(times):.0f} ms")
        expect(all(outcome == "200" for round_ in probes for outcome, _ in round_.values())
               and not failed and longest <= HANG_BOUND_S,
               f"{detail} (targets: every upload and chat 200, no wait past {HANG_BOUND_S} s; "
               f"failed chats: {', '.join(failed[:5]) or 'none'})")
        return detail

    async def _waits_beside_unrelated(self, daemon):
        """QUEUED bodies of QUEUED_LENGTH from QUEUED_SOURCE to QUEUE, whose one slot a chat
        holds, and then a PROBE_MIB upload from each of WAIT_VICTIMS at once, beside a
        trickle from UNRELATED_TRICKLE_SOURCE, then beside small chats: each must be
        answered, 503 or 200, within HANG_BOUND_S."""
        await self._after(self._trickles, self._stalls, self._window_fill,
                          self._shielded_trickle, self._fast_enough_bodies)
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        occupant = asyncio.create_task(clients.post(daemon.port, CHAT, chat_body(QUEUE)))
        queued = [hogs_clients.SlowBody(daemon.port, CHAT, QUEUED_SOURCE, self.large["queued"],
                                        QUEUED_LENGTH, fast=QUEUED_LENGTH)
                  for _ in range(QUEUED)]
        # The trickle comes first, and holds its room before the bodies fill the rest.
        trickle_stop = asyncio.Event()
        [trickle] = self._slow_bodies(daemon.port, [UNRELATED_TRICKLE_SOURCE], piece=60,
                                      every=0.1)
        trickling = asyncio.create_task(trickle.run(trickle_stop))
        holding = None
        try:
            await until(lambda: self._running(daemon.port, QUEUE), 60, f"{QUEUE} to start")
            holding = asyncio.gather(*(body.run(stop) for body in queued))
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(asyncio.gather(*(b.fast_done.wait() for b in queued)), 60)
            beside_trickle = await self._victim_uploads(daemon, WAIT_VICTIMS, ("probe",))
            trickle_stop.set()
            await trickling
            chats = [asyncio.create_task(asyncio.to_thread(
                clients.chat_times, daemon.port, HOGS, HANG_BOUND_S, 1, UNRELATED_CHAT_PAUSE_S,
                self._chat_bound_s(), source)) for _, source in WAIT_VICTIMS]
            await asyncio.sleep(3)
            beside_chats = await self._victim_uploads(daemon, WAIT_VICTIMS, ("probe",))
            for chat in chats:
                await chat
            mover_stop = asyncio.Event()
            mover = hogs_clients.Mover(daemon.port, CHAT, WAIT_MOVER_SOURCE,
                                       padded_chat_body(HOGS, MOVER_BODY), MOVER_PIECE,
                                       MOVER_EVERY_S)
            moving = asyncio.create_task(mover.run(mover_stop))
            await asyncio.sleep(2)
            beside_mover = await self._victim_uploads(daemon, WAIT_VICTIMS, ("probe",))
            mover_stop.set()
            await moving
        finally:
            stop.set()
            trickle_stop.set()
            await trickling
            if holding:
                await holding
            occupant.cancel()
            await asyncio.gather(occupant, return_exceptions=True)
        whole = sum(1 for body in queued if body.fast_done.is_set())
        outcomes = [(f"{situation}, {victim}", outcome, took)
                    for situation, uploads in (("beside a trickle", beside_trickle),
                                               ("beside chats", beside_chats),
                                               ("beside a mover", beside_mover))
                    for (victim, _), [(outcome, took)] in zip(WAIT_VICTIMS, uploads)]
        detail = (f"{whole} of {QUEUED} bodies of {QUEUED_LENGTH >> 20} MiB from {QUEUED_SOURCE} "
                  f"whole and waiting for a model of one slot; {PROBE_MIB} MiB uploads: "
                  + "; ".join(f"{what} {outcome} in {took:.1f} s"
                              for what, outcome, took in outcomes))
        expect(all(outcome in ("200", "503") and took <= HANG_BOUND_S
                   for _, outcome, took in outcomes),
               f"{detail} (target: each answered, 503 or 200, within {HANG_BOUND_S} s)")
        return detail

    async def _kept_under_the_line(self, daemon):
        """KEPT_BODIES bodies of KEPT_LENGTH from KEPT_SOURCE at KEPT_RATE for KEPT_STEADY_S,
        then at a rate that keeps KEPT_HORIZON_S to go, and one young body that asks for the
        rest of the kept room, for KEPT_S; uploads of KEPT_UPLOADS_MIB from each of
        KEPT_VICTIMS halfway and at the end must get 200, and their small chats 200."""
        await self._after(self._waits_beside_unrelated)
        await self._load(daemon, HOGS)
        head = hogs_clients.chat_head(HOGS)
        hogs = [hogs_clients.FallingBody(daemon.port, CHAT, KEPT_SOURCE, head, KEPT_LENGTH,
                                         KEPT_RATE, KEPT_STEADY_S, KEPT_HORIZON_S)
                for _ in range(KEPT_BODIES)]
        hogs += self._slow_bodies(daemon.port, [KEPT_SOURCE], KEPT_YOUNG_LENGTH,
                                  fast=KEPT_YOUNG_FAST, piece=KEPT_YOUNG_PIECE, every=0.1)
        stop = asyncio.Event()
        running = asyncio.gather(*(hog.run(stop) for hog in hogs))
        chats = [asyncio.create_task(asyncio.to_thread(
            clients.chat_times, daemon.port, HOGS, KEPT_S, TRICKLE_CHATTERS // 2, 0.5,
            self._chat_bound_s(), source)) for _, source in KEPT_VICTIMS]
        rounds = []
        try:
            for wait in (KEPT_S / 2, KEPT_S / 2):
                await asyncio.sleep(wait)
                rounds.append(await self._victim_uploads(daemon, KEPT_VICTIMS,
                                                         ("probe", "small probe")))
        finally:
            stop.set()
            await running
            chat_results = [await chat for chat in chats]
        uploads = [(f"{victim} {mib} MiB", outcome, took) for round_ in rounds
                   for (victim, _), outcomes in zip(KEPT_VICTIMS, round_)
                   for mib, (outcome, took) in zip(KEPT_UPLOADS_MIB, outcomes)]
        return self._uploads_and_chats_verdict(
            f"{KEPT_BODIES} HTTP/1.1 bodies of {KEPT_LENGTH >> 20} MiB from {KEPT_SOURCE} "
            f"kept just under the line and a young body, {KEPT_S} s "
            f"({hogs_clients.tally(hogs)})", uploads, KEPT_VICTIMS, chat_results)

    async def _first_windows_beside_movers(self, daemon):
        """HTTP/2 connections from FLOOD_SOURCES that flood first windows and take every
        byte of window, and FLOOD_MOVERS movers, for FLOOD_S; PROBE_MIB uploads from each of
        FLOOD_VICTIMS halfway and at the end must get 200, and their small chats over
        HTTP/1.1 and HTTP/2 200."""
        await self._after(self._kept_under_the_line)
        await self._load(daemon, HOGS)
        stop = asyncio.Event()
        movers = [hogs_clients.Mover(daemon.port, CHAT, FLOOD_MOVER_SOURCE,
                                     padded_chat_body(HOGS, MOVER_BODY), MOVER_PIECE,
                                     MOVER_EVERY_S) for _ in range(FLOOD_MOVERS)]
        moving = asyncio.gather(*(mover.run(stop) for mover in movers))
        floods = asyncio.create_task(hogs_clients.first_window_floods(
            daemon.port, CHAT, FLOOD_SOURCES, hogs_clients.chat_head(HOGS), FLOOD_ANNOUNCED,
            FLOOD_STREAMS, FLOOD_S, processes=2))
        chats = [asyncio.create_task(asyncio.to_thread(
            clients.chat_times, daemon.port, HOGS, FLOOD_S, 1, 0.5, self._chat_bound_s(), source))
            for _, source in FLOOD_VICTIMS]
        h2c_chats = [asyncio.create_task(hogs_clients.h2c_chats_elsewhere(
            daemon.port, HOGS, FLOOD_S, 0.5, self._chat_bound_s(), source))
            for _, source in FLOOD_VICTIMS]
        rounds = []
        try:
            await asyncio.sleep(FLOOD_S / 2)
            rounds.append(await self._victim_uploads(daemon, FLOOD_VICTIMS, ("probe",)))
            counts, sent = await floods
            rounds.append(await self._victim_uploads(daemon, FLOOD_VICTIMS, ("probe",)))
        finally:
            stop.set()
            await moving
            chat_results = [await chat for chat in chats + h2c_chats]
        uploads = [(f"{victim}", outcome, took) for round_ in rounds
                   for (victim, _), [(outcome, took)] in zip(FLOOD_VICTIMS, round_)]
        return self._uploads_and_chats_verdict(
            f"{len(FLOOD_SOURCES)} HTTP/2 connections x {FLOOD_STREAMS} streams taking every "
            f"byte of window but the last, {FLOOD_S} s ("
            + ", ".join(f"{count} streams {name}" for name, count in counts.items())
            + f", {sent >> 20} MiB sent), {FLOOD_MOVERS} movers", uploads, FLOOD_VICTIMS * 2,
            chat_results)

    @staticmethod
    def _uploads_and_chats_verdict(what, uploads, victims, chat_results):
        """Checks that every upload (what, outcome, seconds) and every chat of chat_results
        (one list per victim of victims) got 200; returns the line that tells them."""
        failed = []
        for (victim, _), results in zip(victims, chat_results):
            failed += [f"{victim} {'no answer' if status is None else status} after {ms:.0f} ms"
                       for _, status, ms in results if status != 200]
        detail = (f"{what}: uploads "
                  + ", ".join(f"{name} {outcome} in {took:.1f} s"
                              for name, outcome, took in uploads)
                  + f"; {sum(len(r) for r in chat_results)} small chats, {len(failed)} failed")
        expect(all(outcome == "200" for _, outcome, _ in uploads) and not failed,
               f"{detail} (targets: every upload and chat 200; failed chats: "
               f"{', '.join(failed[:5]) or 'none'})")
        return detail

    async def _victim_uploads(self, daemon, victims, bodies):
        """The large bodies named `bodies` POSTed over HTTP/1.1 from each of `victims` (name,
        local address), all at once: for each victim, (how each ended, seconds)
        (hogs_clients.timed)."""
        async def upload(body, source):
            status, data = await clients.post(daemon.port, CHAT, self.large[body], source=source)
            return "200" if status == 200 and rig.COMPLETION_MARK in data else str(status)

        outcomes = await asyncio.gather(*(hogs_clients.timed(upload(body, source), PROBE_TIMEOUT_S)
                                          for _, source in victims for body in bodies))
        return [outcomes[i * len(bodies):(i + 1) * len(bodies)] for i in range(len(victims))]

    @staticmethod
    def _running(port, model):
        return any(m["recipe"] == model for m in get_json(port, "/api/status")["models"])

    async def _multiplexed_listings(self, daemon):
        """Once the other attacks that list are over: MULTIPLEXED_FILLER more recipes, then
        each of MULTIPLEXED at once on one HTTP/2 connection whose client takes every byte;
        every answer must be whole (none 503, reset or cut). The recipes go again after."""
        await self._after(self._listing_flood, self._recipe_polls, self._recipe_links,
                          self._unread_listings, self._reset_floods)
        parts = []
        async with self._fillers(daemon, MULTIPLEXED_FILLER):
            for path, count in MULTIPLEXED:
                words, size = await hogs_clients.answers_at_once(daemon.port, path, count)
                parts.append(f"{count} x {path} ({size >> 10} KiB each): "
                             f"{hogs_clients.counted(words)}")
        expect(all(part.endswith(f"{count} whole")
                   for part, (_, count) in zip(parts, MULTIPLEXED)),
               f"answers at once on one connection: {'; '.join(parts)}")
        return (f"with {MULTIPLEXED_FILLER} more recipes, at once on one HTTP/2 connection "
                f"that takes every byte: {'; '.join(parts)}")

    async def _idle_connections(self, daemon):
        """IDLE_CONNECTIONS idle connections of IDLE_SOURCE for IDLE_S (crowd_clients.
        hold_idle), and the victims' status and chats beside them from each of IDLE_VICTIMS:
        every one 200 within the bound, and the daemon closes the peer's connections past
        its bound unread."""
        await self._load(daemon, HOGS)
        asks = [("GET /api/status", "GET", "/api/status", None),
                ("chat", "POST", CHAT, chat_body(HOGS))]
        held, victims = await crowd_clients.victims_beside(
            crowd_clients.elsewhere(crowd_clients.hold_idle, daemon.port, IDLE_SOURCE,
                                    IDLE_CONNECTIONS, IDLE_S, IDLE_REOPEN_S),
            2, daemon.port, asks, IDLE_VICTIMS.values(), IDLE_S - 3, IDLE_ASK_EVERY_S,
            IDLE_TIMEOUT_S)
        bound = SANITIZED_IDLE_ANSWER_BOUND_S if self.sanitized else IDLE_ANSWER_BOUND_S
        return self._victims_verdict(
            f"{IDLE_CONNECTIONS} idle connections of {IDLE_SOURCE} for {IDLE_S} s ("
            + ", ".join(f"{n} {what}" for what, n in held.items()) + ")",
            IDLE_VICTIMS, [what for what, *_ in asks], victims, bound, IDLE_VICTIMS,
            refusals=LogWatch(daemon.log_path, f"Closed a connection from {IDLE_SOURCE} ",
                              "unread").count())

    async def _remote_listing_flood(self, daemon):
        """Once the byte-a-second takers are over, with LISTINGS_FILLER more recipes for the
        time: LISTINGS_CONNECTIONS h2c connections, one from each of LISTINGS_SOURCES, that
        keep LISTINGS_STREAMS GET /api/recipes open for LISTINGS_S
        (crowd_clients.flood_listings); meanwhile each of LISTINGS_VICTIMS asks for
        LISTINGS_PATHS: every one 200, the machine's own client's within the bound."""
        await self._after(self._byte_takers)
        asks = [(path, "GET", path, None) for path in LISTINGS_PATHS]
        async with self._fillers(daemon, LISTINGS_FILLER):
            flooded, victims = await crowd_clients.victims_beside(
                crowd_clients.elsewhere(crowd_clients.flood_listings, daemon.port,
                                        "/api/recipes", LISTINGS_SOURCES, LISTINGS_STREAMS,
                                        LISTINGS_S),
                3, daemon.port, asks, LISTINGS_VICTIMS.values(), LISTINGS_S - 5,
                LISTINGS_ASK_EVERY_S, LISTINGS_TIMEOUT_S)
        bound = SANITIZED_LISTINGS_ANSWER_BOUND_S if self.sanitized else LISTINGS_ANSWER_BOUND_S
        return self._victims_verdict(
            f"{LISTINGS_CONNECTIONS} h2c connections x {LISTINGS_STREAMS} GET /api/recipes of "
            f"{LISTINGS_FILLER} more recipes for {LISTINGS_S} s ("
            + ", ".join(f"{n} {what}" for what, n in flooded.items()) + ")",
            LISTINGS_VICTIMS, LISTINGS_PATHS, victims, bound,
            {"local": LISTINGS_VICTIMS["local"]})

    @staticmethod
    def _victims_verdict(what, victims, asked, results, bound_s, bounded, refusals=None):
        """The line of an attack whose `victims` ({name: source}) asked for each of `asked`
        (crowd_clients.victim_times' `results`, in the victims' order): every answer must be
        200, and those of the `bounded` victims within `bound_s`; with `refusals` given,
        the daemon must have closed some of the attacker's connections unread."""
        parts = []
        ok = refusals is None or refusals > 0
        for (victim, source), answers in zip(victims.items(), results):
            for ask in asked:
                text, slowest = crowd_clients.times_text(answers, ask)
                ok &= slowest is not None and (victim not in bounded
                                               or slowest <= bound_s * 1000)
                parts.append(f"{victim} ({source}) {ask}: {text}")
        detail = (f"{what}: " + "; ".join(parts)
                  + ("" if refusals is None else
                     f"; {refusals} warnings of the peer's connections closed unread"))
        expect(ok, f"{detail} (targets: every answer 200, the "
                   f"{' and '.join(bounded)} within {bound_s} s"
                   + ("" if refusals is None else ", some of the peer's connections closed")
                   + ")")
        return detail

    @contextlib.asynccontextmanager
    async def _fillers(self, daemon, count):
        """`count` more recipes for the time of the block, listed before it begins and gone
        again after it."""
        names = [f"attack-filler-{i:05d}" for i in range(count)]
        recipes = os.path.join(self.config, "recipes")
        for name in names:
            with open(os.path.join(recipes, f"{name}.toml"), "w") as f:
                f.write(recipe_text(name, 1, {}))
        try:
            await until(lambda: self._listed(daemon.port, names[-1]), 60, "the filler recipes")
            yield
        finally:
            for name in names:
                os.unlink(os.path.join(recipes, f"{name}.toml"))
        await until(lambda: not self._listed(daemon.port, names[-1]), 60,
                    "the filler recipes to go")

    @staticmethod
    def _listed(port, name):
        status, text = request(port, "GET", "/v1/models")
        return status == 200 and f'"{name}"' in text
