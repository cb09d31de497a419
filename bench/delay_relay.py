#!/usr/bin/env python3
"""A TCP relay on loopback that behaves like a link with a one-way delay: every byte it
reads from one end is written to the other --delay-ms later, in both directions, and each
direction holds at most --buffer-mib in flight (what the relay has read and not yet
written); beyond that it stops reading, and the sender's own socket fills, as a link's
queue does. Listens on --port (127.0.0.1) and connects each client to --target-port.
Started by hogs.py (scenario m) as a process of its own, so that it never waits on the
clients it measures."""

import argparse
import asyncio
import collections
import contextlib
import time

HOST = "127.0.0.1"
READ_SIZE = 256 * 1024


class Direction:
    """One direction of one relayed connection: reads into a queue of (when due, bytes),
    and writes each piece once due."""

    def __init__(self, reader, writer, delay_s, limit):
        self.reader, self.writer = reader, writer
        self.delay_s, self.limit = delay_s, limit
        self.pieces = collections.deque()
        self.held = 0
        self.arrived = asyncio.Event()
        self.room = asyncio.Event()

    async def read(self):
        try:
            while data := await self.reader.read(READ_SIZE):
                while self.held >= self.limit:
                    self.room.clear()
                    await self.room.wait()
                self.held += len(data)
                self.pieces.append((time.monotonic() + self.delay_s, data))
                self.arrived.set()
        except ConnectionError:
            pass
        self.pieces.append((time.monotonic() + self.delay_s, b""))
        self.arrived.set()

    async def write(self):
        """Raises ConnectionError when the far end fails, which ends the connection."""
        while True:
            while not self.pieces:
                self.arrived.clear()
                await self.arrived.wait()
            due, data = self.pieces.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if self.writer.can_write_eof():
                    self.writer.write_eof()
                return
            self.writer.write(data)
            await self.writer.drain()
            self.held -= len(data)
            self.room.set()


async def relay(client_reader, client_writer, args):
    try:
        server_reader, server_writer = await asyncio.open_connection(HOST, args.target_port)
    except OSError:
        client_writer.close()
        return
    delay_s, limit = args.delay_ms / 1000, args.buffer_mib << 20
    directions = [Direction(client_reader, server_writer, delay_s, limit),
                  Direction(server_reader, client_writer, delay_s, limit)]
    tasks = [asyncio.create_task(step()) for d in directions for step in (d.read, d.write)]
    # A connection ends when both directions have delivered their end, or either end failed.
    with contextlib.suppress(ConnectionError):
        await asyncio.gather(*tasks)
    for task in tasks:
        task.cancel()
    client_writer.close()
    server_writer.close()


async def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--target-port", type=int, required=True)
    p.add_argument("--delay-ms", type=float, default=25, help="delay of each direction")
    p.add_argument("--buffer-mib", type=int, default=16, help="bytes in flight each way")
    args = p.parse_args()
    server = await asyncio.start_server(lambda r, w: relay(r, w, args), HOST, args.port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
