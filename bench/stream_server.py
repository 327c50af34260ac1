"""Serves one recorded event stream on 127.0.0.1 for the bench scripts.

    stream_server.py STREAM PORT_FILE [--once]

Every request gets STREAM as one text/event-stream body, sent by sendfile. With --once only the
first request for a path does; every later one is answered with a 401, so that the reopen of a
follow ends it. The port is written to PORT_FILE once listening; the server ends by itself
after 30 minutes, or when its caller kills it.
"""
import os, socketserver, sys, threading

path, port_file = sys.argv[1], sys.argv[2]
once = "--once" in sys.argv[3:]
size = os.path.getsize(path)
opened = set()
lock = threading.Lock()
REFUSAL = b'{"code":"UNAUTHORIZED","message":"stream closed for the benchmark"}'


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        if once:
            target = head.split(b" ", 2)[1]
            with lock:
                again = target in opened
                opened.add(target)
            if again:
                self.request.sendall(b"HTTP/1.1 401 Unauthorized\r\n"
                                     b"Content-Type: application/json\r\n"
                                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                                     % (len(REFUSAL), REFUSAL))
                return
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                offset += os.sendfile(self.request.fileno(), f.fileno(), offset, size - offset)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


srv = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.replace(port_file + ".tmp", port_file)
threading.Timer(1800, srv.shutdown).start()
srv.serve_forever()
