"""Faults on the long-lived streams. Event streams (`node metrics --follow`): each row breaks
the first stream; the reopened one is refused for good, which ends the follow with status 0,
so a row shows what the follow printed and how often it opened. WebSockets (`job logs`): each
row sends one good frame and then misbehaves; the command must end with status 1 and one
error line, promptly, whatever the peer does next."""

import base64
import hashlib
import json
import re
import struct
import time

import pytest

import faultpeers as fp

NODE, PIPE = "n-1", "p-1"
PATH = f"/api/v1/nodes/{NODE}/pipelines/{PIPE}/metrics/stream"
HEADER = f"Following pipeline {PIPE} on node {NODE} (connected) -- Ctrl-C to stop\n\n"
CLOSED = "metrics stream closed: [UNAUTHORIZED] token expired\n"
RECONNECTING = "-- reconnecting --\n"
MIB = 1 << 20


def sample(second):
    return {"timestamp": f"2025-03-03T10:00:{second:02d}Z", "pipeline_id": PIPE,
            "execution_id": "e-1", "components": [{"path": "in", "stage": "input",
                                                   "received": 1}]}


def line(second):
    return f"10:00:{second:02d}  recv 1  sent 0  err 0  lat -  in 0 B  out 0 B  [1 comps]\n"


HISTORY = ("event: history\ndata: " + json.dumps({"connection_state": "connected",
                                                   "pipeline_id": PIPE,
                                                   "samples": [sample(0)]}) + "\n\n")
LAST_SAMPLE = "event: sample\ndata: " + json.dumps(sample(1)) + "\n"  # no blank line after


REFUSED = {"code": "UNAUTHORIZED", "message": "token expired"}


def sse_reset_then_refused(conn, peer):
    """The first stream sends a history and is reset; later opens are refused for good."""
    peer.read_head(conn)
    if len(peer.heads) > 1:
        body = json.dumps(REFUSED).encode()
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        return
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n")
    conn.sendall(b"%x\r\n%s\r\n" % (len(HISTORY), HISTORY.encode()))
    time.sleep(0.1)
    fp.reset(conn)


# fault: (first stream: fake.sse keywords, or a raw serve function), output after the header
EVENT_STREAMS = {
    "reset by the peer": (sse_reset_then_refused, line(0) + RECONNECTING),
    "a line of 17 MiB": (dict(pieces=[HISTORY, "data: " + "x" * (17 * MIB) + "\n\n"],
                              end="silence", silence=5), line(0) + RECONNECTING),
    "an event without its blank line, then the end": (dict(pieces=[HISTORY, LAST_SAMPLE]),
                                                      line(0) + line(1)),
    "silence beyond the idle limit": (dict(pieces=[HISTORY], end="silence", silence=25),
                                      line(0) + RECONNECTING),
}


@pytest.mark.parametrize("first,want", EVENT_STREAMS.values(), ids=EVENT_STREAMS.keys())
def test_event_stream_faults(request, config_dir, fake, first, want):
    if callable(first):
        peer = fp.RawPeer(first).start()
        request.addfinalizer(peer.stop)
        endpoint, opens = peer.url, lambda: len(peer.heads)
    else:
        fake.sse("GET", PATH, times=1, **first)
        fake.route("GET", PATH, status=401, body=REFUSED)
        endpoint, opens = fake.url, lambda: len(fake.received("GET", PATH))
    r = fp.run(config_dir, "node", "metrics", NODE, "-e", endpoint, "--pipeline", PIPE,
               "--follow", hang=40)
    assert (r.code, r.stdout) == (0, HEADER + want), r.stderr
    assert r.stderr == CLOSED
    assert opens() == 2
    assert r.rss_mib < 100


LOKI = json.dumps({"streams": [{"stream": {"app": "a"},
                                "values": [["1700000000123000000", "good"]]}]}).encode()
GOOD_LINE = ' 2023-11-14T22:13:20.123Z {app="a"} good\n'


def ws_frame(first_byte, payload, length=None):
    """An unmasked frame as a server sends it; `length` may announce more than is sent."""
    n = len(payload) if length is None else length
    if n < 126:
        size = bytes([n])
    elif n < 1 << 16:
        size = b"\x7e" + struct.pack(">H", n)
    else:
        size = b"\x7f" + struct.pack(">Q", n)
    return bytes([first_byte]) + size + payload


def answers_close(conn):
    """Closes the connection once the client's close frame (or anything) arrives."""
    conn.settimeout(fp.HANG)
    conn.recv(65536)


def ws_peer(*frames, then=answers_close):
    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(ws_frame(0x81, LOKI))
        for f in frames:
            conn.sendall(f)
        then(conn)
    return serve


def read_failed(text):
    return "read tcp 127.0.0.1:{local}->127.0.0.1:{port}: read: " + text


def protocol_error(text):
    return "websocket: protocol error: " + text


TOO_BIG = "websocket: message larger than 128 MiB"

