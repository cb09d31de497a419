"""Clients that crowd the daemon by their number rather than by their bytes, for the hogs'
benchmark (hogs.py) and the soak's attacks (attacks.py): one remote peer that keeps more
idle TCP connections open than the daemon may hold descriptors, opening each again as
soon as the daemon closes it; many remote h2c connections that each keep a hundred
listings open, taking every byte; and beside them the victims, clients that ask now and
then and whose times are the measure. Each runs in processes of its own (`elsewhere`), so
that neither another client's event loop nor its interpreter's lock delays it."""

import asyncio
import concurrent.futures
import http.client
import multiprocessing
import time

import raw_http2
from rig import HOST

# A connection that the daemon closes within this long of its opening was refused.
REFUSED_WITHIN_S = 1.0
# The connection window a flooding client gives back at once, once it has taken that much.
GRANT_EVERY = 16 << 20


async def elsewhere(function, *args):
    """`function(*args)` (a function of a module, its arguments picklable) in a new process
    of its own; its result."""
    with concurrent.futures.ProcessPoolExecutor(
            1, mp_context=multiprocessing.get_context("spawn")) as pool:
        return await asyncio.get_running_loop().run_in_executor(pool, function, *args)


def hold_idle(port, source, count, seconds, reopen_after_s=0.1):
    """Keeps `count` TCP connections from the local address `source` open to `port` for
    `seconds`, sending nothing; each one the daemon closes (or refuses) is opened again
    `reopen_after_s` later. Returns {"opened": connections opened, "refused": closed within
    REFUSED_WITHIN_S of their opening or refused while opening, "closed later": closed by the
    daemon after that (its time-out for a request head), "open at the end": ...}."""
    return asyncio.run(_hold_idle(port, source, count, seconds, reopen_after_s))


async def _hold_idle(port, source, count, seconds, reopen_after_s):
    end = time.monotonic() + seconds
    counts = {"opened": 0, "refused": 0, "closed later": 0, "open at the end": 0}

    async def holder():
        while time.monotonic() < end:
            opened_at = time.monotonic()
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection(HOST, port, local_addr=(source, 0)),
                    max(0.1, end - opened_at))
            except (OSError, asyncio.TimeoutError):
                counts["refused"] += 1
                await asyncio.sleep(reopen_after_s)
                continue
            counts["opened"] += 1
            try:
                await asyncio.wait_for(reader.read(), max(0.1, end - time.monotonic()))
                closed = True
            except asyncio.TimeoutError:
                closed = False
            except OSError:
                closed = True
            finally:
                writer.close()
            if not closed:
                counts["open at the end"] += 1
            elif time.monotonic() - opened_at < REFUSED_WITHIN_S:
                counts["refused"] += 1
            else:
                counts["closed later"] += 1
            await asyncio.sleep(reopen_after_s)

    await asyncio.gather(*(holder() for _ in range(count)))
    return counts


