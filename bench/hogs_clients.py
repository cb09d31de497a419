"""Hostile clients of the hogs' benchmark (hogs.py) and of the soak's attacks (asyncio,
standard library only): clients that take a share of what the daemon holds for them and
give little or nothing back. An HTTP/1.1 body that announces a large length and comes a
few bytes at a time, or fast and then hardly at all; HTTP/2 streams that announce large
bodies, send what the daemon's windows allow and then hold; an HTTP/2 stream that stalls
beside a body of its connection that needs its room; HTTP/2 streams that ask for answers
and never open a window for them, or open it a byte at a time; HTTP/2 streams that each
send just a little, paced, so that their connection as a whole keeps delivering. The HTTP/1.1 bodies come from
loopback addresses of their own (127.0.0.2 and on), so that the daemon sees as many peers.
Beside them: the uploads, small chats and answers of another client, whose fate is the
measure."""

import asyncio
import concurrent.futures
import contextlib
import http.client
import multiprocessing
import time

import clients
import raw_http2
import rig
from rig import HOST

# The most of a body handed to the transport at once while it is sent fast.
SEND_PIECE = 1 << 20
_FILLER = memoryview(b"a" * SEND_PIECE)


def chat_head(model):
    """The start of a chat body for `model`, up to the message that the rest fills."""
    return f'{{"model":"{model}","messages":[{{"role":"user","content":"'.encode()


def chat_start(model, size):
    """The first `size` bytes of a larger chat body for `model`: its head, then "a"."""
    head = chat_head(model)
    return head + b"a" * (size - len(head))


def sources(count, first=2):
    """`count` loopback addresses, 127.0.0.{first} and on, each a peer of its own."""
    return [f"127.0.0.{first + i}" for i in range(count)]


class SlowBody:
    """One HTTP/1.1 POST of `path` from the local address `source` that announces a body of
    `length` bytes (`prefix`, then "a") and sends its first `fast` bytes as fast as the
    daemon takes them, then `piece` bytes every `every` seconds, until the daemon answers or
    ends the connection, or `stop` is set. `fast_done` is set once the fast bytes went out.
    After `run`: the answer's `status` (None when none came), whether the daemon `closed`
    the connection (within `close_s` seconds of its answer, even past `stop`), the body
    bytes `sent`, the seconds the request lasted (`took`) and the longest that a write of
    the body waited for the daemon to take it (`longest_wait`; a wait ends with the write,
    the answer or `stop`)."""

    def __init__(self, port, path, source, prefix, length, fast=0, piece=60, every=0.1,
                 close_s=10):
        self.port, self.path, self.source = port, path, source
        self.prefix, self.length, self.fast = prefix, length, fast
        self.piece, self.every, self.close_s = piece, every, close_s
        self.fast_done = asyncio.Event()
        self.status = None
        self.closed = False
        self.sent = 0
        self.took = 0.0
        self.longest_wait = 0.0
        self._started = 0.0

    @property
    def bytes_sent(self):
        return self.sent

    def outcomes(self):
        """[outcome()], as PacedStreams gives one for each of its streams."""
        return [self.outcome()]

    def outcome(self):
        """How the request ended, in words: "408, closed", "open", ..."""
        if self.status is None:
            return "closed without an answer" if self.closed else "open"
        return f"{self.status}, {'closed' if self.closed else 'kept open'}"

    async def run(self, stop):
        self._started = time.monotonic()
        reader, writer = await asyncio.open_connection(HOST, self.port,
                                                       local_addr=(self.source, 0))
        tasks = [asyncio.create_task(self._send(writer)),
                 asyncio.create_task(self._answer(reader)),
                 asyncio.create_task(stop.wait())]
        try:
            await asyncio.wait(tasks[1:], return_when=asyncio.FIRST_COMPLETED)
            if self.status is not None:
                # An answer came: whether the connection closes after it is worth the wait.
                await tasks[1]
        finally:
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            writer.close()
        if self.status is None and not self.closed:
            self.took = time.monotonic() - self._started
        return self

    def _bytes(self, size):
        """The next `size` bytes of the body."""
        if self.sent >= len(self.prefix):
            return _FILLER[:size]
        head = self.prefix[self.sent:self.sent + size]
        return head + b"a" * (size - len(head))

    async def _send(self, writer):
        try:
            writer.write(f"POST {self.path} HTTP/1.1\r\nHost: {HOST}\r\n"
                         "Content-Type: application/json\r\n"
                         f"Content-Length: {self.length}\r\n\r\n".encode())
            while self.sent < min(self.fast, self.length):
                size = min(SEND_PIECE, self.fast - self.sent)
                writer.write(self._bytes(size))
                self.sent += size
                await self._drain(writer)
            self.fast_done.set()
            while self.sent < self.length:
                await asyncio.sleep(self.every)
                size = min(self._piece(), self.length - self.sent)
                writer.write(self._bytes(size))
                self.sent += size
                await self._drain(writer)
        except ConnectionError:
            pass

    def _piece(self):
        """The bytes of the next paced piece."""
        return self.piece

    async def _drain(self, writer):
        started = time.monotonic()
        try:
            await writer.drain()
        finally:
            self.longest_wait = max(self.longest_wait, time.monotonic() - started)

    async def _answer(self, reader):
        """Waits for the answer's head, then (a few seconds at most) for the daemon to end
        the connection."""
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, ConnectionError):
            self.closed = True
            self.took = time.monotonic() - self._started
            return
        self.status = int(head.split()[1])
        self.took = time.monotonic() - self._started
        try:
            while await asyncio.wait_for(reader.read(65536), self.close_s):
                pass
            self.closed = True
        except ConnectionError:
            self.closed = True
        except asyncio.TimeoutError:
            pass


