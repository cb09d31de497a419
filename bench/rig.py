"""The processes that the benchmark and the soak drive, all on loopback: the fake back-end,
`tesmari serve` with a configuration folder of its own, and readings of a process's
memory, CPU time and descriptors from /proc."""

import http.client
import json
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import port_blocks  # noqa: E402

HOST = "127.0.0.1"
# What every completion of the fake back-end holds.
COMPLETION_MARK = b"chatcmpl-fake"


# Ports reserved for this process's life (tests/support/port_blocks.py): outside the
# ephemeral range, so that neither a test running meanwhile nor an outgoing connection
# takes one before the server meant for it listens.
_held_port_blocks = []


def free_port():
    first, held = port_blocks.reserve()
    _held_port_blocks.extend(held)
    return first


def raise_fd_limit():
    """Lets this process and every child it starts hold as many descriptors as allowed."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def pinned(cpus, argv):
    return ["taskset", "-c", cpus, *argv] if cpus else list(argv)


def add_program_options(parser):
    """The options that name the programs a benchmark measures: --build-dir, --tesmari and
    --fake (read with `programs`), and --cpus."""
    parser.add_argument("--build-dir", default="build-bench", help="the build of both programs")
    parser.add_argument("--tesmari", help="the daemon measured (default: the one of --build-dir)")
    parser.add_argument("--fake", help="the fake back-end (default: the one of --build-dir)")
    parser.add_argument("--cpus", help="CPUs the daemon and the back-end run on (default: any)")


def programs(args):
    """`args` with .tesmari and .fake set from --build-dir where they were not given."""
    args.tesmari = args.tesmari or os.path.join(args.build_dir, "tesmari")
    args.fake = args.fake or os.path.join(args.build_dir, "tests", "fake_backend")
    return args


def request(port, method, path, body=None, timeout=60, source=None):
    """One HTTP/1.1 exchange, from the local address `source` (any when None); returns
    (status, body text)."""
    conn = http.client.HTTPConnection(HOST, port, timeout=timeout,
                                      source_address=(source, 0) if source else None)
    try:
        headers = {"content-type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read().decode("utf-8", "replace")
    finally:
        conn.close()


def get_json(port, path):
    status, text = request(port, "GET", path)
    if status != 200:
        raise RuntimeError(f"GET {path}: {status} {text[:200]}")
    return json.loads(text)


def chat_body(model, stream=False, content="hi"):
    return json.dumps({"model": model, "stream": stream,
                       "messages": [{"role": "user", "content": content}]},
                      separators=(",", ":"))


def padded_chat_body(model, size):
    """A chat request for `model` of exactly `size` bytes (UTF-8 JSON): its message is
    padded with "a"."""
    head = f'{{"model":"{model}","messages":[{{"role":"user","content":"'.encode()
    tail = b'"}]}'
    return head + b"a" * (size - len(head) - len(tail)) + tail


def wait_until(check, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        try:
            if check():
                return
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.05)


# Readings of /proc/PID.

def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pid):
    return status_kb(pid, "VmRSS") / 1024


def peak_rss_mb(pid):
    return status_kb(pid, "VmHWM") / 1024


def reset_peak_rss(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fd_kinds(pid):
    """How many descriptors of each kind ("socket", "pipe", "anon_inode:[pidfd]", a path)
    the process holds."""
    kinds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        kind = target.split(":[")[0] if target.startswith(("socket:", "pipe:")) else target
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def thread_count(pid):
    return status_kb(pid, "Threads")


class ThreadPeak:
    """The highest thread count of a process (`highest`), sampled every millisecond on a
    thread of its own while the object is entered."""

    def __init__(self, pid):
        self.pid = pid
        self.highest = thread_count(pid)
        self._done = threading.Event()
        self._sampler = threading.Thread(target=self._sample)

    def _sample(self):
        while not self._done.wait(0.001):
            self.highest = max(self.highest, thread_count(self.pid))

    def __enter__(self):
        self._sampler.start()
        return self

    def __exit__(self, *_):
        self._done.set()
        self._sampler.join()


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


class Process:
    """A child process with its output in a log file; stopped with SIGTERM, then SIGKILL.
    `descriptors` (soft, hard), when given, is the descriptor limit it starts with."""

    def __init__(self, argv, log_path, env=None, descriptors=None):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        limit = ((lambda: resource.setrlimit(resource.RLIMIT_NOFILE, descriptors))
                 if descriptors else None)
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env,
                                     start_new_session=True, preexec_fn=limit)
        self.pid = self.proc.pid

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, grace=10):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()


class FakeBackend(Process):
    """The fake back-end on a free port, with its switches as flags."""

    def __init__(self, binary, workdir, cpus, switches):
        self.port = free_port()
        argv = [binary, "--port", str(self.port)]
        for name, value in switches.items():
            argv += [f"--fake-{name}", str(value)]
        super().__init__(pinned(cpus, argv), os.path.join(workdir, f"fake-{self.port}.log"))
        wait_until(lambda: request(self.port, "GET", "/health", timeout=2)[0] == 200, 20,
                   "the fake back-end")


def recipe_text(name, slots, env):
    lines = ['backend = "llama-cpp"', f'model = "/models/{name}.gguf"', 'runtime = "fake"', "",
             "[args]", f"parallel = {slots}", "", "[env]"]
    lines += [f'FAKE_BACKEND_{k.upper().replace("-", "_")} = "{v}"' for k, v in env.items()]
    return "\n".join(lines) + "\n"


class Daemon(Process):
    """`tesmari serve` with a configuration folder of its own under `workdir`, whose recipes
    run the fake back-end: `recipes` maps a name to (parallel slots, fake back-end switches).
    `filler` more recipe files that nothing uses make the recipe folder larger. `env` adds
    variables to the daemon's environment; `prepare(config, system)`, when given, is called
    with the configuration and system folders just before the daemon starts. The sites that
    the daemon may fetch pages from are a closed port on loopback. `descriptors` (soft,
    hard), when given, is the descriptor limit the daemon starts with."""

    def __init__(self, tesmari, fake, workdir, cpus, recipes, filler=0, log_filter=None,
                 env=None, prepare=None, descriptors=None):
        self.root = tempfile.mkdtemp(prefix="daemon-", dir=workdir)
        config = os.path.join(self.root, "config")
        system = os.path.join(self.root, "system")
        recipe_dir = os.path.join(config, "recipes")
        os.makedirs(recipe_dir)
        with open(os.path.join(config, "config.toml"), "w") as f:
            f.write(f'[daemon]\nvllm_port = {free_port()}\n\n'
                    '[timeouts]\nhealth_check_interval_ms = 50\n\n'
                    f'[runtimes.fake]\npath = "{fake}"\n')
        for name, (slots, switches) in recipes.items():
            with open(os.path.join(recipe_dir, f"{name}.toml"), "w") as f:
                f.write(recipe_text(name, slots, switches))
        for i in range(filler):
            with open(os.path.join(recipe_dir, f"filler-{i:05d}.toml"), "w") as f:
                f.write(recipe_text(f"filler-{i:05d}", 1, {}))
        closed = f"http://{HOST}:{free_port()}"
        variables = dict(os.environ, TESMARI_CONFIG_DIR=config, TESMARI_SYSTEM_DIR=system,
                         HOME=os.path.join(self.root, "home"), NO_COLOR="1",
                         TESMARI_VLLM_DOCS_URL=closed, TESMARI_UNSLOTH_DOCS_URL=closed,
                         HF_ENDPOINT=closed)
        variables.update(env or {})
        if log_filter:
            variables["TESMARI_LOG"] = log_filter
        if prepare:
            prepare(config, system)
        self.port = free_port()
        super().__init__(pinned(cpus, [tesmari, "serve", "--port", str(self.port)]),
                         os.path.join(self.root, "serve.log"), variables, descriptors)
        try:
            wait_until(lambda: request(self.port, "GET", "/api/status", timeout=2)[0] == 200,
                       30, "tesmari serve")
        except RuntimeError:
            self.stop()
            raise

    def load(self, model):
        """Loads MODEL through the proxy with one small chat request."""
        status, text = request(self.port, "POST", "/v1/chat/completions", chat_body(model))
        if status != 200:
            raise RuntimeError(f"loading {model}: {status} {text[:300]}")

    def backend_pids(self):
        """The daemon's running child processes (a killed one that it has not reaped yet
        is left out)."""
        return [p for p in children(self.pid) if not is_zombie(p)]

    def stop(self, grace=20):
        super().stop(grace)
        shutil.rmtree(self.root, ignore_errors=True)


def nginx_config(workdir, workers, backend_port, h1_port, h2_port):
    """nginx as a plain reverse proxy of the back-end: upstream keep-alive, no buffering in
    either direction, h2c (prior knowledge) on a second listener."""
    for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(workdir, sub), exist_ok=True)
    os.chmod(workdir, 0o755)
    return f"""worker_processes {workers};
