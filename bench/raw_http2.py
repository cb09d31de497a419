"""A bare HTTP/2 client over cleartext with prior knowledge (asyncio, standard library only)
for the soak's attacks and the benchmarks of the body budget and of hostile clients
(hogs.py), which need what a well-behaved client never does, or what no client here does
at once: a request whose body never comes, a stream that is never read, many large bodies
side by side on one connection (sent as the server's flow control allows), a hundred
streams of one request kept open at once. Header fields go out as literals; header blocks
that come back are not decoded, so only frame kinds, streams, flags and DATA are seen."""

import asyncio
from typing import NamedTuple

from rig import HOST

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0x0, 0x1, 0x3, 0x4, 0x6, 0x7, 0x8
END_STREAM = ACK = 0x1
END_HEADERS, PADDED = 0x4, 0x8
CANCEL = 0x8
SETTINGS_INITIAL_WINDOW_SIZE, SETTINGS_MAX_FRAME_SIZE = 0x4, 0x5
# What a peer may send before the server's SETTINGS and WINDOW_UPDATE say otherwise, and
# the largest window there is.
DEFAULT_WINDOW, DEFAULT_FRAME_SIZE = 65535, 16384
MAX_WINDOW = 2**31 - 1


class Frame(NamedTuple):
    kind: int
    flags: int
    stream: int
    payload: bytes

    def ends_stream(self):
        return self.kind in (DATA, HEADERS) and self.flags & END_STREAM

    def data(self):
        """A DATA frame's payload without its padding."""
        if not self.flags & PADDED:
            return self.payload
        return self.payload[1:len(self.payload) - self.payload[0]]