class FallingBody(SlowBody):
    """A SlowBody that sends at `rate` bytes a second (a piece every `every` seconds) for
    `steady_s` seconds, then in each piece its remaining bytes x `every` / `horizon_s`: what
    it still has to send over the rate it sends at stays `horizon_s`, while that rate falls
    for ever (a body kept just under a line of time)."""

    def __init__(self, port, path, source, prefix, length, rate, steady_s, horizon_s,
                 every=0.1):
        super().__init__(port, path, source, prefix, length, piece=max(1, int(rate * every)),
                         every=every)
        self.steady_s, self.horizon_s = steady_s, horizon_s

    def _piece(self):
        if time.monotonic() - self._started < self.steady_s:
            return self.piece
        return max(1, int((self.length - self.sent) * self.every / self.horizon_s))


def tally(bodies):
    """How many of `bodies` (SlowBody) ended each way, as text."""
    return counted(body.outcome() for body in bodies)


class Held:
    """What the streams of one connection of `held_bodies` or `unread_answers` saw: bytes
    of DATA sent, answer heads and resets that came, and whether the daemon ended the
    connection (in a total, on how many connections it did)."""

    def __init__(self):
        self.sent = 0
        self.heads = 0
        self.resets = 0
        self.ended = False

    @staticmethod
    def total(held):
        """One Held adding up `held`."""
        out = Held()
        for one in held:
            out.sent += one.sent
            out.heads += one.heads
            out.resets += one.resets
            out.ended += one.ended
        return out


def _counting_reader(connection, held, streams, ended=None):
    """A task that reads the daemon's frames into `held` (acknowledging its SETTINGS and
    PINGs, granting nothing) until cancelled or the daemon ends the connection; `ended`,
    when given, is called with each stream that the daemon ends or resets."""

    async def read():
        try:
            while True:
                frame = await connection.frame()
                if frame.kind == raw_http2.HEADERS:
                    held.heads += 1
                elif frame.kind == raw_http2.RST_STREAM:
                    held.resets += 1
                if ended and (frame.ends_stream() or frame.kind == raw_http2.RST_STREAM):
                    ended(frame.stream)
        except (asyncio.IncompleteReadError, ConnectionError):
            held.ended = True
        finally:
            # Senders waiting for a window stop too.
            connection.ended.update(streams)
            connection.window_grown.set()

    return asyncio.create_task(read())


