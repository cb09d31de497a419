#!/usr/bin/env python3
"""A TCP relay on loopback that behaves like a link with a one-way delay: every byte it
reads from one end is written to the other --delay-ms later, in both directions, and each
direction holds at most --buffer-mib in flight (what the relay has read and not yet
written); beyond that it stops reading, and the sender's own socket fills, as a link's
queue does. Listens on --port (127.0.0.1) and connects each client to --target-port.
Each direction of a connection is a reading and a writing thread (blocking sockets,
which leave the interpreter's lock while they wait), so that the relay moves hundreds of
MiB/s. Started by hogs.py (scenario m) as a process of its own, so that it never waits on
the clients it measures."""

import argparse
import collections
import socket
import threading
import time

HOST = "127.0.0.1"
READ_SIZE = 1 << 20


class Direction:
    """One direction of one relayed connection: `read` queues what comes from `source` as
    (when due, bytes), `write` sends each piece to `sink` once due; an empty piece is the
    end of the stream. When either end fails, both stop."""

    def __init__(self, source, sink, delay_s, limit):
        self.source, self.sink = source, sink
        self.delay_s, self.limit = delay_s, limit
        self.pieces = collections.deque()
        self.held = 0
        self.failed = False
        self.changed = threading.Condition()

    def read(self):
        while True:
            try:
                data = self.source.recv(READ_SIZE)
            except OSError:
                data = b""
            with self.changed:
                while self.held >= self.limit and not self.failed:
                    self.changed.wait()
                if self.failed:
                    return
                self.held += len(data)
                self.pieces.append((time.monotonic() + self.delay_s, data))
                self.changed.notify_all()
            if not data:
                return

    def write(self):
        while True:
            with self.changed:
                while not self.pieces and not self.failed:
                    self.changed.wait()
                if self.failed:
                    return
                due, data = self.pieces.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not data:
                    self.sink.shutdown(socket.SHUT_WR)
                    return
                self.sink.sendall(data)
            except OSError:
                self.fail()
                return
            with self.changed:
                self.held -= len(data)
                self.changed.notify_all()

    def fail(self):
        with self.changed:
            self.failed = True
            self.changed.notify_all()
        for end in (self.source, self.sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay(client, args):
    try:
        server = socket.create_connection((HOST, args.target_port))
    except OSError:
        client.close()
        return
    delay_s, limit = args.delay_ms / 1000, args.buffer_mib << 20
    threads = [threading.Thread(target=step)
               for direction in (Direction(client, server, delay_s, limit),
                                 Direction(server, client, delay_s, limit))
               for step in (direction.read, direction.write)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    client.close()
    server.close()


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--target-port", type=int, required=True)
    p.add_argument("--delay-ms", type=float, default=25, help="delay of each direction")
    p.add_argument("--buffer-mib", type=int, default=16, help="bytes in flight each way")
    args = p.parse_args()
    listener = socket.create_server((HOST, args.port))
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client, args), daemon=True).start()


if __name__ == "__main__":
    main()
