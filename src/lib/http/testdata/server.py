"""Test peer for the client layer: HTTP and HTTPS on ephemeral ports.

/k/KEY...?s=503&s=200&b=BODY&b=BODY&ct=TYPE&loc=URL&sleep=SECONDS&big=SIZE
    answers the n-th request for KEY with the n-th status and body (the last ones repeat)
    after recording the request (loc=self: a Location of the request itself; big: a header
    field X-Big of SIZE bytes); /log/KEY gives the records as JSON.
/stream/KEY?b=PIECE&b=PIECE sends one event (or the first piece's bytes), waits for
    /release/KEY, then sends another (or the other pieces) and ends.

Prints one JSON line with the ports, then serves until stdin closes.
"""
import http.server
import json
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit, parse_qs

lock = threading.Lock()
records = {}
releases = {}


def release_event(key):
    with lock:
        return releases.setdefault(key, threading.Event())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            self.wfile.write(body)

    def handle_any(self):
        u = urlsplit(self.path)
        q = parse_qs(u.query, keep_blank_values=True)
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        parts = u.path.split("/")
        kind, key = (parts[1], parts[2]) if len(parts) > 2 else ("", "")
        if kind == "k":
            with lock:
                log = records.setdefault(key, [])
                log.append({
                    "method": self.command,
                    "target": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode("latin-1"),
                    "t": time.time(),
                })
                i = len(log) - 1
            time.sleep(float(q.get("sleep", ["0"])[0]))
            statuses = q.get("s", ["200"])
            bodies = q.get("b", [""])
            status = int(statuses[min(i, len(statuses) - 1)])
            out = bodies[min(i, len(bodies) - 1)].encode()
            headers = [("Content-Type", q.get("ct", ["application/json"])[0])]
            if "big" in q:
                headers.append(("X-Big", "a" * int(q["big"][0])))
            if "loc" in q:
                loc = q["loc"][0]
                headers.append(("Location", self.path if loc == "self" else loc))
            self._send(status, out, headers)
        elif kind == "log":
            with lock:
                out = json.dumps(records.get(key, [])).encode()
            self._send(200, out, [("Content-Type", "application/json")])
        elif kind == "stream":
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            pieces = [b.encode("latin-1") for b in
                      parse_qs(u.query, encoding="latin-1").get("b", [])]
            for i, piece in enumerate(pieces or (b"data: one\n\n", b"data: two\n\n")):
                if i:
                    release_event(key).wait(30)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif kind == "pieces":
            # The body of query "b" in chunks of one byte, each flushed on its own.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for byte in q.get("b", [""])[0].encode():
                self.wfile.write(b"1\r\n%c\r\n" % byte)
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif kind == "release":
            release_event(key).set()
            self._send(200, b"ok")
        else:
            self._send(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(tls_ctx=None):
    srv = Server(("127.0.0.1", 0), Handler)
    if tls_ctx:
        srv.socket = tls_ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    print(json.dumps({"http": serve(), "https": serve(tls)}), flush=True)
    sys.stdin.read()


main()