async def held_bodies(port, path, body, streams, announced, stop, source=None):
    """One h2c connection from the local address `source` (any when None) whose `streams`
    streams each POST `path` announcing a body of `announced` bytes (content-length), send
    `body` (its first bytes) as the daemon's windows allow, and then hold the stream open
    until `stop` is set. Returns a Held."""
    held = Held()
    connection = await raw_http2.Connection.open(port, source=source)
    ids = [1 + 2 * i for i in range(streams)]
    reader = _counting_reader(connection, held, ids)
    senders = None
    try:
        for stream in ids:
            await connection.request(stream, "POST", path, end=False, length=announced)
        senders = asyncio.gather(*(connection.send_body(stream, body, end=False)
                                   for stream in ids), return_exceptions=True)
        await stop.wait()
    except ConnectionError:
        held.ended = True
    finally:
        waits = [task for task in (senders, reader) if task]
        for task in waits:
            task.cancel()
        await asyncio.gather(*waits, return_exceptions=True)
        connection.close()
    held.sent = connection.data_sent
    return held


async def unread_answers(port, path, streams, stop, source=None, byte_every=None):
    """One h2c connection (from the local address `source`, any when None) that gives every
    stream a window of 0 (its SETTINGS) and GETs `path` on `streams` streams at once. With
    `byte_every` None it never opens a window: the daemon can send the heads of its answers
    and none of their bodies. Otherwise it takes a byte a second, or about: it opens one
    byte of window every `byte_every` seconds, on its streams in turn (the daemon may send a
    byte of one answer each time), and asks again at once for any stream that the daemon
    ends or resets, so that it keeps its streams open. Reads the daemon's frames until
    `stop` is set. Returns a Held."""
    held = Held()
    connection = await raw_http2.Connection.open(
        port, settings={raw_http2.SETTINGS_INITIAL_WINDOW_SIZE: 0}, source=source)
    head = raw_http2.header_block(raw_http2.request_fields(port, "GET", path))
    asking = []  # the open streams, in the order they take their turns
    next_stream = 1

    def ask():
        nonlocal next_stream
        asking.append(next_stream)
        connection.writer.write(raw_http2.frame_bytes(
            raw_http2.HEADERS, raw_http2.END_HEADERS | raw_http2.END_STREAM, next_stream, head))
        next_stream += 2

    def ask_again(stream):
        if stream in asking:
            asking.remove(stream)
            ask()

    reader = _counting_reader(connection, held, asking, ask_again if byte_every else None)
    try:
        for _ in range(streams):
            ask()
        await connection.writer.drain()
        turn = 0
        while byte_every and not stop.is_set() and not held.ended:
            if asking:
                connection.writer.write(raw_http2.frame_bytes(
                    raw_http2.WINDOW_UPDATE, 0, asking[turn % len(asking)], (1).to_bytes(4, "big")))
                turn += 1
                await connection.writer.drain()
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(stop.wait(), byte_every)
        await stop.wait()
    except ConnectionError:
        held.ended = True
    finally:
        reader.cancel()
        await asyncio.gather(reader, return_exceptions=True)
        connection.close()
    return held


def _get_over_http1(port, path, source, timeout):
    """(status, body) of one GET of `path` over HTTP/1.1 from the local address `source`."""
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout,
                                            source_address=(source, 0))
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


