"""Test peer for the transport tests: HTTP, HTTPS, WS and WSS on ephemeral ports.

Prints one JSON line with the ports, then serves until stdin closes.
"""
import asyncio
import http.server
import json
import socket
import ssl
import struct
import sys
import threading
import time
from urllib.parse import urlsplit, parse_qs

import websockets


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def handle_any(self):
        u = urlsplit(self.path)
        q = parse_qs(u.query)
        body = self._body()
        if u.path == "/echo" or u.path.startswith("/echo/"):
            out = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
                "peer_port": self.client_address[1],
            }
            self._send(200, json.dumps(out).encode(), [("Content-Type", "application/json")])
        elif u.path == "/redirect":
            # /redirect?code=302&to=URL
            self._send(int(q["code"][0]), b"moved", [("Location", q["to"][0])])
        elif u.path.startswith("/loop/"):
            # /loop/N?stop=M redirects to /loop/N+1 until N reaches M.
            n = int(u.path.split("/")[2])
            stop = int(q.get("stop", ["1000"])[0])
            if n >= stop:
                self._send(200, b"%d" % n)
            else:
                self._send(302, b"", [("Location", "/loop/%d?stop=%d" % (n + 1, stop))])
        elif u.path == "/setcookie":
            self._send(200, b"ok", [("Set-Cookie", "session=abc; Path=/"),
                                     ("Set-Cookie", "other=1; Path=/nothere")])
        elif u.path == "/slow":
            time.sleep(float(q.get("s", ["5"])[0]))
            self._send(200, b"late")
        elif u.path == "/stream":
            # Chunked body: pieces, then a pause of `pause` seconds, then the end.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            pause = float(q.get("pause", ["0"])[0])
            for piece in (b"data: one\n\n", b"data: two\n\n"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.05)
            time.sleep(pause)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif u.path == "/endless":
            # /endless?what=trailer|chunkext: a chunked body whose trailer, or whose first
            # chunk's size line, never ends.
            start = {"trailer": b"2\r\n{}\r\n0\r\n", "chunkext": b"5;ext="}[q["what"][0]]
            more = b"X-T: " + b"t" * 1000 + b"\r\n" if q["what"][0] == "trailer" else b"a" * 4096
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + start)
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(more)
            except OSError:
                pass
        elif u.path == "/cut":
            # A chunked body that breaks off inside its second chunk.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             b"6\r\nwhole\n\r\n10\r\nhalf")
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif u.path == "/reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif u.path == "/big":
            # /big?where=value|name|cookie|location|trailer&n=SIZE: one header field (or a
            # chunked body's trailer field) of SIZE bytes.
            where, n = q["where"][0], int(q["n"][0])
            big = "a" * n
            head = {"value": "X-Big: " + big, "name": "X-" + big + ": v",
                    "cookie": "Set-Cookie: c=" + big, "location": "Location: /" + big,
                    "trailer": "Trailer: X-Big"}[where]
            status = "302 Found" if where == "location" else "200 OK"
            out = "HTTP/1.1 %s\r\n%s\r\nTransfer-Encoding: chunked\r\n\r\n" % (status, head)
            out += "4\r\nbody\r\n0\r\n"
            out += ("X-Big: " + big + "\r\n") if where == "trailer" else ""
            self.wfile.write((out + "\r\n").encode())
        elif u.path == "/status":
            self._send(int(q["code"][0]), b"status body")
        elif u.path == "/sized":
            # /sized?status=S&n=N&framing=length|chunked|close: a body of N bytes, sent in
            # pieces of 300 (one chunk each when chunked, ended by the close when "close").
            status, n, framing = int(q["status"][0]), int(q["n"][0]), q["framing"][0]
            pieces = [b"a" * min(300, n - i) for i in range(0, n, 300)]
            self.send_response(status)
            if framing == "length":
                self.send_header("Content-Length", str(n))
            elif framing == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                pieces = [b"%x\r\n%s\r\n" % (len(p), p) for p in pieces] + [b"0\r\n\r\n"]
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            try:
                for piece in pieces:
                    self.wfile.write(piece)
                    self.wfile.flush()
            except OSError:
                self.close_connection = True
        else:
            self._send(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve_http(tls_ctx=None):
    srv = Server(("127.0.0.1", 0), Handler)
    if tls_ctx:
        srv.socket = tls_ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


async def ws_handler(ws, path=None):
    path = ws.path
    if path.startswith("/close/"):
        await ws.close(code=int(path.split("/")[2]), reason="bye")
        return
    if path == "/headers":
        await ws.send(json.dumps(dict(ws.request_headers.raw_items())))
    if path == "/binary":
        await ws.send(b"\x00\x01\x02")
    try:
        async for msg in ws:
            await ws.send(msg)
    except websockets.ConnectionClosed:
        pass
    # Tell the test (through a log line) which close code the client sent.
    print(json.dumps({"closed": ws.close_code}), flush=True)


async def ws_process_request(path, headers):
    if path == "/reject":
        return (http.HTTPStatus.UNAUTHORIZED, [], b"no\n")
    return None


async def main():
    cert, key = sys.argv[1], sys.argv[2]
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    ports = {"http": serve_http(), "https": serve_http(tls), "http_other": serve_http(),
             "https_other": serve_http(tls)}
    ws = await websockets.serve(ws_handler, "127.0.0.1", 0, process_request=ws_process_request)
    wss = await websockets.serve(ws_handler, "127.0.0.1", 0, process_request=ws_process_request,
                                 ssl=tls)
    ports["ws"] = ws.sockets[0].getsockname()[1]
    ports["wss"] = wss.sockets[0].getsockname()[1]
    print(json.dumps(ports), flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)


asyncio.run(main())
