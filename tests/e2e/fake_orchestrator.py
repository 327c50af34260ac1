"""A fake orchestrator for the end-to-end suite.

One HTTP server on 127.0.0.1 with an ephemeral port. Tests script routes (method + path ->
status, headers, body, delay) and read back every request it received. Run on its own with
`--sample` it serves a small sample world for trying the CLI by hand.

A test in another process (the C++ unit tests) scripts it through a small control API kept
out of /api and out of the request record:

    POST /__fake/routes    {"method", "path", "status", "headers", "body" (a JSON value sent
                            as JSON; null or none: an empty body) or "raw" (text sent as it
                            is), "delay", "regex", "times", "first" (wins over the others)}
    GET  /__fake/requests  every recorded request: [{"method", "target", "path", "query",
                            "headers", "body" (text)}]
    POST /__fake/reset     forgets every route and recorded request
"""

import argparse
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL_PREFIX = "/__fake/"


@dataclass
class Recorded:
    method: str
    target: str  # raw request target, as sent
    path: str  # raw path, without the query
    query: str  # raw query text
    headers: dict
    body: bytes

    def json(self):
        return json.loads(self.body)

    def params(self):
        return urllib.parse.parse_qs(self.query, keep_blank_values=True)

    def segments(self):
        """The path's segments, each unescaped on its own."""
        return [urllib.parse.unquote(s) for s in self.path.split("/")[1:]]

    def as_dict(self):
        return {"method": self.method, "target": self.target, "path": self.path,
                "query": self.query, "headers": self.headers,
                "body": self.body.decode("utf-8", errors="replace")}


@dataclass
class Route:
    method: str
    path: str  # exact raw path, or a regular expression when regex is set
    status: int = 200
    # dict/list -> JSON; str/bytes sent as they are; callable(req) -> body, or a tuple
    # (status, body) to choose the status per request
    body: object = None
    headers: dict = field(default_factory=dict)
    delay: float = 0.0
    regex: bool = False
    times: int = None  # serve this many times, then fall through to later routes
    handler: object = None  # callable(handler, recorded) that writes the whole answer itself

    def matches(self, method, path):
        if self.method != "*" and self.method != method:
            return False
        if self.regex:
            return re.fullmatch(self.path, path) is not None
        return self.path == path


class FakeOrchestrator:
    def __init__(self):
        self.routes = []
        self.requests = []
        self.lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Head and body go out in separate writes; without this each answer can wait for
            # a delayed acknowledgement.
            disable_nagle_algorithm = True

            def log_message(self, *args):  # keep test output clean
                pass

            def _read_body(self):
                if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
                    data = b""
                    while True:
                        size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                        if size == 0:
                            while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                                pass
                            return data
                        data += self.rfile.read(size)
                        self.rfile.readline()
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length) if length else b""

            def _serve(self):
                body = self._read_body()
                path, _, query = self.path.partition("?")
                rec = Recorded(self.command, self.path, path, query,
                               {k: v for k, v in self.headers.items()}, body)
                if path.startswith(CONTROL_PREFIX):
                    status, payload = fake._control(self.command, path, body)
                    self._send(status, payload, {})
                    return
                with fake.lock:
                    fake.requests.append(rec)
                    route = fake._pick(self.command, path)
                if route is None:
                    self._send(404, {"code": "NOT_FOUND", "message": f"no route for {path}"}, {})
                    return
                if route.delay:
                    time.sleep(route.delay)
                if route.handler:
                    route.handler(self, rec)
                    return
                status, payload = route.status, route.body
                if callable(payload):
                    payload = payload(rec)
                    if isinstance(payload, tuple):
                        status, payload = payload
                self._send(status, payload, route.headers)

            def _send(self, status, payload, headers):
                if payload is None:
                    data = b""
                elif isinstance(payload, bytes):
                    data = payload
                elif isinstance(payload, str):
                    data = payload.encode()
                else:
                    data = json.dumps(payload).encode()
                bodyless = status == 204 or status == 304 or 100 <= status < 200
                try:
                    self.send_response(status)
                    if "Content-Type" not in headers and data:
                        self.send_header("Content-Type", "application/json")
                    for k, v in headers.items():
                        self.send_header(k, v)
                    if not bodyless:
                        self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    if not bodyless and self.command != "HEAD":
                        self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _serve

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def _pick(self, method, path):
        for r in self.routes:
            if r.matches(method, path):
                if r.times is not None:
                    if r.times <= 0:
                        continue
                    r.times -= 1
                return r
        return None

    def _control(self, method, path, body):
        """The control API: (status, payload)."""
        name = path[len(CONTROL_PREFIX):]
        try:
            if method == "POST" and name == "routes":
                spec = json.loads(body or b"{}")
                payload = spec.get("raw")
                if payload is None and spec.get("body") is not None:
                    payload = json.dumps(spec["body"])
                kw = {k: spec[k] for k in ("headers", "delay", "regex", "times") if k in spec}
                add = self.script_first if spec.get("first") else self.route
                add(spec.get("method", "*"), spec["path"], spec.get("status", 200), payload, **kw)
                return 201, {"routes": len(self.routes)}
            if method == "GET" and name == "requests":
                with self.lock:
                    return 200, [r.as_dict() for r in self.requests]
            if method == "POST" and name == "reset":
                self.reset()
                return 200, {}
        except (ValueError, KeyError, TypeError) as e:
            return 400, {"code": "BAD_REQUEST", "message": f"bad control request: {e}"}
        return 404, {"code": "NOT_FOUND", "message": f"no control operation {method} {name}"}

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def reset(self):
        with self.lock:
            self.routes.clear()
            self.requests.clear()

    def route(self, method, path, status=200, body=None, **kw):
        """Adds a route; earlier routes win. Returns the route."""
        r = Route(method, path, status, body, **kw)
        with self.lock:
            self.routes.append(r)
        return r

    def script_first(self, method, path, status=200, body=None, **kw):
        """Adds a route that wins over the existing ones."""
        r = Route(method, path, status, body, **kw)
        with self.lock:
            self.routes.insert(0, r)
        return r

    def received(self, method=None, path=None):
        with self.lock:
            return [r for r in self.requests
                    if (method is None or r.method == method) and (path is None or r.path == path)]


def sample_world(fake):
    """Routes of a small world: a few jobs, versions, executions and nodes."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from sample_world import install  # kept beside this file
    install(fake)


def write_atomically(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sample", action="store_true", help="serve the sample world")
    ap.add_argument("--port-file", help="write the URL to this file once listening")
    args = ap.parse_args()
    fake = FakeOrchestrator()
    if args.sample:
        sample_world(fake)
    fake.start()
    if args.port_file:
        write_atomically(args.port_file, fake.url)
    print(fake.url, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    fake.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