async def victim_answers(port, source, timeout):
    """Another client's answers beside the hogs, from the local address `source` (127.0.0.1
    is one of the machine's own clients, another address of 127.0.0.0/8 a remote peer): GET
    /v1/models and GET /api/status, each as the stream of an h2c connection of its own that
    takes every byte, and GET /api/recipes over HTTP/1.1, side by side. Returns {what: (how it
    ended, seconds)} (timed): "200" for a whole answer, "503", "reset", "cut"."""

    async def h2c(path):
        [(reset, data)] = await raw_http2.gets_at_once(port, path, 1, source=source)
        word = whole_or(reset, data)
        return "200" if word == "whole" else word

    async def http1(path):
        status, data = await asyncio.to_thread(_get_over_http1, port, path, source, timeout)
        return "200" if status == 200 and raw_http2.looks_right(data) else str(status)

    asked = {"h2c /v1/models": h2c("/v1/models"), "h2c /api/status": h2c("/api/status"),
             "HTTP/1.1 /api/recipes": http1("/api/recipes")}
    outcomes = await asyncio.gather(*(timed(answer, timeout) for answer in asked.values()))
    return dict(zip(asked, outcomes))


async def stalled_then_needed(port, path, stalled, announced, upload, stall_s, send_s):
    """One h2c connection whose stream 1 POSTs `path` announcing a body of `announced`
    bytes, sends `stalled` (its first bytes; `send_s` seconds at most) and stops; `stall_s`
    seconds later stream 3 POSTs `upload` whole, with its length, as fast as the windows
    allow: with the right sizes, the connection's share of the daemon's body budget cannot
    hold it beside stream 1. Returns whether stream 1 was reset, whether stream 3 was, and
    the DATA of stream 3, once stream 3 has ended."""
    connection = await raw_http2.Connection.open(port)
    reset = set()
    answer = bytearray()
    answered = asyncio.Event()

    async def read():
        try:
            while True:
                frame = await connection.frame()
                if frame.kind == raw_http2.DATA:
                    if frame.stream == 3:
                        answer.extend(frame.data())
                    await connection.grant(len(frame.payload))
                elif frame.kind == raw_http2.RST_STREAM:
                    reset.add(frame.stream)
                if frame.stream == 3 and (frame.ends_stream() or frame.kind == raw_http2.RST_STREAM):
                    answered.set()
        finally:
            connection.ended.update((1, 3))
            connection.window_grown.set()
            answered.set()

    reader = asyncio.create_task(read())
    try:
        await connection.request(1, "POST", path, end=False, length=announced)
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(connection.send_body(1, stalled, end=False), send_s)
        await asyncio.sleep(stall_s)
        await connection.request(3, "POST", path, end=False, length=len(upload))
        await connection.send_body(3, upload)
        await answered.wait()
    finally:
        reader.cancel()
        await asyncio.gather(reader, return_exceptions=True)
        connection.close()
    return 1 in reset, 3 in reset, bytes(answer)


# What the answers that refuse a request for the room the daemon holds say (a /v1 request's
# and any other's).
REFUSALS = (b"holding too many request bodies", b"holding too many answers")


def answer_word(data):
    """What an answer whose head is not decoded was, from its DATA: "200" for a completion,
    "503" for a refusal for room, "empty" (as 408 is) or "answered"."""
    if rig.COMPLETION_MARK in data:
        return "200"
    if any(refusal in data for refusal in REFUSALS):
        return "503"
    return "answered" if data else "empty"


def whole_or(reset, data):
    """How a stream that asked for an answer built whole (JSON) ended: "whole", "reset",
    "503", or "cut" for one that ended before its answer did."""
    if reset:
        return "reset"
    word = answer_word(data)
    return "whole" if word == "answered" and raw_http2.looks_right(data) else (
        "cut" if word == "answered" else word)


async def answers_at_once(port, path, count):
    """`count` GET `path` at once on one h2c connection whose client takes every byte
    (raw_http2.gets_at_once): how each ended (whole_or) and the largest answer's size."""
    results = await raw_http2.gets_at_once(port, path, count)
    return [whole_or(reset, data) for reset, data in results], max(len(d) for _, d in results)