def _integer(value, prefix_bits):
    """An HPACK integer with a prefix of `prefix_bits` bits (the other bits zero)."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([value])
    out = bytearray([limit])
    value -= limit
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _literal(text):
    data = text.encode()
    return _integer(len(data), 7) + data


def header_block(fields):
    """Each (name, value) as a literal field without indexing, with a new name."""
    return b"".join(b"\x00" + _literal(name) + _literal(value) for name, value in fields)


def frame_bytes(kind, flags, stream, payload=b""):
    return (len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big")
            + payload)


def request_fields(port, method, path):
    fields = [(":method", method), (":scheme", "http"), (":authority", f"{HOST}:{port}"),
              (":path", path)]
    if method == "POST":
        fields.append(("content-type", "application/json"))
    return fields


class Connection:
    """One h2c connection; `frame` answers the server's SETTINGS and PINGs on the way, and
    keeps count of the windows that the server grants for what this client sends."""

    def __init__(self, port, reader, writer):
        self.port = port
        self.reader = reader
        self.writer = writer
        # Flow control of the bodies sent: the server's largest frame, the window of a new
        # stream, each open stream's window and the connection's (stream 0).
        self.max_frame = DEFAULT_FRAME_SIZE
        self.initial_window = DEFAULT_WINDOW
        self.windows = {0: DEFAULT_WINDOW}
        self.window_grown = asyncio.Event()
        self.ended = set()  # streams that the server ended or reset
        self.data_sent = 0  # bytes of DATA sent on all streams

    @classmethod
    async def open(cls, port, settings=None, source=None):
        """A new connection from the local address `source` (any when None): the preface
        with `settings` ({identifier: value}) as the client's SETTINGS."""
        reader, writer = await asyncio.open_connection(
            HOST, port, local_addr=(source, 0) if source else None)
        payload = b"".join(name.to_bytes(2, "big") + value.to_bytes(4, "big")
                           for name, value in (settings or {}).items())
        writer.write(PREFACE + frame_bytes(SETTINGS, 0, 0, payload))
        await writer.drain()
        return cls(port, reader, writer)

    async def send(self, kind, flags, stream, payload=b""):
        self.writer.write(frame_bytes(kind, flags, stream, payload))
        await self.writer.drain()

    async def request(self, stream, method, path, body=None, end=True, length=None):
        """A request on `stream`: its head, then `body` (JSON) when there is one; with
        `end` false the stream stays open for a body that never comes, or that
        send_body sends (`length` then goes out as its content-length)."""
        fields = request_fields(self.port, method, path)
        if length is not None:
            fields.append(("content-length", str(length)))
        self.windows.setdefault(stream, self.initial_window)
        last = END_STREAM if end and body is None else 0
        await self.send(HEADERS, END_HEADERS | last, stream, header_block(fields))
        if body is not None:
            await self.send(DATA, END_STREAM if end else 0, stream, body.encode())

    async def send_body(self, stream, body, end=True):
        """Sends `body` (bytes) as the DATA of `stream` and ends the stream (leaves it open
        without `end`), each frame as soon as the stream's and the connection's windows hold
        it; stops early when the server ends the stream. The windows grow only while another
        task reads frames."""
        view = memoryview(body)
        sent = 0
        while stream not in self.ended:
            # A window can go below 0 when the server's SETTINGS make it smaller than the
            # default that the first bytes were sent under.
            size = max(0, min(len(view) - sent, self.max_frame, self.windows[0],
                              self.windows[stream]))
            last = sent + size == len(view)
            if size == 0 and not last:
                self.window_grown.clear()
                await self.window_grown.wait()
                continue
            self.windows[0] -= size
            self.windows[stream] -= size
            await self.send(DATA, END_STREAM if last and end else 0, stream,
                            view[sent:sent + size])
            sent += size
            self.data_sent += size
            if last:
                return

    def _note_settings(self, payload):
        for at in range(0, len(payload) - 5, 6):
            name = int.from_bytes(payload[at:at + 2], "big")
            value = int.from_bytes(payload[at + 2:at + 6], "big")
            if name == SETTINGS_INITIAL_WINDOW_SIZE:
                # A new initial window moves the window of every open stream by as much.
                for stream in self.windows:
                    if stream:
                        self.windows[stream] += value - self.initial_window
                self.initial_window = value
            elif name == SETTINGS_MAX_FRAME_SIZE:
                self.max_frame = value
        self.window_grown.set()

    def _note_frame(self, frame):
        if frame.kind == WINDOW_UPDATE and frame.stream in self.windows:
            self.windows[frame.stream] += int.from_bytes(frame.payload[:4], "big") & 0x7FFFFFFF
            self.window_grown.set()
        elif frame.ends_stream() or frame.kind == RST_STREAM:
            self.ended.add(frame.stream)
            self.window_grown.set()

    async def grant(self, size):
        """Gives the connection's window back the `size` bytes of DATA it has taken, so that
        answers of any total size keep coming."""
        if size:
            await self.send(WINDOW_UPDATE, 0, 0, size.to_bytes(4, "big"))

    async def frame(self):
        """The next frame that the server sends, but for SETTINGS frames and the server's
        PINGs, which are acknowledged here. Raises IncompleteReadError when the connection
        ends."""
        while True:
            head = await self.reader.readexactly(9)
            length = int.from_bytes(head[:3], "big")
            frame = Frame(head[3], head[4], int.from_bytes(head[5:9], "big") & 0x7FFFFFFF,
                          await self.reader.readexactly(length))
            if frame.kind == SETTINGS and not frame.flags & ACK:
                self._note_settings(frame.payload)
                await self.send(SETTINGS, ACK, 0)
            elif frame.kind == PING and not frame.flags & ACK:
                await self.send(PING, ACK, 0, frame.payload)
            elif frame.kind != SETTINGS:
                self._note_frame(frame)
                return frame

    async def stream_frame(self, stream):
        """The next frame of `stream`, past those of the connection and of other streams."""
        while True:
            frame = await self.frame()
            if frame.stream == stream:
                return frame

    async def answers(self, streams):
        """Reads until every one of `streams` has ended; returns each stream's DATA."""
        bodies = {stream: bytearray() for stream in streams}
        open_streams = set(streams)
        while open_streams:
            frame = await self.frame()
            if frame.kind == DATA and frame.stream in bodies:
                bodies[frame.stream] += frame.data()
            if frame.stream in open_streams and (frame.ends_stream() or frame.kind == RST_STREAM):
                open_streams.discard(frame.stream)
        return {stream: bytes(body) for stream, body in bodies.items()}

    async def ping(self):
        """Waits for the answer to a PING, which a connection still in use gives."""
        await self.send(PING, 0, 0, b"soakping")
        while True:
            frame = await self.frame()
            if frame.kind == PING and frame.payload == b"soakping":
                return

    def close(self):
        self.writer.close()


