#!/usr/bin/env python3
"""The training run of a profile-guided build (scripts/build_profiled.sh): an instrumented
`tesmari serve` proxies one short round of every load of the benchmark (HTTP/1.1 and h2c
requests, fast streams over both, first events, a large upload) to the fake back-end, a
few management requests besides, and is then stopped, which writes its profile."""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402
import rig  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--tesmari", required=True, help="the instrumented tesmari")
    p.add_argument("--fake", required=True, help="the fake back-end (not instrumented)")
    p.add_argument("--seconds", type=float, default=3, help="length of each load run")
    compare.add_cpu_options(p)
    return p.parse_args()


def main():
    args = parse_args()
    compare.require_tools(("wrk", "h2load", "taskset"))
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="tesmari-training-")
    backend = {"canned": 1, "sse-events": compare.EVENTS,
               "threads": compare.count_cpus(args.server_cpus)}
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.server_cpus,
                        {compare.MODEL: (1024, backend)})
    try:
        daemon.load(compare.MODEL)
        for path in ("/health", "/api/status", "/api/queue", "/api/recipes", "/v1/models"):
            rig.request(daemon.port, "GET", path)
        target = compare.Target("tesmari", daemon.port, daemon.port, lambda: [daemon.pid])
        compare.measure(target, compare.Load(workdir, args.client_cpus, args.seconds), {})
    finally:
        daemon.stop(120)
        shutil.rmtree(workdir, ignore_errors=True)
    if daemon.proc.returncode != 0:
        sys.exit(f"the instrumented daemon ended with status {daemon.proc.returncode}: "
                 "its profile may be missing")


if __name__ == "__main__":
    main()