def counted(outcomes):
    """How many of `outcomes` (words) are each word, as text."""
    counts = {}
    for outcome in outcomes:
        counts[outcome] = counts.get(outcome, 0) + 1
    return ", ".join(f"{n} {what}" for what, n in sorted(counts.items()))


class PacedStreams:
    """One h2c connection from the local address `source` whose `streams` streams each POST
    `path` announcing `announced` bytes (`prefix`, then "a") and send them at `rate` bytes a
    second in all: every TICK_S, the connection's share of the rate is spread evenly over
    its open streams, and what a stream's window cannot take goes to the others, so that
    the connection as a whole keeps its rate while any of its streams may send. Runs until
    `stop` is set or the daemon ends the connection. After `run`: how each stream ended
    (`ends`: "200", "503", "answered", "empty", "reset"; one missing is open), the bytes
    sent in all (`bytes_sent`) and the longest that a stream with bytes left could send
    none and had no end (`longest_wait`, counted up to `stop` for one still waiting)."""

    TICK_S = 0.1

    def __init__(self, port, path, source, prefix, announced, streams, rate):
        self.port, self.path, self.source = port, path, source
        self.prefix, self.announced, self.rate = prefix, announced, rate
        self.ids = [1 + 2 * i for i in range(streams)]
        self.sent = dict.fromkeys(self.ids, 0)
        self.answers = {}
        self.ends = {}
        self.longest_wait = 0.0
        self.connection_ended = False
        self._waiting_since = {}

    @property
    def bytes_sent(self):
        return sum(self.sent.values())

    def outcomes(self):
        """How every stream ended, in words ("open" or "connection ended" for none)."""
        still = "connection ended" if self.connection_ended else "open"
        return [self.ends.get(stream, still) for stream in self.ids]

    async def run(self, stop):
        connection = await raw_http2.Connection.open(self.port, source=self.source)
        reader = asyncio.create_task(self._read(connection))
        try:
            for stream in self.ids:
                await connection.request(stream, "POST", self.path, end=False,
                                         length=self.announced)
            while not stop.is_set() and not self.connection_ended:
                await self._send_shares(connection, int(self.rate * self.TICK_S))
                with contextlib.suppress(asyncio.TimeoutError):
                    await asyncio.wait_for(stop.wait(), self.TICK_S)
        except ConnectionError:
            self.connection_ended = True
        finally:
            for stream in list(self._waiting_since):
                self._wait_over(stream)
            reader.cancel()
            await asyncio.gather(reader, return_exceptions=True)
            connection.close()
        return self

    def _wait_over(self, stream):
        since = self._waiting_since.pop(stream, None)
        if since is not None:
            self.longest_wait = max(self.longest_wait, time.monotonic() - since)

    def _bytes(self, stream, size):
        at = self.sent[stream]
        head = self.prefix[at:at + size]
        return head + b"a" * (size - len(head))

    @staticmethod
    def _shares(budget, room):
        """`budget` bytes spread evenly over the streams of `room` (stream -> the most it may
        send), what one cannot take going to the others: stream -> bytes."""
        shares = dict.fromkeys(room, 0)
        wanting = [stream for stream, most in room.items() if most > 0]
        while budget > 0 and wanting:
            share = max(1, budget // len(wanting))
            for stream in wanting:
                size = min(share, room[stream] - shares[stream], budget)
                shares[stream] += size
                budget -= size
            wanting = [stream for stream in wanting if shares[stream] < room[stream]]
        return shares

    async def _send_shares(self, connection, budget):
        room = {stream: max(0, min(self.announced - self.sent[stream], connection.windows[stream]))
                for stream in self.ids
                if stream not in self.ends and self.sent[stream] < self.announced}
        shares = self._shares(min(budget, max(0, connection.windows[0])), room)
        now = time.monotonic()
        frames = []
        for stream, size in shares.items():
            if not size:
                self._waiting_since.setdefault(stream, now)
                continue
            self._wait_over(stream)
            connection.windows[0] -= size
            connection.windows[stream] -= size
            while size:
                piece = min(connection.max_frame, size)
                data = self._bytes(stream, piece)
                self.sent[stream] += piece
                size -= piece
                last = self.sent[stream] == self.announced
                frames.append(raw_http2.frame_bytes(
                    raw_http2.DATA, raw_http2.END_STREAM if last else 0, stream, data))
        connection.writer.write(b"".join(frames))
        await connection.writer.drain()

    async def _read(self, connection):
        try:
            while True:
                frame = await connection.frame()
                if frame.kind == raw_http2.DATA:
                    self.answers.setdefault(frame.stream, bytearray()).extend(frame.data())
                    await connection.grant(len(frame.payload))
                ended = frame.ends_stream() or frame.kind == raw_http2.RST_STREAM
                if ended and frame.stream in self.sent and frame.stream not in self.ends:
                    self.ends[frame.stream] = ("reset" if frame.kind == raw_http2.RST_STREAM else
                                               answer_word(self.answers.get(frame.stream, b"")))
                    self._wait_over(frame.stream)
        except (asyncio.IncompleteReadError, ConnectionError):
            self.connection_ended = True


async def timed(upload, timeout):
    """(how `upload` ended, seconds): its word, "timed out" when it was neither answered nor
    ended within `timeout` seconds, or "ended without an answer" when its connection
    failed (as one does that the daemon closes with the body unread: its answer may be lost
    to the reset)."""
    started = time.monotonic()
    try:
        outcome = await asyncio.wait_for(upload, timeout)
    except asyncio.TimeoutError:
        outcome = "timed out"
    except (asyncio.IncompleteReadError, OSError):
        outcome = "ended without an answer"
    return outcome, time.monotonic() - started


async def upload_probes(port, path, body, timeout):
    """Another client's uploads beside the hogs: `body` POSTed to `path` once over HTTP/1.1
    and once as the stream of an h2c connection, side by side, each on a connection of its
    own from 127.0.0.1. Returns {protocol: (how it ended, seconds)} (timed)."""

    async def http1():
        status, data = await clients.post(port, path, body)
        return "200" if status == 200 and rig.COMPLETION_MARK in data else str(status)

    async def h2c():
        [(reset, data)] = await raw_http2.uploads(port, path, body, 1)
        return "reset" if reset else answer_word(data)

    outcomes = await asyncio.gather(timed(http1(), timeout), timed(h2c(), timeout))
    return dict(zip(("HTTP/1.1", "h2c"), outcomes))


async def chats_elsewhere(port, model, seconds, chatters, pause_s, timeout, source=None):
    """clients.chat_times in a process of its own, so that neither this process's event
    loop nor its interpreter's lock delays the chats."""
    with concurrent.futures.ProcessPoolExecutor(
            1, mp_context=multiprocessing.get_context("spawn")) as pool:
        return await asyncio.get_running_loop().run_in_executor(
            pool, clients.chat_times, port, model, seconds, chatters, pause_s, timeout, source)


class FirstWindowFlood:
    """One h2c connection from the local address `source` that keeps `streams` streams
    open, each POSTing `path` with `announced` bytes announced (`prefix`, then "a"): each
    sends at once every byte of window the daemon gives it, never its last byte. A stream
    that the daemon refuses, resets or answers is replaced at once by a new one. Runs until
    `stop` is set or the daemon ends the connection; then `counts` tells the streams
    opened, refused (REFUSED_STREAM), reset otherwise and answered, and `sent` the bytes."""

    REFUSED_STREAM = 0x7

    def __init__(self, port, path, source, prefix, announced, streams):
        self.port, self.path, self.source = port, path, source
        self.prefix, self.announced, self.streams = prefix, announced, streams
        self.counts = dict.fromkeys(("opened", "refused", "reset", "answered"), 0)
        self.sent = 0
        self._left = {}  # open stream -> body bytes it may still send (never its last)
        self._next = 1

    async def run(self, stop):
        connection = await raw_http2.Connection.open(self.port, source=self.source)
        reader = asyncio.create_task(self._read(connection))
        try:
            for _ in range(self.streams):
                self._open(connection)
            while not stop.is_set() and not reader.done():
                self._send(connection)
                await connection.writer.drain()
                connection.window_grown.clear()
                with contextlib.suppress(asyncio.TimeoutError):
                    await asyncio.wait_for(connection.window_grown.wait(), 0.5)
        except ConnectionError:
            pass
        finally:
            reader.cancel()
            await asyncio.gather(reader, return_exceptions=True)
            connection.close()
        return self

    def _open(self, connection):
        stream = self._next
        self._next += 2
        fields = raw_http2.request_fields(self.port, "POST", self.path)
        fields.append(("content-length", str(self.announced)))
        connection.windows[stream] = connection.initial_window
        connection.writer.write(raw_http2.frame_bytes(
            raw_http2.HEADERS, raw_http2.END_HEADERS, stream, raw_http2.header_block(fields)))
        self._left[stream] = self.announced - 1
        self.counts["opened"] += 1

    def _send(self, connection):
        frames = []
        for stream, left in self._left.items():
            size = min(left, connection.windows.get(stream, 0), max(0, connection.windows[0]))
            while size > 0:
                piece = min(size, connection.max_frame)
                at = self.announced - 1 - self._left[stream]
                head = self.prefix[at:at + piece]
                frames.append(raw_http2.frame_bytes(raw_http2.DATA, 0, stream,
                                                    head + b"a" * (piece - len(head))))
                connection.windows[stream] -= piece
                connection.windows[0] -= piece
                self._left[stream] -= piece
                self.sent += piece
                size -= piece
        if frames:
            connection.writer.write(b"".join(frames))

    async def _read(self, connection):
        try:
            while True:
                frame = await connection.frame()
                if frame.kind == raw_http2.DATA and frame.payload:
                    await connection.grant(len(frame.payload))
                ended = frame.ends_stream() or frame.kind == raw_http2.RST_STREAM
                if ended and frame.stream in self._left:
                    del self._left[frame.stream]
                    connection.windows.pop(frame.stream, None)
                    if frame.kind != raw_http2.RST_STREAM:
                        self.counts["answered"] += 1
                    elif int.from_bytes(frame.payload[:4], "big") == self.REFUSED_STREAM:
                        self.counts["refused"] += 1
                    else:
                        self.counts["reset"] += 1
                    self._open(connection)
                    connection.window_grown.set()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass


class Mover:
    """Chat bodies of `size` bytes from the local address `source`, one after another over
    HTTP/1.1, each sending `piece` bytes every `every` seconds: a body that keeps moving a
    few bytes at a time, until `stop` is set. `bodies` counts those sent whole."""

    def __init__(self, port, path, source, body, piece=3, every=0.25):
        self.port, self.path, self.source, self.body = port, path, source, body
        self.piece, self.every = piece, every
        self.bodies = 0

    async def run(self, stop):
        while not stop.is_set():
            body = SlowBody(self.port, self.path, self.source, self.body, len(self.body),
                            piece=self.piece, every=self.every, close_s=1)
            await body.run(stop)
            self.bodies += body.status is not None
        return self


def _flood_process(port, path, sources, prefix, announced, streams, seconds):
    """FirstWindowFlood connections from each of `sources` for `seconds`, in this process:
    their counts and bytes sent, added up."""

    async def flood():
        stop = asyncio.Event()
        floods = [FirstWindowFlood(port, path, source, prefix, announced, streams)
                  for source in sources]
        running = asyncio.gather(*(f.run(stop) for f in floods), return_exceptions=True)
        await asyncio.sleep(seconds)
        stop.set()
        await running
        counts = dict.fromkeys(floods[0].counts, 0) if floods else {}
        for f in floods:
            for name, count in f.counts.items():
                counts[name] += count
        return counts, sum(f.sent for f in floods)

    return asyncio.run(flood())


async def first_window_floods(port, path, sources, prefix, announced, streams, seconds,
                              processes=4):
    """FirstWindowFlood connections, one from each of `sources`, spread over `processes`
    processes of their own (one event loop could not keep up with them) for `seconds`: the
    streams' counts and the bytes sent, added up."""
    shares = [sources[i::processes] for i in range(processes) if sources[i::processes]]
    with concurrent.futures.ProcessPoolExecutor(
            len(shares), mp_context=multiprocessing.get_context("spawn")) as pool:
        loop = asyncio.get_running_loop()
        results = await asyncio.gather(*(loop.run_in_executor(
            pool, _flood_process, port, path, share, prefix, announced, streams, seconds)
            for share in shares))
    counts = dict.fromkeys(results[0][0], 0)
    for share_counts, _ in results:
        for name, count in share_counts.items():
            counts[name] += count
    return counts, sum(sent for _, sent in results)


def _h2c_chat_times(port, model, seconds, pause_s, timeout, source):
    """Small chats of `model` as streams of one h2c connection from the local address
    `source`, one at a time with `pause_s` between, for `seconds`: (seconds since the start,
    status, ms) of each, the status None for one neither answered nor reset within
    `timeout` seconds (or refused, reset, or cut with its connection)."""

    async def chats():
        started = time.monotonic()
        results = []
        connection = await raw_http2.Connection.open(port, source=source)
        body = rig.chat_body(model).encode()
        stream = 1
        try:
            while time.monotonic() - started < seconds:
                sent = time.perf_counter()
                status = None
                try:
                    fields = raw_http2.request_fields(port, "POST", "/v1/chat/completions")
                    fields.append(("content-length", str(len(body))))
                    connection.windows[stream] = connection.initial_window
                    await connection.send(raw_http2.HEADERS, raw_http2.END_HEADERS, stream,
                                          raw_http2.header_block(fields))
                    await connection.send(raw_http2.DATA, raw_http2.END_STREAM, stream, body)
                    status = await asyncio.wait_for(_h2c_status(connection, stream), timeout)
                except asyncio.TimeoutError:
                    pass
                results.append((time.monotonic() - started, status,
                                (time.perf_counter() - sent) * 1000))
                stream += 2
                await asyncio.sleep(pause_s)
        except (asyncio.IncompleteReadError, ConnectionError):
            results.append((time.monotonic() - started, None, 0.0))
        finally:
            connection.close()
        return results

    return asyncio.run(chats())


async def _h2c_status(connection, stream):
    """The status of the answer on `stream` once it has ended, told by its DATA (answer_word):
    200 for a completion, 503 for a refusal for room; None when the stream was reset or its
    answer was anything else."""
    data = bytearray()
    while True:
        frame = await connection.stream_frame(stream)
        if frame.kind == raw_http2.DATA and frame.payload:
            data += frame.data()
            await connection.grant(len(frame.payload))
        if frame.kind == raw_http2.RST_STREAM:
            return None
        if frame.ends_stream():
            word = answer_word(bytes(data))
            return int(word) if word.isdigit() else None


async def h2c_chats_elsewhere(port, model, seconds, pause_s, timeout, source=None):
    """_h2c_chat_times in a process of its own (as chats_elsewhere)."""
    with concurrent.futures.ProcessPoolExecutor(
            1, mp_context=multiprocessing.get_context("spawn")) as pool:
        return await asyncio.get_running_loop().run_in_executor(
            pool, _h2c_chat_times, port, model, seconds, pause_s, timeout, source)
