"""HTTP/1.1 clients of the benchmark and the soak (Python standard library, loopback only):
the time to a stream's first event, large uploads (with their length or in chunks), one at
a time or side by side, many concurrent streams with the way each one ended, the times of
one request sent again and again, and of requests from several clients at once."""

import asyncio
import http.client
import statistics
import threading
import time

from rig import HOST, chat_body, padded_chat_body, request

# The most of a request body handed to the transport at once.
SEND_PIECE = 1 << 20


def first_event_ms(port, model, count):
    """Times `count` streams one after another on one keep-alive connection, from sending
    the request to the first bytes of the body; returns the times in milliseconds."""
    body = chat_body(model, stream=True)
    conn = http.client.HTTPConnection(HOST, port, timeout=30)
    samples = []
    try:
        for _ in range(count):
            start = time.perf_counter()
            conn.request("POST", "/v1/chat/completions", body=body,
                         headers={"content-type": "application/json"})
            answer = conn.getresponse()
            if answer.status != 200:
                raise RuntimeError(f"stream answered {answer.status}")
            if not answer.read1(65536):
                raise RuntimeError("stream ended without an event")
            samples.append((time.perf_counter() - start) * 1000)
            answer.read()
    finally:
        conn.close()
    return samples


def upload_mbps(port, model, size, repeats):
    """POSTs a chat body of `size` bytes `repeats` times, each on a new connection; returns
    the best rate in MB/s (10^6 bytes), from sending the head to the end of the answer."""
    body = padded_chat_body(model, size)
    rates = []
    for _ in range(repeats):
        conn = http.client.HTTPConnection(HOST, port, timeout=300)
        try:
            start = time.perf_counter()
            conn.request("POST", "/v1/chat/completions", body=body,
                         headers={"content-type": "application/json"})
            answer = conn.getresponse()
            answer.read()
            elapsed = time.perf_counter() - start
        finally:
            conn.close()
        if answer.status != 200:
            raise RuntimeError(f"upload answered {answer.status}")
        rates.append(size / 1e6 / elapsed)
    return max(rates)


class Outcomes:
    """How the streams of a run ended."""

    KINDS = ("completed", "cut", "errored", "hung")

    def __init__(self):
        self.sent = 0
        self.counts = dict.fromkeys(self.KINDS, 0)
        self.details = {}

    def add(self, kind, detail):
        self.counts[kind] += 1
        self.details.setdefault(kind, {}).setdefault(detail, 0)
        self.details[kind][detail] += 1

    def line(self):
        return f"sent {self.sent}  " + "  ".join(f"{k} {self.counts[k]}" for k in self.KINDS)