class _Answers:
    """The answers to the streams of one connection, read by a task of their own (which
    also gives the connection's window back): `expect(stream)`, called before the stream's
    request goes, is a future of whether the stream was reset and the DATA it got."""

    def __init__(self, connection):
        self.connection = connection
        self.pending = {}  # stream -> future of (reset, data)
        self.received = {}
        self.reader = asyncio.create_task(self._read())

    def expect(self, stream):
        future = self.pending[stream] = asyncio.get_running_loop().create_future()
        return future

    async def _read(self):
        while True:
            frame = await self.connection.frame()
            if frame.kind == DATA:
                self.received.setdefault(frame.stream, bytearray()).extend(frame.data())
                await self.connection.grant(len(frame.payload))
            if frame.stream in self.pending and (frame.ends_stream() or frame.kind == RST_STREAM):
                self.pending.pop(frame.stream).set_result(
                    (frame.kind == RST_STREAM, bytes(self.received.pop(frame.stream, b""))))

    def close(self):
        self.reader.cancel()
        self.connection.close()


async def back_to_back(port, path, bodies, at_once, before_send=None):
    """POSTs each of `bodies` (JSON) to `path` on one connection, `at_once` streams open at
    a time, each opened as soon as one ends. Returns, in the order of `bodies`, whether
    each stream was reset and the DATA it got. `before_send(i)`, when given, is called just
    before body i goes."""
    answers = _Answers(await Connection.open(port))
    results = [None] * len(bodies)
    next_stream = 1

    async def client(numbers):
        nonlocal next_stream
        for number in numbers:
            stream = next_stream
            next_stream += 2
            ended = answers.expect(stream)
            if before_send:
                before_send(number)
            await answers.connection.request(stream, "POST", path, bodies[number])
            results[number] = await ended

    numbers = iter(range(len(bodies)))
    try:
        await asyncio.gather(*(client(numbers) for _ in range(at_once)))
    finally:
        answers.close()
    return results


async def gets_at_once(port, path, count, source=None):
    """GETs `path` on `count` streams of one new connection (from the local address `source`,
    any when None) at once, as a client that takes every byte as it comes: every stream's
    window and the connection's are opened to the largest there is, and the connection's is
    given back as DATA comes. Returns, for each stream in the order they were opened,
    whether it was reset and the DATA it got."""
    connection = await Connection.open(port, settings={SETTINGS_INITIAL_WINDOW_SIZE: MAX_WINDOW},
                                       source=source)
    answers = _Answers(connection)
    streams = [1 + 2 * i for i in range(count)]
    ends = [answers.expect(stream) for stream in streams]
    head = header_block(request_fields(port, "GET", path))
    try:
        connection.writer.write(
            frame_bytes(WINDOW_UPDATE, 0, 0, (MAX_WINDOW - DEFAULT_WINDOW).to_bytes(4, "big"))
            + b"".join(frame_bytes(HEADERS, END_HEADERS | END_STREAM, stream, head)
                       for stream in streams))
        await connection.writer.drain()
        return await asyncio.gather(*ends)
    finally:
        answers.close()


async def keep_asking(port, path, at_once, keep_going):
    """Keeps `at_once` GET streams of `path` open on one new connection as long as
    `keep_going()` is true, each opened as soon as one ends, and reads every answer.
    Returns how many streams were answered and how many were reset, and the DATA of each
    answer that does not `looks_right`, at most ten of them."""
    answers = _Answers(await Connection.open(port))
    answered = reset = 0
    odd = []
    next_stream = 1

    async def asker():
        nonlocal next_stream, answered, reset
        while keep_going():
            stream = next_stream
            next_stream += 2
            ended = answers.expect(stream)
            await answers.connection.request(stream, "GET", path)
            was_reset, data = await ended
            if was_reset:
                reset += 1
            else:
                answered += 1
                if not looks_right(data) and len(odd) < 10:
                    odd.append(data[:200])

    try:
        await asyncio.gather(*(asker() for _ in range(at_once)))
    finally:
        answers.close()
    return answered, reset, odd


