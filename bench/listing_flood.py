#!/usr/bin/env python3
"""What a few busy connections cost another client's listing: `tesmari serve` with --recipes
recipe files, and one client that sends GET /v1/models on one HTTP/1.1 connection, one
after another, for --seconds; the median, 90th percentile and slowest of its listings

  1. alone;
  2. while --connections h2c connections (h2load) each keep --streams GET /v1/models
     streams open, a new one sent as soon as one is answered;
  3. while --reload-connections h2c connections each keep --streams POST /api/reload
     streams open the same way; beside the time of one reload alone, which re-reads every
     recipe file (the reloads that come while one runs share the next).

Prints each figure and the median of 2 against its target: within 10x of the median
alone. Started by bench/listing_flood.sh, which builds the programs first; --tesmari and
--fake name other builds."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import rig  # noqa: E402

MODEL = "bench"
# How much slower than alone the flooded listing's median may be.
TARGET_RATIO = 10
# The flood runs this long before the measured listings begin, and after they end.
WARM_UP_S = 1


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--recipes", type=int, default=10000, help="recipe files of the folder")
    p.add_argument("--seconds", type=float, default=10, help="length of each measure")
    p.add_argument("--connections", type=int, default=4, help="flooding listing connections")
    p.add_argument("--reload-connections", type=int, default=2,
                   help="flooding reload connections")
    p.add_argument("--streams", type=int, default=100, help="open streams of each connection")
    p.add_argument("--client-threads", type=int, default=2, help="h2load's threads")
    return rig.programs(p.parse_args())


def listings(daemon, seconds):
    """The summary of the listings sent one after another for `seconds`, with the slowest."""
    times = clients.timed_ms(daemon.port, seconds, "GET", "/v1/models")
    return dict(clients.summary(times), slowest=max(times))


def flooded(args, daemon, workdir, method, path, connections):
    """The listings' summary while `connections` h2load connections keep --streams requests
    `method path` open; and h2load's count of requests that succeeded."""
    argv = ["h2load", "-t", str(min(args.client_threads, connections)), "-c", str(connections),
            "-m", str(args.streams), "-D", f"{args.seconds + 2 * WARM_UP_S:g}"]
    if method == "POST":
        body = os.path.join(workdir, "body.json")
        with open(body, "w") as f:
            f.write("{}")  # h2load sends no empty body
        argv += ["-d", body, "-H", "content-type: application/json"]
    argv.append(f"http://{rig.HOST}:{daemon.port}{path}")
    flood = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        time.sleep(WARM_UP_S)
        figures = listings(daemon, args.seconds)
        out, _ = flood.communicate(timeout=args.seconds + 120)
    finally:
        if flood.poll() is None:
            flood.kill()
            flood.wait()
    done = next((line.strip() for line in out.splitlines() if line.startswith("requests:")),
                "h2load gave no count")
    return figures, done


def reload_ms(daemon):
    """The median time of a few reloads sent one after another, in milliseconds."""
    times = []
    for _ in range(3):
        start = time.monotonic()
        status, text = rig.request(daemon.port, "POST", "/api/reload", "{}", timeout=300)
        if status != 200:
            raise RuntimeError(f"POST /api/reload: {status} {text[:200]}")
        times.append((time.monotonic() - start) * 1000)
    return clients.median(times)


def line(what, figures):
    return (f"{what}: median {figures['median']:.1f} ms, p90 {figures['p90']:.1f} ms, "
            f"slowest {figures['slowest']:.1f} ms, {figures['count']} listings")


def main():
    args = parse_args()
    rig.raise_fd_limit()
    if not shutil.which("h2load"):
        sys.exit("h2load is missing: run scripts/setup.sh")
    workdir = tempfile.mkdtemp(prefix="listing-flood-")
    print(f"daemon {args.tesmari}, {args.recipes} recipes")
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus, {MODEL: (4, {})},
                        filler=args.recipes - 1)
    try:
        listings(daemon, 1)  # the first listing reads every recipe file
        alone = listings(daemon, args.seconds)
        print(line("another client's listing alone", alone))
        crowd, done = flooded(args, daemon, workdir, "GET", "/v1/models", args.connections)
        print(line(f"the same while {args.connections} h2c connections keep {args.streams} "
                   f"listings each", crowd))
        print(f"  h2load {done}")
        print(f"a reload alone: median {reload_ms(daemon):.0f} ms")
        reloads, done = flooded(args, daemon, workdir, "POST", "/api/reload",
                                args.reload_connections)
        print(line(f"the same while {args.reload_connections} h2c connections keep "
                   f"{args.streams} reloads each", reloads))
        print(f"  h2load {done}")
        ratio = crowd["median"] / alone["median"]
        print(f"target: the flooded listings' median within {TARGET_RATIO}x of alone "
              f"({ratio:.1f}x): {'met' if ratio <= TARGET_RATIO else 'NOT met'}")
    finally:
        daemon.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
