#!/usr/bin/env python3
"""The proxy side by side with nginx and with no proxy at all, in one run: the fake
back-end in its canned mode (direct), nginx's proxy_pass with upstream keep-alive (one
worker, and as many workers as server CPUs) and `tesmari serve`, all on the server CPUs,
driven by wrk, h2load and the Python clients from the client CPUs. Every comparison runs
--rounds times and the table shows the medians, each ratio next to its target.

With --baseline, another build of `tesmari serve` (an earlier one) is measured beside it
in every round, right after it, so that the two share whatever else the machine does;
its column joins the table, and a second table gives tesmari / baseline for each
measurement, the ratio of the medians and the lowest and highest of the rounds' own.
Started by bench/compare.sh, which builds the programs first."""

import argparse
import asyncio
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import rig  # noqa: E402

EVENTS = 200           # events of a fast stream
UPLOAD = 64 << 20      # bytes of the large POST
MODEL = "bench"        # the daemon's recipe; the back-end and nginx ignore the name


def cpu_list(cpus):
    return ",".join(str(c) for c in cpus)


def add_cpu_options(p):
    """--server-cpus and --client-cpus: the first and the second half of the CPUs this
    process may run on (all of them for the load when there is one)."""
    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    p.add_argument("--server-cpus", default=cpu_list(cpus[:half]))
    p.add_argument("--client-cpus", default=cpu_list(cpus[half:] or cpus))


def require_tools(tools):
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", required=True, help="the build of the fake back-end")
    p.add_argument("--tesmari", help="the daemon compared (default: the one of --build-dir)")
    p.add_argument("--baseline", help="another build of the daemon, measured beside it")
    p.add_argument("--seconds", type=float, default=10, help="length of each load run")
    p.add_argument("--rounds", type=int, default=3)
    add_cpu_options(p)
    p.add_argument("--streams", type=int, default=1000, help="concurrent streams of the RSS test")
    p.add_argument("--rss-wait", type=float, default=None,
                   help="seconds after the streams end before RSS is read (default 60, 5 with "
                        "--quick)")
    p.add_argument("--recipes", type=int, default=5000, help="recipe files of the large folder")
    p.add_argument("--quick", action="store_true",
                   help="3 s runs, RSS read 5 s after the streams unless --rss-wait says "
                        "otherwise (numbers only indicative)")
    args = p.parse_args()
    if args.quick:
        args.seconds = 3
    if args.rss_wait is None:
        args.rss_wait = 5 if args.quick else 60
    return args


def count_cpus(spec):
    total = 0
    for part in spec.split(","):
        lo, _, hi = part.partition("-")
        total += int(hi or lo) - int(lo) + 1
    return total


class Load:
    """The load generators, pinned to the client CPUs."""

    def __init__(self, workdir, cpus, seconds):
        self.cpus, self.seconds = cpus, seconds
        self.threads = str(min(4, count_cpus(cpus)))
        self.bodies = {}
        for stream in (False, True):
            path = os.path.join(workdir, f"body-{'stream' if stream else 'plain'}.json")
            with open(path, "w") as f:
                f.write(rig.chat_body(MODEL, stream=stream))
            lua = path.replace(".json", ".lua")
            with open(lua, "w") as f:
                f.write('wrk.method = "POST"\n'
                        'wrk.headers["Content-Type"] = "application/json"\n'
                        f"wrk.body = [[{rig.chat_body(MODEL, stream=stream)}]]\n")
            self.bodies[stream] = (path, lua)

    def _run(self, argv):
        done = subprocess.run(rig.pinned(self.cpus, argv), capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {done.stderr.strip()[:400]}")
        return done.stdout

    def wrk(self, port, stream, connections):
        out = self._run(["wrk", "-t", self.threads, "-c", str(connections),
                         "-d", f"{self.seconds:g}s", "-s", self.bodies[stream][1],
                         f"http://{rig.HOST}:{port}/v1/chat/completions"])
        requests = int(re.search(r"(\d+) requests in", out).group(1))
        rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
        bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        errors = re.search(r"Socket errors: (.*)", out)
        if bad or errors:
            print(f"    wrk: {bad.group(0) if bad else ''} {errors.group(0) if errors else ''}",
                  file=sys.stderr)
        return rps, requests

    def h2load(self, port, stream, clients_, streams, h1=False):
        argv = ["h2load", "-t", self.threads, "-c", str(clients_), "-m", str(streams),
                "-D", f"{self.seconds:g}", "-d", self.bodies[stream][0],
                "-H", "content-type: application/json"]
        out = self._run(argv + (["--h1"] if h1 else [])
                        + [f"http://{rig.HOST}:{port}/v1/chat/completions"])
        rps = float(re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out).group(1))
        m = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded, (\d+) failed",
                      out)
        if m and int(m.group(3)):
            print(f"    h2load: {m.group(0)}", file=sys.stderr)
        return rps