# fault: (peer, the error line[, a mark])
WEBSOCKETS = {
    "reset after a frame": (ws_peer(then=fp.reset), read_failed("connection reset by peer")),
    "reserved opcode": (ws_peer(ws_frame(0x83, b"a")), protocol_error("reserved opcode")),
    "reserved bits set": (ws_peer(ws_frame(0xC1, b"a")), protocol_error("reserved bits set")),
    "masked by the server": (ws_peer(b"\x81\x81abcd\x00"),
                             protocol_error("masked frame from the server")),
    "text that is not UTF-8": (ws_peer(ws_frame(0x81, b"\xff\xfe")),
                               protocol_error("text message that is not UTF-8")),
    "fragmented ping": (ws_peer(ws_frame(0x09, b"")), protocol_error("fragmented control frame")),
    "ping of 128 bytes": (ws_peer(ws_frame(0x89, b"p" * 128)),
                          protocol_error("control frame longer than 125 bytes")),
    "close frame of one byte": (ws_peer(ws_frame(0x88, b"\x03")),
                                protocol_error("close frame payload of one byte")),
    "continuation without a start": (ws_peer(ws_frame(0x80, b"a")),
                                     protocol_error("continuation frame without a message to "
                                                    "continue")),
    "bad frame, then our close is never answered": (
        ws_peer(ws_frame(0x83, b"a"), then=fp.hold), protocol_error("reserved opcode")),
    "length in 8 bytes where 2 would do": (ws_peer(b"\x82\x7f" + struct.pack(">Q", 5) + b"a" * 5),
                                           protocol_error("frame length not in its shortest "
                                                          "form")),
    "frame length with its top bit set": (ws_peer(ws_frame(0x82, b"a", 1 << 63), then=fp.hold),
                                          protocol_error("frame length with its most "
                                                         "significant bit set")),
    "close reason with a NUL and controls": (
        ws_peer(ws_frame(0x88, b"\x03\xf3ab\x00cd\x1b[2J")),
        "websocket: close 1011 (internal server error): ab\\x00cd\\x1b[2J"),
    "frame announcing 2^63 - 1 bytes": (ws_peer(ws_frame(0x82, b"a", (1 << 63) - 1)), TOO_BIG),
    "frame announcing 1 TiB": (ws_peer(ws_frame(0x82, b"a" * 10, 1 << 40)), TOO_BIG),
    "frame announcing 128 MiB and a byte": (ws_peer(ws_frame(0x82, b"a", (128 * MIB) + 1)),
                                            TOO_BIG),
    "fragments over 128 MiB together": (ws_peer(ws_frame(0x02, b"a" * MIB),
                                                ws_frame(0x80, b"a", 128 * MIB)), TOO_BIG),
}


@pytest.mark.parametrize("serve,error", [
    pytest.param(serve, error, id=name, marks=marks)
    for name, (serve, error, *marks) in WEBSOCKETS.items()])
def test_websocket_faults(config_dir, serve, error):
    with fp.RawPeer(serve) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", peer.url, hang=5)
        assert len(peer.heads) == 1
    assert (r.code, r.stdout) == (1, GOOD_LINE), r.stderr
    assert r.stderr.startswith("\nError = ") and r.stderr.count("\n") == 2, r.stderr
    got = r.stderr.removeprefix("\nError = ").rstrip("\n")
    # The local port is the client's own: any number.
    want = re.escape(error.replace("{port}", str(peer.port)))
    want = want.replace(re.escape("{local}"), r"\d+")
    assert re.fullmatch(want, got), got
    assert r.rss_mib < 100


def upgrade_with(header):
    """Accepts the upgrade with one more header line, then sends a frame and waits."""
    def serve(conn, peer):
        fp.websocket_accept(conn, peer, header + b"\r\n")
        conn.sendall(ws_frame(0x81, LOKI))
        fp.hold(conn, 5)
    return serve


def refused_with_endless_body(conn, peer):
    """Refuses the upgrade with a body of 1 GiB, sent until the client goes away."""
    peer.read_head(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                 % (1 << 30))
    chunk = b"x" * MIB
    for _ in range(1024):
        conn.sendall(chunk)


def refused_with_body(size):
    def serve(conn, peer):
        peer.read_head(conn)
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: %d\r\n\r\n" % size +
                     b"x" * size)
        fp.hold(conn, 5)
    return serve


BAD_HANDSHAKE = "failed to open live log stream: websocket: bad handshake"


def switching_with(*lines, accept=None):
    """Answers the upgrade with 101 and the given header lines; b"ACCEPT" in a line stands for
    the right Sec-WebSocket-Accept value (or `accept`)."""
    def serve(conn, peer):
        head = peer.read_head(conn)
        key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                   if line.lower().startswith(b"sec-websocket-key:"))
        right = base64.b64encode(
            hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        value = right if accept is None else accept
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\n" +
                     b"".join(line.replace(b"ACCEPT", value) + b"\r\n" for line in lines) +
                     b"\r\n")
        fp.hold(conn, 5)
    return serve

# peer: the upgrade's answer
UPGRADES = {
    "a subprotocol we did not ask for": upgrade_with(b"Sec-WebSocket-Protocol: loki"),
    "compression we did not ask for": upgrade_with(
        b"Sec-WebSocket-Extensions: permessage-deflate"),
    "a refusal with a body of 1 GiB": refused_with_endless_body,
    "a refusal with a body of 64 KiB": refused_with_body(64 << 10),
    "101 with a wrong accept key": switching_with(
        b"Upgrade: websocket", b"Connection: Upgrade", b"Sec-WebSocket-Accept: ACCEPT",
        accept=base64.b64encode(b"x" * 20)),
    "101 without Upgrade": switching_with(b"Connection: Upgrade",
                                          b"Sec-WebSocket-Accept: ACCEPT"),
    "101 without Connection": switching_with(b"Upgrade: websocket",
                                             b"Sec-WebSocket-Accept: ACCEPT"),
    "101 to h2c": switching_with(b"Upgrade: h2c", b"Connection: Upgrade",
                                 b"Sec-WebSocket-Accept: ACCEPT"),
}


@pytest.mark.parametrize("serve", UPGRADES.values(), ids=UPGRADES.keys())
def test_upgrade_faults(config_dir, serve):
    with fp.RawPeer(serve) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", peer.url, hang=10)
        assert len(peer.heads) == 1
    assert (r.code, r.stdout, r.stderr) == (1, "", "\nError = " + BAD_HANDSHAKE + "\n")
    assert r.rss_mib < 100
