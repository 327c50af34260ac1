"""Peers that misbehave on purpose, and a way to run the CLI against them that also reports
how much memory it took and whether it hung.

`RawPeer` is a TCP server on 127.0.0.1 that hands each accepted connection to a function of
the test's own, so that a test can answer with bytes no well-behaved server would send."""

import base64
import hashlib
import os
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass

from conftest import BIN

HANG = 20  # seconds after which a run counts as hung


@dataclass
class Outcome:
    code: int
    stdout: str
    stderr: str
    rss_mib: float  # peak resident memory of the CLI, when measured (0 otherwise)


def cli_env(config_dir, extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZELKORA_CLI_") and k.lower() not in
           ("no_color", "force_color", "ci", "http_proxy", "https_proxy", "no_proxy")}
    env.update(ZELKORA_CLI_CONFIG_DIR=str(config_dir), HOME=str(config_dir.parent))
    env.update(extra or {})
    return env


def start(config_dir, args, env=None, stdin=subprocess.DEVNULL, stdout=None, measure=False):
    """Starts the CLI with its output and errors going to files; finish() collects them. With
    `measure` it runs under /usr/bin/time, which reports the CLI's own peak memory (a child
    of this process would also count the test's memory, which it shares until it starts)."""
    out = tempfile.TemporaryFile() if stdout is None else stdout
    err = tempfile.TemporaryFile()
    cmd = [BIN, *args]
    rss = None
    if measure:
        rss = tempfile.NamedTemporaryFile()
        cmd = ["/usr/bin/time", "-f", "%M", "-o", rss.name, *cmd]
    p = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=err, env=cli_env(config_dir, env),
                         start_new_session=measure)
    p.files = (out if stdout is None else None, err)
    p.rss = rss
    return p


def finish(p, hang=HANG):
    """Waits for the process (killing it after `hang` seconds) and reads what it wrote."""
    hung = []

    def kill():
        hung.append(True)
        os.killpg(p.pid, signal.SIGKILL) if p.rss else p.kill()
    timer = threading.Timer(hang, kill)
    timer.start()
    try:
        p.wait()
    finally:
        timer.cancel()
    assert not hung, f"hung: still running after {hang} s"
    texts = []
    for f in p.files:
        if f is None:
            texts.append("")
            continue
        f.seek(0)
        texts.append(f.read().decode("utf-8", errors="replace"))
        f.close()
    rss = 0.0
    if p.rss:
        rss = int(open(p.rss.name).read().split()[-1]) / 1024
        p.rss.close()
    return Outcome(p.returncode, texts[0], texts[1], rss)


def run(config_dir, *args, env=None, hang=HANG):
    return finish(start(config_dir, args, env, measure=True), hang)


def report(stderr):
    """The fatal-error report's keys and values; a single-line report gives {"Error": text}."""
    assert stderr.startswith("\n"), stderr
    pairs = {}
    key = None
    for line in stderr.splitlines()[1:]:
        if " = " in line and not line.startswith(" "):
            key, value = line.split(" = ", 1)
            key = key.strip()
            pairs[key] = value
        elif key:
            pairs[key] += "\n" + line
    return pairs


def eventually(check, wait=10):
    deadline = time.monotonic() + wait
    while not check() and time.monotonic() < deadline:
        time.sleep(0.01)
    return check()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RawPeer:
    """A TCP server whose every connection runs serve(conn, peer) on a thread of its own. With
    `tls` (an ssl.SSLContext) connections are wrapped before serve sees them. `heads` keeps the
    request heads that serve read with read_head, in arrival order. A small `rcvbuf` keeps the
    kernel from taking in much of what the client sends while serve reads nothing."""

    def __init__(self, serve, tls=None, rcvbuf=None):
        self.serve = serve
        self.tls = tls
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.accepted = 0
        self.heads = []
        self.lock = threading.Lock()
        self.open = []
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.sock.close()
        with self.lock:
            for c in self.open:
                try:
                    c.close()
                except OSError:
                    pass

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
                self.open.append(conn)
            threading.Thread(target=self._run, args=(conn,), daemon=True).start()

    def _run(self, conn):
        try:
            if self.tls is not None:
                conn = self.tls.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.open.append(conn)
            self.serve(conn, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def read_head(self, conn):
        """Reads one request head (and a Content-Length body), records the head, returns it."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                want = int(line.split(b":")[1])
                while len(body) < want:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    body += chunk
        with self.lock:
            self.heads.append(head.decode("latin-1"))
        return head


def websocket_accept(conn, peer, headers=b""):
    """Reads a WebSocket opening handshake and accepts it, with `headers` (lines that end in
    CRLF) added to the answer; returns the request head."""
    head = peer.read_head(conn)
    key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n" + headers +
                 b"\r\n")
    return head


def reset(conn):
    """Ends the connection with a TCP reset instead of a clean close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()


def hold(conn, seconds=HANG):
    """Keeps the connection open and silent until the client goes away."""
    conn.settimeout(seconds)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


class FullBacklog:
    """A listening port whose queue of finished handshakes is full, so that a new connection
    attempt is never answered: a dial that stalls."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.fillers = []
        for _ in range(2):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(s)
        time.sleep(0.05)

    def close(self):
        for s in self.fillers:
            s.close()
        self.sock.close()


def check_health_against(config_dir, serve, want, requests, timeout):
    """Runs `health` against a raw peer serving `serve` and checks the outcome: `want` None for
    a healthy answer, else (code, error text with {host}); `requests` the heads the peer read.
    Returns the run for further checks."""
    with RawPeer(serve) as peer:
        r = run(config_dir, "health", "-e", peer.url, "--timeout", timeout)
        got = len(peer.heads)
    host = f"127.0.0.1:{peer.port}"
    if want is None:
        assert (r.code, r.stderr) == (0, ""), r.stderr
        assert "Status    = healthy\n" in r.stdout
    else:
        assert (r.code, r.stdout) == (1, ""), r.stderr[:2000]
        rep = report(r.stderr)
        assert (rep["Code"], rep["Error"]) == (want[0], want[1].format(host=host))
    assert got == requests
    return r