async def _read_chunked(reader):
    """The body of a chunked answer; raises on a malformed or cut one."""
    body = bytearray()
    while True:
        size_line = await reader.readuntil(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            await reader.readuntil(b"\r\n")
            return bytes(body)
        body += await reader.readexactly(size)
        await reader.readexactly(2)


async def _send_post(writer, path, body, chunked=False):
    """Sends a JSON POST that asks to close the connection after the answer (`body` text or
    bytes), with its length or, when `chunked`, in chunks. A large body goes a piece at a
    time (a chunk each), so that the transport never holds a copy of it whole."""
    data = memoryview(body.encode() if isinstance(body, str) else body)
    framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {len(data)}"
    writer.write(f"POST {path} HTTP/1.1\r\nHost: {HOST}\r\n"
                 "Content-Type: application/json\r\nConnection: close\r\n"
                 f"{framing}\r\n\r\n".encode())
    for at in range(0, len(data), SEND_PIECE):
        piece = data[at:at + SEND_PIECE]
        if chunked:
            writer.write(f"{len(piece):x}\r\n".encode())
        writer.write(piece)
        if chunked:
            writer.write(b"\r\n")
        await writer.drain()
    if chunked:
        writer.write(b"0\r\n\r\n")
    await writer.drain()


async def _read_head(reader):
    """The status and the lower-case head of an answer."""
    head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1").lower()
    return int(head.split()[1]), head


async def _read_body(reader, head):
    """The body of an answer whose head was read; raises on a cut one."""
    if "transfer-encoding: chunked" in head:
        return await _read_chunked(reader)
    return await reader.read()


async def post(port, path, body, chunked=False, source=None):
    """One JSON POST on a connection of its own from the local address `source` (any when
    None), its body in chunks when `chunked`; returns the status and the whole body, also of
    an answer that comes before the body has all gone (the rest is then not sent). Raises on
    a connection that ends before the answer does."""
    reader, writer = await asyncio.open_connection(
        HOST, port, local_addr=(source, 0) if source else None)
    # The body goes out through a transport of its own on the same socket, which reads
    # nothing: should the daemon answer and reset the connection with some of the body
    # unread, the failed write ends that transport and not the reading of the answer.
    _, sender = await asyncio.open_connection(sock=writer.get_extra_info("socket").dup())
    sender.transport.pause_reading()
    sending = asyncio.create_task(_send_post(sender, path, body, chunked))
    try:
        status, head = await _read_head(reader)
        return status, await _read_body(reader, head)
    finally:
        sending.cancel()
        await asyncio.gather(sending, return_exceptions=True)
        sender.close()
        writer.close()


async def posts_at_once(port, path, body, count, chunked=False):
    """POSTs `body` (JSON text or bytes) `count` times at once, each on a connection of its
    own (in chunks when `chunked`); returns each one's status and body, in order."""
    return await asyncio.gather(*(post(port, path, body, chunked) for _ in range(count)))


async def timed_posts(port, path, body, concurrent, each, timeout):
    """`concurrent` clients at once, each POSTing `body` `each` times one after another, a
    connection per request; (status, milliseconds) of every request, the status None for
    one that got no answer within `timeout` seconds or whose connection failed."""

    async def client():
        times = []
        for _ in range(each):
            start = time.perf_counter()
            try:
                status, _ = await asyncio.wait_for(post(port, path, body), timeout)
            except (asyncio.TimeoutError, asyncio.IncompleteReadError, OSError):
                status = None
            times.append((status, (time.perf_counter() - start) * 1000))
        return times

    return [t for times in await asyncio.gather(*(client() for _ in range(concurrent)))
            for t in times]


def chat_times(port, model, seconds, chatters, pause_s, timeout, source=None):
    """Small chats of `model` from `chatters` threads for `seconds` (from the local address
    `source`, any when None), each sent as soon as its last was answered and `pause_s` has
    passed: (seconds since the start, status, ms) of each, the status None for one without an
    answer within `timeout` seconds. Threads of
    their own, so that the times are the daemon's and not those of a busy event loop; a
    process whose event loop sends much runs this in another process
    (hogs_clients.chats_elsewhere), as the threads share its interpreter."""
    started = time.monotonic()
    lock = threading.Lock()
    results = []

    def chatter():
        while time.monotonic() - started < seconds:
            sent = time.perf_counter()
            try:
                status, _ = request(port, "POST", "/v1/chat/completions", chat_body(model),
                                    timeout=timeout, source=source)
            except OSError:
                status = None
            with lock:
                results.append((time.monotonic() - started, status,
                                (time.perf_counter() - sent) * 1000))
            time.sleep(pause_s)

    threads = [threading.Thread(target=chatter) for _ in range(chatters)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return sorted(results)


async def _exchange(port, model):
    reader, writer = await asyncio.open_connection(HOST, port)
    try:
        await _send_post(writer, "/v1/chat/completions", chat_body(model, stream=True))
        status, head = await _read_head(reader)
        if status != 200:
            return "errored", f"status {status}"
        try:
            text = await _read_body(reader, head)
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            return "cut", "connection ended mid-stream"
        if b"data: [DONE]" not in text:
            return "cut", "stream ended without [DONE]"
        return "completed", "ok"
    finally:
        writer.close()


async def one_stream(port, model, deadline_s, outcomes):
    outcomes.sent += 1
    try:
        kind, detail = await asyncio.wait_for(_exchange(port, model), deadline_s)
    except asyncio.TimeoutError:
        kind, detail = "hung", f"no end within {deadline_s} s"
    except (asyncio.IncompleteReadError, ConnectionError, OSError) as e:
        kind, detail = "errored", type(e).__name__
    outcomes.add(kind, detail)


async def streams(port, models, count, deadline_s, spread_s=0.0):
    """`count` concurrent streams, spread round-robin over `models` and started over
    `spread_s` seconds; returns their Outcomes."""
    outcomes = Outcomes()
    tasks = []
    for i in range(count):
        tasks.append(asyncio.create_task(one_stream(port, models[i % len(models)], deadline_s,
                                                    outcomes)))
        if spread_s:
            await asyncio.sleep(spread_s / count)
    await asyncio.gather(*tasks)
    return outcomes


def median(values):
    return statistics.median(values) if values else float("nan")


def _timed_exchange(conn, method, path, body, headers):
    """One request on `conn`: the answer's status and the time until its end in ms."""
    start = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    answer.read()
    return answer.status, (time.perf_counter() - start) * 1000


def timed_ms(port, seconds, method, path, body=None, timeout=60, at_least=5, connections=1):
    """Sends the request again and again for `seconds`, and until `at_least` have been
    answered, one at a time, in turn on each of `connections` keep-alive connections (the
    daemon serves each on one of its threads); each is given up after `timeout` seconds
    (which raises). The time of each answer in milliseconds."""
    conns = [http.client.HTTPConnection(HOST, port, timeout=timeout) for _ in range(connections)]
    headers = {"content-type": "application/json"} if body is not None else {}
    times = []
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end or len(times) < at_least:
            conn = conns[len(times) % connections]
            try:
                status, took = _timed_exchange(conn, method, path, body, headers)
            except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
                # The daemon closed the connection while it was idle (its idle time-out
                # passed while the others waited long): the same request on a new one.
                conn.close()
                status, took = _timed_exchange(conn, method, path, body, headers)
            times.append(took)
            if status != 200:
                raise RuntimeError(f"{method} {path}: {status}")
    finally:
        for conn in conns:
            conn.close()
    return times


def summary(times):
    """Median, 90th percentile and mean in milliseconds, and the count."""
    ordered = sorted(times)
    return {"median": median(ordered), "p90": ordered[int(len(ordered) * 0.9)],
            "mean": sum(ordered) / len(ordered), "count": len(ordered)}