def flood_listings(port, path, sources, streams, seconds, processes=4):
    """h2c connections, one from each of the local addresses `sources`, that each keep
    `streams` GETs of `path` open for `seconds`, every stream opened again as soon as it
    ends, taking every byte (windows of 2^31 - 1); spread over `processes` processes.
    Returns {"whole": answers that ended, "reset": streams reset, "connections ended":
    connections the daemon closed}."""
    shares = [sources[i::processes] for i in range(processes)]
    with concurrent.futures.ProcessPoolExecutor(
            processes, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = list(pool.map(_flood_share, [port] * processes, [path] * processes, shares,
                                [streams] * processes, [seconds] * processes))
    return {key: sum(result[key] for result in results) for key in results[0]}


def _flood_share(port, path, sources, streams, seconds):
    return asyncio.run(_flood(port, path, sources, streams, seconds))


async def _flood(port, path, sources, streams, seconds):
    end = time.monotonic() + seconds
    counts = {"whole": 0, "reset": 0, "connections ended": 0}

    async def connection(source):
        try:
            conn = await raw_http2.Connection.open(
                port, settings={raw_http2.SETTINGS_INITIAL_WINDOW_SIZE: raw_http2.MAX_WINDOW},
                source=source)
        except OSError:
            counts["connections ended"] += 1
            return
        head = raw_http2.header_block(raw_http2.request_fields(port, "GET", path))
        next_stream = 1
        taken = 0

        def ask(count):
            nonlocal next_stream
            for _ in range(count):
                conn.writer.write(raw_http2.frame_bytes(
                    raw_http2.HEADERS, raw_http2.END_HEADERS | raw_http2.END_STREAM,
                    next_stream, head))
                next_stream += 2

        try:
            conn.writer.write(raw_http2.frame_bytes(
                raw_http2.WINDOW_UPDATE, 0, 0,
                (raw_http2.MAX_WINDOW - raw_http2.DEFAULT_WINDOW).to_bytes(4, "big")))
            ask(streams)
            while time.monotonic() < end:
                frame = await asyncio.wait_for(conn.frame(), max(0.1, end - time.monotonic()))
                if frame.kind == raw_http2.DATA:
                    taken += len(frame.payload)
                    if taken >= GRANT_EVERY:
                        conn.writer.write(raw_http2.frame_bytes(raw_http2.WINDOW_UPDATE, 0, 0,
                                                                taken.to_bytes(4, "big")))
                        taken = 0
                if frame.stream and (frame.ends_stream() or frame.kind == raw_http2.RST_STREAM):
                    counts["reset" if frame.kind == raw_http2.RST_STREAM else "whole"] += 1
                    ask(1)
                if frame.kind == raw_http2.GOAWAY:
                    counts["connections ended"] += 1
                    return
        except asyncio.TimeoutError:
            pass
        except (asyncio.IncompleteReadError, OSError):
            counts["connections ended"] += 1
        finally:
            conn.close()

    await asyncio.gather(*(connection(source) for source in sources))
    return counts


async def victims(port, asks, sources, seconds, pause_s, timeout):
    """victim_times from each of `sources`, all at once, each in a process of its own: their
    results, in the order of `sources`."""
    return await asyncio.gather(*(elsewhere(victim_times, port, asks, seconds, source, pause_s,
                                            timeout) for source in sources))


async def victims_beside(crowd, after_s, port, asks, sources, seconds, pause_s, timeout):
    """`crowd` (an awaitable: a crowd of this module run `elsewhere`) and, `after_s` into
    it, the `victims` asking for `seconds`: the crowd's result and the victims'."""
    crowding = asyncio.ensure_future(crowd)
    await asyncio.sleep(after_s)
    answers = await victims(port, asks, sources, seconds, pause_s, timeout)
    return await crowding, answers


def victim_times(port, asks, seconds, source, pause_s, timeout):
    """Each of `asks` ((what, method, path, body or None)) over HTTP/1.1 from the local
    address `source`, one after another on a new connection each, in rounds `pause_s`
    apart, for `seconds`: [(what, status, ms)], the status None for one without an answer
    within `timeout` seconds."""
    results = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for what, method, path, body in asks:
            sent = time.perf_counter()
            try:
                status = _exchange(port, method, path, body, source, timeout)
            except OSError:
                status = None
            results.append((what, status, (time.perf_counter() - sent) * 1000))
        time.sleep(pause_s)
    return results


def _exchange(port, method, path, body, source, timeout):
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout,
                                            source_address=(source, 0))
    try:
        headers = {"content-type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        answer.read()
        return answer.status
    finally:
        connection.close()


def times_text(results, what):
    """The answers to `what` among victim_times' `results` in words: how many, of which
    statuses, and their median and slowest; with the slowest (ms, None when one got no
    answer)."""
    mine = [(status, ms) for name, status, ms in results if name == what]
    statuses = {}
    for status, _ in mine:
        key = "no answer" if status is None else str(status)
        statuses[key] = statuses.get(key, 0) + 1
    answered = sorted(ms for status, ms in mine if status == 200)
    slowest = None if len(answered) < len(mine) or not answered else answered[-1]
    text = "/".join(f"{n} x {s}" for s, n in sorted(statuses.items()))
    if answered:
        text += (f", median {answered[len(answered) // 2]:.0f} ms, "
                 f"slowest {answered[-1]:.0f} ms")
    return text, slowest