def looks_right(data):
    """Whether an answer is a whole JSON array or object (its ends only are looked at)."""
    data = data.strip()
    return (data[:1], data[-1:]) in ((b"[", b"]"), (b"{", b"}"))


async def reset_flood(port, path, count, method="GET", pairs_per_write=50):
    """Sends `count` requests for `path` on one new connection, each as its HEADERS (ending
    the stream) followed at once by a RST_STREAM that cancels it, `pairs_per_write` pairs in
    one write, and never reads. Stops early when the server ends the connection. Returns
    how many pairs went out."""
    connection = await Connection.open(port)
    head = header_block(request_fields(port, method, path))
    cancel = CANCEL.to_bytes(4, "big")
    sent = 0
    try:
        while sent < count:
            pairs = bytearray()
            for _ in range(min(pairs_per_write, count - sent)):
                stream = 2 * sent + 1
                pairs += frame_bytes(HEADERS, END_HEADERS | END_STREAM, stream, head)
                pairs += frame_bytes(RST_STREAM, 0, stream, cancel)
                sent += 1
            connection.writer.write(bytes(pairs))
            await connection.writer.drain()
    except ConnectionError:
        pass
    finally:
        connection.close()
    return sent


async def kept_open(port, path, at_once, seconds, answer_mark):
    """GETs `path` on one new connection for `seconds`, `at_once` streams open at a time,
    each opened as soon as one ends, reading every answer; then closes the connection with
    its last streams still open. Returns how many streams ended with `answer_mark` (bytes)
    in their DATA, and how many were reset or ended without it."""
    connection = await Connection.open(port)
    head = header_block(request_fields(port, "GET", path))
    received = {}  # open stream -> its DATA so far
    counts = [0, 0]
    next_stream = 1

    async def open_stream():
        nonlocal next_stream
        received[next_stream] = bytearray()
        await connection.send(HEADERS, END_HEADERS | END_STREAM, next_stream, head)
        next_stream += 2

    async def keep():
        for _ in range(at_once):
            await open_stream()
        while True:
            frame = await connection.frame()
            if frame.stream not in received:
                continue
            if frame.kind == DATA and frame.payload:
                received[frame.stream] += frame.data()
                size = len(frame.payload).to_bytes(4, "big")
                if not frame.ends_stream():
                    await connection.send(WINDOW_UPDATE, 0, frame.stream, size)
                await connection.grant(len(frame.payload))
            if frame.ends_stream() or frame.kind == RST_STREAM:
                data = received.pop(frame.stream)
                counts[frame.kind == RST_STREAM or answer_mark not in data] += 1
                await open_stream()

    try:
        await asyncio.wait_for(keep(), seconds)
    except asyncio.TimeoutError:
        pass
    finally:
        connection.close()
    return counts[0], counts[1]


async def uploads(port, path, body, count, announce_length=True):
    """POSTs `body` (JSON bytes) `count` times side by side on one connection, a stream each,
    every stream sending as fast as the server's windows allow; with `announce_length`
    false, the requests carry no content-length. Returns, for each stream in the order they
    were opened, whether it was reset and the DATA it got."""
    connection = await Connection.open(port)
    streams = [1 + 2 * i for i in range(count)]
    received = {stream: bytearray() for stream in streams}
    reset = set()

    async def read_frames():
        try:
            while not all(stream in connection.ended for stream in streams):
                frame = await connection.frame()
                if frame.kind == DATA:
                    received.get(frame.stream, bytearray()).extend(frame.data())
                    await connection.grant(len(frame.payload))
                elif frame.kind == RST_STREAM:
                    reset.add(frame.stream)
        finally:
            # The senders stop too, whether the streams ended or the connection did.
            connection.ended.update(streams)
            connection.window_grown.set()

    reader = None
    try:
        for stream in streams:
            await connection.request(stream, "POST", path, end=False,
                                     length=len(body) if announce_length else None)
        reader = asyncio.create_task(read_frames())
        await asyncio.gather(*(connection.send_body(stream, body) for stream in streams))
        await reader
    finally:
        if reader:
            # An upload given up on (cancelled) leaves its reader to end here.
            reader.cancel()
            await asyncio.gather(reader, return_exceptions=True)
        connection.close()
    return [(stream in reset, bytes(received[stream])) for stream in streams]