class Target:
    def __init__(self, name, port, h2_port, pids, h2_is_h1=False):
        self.name, self.port, self.h2_port, self.pids = name, port, h2_port, pids
        self.h2_is_h1 = h2_is_h1  # the back-end speaks HTTP/1.1 only


def cpu_of(pids):
    return sum(rig.cpu_seconds(p) for p in pids)


def measure(target, load, results):
    """One round of every comparison against one target."""
    def keep(key, value):
        results.setdefault(key, {}).setdefault(target.name, []).append(value)
        print(f"  {target.name:9} {key:14} {value:,.2f}", file=sys.stderr)

    pids = target.pids()
    cpu = cpu_of(pids)
    rps, requests = load.wrk(target.port, False, 64)
    keep("h1_rps", rps)
    keep("cpu_per_100k", (cpu_of(pids) - cpu) / requests * 1e5)
    keep("h2_rps", load.h2load(target.h2_port, False, 16, 16, h1=target.h2_is_h1))
    keep("sse_h1", load.wrk(target.port, True, 16)[0] * EVENTS)
    keep("sse_h2", load.h2load(target.h2_port, True, 4, 4, h1=target.h2_is_h1) * EVENTS)
    keep("ttfb_p50_ms", clients.median(clients.first_event_ms(target.port, MODEL, 300)))
    for p in pids:
        rig.reset_peak_rss(p)
    keep("upload_mbps", clients.upload_mbps(target.port, MODEL, UPLOAD, 2))
    keep("upload_peak_mb", max(rig.peak_rss_mb(p) for p in pids))


def recipe_folder_runs(args, workdir, load, results):
    backend = {"canned": 1, "sse-events": EVENTS, "threads": count_cpus(args.server_cpus)}
    daemons = {}
    try:
        for files in (10, args.recipes):
            daemons[files] = rig.Daemon(args.tesmari, args.fake, workdir, args.server_cpus,
                                        {MODEL: (1024, backend)}, filler=files - 1)
            daemons[files].load(MODEL)
        for round_ in range(args.rounds):
            for files, daemon in daemons.items():
                rps = load.wrk(daemon.port, False, 64)[0]
                results.setdefault("recipes", {}).setdefault(files, []).append(rps)
                print(f"  recipes {files:5} h1_rps {rps:,.0f}", file=sys.stderr)
    finally:
        for daemon in daemons.values():
            daemon.stop()


def rss_after_streams(args, workdir, results):
    backend = {"canned": 1, "sse-events": EVENTS, "threads": count_cpus(args.server_cpus)}
    slow = dict(backend, **{"sse-delay-ms": 10})  # a stream of about 2 s
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.server_cpus,
                        {MODEL: (args.streams + 24, slow)})
    try:
        daemon.load(MODEL)
        time.sleep(2)
        idle = rig.rss_mb(daemon.pid)
        outcomes = asyncio.run(clients.streams(daemon.port, [MODEL], args.streams, 120))
        peak = rig.rss_mb(daemon.pid)
        print(f"  {args.streams} streams: {outcomes.line()}; RSS right after {peak:.1f} MB",
              file=sys.stderr)
        time.sleep(args.rss_wait)
        results["rss"] = (idle, rig.rss_mb(daemon.pid), outcomes)
    finally:
        daemon.stop()


