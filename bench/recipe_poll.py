#!/usr/bin/env python3
"""What clients that poll the recipe list cost the others: `tesmari serve` with --recipes
recipes whose first runs the fake back-end in its canned mode, loaded. Small chats to
that model are sent one after another (in turn on --timed-connections connections, so
that every thread of the daemon serves some) for --seconds alone, then for as long while
--connections h2c connections (driven by a process of their own) each keep --streams
GET /api/recipes streams open, each opened as soon as one ends; then GET /api/status is
timed the same way under the same poll. Each listing asks the daemon for the GPU list
("nvidia-smi", as found on the daemon's PATH, or not found).

Prints the medians and 90th percentiles with the listings answered, and the target:
chats under the poll within 10 ms of their median alone. Started by
bench/recipe_poll.sh, which builds the programs first; --tesmari and --fake name other
builds."""

import argparse
import asyncio
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import raw_http2  # noqa: E402
import rig  # noqa: E402

MODEL = "bench"
# How long the poll runs before the timed requests begin.
RAMP_S = 1.0
# How long a timed request may take, and how many are timed under the poll at least
# (where each takes long, a few would make a median of chance).
ANSWER_LIMIT_S = 600
MIN_TIMED = 20


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--recipes", type=int, default=10, help="recipe files")
    p.add_argument("--connections", type=int, default=6, help="h2c connections that poll")
    p.add_argument("--streams", type=int, default=100, help="listings kept open on each")
    p.add_argument("--seconds", type=float, default=10, help="length of each timed phase")
    p.add_argument("--timed-connections", type=int, default=len(os.sched_getaffinity(0)),
                   help="connections the timed requests take in turn (default: one per CPU, "
                        "as the daemon has threads)")
    return rig.programs(p.parse_args())


def _poll(port, connections, streams, stop, results):
    """In a process of its own, so that the timing client shares no interpreter lock with
    it: the listing streams until `stop` is set, then (answered, reset, odd answers) into
    `results`."""
    async def all_connections():
        return await asyncio.gather(*(raw_http2.keep_asking(port, "/api/recipes", streams,
                                                            lambda: not stop.is_set())
                                      for _ in range(connections)))
    outcomes = asyncio.run(all_connections())
    results.put((sum(o[0] for o in outcomes), sum(o[1] for o in outcomes),
                 [data for o in outcomes for data in o[2]]))


def under_poll(args, port, method, path, body=None):
    """The times of `method` `path` sent one after another for --seconds while the
    connections poll, and what the poll got."""
    results = multiprocessing.Queue()
    stop = multiprocessing.Event()
    poller = multiprocessing.Process(target=_poll, args=(
        port, args.connections, args.streams, stop, results))
    poller.start()
    try:
        time.sleep(RAMP_S)
        times = clients.timed_ms(port, args.seconds, method, path, body, timeout=ANSWER_LIMIT_S,
                                 at_least=MIN_TIMED, connections=args.timed_connections)
        stop.set()
        answered, reset, odd = results.get(timeout=300)
    finally:
        stop.set()
        poller.join(30)
        if poller.is_alive():
            poller.kill()
    if reset or odd:
        raise RuntimeError(f"{reset} listings reset, {len(odd)} odd answers: {odd[:2]}")
    return figures(times), answered


def figures(times):
    """The summary of `times` with the longest."""
    return dict(clients.summary(times), worst=max(times))


def line(what, figures):
    return (f"{what}: median {figures['median']:.2f} ms, p90 {figures['p90']:.2f} ms, "
            f"mean {figures['mean']:.2f} ms, worst {figures['worst']:.2f} ms, "
            f"{figures['count']} requests")


def main():
    args = parse_args()
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="recipe-poll-")
    print(f"daemon {args.tesmari}")
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (64, {"canned": 1})},
                        filler=args.recipes - 1)
    try:
        daemon.load(MODEL)
        rig.get_json(daemon.port, "/api/recipes")
        body = rig.chat_body(MODEL)
        alone = figures(clients.timed_ms(daemon.port, args.seconds, "POST",
                                         "/v1/chat/completions", body,
                                         connections=args.timed_connections))
        polled, listed = under_poll(args, daemon.port, "POST", "/v1/chat/completions", body)
        status, status_listed = under_poll(args, daemon.port, "GET", "/api/status")
        load = (f"{args.connections} h2c connections x {args.streams} GET /api/recipes "
                f"streams, {args.recipes} recipes")
        print(line("chats to a loaded model alone", alone))
        print(line(f"chats while {load}", polled) + f"; {listed} listings answered")
        print(line(f"GET /api/status while {load}", status)
              + f"; {status_listed} listings answered")
        delay = polled["median"] - alone["median"]
        print(f"target: chat median within 10 ms of alone ({delay:+.2f} ms): "
              f"{'met' if delay <= 10 else 'NOT met'}")
    finally:
        daemon.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
