"""The reports of programs built with AddressSanitizer and UndefinedBehaviorSanitizer
(soak.sh --sanitize builds them): the options that end a program at its first report and
write every report to a file of a folder of their own, one file per process, and the
reports found there afterwards."""

import os
import tempfile

# Stack traces of UndefinedBehaviorSanitizer reports; AddressSanitizer prints them always.
# Every report ends the process (UndefinedBehaviorSanitizer's checks are built not to
# recover, and halt_on_error says so again). The leak check runs when the daemon ends.
ASAN = ("halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:"
        "check_initialization_order=1:strict_init_order=1")
UBSAN = "halt_on_error=1:print_stacktrace=1"


class Reports:
    """A folder for the reports of the processes started with `environment()`; a folder
    that holds none is removed by `close`, one that does is kept for reading."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tesmari-soak-sanitizer-")

    def environment(self):
        """The variables that make the sanitizers of a process, and of every process it
        starts, write their reports into the folder (files report.PID)."""
        path = os.path.join(self.folder, "report")
        return {"ASAN_OPTIONS": f"{ASAN}:log_path={path}",
                "UBSAN_OPTIONS": f"{UBSAN}:log_path={path}"}

    def files(self):
        """The report files, oldest first."""
        paths = [os.path.join(self.folder, name) for name in os.listdir(self.folder)]
        return sorted(paths, key=os.path.getmtime)

    def outcome(self, max_lines=200):
        """The lines that tell whether any report was written, with the first one."""
        files = self.files()
        if not files:
            return ["sanitizers: no report"]
        with open(files[0], errors="replace") as f:
            first = f.read().splitlines()
        lines = [f"sanitizers: {len(files)} report file(s) in {self.folder}, the first "
                 f"({os.path.basename(files[0])}):"]
        lines += first[:max_lines]
        if len(first) > max_lines:
            lines.append(f"... {len(first) - max_lines} more lines")
        return lines

    def close(self):
        if not self.files():
            os.rmdir(self.folder)
