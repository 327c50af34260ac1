"""Faults on the long-lived streams. Event streams (`node metrics --follow`): each row breaks
the first stream; the reopened one is refused for good, which ends the follow with status 0,
so a row shows what the follow printed and how often it opened. WebSockets (`job logs`): each
row sends one good frame and then misbehaves; the command must end with status 1 and one
error line, promptly, whatever the peer does next."""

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


ILLEGAL_OPCODE = read_failed("The WebSocket frame contained an illegal opcode")
ABNORMAL = "websocket: close 1006 (abnormal closure): unexpected EOF"

# fault: (peer, the error line[, a mark])
WEBSOCKETS = {
    "reset after a frame": (ws_peer(then=fp.reset), read_failed("connection reset by peer")),
    "reserved opcode": (ws_peer(ws_frame(0x83, b"a")), ILLEGAL_OPCODE),
    "reserved bits set": (ws_peer(ws_frame(0xC1, b"a")),
                          read_failed("The WebSocket frame contained illegal reserved bits")),
    "masked by the server": (ws_peer(b"\x81\x81abcd\x00"),
                             read_failed("The WebSocket frame was masked")),
    "text that is not UTF-8": (ws_peer(ws_frame(0x81, b"\xff\xfe")),
                               read_failed("The WebSocket frame payload was not valid utf8")),
    "fragmented ping": (ws_peer(ws_frame(0x09, b"")),
                        read_failed("The WebSocket control frame was fragmented")),
    "ping of 128 bytes": (ws_peer(ws_frame(0x89, b"p" * 128)),
                          read_failed("The WebSocket control frame size was invalid")),
    "close frame of one byte": (ws_peer(ws_frame(0x88, b"\x03")),
                                read_failed("The WebSocket close frame payload size was invalid")),
    "close code out of range": (ws_peer(ws_frame(0x88, b"\x03\xec")),
                                read_failed("The WebSocket close frame reason code was invalid")),
    "continuation without a start": (ws_peer(ws_frame(0x80, b"a")),
                                     read_failed("The WebSocket continuation frame was "
                                                 "unexpected")),
    "bad frame, then our close is never answered": (
        ws_peer(ws_frame(0x83, b"a"), then=fp.hold), ILLEGAL_OPCODE),
    "frame announcing 2^63 - 1 bytes": (ws_peer(ws_frame(0x82, b"a", (1 << 63) - 1),
                                                then=lambda conn: time.sleep(0.2)), ABNORMAL),
    "frame announcing 1 TiB": (ws_peer(ws_frame(0x82, b"a" * 10, 1 << 40),
                                       then=lambda conn: time.sleep(0.2)), ABNORMAL),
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
