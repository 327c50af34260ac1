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
    POST /__fake/reset     forgets every route and recorded request, and the admin-token
                            settings
    POST /__fake/admin-auth {"public_pem", "issuer", "audience", "actor_claim" (default
                            "email")}: from now on every request below /api/v1/admin must carry
                            an admin token that verifies (answer 401 otherwise); its decoded
                            claims are recorded as "claims" (null when refused or unchecked)
    POST /__fake/sse       {"method", "path", "pieces" (texts, or {"data", "pause"}), "end",
                            "silence", "every", "duration", "regex", "times", "first"}: an event
                            stream (see `sse`)
    POST /__fake/websocket {"path", "frames" ({"text"}, {"binary" (base64)} or {"large": size},
                            each with an optional "pause"), "end", "code", "reason", "refuse"
                            (a status), "body", "regex", "times", "first"}: a WebSocket (see
                            `websocket`); the handshake request records "close_code", the code
                            of the client's close frame (null without one)

With `--tls CERT KEY` it serves https and wss on its one port.

With `hostile = True` (or `--hostile`) every text of every JSON answer, error body, event-stream
data line and WebSocket text frame carries terminal controls (see `poison`).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Terminal controls that a broken or hostile orchestrator could put into any text: a new window
# title (OSC ended by BEL), a cleared screen (CSI), a carriage return that writes over the line,
# and the one-character CSI of the C1 range.
HOSTILE = "\x1b]0;owned\x07\x1b[2J\rX\u009b1m"
# Texts the parsers read as times and durations stay as they are; so do the keys of records, while the keys
# of these maps are texts of the answer and carry the controls too.
_TIME = re.compile(r"\d{4}-\d\d-\d\dT[0-9:.]+(Z|[+-]\d\d:\d\d)|([0-9.]+(ns|us|µs|ms|s|m|h))+")
_MAP_FIELDS = {"labels", "details", "meta", "match_labels", "nodes_by_connection_state",
               "nodes_by_os", "nodes_by_arch", "by_state", "by_connection", "entities", "stream",
               "pipelines"}
# Keys of detail maps whose names the client looks for: kept, or poisoned in the part that is a
# name (secret_<name>_<fact>, health_<name>).
_KEPT_KEYS = {"is_error", "error_code", "translated_error", "error", "message", "hint",
              "component", "stage", "pipeline_id", "failure_type", "raw_error",
              "service_instance_id"}
# Values the client reads as flags or bytes.
_KEPT_VALUES = {"is_error", "public_key"}
_SECRET_KEY = re.compile(r"(secret_.+?)(_status|_consecutive_failures|_last_error|"
                         r"_last_refresh|_next_refresh|_value_hash)")


def _poison_key(key):
    if key in _KEPT_KEYS:
        return key
    m = _SECRET_KEY.fullmatch(key)
    if m:
        return m.group(1) + HOSTILE + m.group(2)
    return key + HOSTILE


def poison(value, map_keys=False):
    """`value` (decoded JSON) with HOSTILE after every text but times and record keys."""
    if isinstance(value, str):
        return value if _TIME.fullmatch(value) else value + HOSTILE
    if isinstance(value, list):
        return [poison(v) for v in value]
    if isinstance(value, dict):
        return {(_poison_key(k) if map_keys else k): v if k in _KEPT_VALUES else
                poison(v, k in _MAP_FIELDS) for k, v in value.items()}
    return value


def poison_text(text):
    """A JSON text poisoned (U+009B raw, as JSON allows); any other text with HOSTILE
    appended."""
    try:
        return json.dumps(poison(json.loads(text)), ensure_ascii=False)
    except ValueError:
        return text + HOSTILE


def poison_event_stream(text):
    """The data lines of an event-stream piece poisoned."""
    lines = text.split("\n")
    return "\n".join("data: " + poison_text(line[len("data: "):])
                     if line.startswith("data: ") else line for line in lines)


CONTROL_PREFIX = "/__fake/"
ADMIN_PREFIX = "/api/v1/admin"
# The protected header of an admin token, byte for byte.
ADMIN_TOKEN_HEADER = b'{"alg":"ES256","typ":"JWT"}'


@dataclass
class Recorded:
    method: str
    target: str  # raw request target, as sent
    path: str  # raw path, without the query
    query: str  # raw query text
    headers: dict
    body: bytes
    claims: dict = None  # the admin token's claims, when it was checked and verified
    close_code: int = None  # a WebSocket's: the code of the client's close frame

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
                "body": self.body.decode("utf-8", errors="replace"), "claims": self.claims,
                "close_code": self.close_code}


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


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


@dataclass
class AdminAuth:
    key: object  # the public key
    issuer: str
    audience: str
    actor_claim: str