daemon off;
pid {workdir}/nginx.pid;
error_log {workdir}/error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 16384; }}
http {{
  access_log off;
  client_body_temp_path {workdir}/body;
  proxy_temp_path {workdir}/proxy;
  fastcgi_temp_path {workdir}/fastcgi;
  uwsgi_temp_path {workdir}/uwsgi;
  scgi_temp_path {workdir}/scgi;
  client_max_body_size 0;
  keepalive_requests 10000000;
  upstream backend {{
    server {HOST}:{backend_port};
    keepalive 256;
    keepalive_requests 10000000;
  }}
  server {{
    listen {HOST}:{h1_port} reuseport;
    listen {HOST}:{h2_port} http2 reuseport;
    location / {{
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_request_buffering off;
    }}
  }}
}}
"""


class Nginx(Process):
    def __init__(self, workdir, cpus, workers, backend_port):
        self.dir = tempfile.mkdtemp(prefix=f"nginx-{workers}w-", dir=workdir)
        self.port = free_port()
        self.h2_port = free_port()
        path = os.path.join(self.dir, "nginx.conf")
        with open(path, "w") as f:
            f.write(nginx_config(self.dir, workers, backend_port, self.port, self.h2_port))
        super().__init__(pinned(cpus, ["nginx", "-c", path, "-p", self.dir]),
                         os.path.join(self.dir, "nginx.log"))
        wait_until(lambda: request(self.port, "GET", "/health", timeout=2)[0] == 200, 20, "nginx")

    def pids(self):
        return [self.pid, *children(self.pid)]
