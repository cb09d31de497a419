#!/usr/bin/env python3
"""Requests while a large recipe folder keeps changing: `tesmari serve` with --recipes
recipe files (default 10,000), one model loaded on the fake back-end, and the medians of
GET /v1/models and of a small chat request through the proxy, first with the folder
quiet, then while one recipe is rewritten every --every-ms (default 20 ms). Each kind of
request runs alone in its phase, one at a time on one kept-alive connection. Started by
bench/recipe_churn.sh, which builds the programs first; --tesmari and --fake name other
builds."""

import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clients  # noqa: E402
import rig  # noqa: E402

MODEL = "bench"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    rig.add_program_options(p)
    p.add_argument("--recipes", type=int, default=10000, help="recipe files of the folder")
    p.add_argument("--every-ms", type=float, default=20, help="time between two recipe edits")
    p.add_argument("--seconds", type=float, default=10, help="length of each phase")
    return rig.programs(p.parse_args())


class Editor(threading.Thread):
    """Rewrites one filler recipe after another, each replaced whole by a rename as editors
    save, with a model text that differs from the last."""

    def __init__(self, folder, count, every_s):
        super().__init__(daemon=True)
        self.folder, self.count, self.every_s = folder, count, every_s
        self.stopping = threading.Event()
        self.edits = 0

    def run(self):
        next_at = time.monotonic()
        while not self.stopping.is_set():
            name = f"filler-{self.edits % self.count:05d}"
            path = os.path.join(self.folder, f"{name}.toml")
            with open(path + ".tmp", "w") as f:
                f.write(rig.recipe_text(f"{name}-edit-{self.edits}", 1, {}))
            os.replace(path + ".tmp", path)
            self.edits += 1
            next_at += self.every_s
            self.stopping.wait(max(0.0, next_at - time.monotonic()))

    def stop(self):
        self.stopping.set()
        self.join()


def phase(daemon, seconds):
    return {"/v1/models": clients.summary(clients.timed_ms(daemon.port, seconds, "GET",
                                                           "/v1/models")),
            "chat": clients.summary(clients.timed_ms(daemon.port, seconds, "POST",
                                                     "/v1/chat/completions",
                                                     rig.chat_body(MODEL)))}


def report(label, figures):
    for kind, f in figures.items():
        print(f"{label:22} {kind:11} {f['median']:9.2f} {f['p90']:9.2f} {f['mean']:9.2f}"
              f" {f['count']:>8}")


def main():
    args = parse_args()
    rig.raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="recipe-churn-")
    daemon = rig.Daemon(args.tesmari, args.fake, workdir, args.cpus,
                        {MODEL: (64, {"canned": 1})}, filler=args.recipes - 1)
    try:
        daemon.load(MODEL)
        folder = os.path.join(daemon.root, "config", "recipes")
        print(f"{args.recipes} recipes, daemon {args.tesmari}")
        quiet = phase(daemon, args.seconds)
        editor = Editor(folder, args.recipes - 1, args.every_ms / 1000)
        editor.start()
        try:
            churn = phase(daemon, args.seconds)
        finally:
            editor.stop()
        print(f"{'':22} {'request':11} {'median':>9} {'p90':>9} {'mean':>9} {'requests':>8}"
              "   (ms)")
        report("quiet", quiet)
        report(f"one edit every {args.every_ms:g} ms", churn)
        models, chat = churn["/v1/models"]["median"], churn["chat"]["median"]
        limit = quiet["chat"]["median"] + 2
        print(f"edits made: {editor.edits}; targets: /v1/models median under 50 ms, chat median "
              f"within 2 ms of quiet (under {limit:.2f} ms): "
              f"{'met' if models < 50 and chat <= limit else 'NOT met'}")
    finally:
        daemon.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