def fmt(value, unit=""):
    if value != value:  # NaN
        return "-"
    if abs(value) >= 100:
        return f"{value:,.0f}{unit}"
    return f"{value:.2f}{unit}"


def report(args, results, nginx_n):
    m = {key: {name: clients.median(v) for name, v in by.items()} for key, by in results.items()
         if key != "rss"}
    n = f"nginx {nginx_n}w"
    names = ["direct", "nginx 1w", n, "tesmari"] + (["baseline"] if args.baseline else [])
    rows = [("non-streamed POST, HTTP/1.1, 64 conns, req/s", "h1_rps"),
            ("same over h2c (h2load -c16 -m16), req/s [direct: h1]", "h2_rps"),
            ("fast SSE over HTTP/1.1 (16 streams), events/s", "sse_h1"),
            ("fast SSE over h2c (16 streams), events/s [direct: h1]", "sse_h2"),
            ("time to first event p50, ms", "ttfb_p50_ms"),
            ("64 MiB POST body, MB/s (best of 2)", "upload_mbps"),
            ("  peak RSS during the upload, MB", "upload_peak_mb"),
            ("CPU seconds per 100k requests (h1 run)", "cpu_per_100k")]
    width = max(len(r[0]) for r in rows) + 2
    print()
    print(f"Medians of {args.rounds} rounds, {args.seconds:g} s runs; server CPUs "
          f"{args.server_cpus}, load CPUs {args.client_cpus}; threads of tesmari serve: "
          f"{args.tesmari_threads}")
    print("measurement".ljust(width) + "".join(x.rjust(12) for x in names))
    for label, key in rows:
        print(label.ljust(width) + "".join(fmt(m[key].get(x, float("nan"))).rjust(12)
                                          for x in names))
    recipes = m.get("recipes", {})
    idle, after, outcomes = results["rss"]
    tesmari_column = width + 12 * (len(names) - 1)
    print(f"/v1 req/s with 10 / {args.recipes} recipe files".ljust(tesmari_column)
          + f"{fmt(recipes.get(10, float('nan')))} / "
            f"{fmt(recipes.get(args.recipes, float('nan')))}".rjust(12))
    print(f"RSS idle / {args.rss_wait:g} s after {args.streams} streams, MB".ljust(tesmari_column)
          + f"{idle:.1f} / {after:.1f}".rjust(12) + f"   ({outcomes.line()})")

    def ratio(a, b):
        return a / b if b else float("nan")

    checks = [
        ("HTTP/1.1 req/s, tesmari / " + n, ratio(m["h1_rps"]["tesmari"], m["h1_rps"][n]), ">=", 1.0),
        ("HTTP/1.1 req/s, tesmari / direct", ratio(m["h1_rps"]["tesmari"], m["h1_rps"]["direct"]),
         ">=", 0.5),
        ("h2c req/s, tesmari / " + n, ratio(m["h2_rps"]["tesmari"], m["h2_rps"][n]), ">=", 1.0),
        ("SSE events/s HTTP/1.1, tesmari / direct",
         ratio(m["sse_h1"]["tesmari"], m["sse_h1"]["direct"]), ">=", 0.8),
        ("SSE events/s h2c, tesmari / direct",
         ratio(m["sse_h2"]["tesmari"], m["sse_h2"]["direct"]), ">=", 0.8),
        ("added time to first event p50, ms",
         m["ttfb_p50_ms"]["tesmari"] - m["ttfb_p50_ms"]["direct"], "<=", 0.5),
        ("64 MiB body MB/s, tesmari / direct",
         ratio(m["upload_mbps"]["tesmari"], m["upload_mbps"]["direct"]), ">=", 0.3),
        ("peak RSS / body size", m["upload_peak_mb"]["tesmari"] / (UPLOAD / 2**20), "<=", 2.5),
        ("CPU per 100k requests, tesmari / " + n,
         ratio(m["cpu_per_100k"]["tesmari"], m["cpu_per_100k"][n]), "<=", 1.5),
        (f"/v1 req/s, {args.recipes} / 10 recipe files",
         ratio(recipes.get(args.recipes, float("nan")), recipes.get(10, float("nan"))), ">=", 0.9),
        (f"RSS {args.rss_wait:g} s after the streams - idle, MB", after - idle, "<=", 20),
    ]
    print()
    print("ratio".ljust(width) + "value".rjust(12) + "target".rjust(12) + "met".rjust(6))
    for label, value, op, goal in checks:
        met = value >= goal if op == ">=" else value <= goal
        print(label.ljust(width) + fmt(value).rjust(12) + f"{op} {goal:g}".rjust(12)
              + ("yes" if met else "NO").rjust(6))
    if args.baseline:
        print()
        print(f"baseline: {args.baseline}")
        print("tesmari / baseline".ljust(width) + "medians".rjust(12) + "lowest".rjust(12)
              + "highest".rjust(12))
        for label, key in rows:
            rounds = [ratio(a, b) for a, b in zip(results[key]["tesmari"],
                                                  results[key]["baseline"])]
            print(label.ljust(width) + fmt(ratio(m[key]["tesmari"], m[key]["baseline"])).rjust(12)
                  + fmt(min(rounds)).rjust(12) + fmt(max(rounds)).rjust(12))