class FakeOrchestrator:
    def __init__(self, host="127.0.0.1"):
        self.routes = []
        self.requests = []
        self.lock = threading.Lock()
        self.admin = None  # AdminAuth once set
        self.hostile = False  # controls in every text of every answer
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
                    self._send(status, payload, {}, control=True)
                    return
                refusal = fake._check_admin(rec)
                with fake.lock:
                    fake.requests.append(rec)
                    route = None if refusal else fake._pick(self.command, path)
                if refusal:
                    self._send(401, refusal, {})
                    return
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

            def _send(self, status, payload, headers, control=False):
                if fake.hostile and not control:
                    if isinstance(payload, (dict, list)):
                        payload = json.dumps(poison(payload), ensure_ascii=False)
                    elif isinstance(payload, (str, bytes)) and payload:
                        text = payload.decode() if isinstance(payload, bytes) else payload
                        payload = poison_text(text)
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

        self.server = ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://{host}:{self.port}"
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
            if method == "POST" and name == "admin-auth":
                spec = json.loads(body or b"{}")
                self.admin_auth(spec["public_pem"], spec["issuer"], spec["audience"],
                                spec.get("actor_claim", "email"))
                return 200, {}
            if method == "POST" and name in ("sse", "websocket"):
                return self._control_stream(name, json.loads(body or b"{}"))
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
            self.admin = None

    def admin_auth(self, public_pem, issuer, audience, actor_claim="email"):
        """Checks admin tokens from now on. A key that does not load raises ValueError."""
        from cryptography.hazmat.primitives.serialization import load_pem_public_key
        if isinstance(public_pem, str):
            public_pem = public_pem.encode()
        key = load_pem_public_key(public_pem)
        with self.lock:
            self.admin = AdminAuth(key, issuer, audience, actor_claim)

    def _check_admin(self, rec):
        """None when the request passes (its claims recorded), else the 401 body."""
        cfg = self.admin
        if cfg is None or not rec.path.startswith(ADMIN_PREFIX):
            return None
        import jwt
        auth = next((v for k, v in rec.headers.items() if k.lower() == "authorization"), "")

        def refuse(code, reason):
            return {"code": code, "message": f"admin token refused: {reason}"}

        if not auth.startswith("Bearer "):
            return refuse("AUTH_REQUIRED", "no bearer token")
        token = auth[len("Bearer "):]
        if token.split(".")[0] != b64url(ADMIN_TOKEN_HEADER):
            return refuse("AUTH_TOKEN_MALFORMED", "header segment is not the ES256 header")
        try:
            claims = jwt.decode(token, cfg.key, algorithms=["ES256"], issuer=cfg.issuer,
                                audience=cfg.audience,
                                options={"require": ["exp", "iat", "ath", cfg.actor_claim]})
        except jwt.ExpiredSignatureError as e:
            return refuse("AUTH_TOKEN_EXPIRED", str(e))
        except jwt.InvalidIssuerError as e:
            return refuse("AUTH_ISSUER", str(e))
        except jwt.InvalidAudienceError as e:
            return refuse("AUTH_AUDIENCE", str(e))
        except jwt.InvalidSignatureError as e:
            return refuse("AUTH_SIGNATURE_INVALID", str(e))
        except jwt.InvalidTokenError as e:
            return refuse("AUTH_INVALID", f"{type(e).__name__}: {e}")
        if claims["ath"] != b64url(hashlib.sha256(rec.body).digest()):
            return refuse("AUTH_INVALID", "ath does not match the request body")
        rec.claims = claims
        return None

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

    # --- event streams, WebSockets and TLS ------------------------------------------------

    def sse(self, method, path, pieces=(), end="close", silence=0.0, every=1.0, duration=30.0,
            first=False, **kw):
        """Adds an event-stream route: 200, text/event-stream, chunked. Each piece (a text, or a
        (pause, text) pair; pieces may split lines anywhere) goes out as one flushed chunk after
        its pause. Then `end`: "close" (a clean end), "cut" (the connection drops inside a
        chunk), "silence" (nothing for `silence` seconds, then a clean end) or "comments" (a
        comment line every `every` seconds for `duration` seconds, then a clean end). Other
        keywords as for `route` (times, regex, delay). Returns the route."""
        def handler(h, rec):
            shown = pieces
            if self.hostile:
                shown = [(p[0], poison_event_stream(p[1])) if isinstance(p, (tuple, list))
                         else poison_event_stream(p) for p in pieces]
            self._serve_sse(h, shown, end, silence, every, duration)
        add = self.script_first if first else self.route
        return add(method, path, handler=handler, **kw)

    def websocket(self, path, frames=(), end="close", code=1000, reason="", refuse=None,
                  body=None, first=False, **kw):
        """Adds a WebSocket route (a GET with an upgrade). With `refuse` the handshake is
        answered with that status and `body` as a plain answer. Otherwise, after the 101, each
        frame goes out after its optional "pause": {"text": str}, {"binary": bytes} or
        {"large": size} (a text frame of `size` bytes). Then `end`: "close" (a close frame with
        `code` and `reason`; the client's answer is awaited), "drop" (the TCP connection ends
        without a close frame), "await" (waits for the client's close and answers it) or
        "ignore" (takes the client's close without answering; the connection stays until the
        client drops it). The client's close code is recorded on the handshake request as
        `close_code`. Returns the route."""
        add = self.script_first if first else self.route
        if refuse is not None:
            return add("GET", path, refuse, body, **kw)

        def handler(h, rec):
            shown = frames
            if self.hostile:
                shown = [dict(f, text=poison_text(f["text"])) if "text" in f else f
                         for f in frames]
            self._serve_websocket(h, rec, shown, end, code, reason)
        return add("GET", path, handler=handler, **kw)

    def use_tls(self, cert, key):
        """Serves https and wss on the same port from now on; call before `start`."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        # The handshake happens on the handler's thread, so a client that never completes it
        # does not hold up the others.
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True,
                                             do_handshake_on_connect=False)
        self.url = self.url.replace("http://", "https://", 1)
        # A client that refuses the certificate ends its handshake with an error; that is not
        # a fault of the fake worth a traceback.
        self.server.handle_error = lambda request, address: None

    def _control_stream(self, name, spec):
        kw = {k: spec[k] for k in ("regex", "times", "first") if k in spec}
        if name == "sse":
            pieces = [(p.get("pause", 0), p["data"]) if isinstance(p, dict) else p
                      for p in spec.get("pieces", [])]
            self.sse(spec.get("method", "GET"), spec["path"], pieces, spec.get("end", "close"),
                     spec.get("silence", 0.0), spec.get("every", 1.0), spec.get("duration", 30.0),
                     **kw)
        else:
            frames = []
            for f in spec.get("frames", []):
                f = dict(f)
                if "binary" in f:
                    f["binary"] = base64.b64decode(f["binary"])
                frames.append(f)
            body = spec.get("body")
            self.websocket(spec["path"], frames, spec.get("end", "close"), spec.get("code", 1000),
                           spec.get("reason", ""), spec.get("refuse"),
                           None if body is None else json.dumps(body), **kw)
        return 201, {"routes": len(self.routes)}

    @staticmethod
    def _serve_sse(h, pieces, end, silence, every, duration):
        h.close_connection = True

        def chunk(data):
            data = data.encode() if isinstance(data, str) else data
            h.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            h.wfile.flush()

        try:
            h.send_response(200)
            h.send_header("Content-Type", "text/event-stream")
            h.send_header("Cache-Control", "no-cache")
            h.send_header("Transfer-Encoding", "chunked")
            h.end_headers()
            for piece in pieces:
                pause, text = piece if isinstance(piece, (tuple, list)) else (0, piece)
                if pause:
                    time.sleep(pause)
                chunk(text)
            if end == "cut":
                h.wfile.write(b"40\r\nbroken off")
                h.wfile.flush()
                h.connection.shutdown(socket.SHUT_RDWR)
                return
            if end == "silence":
                time.sleep(silence)
            elif end == "comments":
                stop = time.monotonic() + duration
                while time.monotonic() < stop:
                    time.sleep(every)
                    chunk(": keep-alive\n")
            h.wfile.write(b"0\r\n\r\n")
            h.wfile.flush()
        except OSError:  # the client went away
            pass

    @staticmethod
    def _serve_websocket(h, rec, frames, end, code, reason):
        from websockets.server import ServerConnection

        h.close_connection = True
        conn = ServerConnection()
        # The head that http.server parsed, fed as received, so that the connection reads
        # frames from here on.
        head = h.requestline + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h.headers.items())
        conn.receive_data((head + "\r\n").encode("latin-1"))
        (request,) = conn.events_received()
        response = conn.accept(request)
        conn.send_response(response)

        def flush(send=True):
            for data in conn.data_to_send():
                if not send:
                    continue
                if data:
                    h.wfile.write(data)
                else:  # the end of the data stream
                    h.connection.shutdown(socket.SHUT_WR)

        ended = []

        def receive():
            """Feeds what the client sent; False at its end."""
            if ended:
                return False
            try:
                data = h.rfile.read1(65536)
            except OSError:
                data = b""
            if not data:
                ended.append(True)
                conn.receive_eof()
                return False
            conn.receive_data(data)
            conn.events_received()
            return True

        try:
            flush()
            if response.status_code != 101:
                return
            h.connection.settimeout(30)
            for f in frames:
                if f.get("pause"):
                    time.sleep(f["pause"])
                if "text" in f:
                    conn.send_text(f["text"].encode())
                elif "binary" in f:
                    conn.send_binary(f["binary"])
                else:
                    conn.send_text(b"x" * f["large"])
                flush()
            if end == "drop":
                h.connection.shutdown(socket.SHUT_RDWR)
                return
            if end == "close":
                conn.send_close(code, reason)
                flush()
            answer = end != "ignore"
            while conn.close_rcvd is None and receive():
                flush(answer)
            rec.close_code = conn.close_rcvd.code if conn.close_rcvd else None
            flush(answer)
            if not answer:  # hold the connection until the client drops it
                while receive():
                    conn.data_to_send()
        except OSError:
            pass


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
    ap.add_argument("--host", default="127.0.0.1", help="address to listen on")
    ap.add_argument("--hostile", action="store_true",
                    help="put terminal controls into every text of every answer")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                    help="serve https and wss with this certificate and key")
    args = ap.parse_args()
    fake = FakeOrchestrator(host=args.host)
    if args.tls:
        fake.use_tls(*args.tls)
    fake.hostile = args.hostile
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