def main():
    args = parse_args()
    build = os.path.abspath(args.build_dir)
    args.tesmari = os.path.abspath(args.tesmari or os.path.join(build, "tesmari"))
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    args.fake = os.path.join(build, "tests", "fake_backend")
    require_tools(("wrk", "h2load", "nginx", "taskset"))
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="tesmari-compare-")
    server_threads = count_cpus(args.server_cpus)
    backend = {"canned": 1, "sse-events": EVENTS, "threads": server_threads}
    load = Load(workdir, args.client_cpus, args.seconds)
    started = []
    results = {}
    try:
        fake = rig.FakeBackend(args.fake, workdir, args.server_cpus, backend)
        started.append(fake)
        nginx_1 = rig.Nginx(workdir, args.server_cpus, 1, fake.port)
        started.append(nginx_1)
        nginx_n = rig.Nginx(workdir, args.server_cpus, server_threads, fake.port)
        started.append(nginx_n)
        daemons = {"tesmari": args.tesmari}
        if args.baseline:
            daemons["baseline"] = args.baseline
        targets = [Target("direct", fake.port, fake.port, lambda: [fake.pid], h2_is_h1=True),
                   Target("nginx 1w", nginx_1.port, nginx_1.h2_port, nginx_1.pids),
                   Target(f"nginx {server_threads}w", nginx_n.port, nginx_n.h2_port,
                          nginx_n.pids)]
        for name, program in daemons.items():
            daemon = rig.Daemon(program, args.fake, workdir, args.server_cpus,
                                {MODEL: (1024, backend)})
            started.append(daemon)
            daemon.load(MODEL)
            targets.append(Target(name, daemon.port, daemon.port,
                                  lambda pid=daemon.pid: [pid]))
            if name == "tesmari":
                args.tesmari_threads = rig.thread_count(daemon.pid)
        for round_ in range(args.rounds):
            print(f"round {round_ + 1} of {args.rounds}", file=sys.stderr)
            for target in targets:
                measure(target, load, results)
        for process in reversed(started):
            process.stop()
        started.clear()
        print("recipe folders", file=sys.stderr)
        recipe_folder_runs(args, workdir, load, results)
        print("RSS after concurrent streams", file=sys.stderr)
        rss_after_streams(args, workdir, results)
        report(args, results, server_threads)
    finally:
        for process in reversed(started):
            process.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
