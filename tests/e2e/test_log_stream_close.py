"""How `job logs` ends once the orchestrator has sent its close frame, whatever the TCP or TLS
connection does next. Each row runs several times, since the peer's timing against our answer
decides which read or write fails first."""

import re
import socket
import ssl
import struct
import time

import pytest

import faultpeers as fp
from test_faults_connection import certs  # noqa: F401  (the test CA)
from test_faults_streams import GOOD_LINE, LOKI, answers_close, ws_frame

RUNS = 5
MIB = 1 << 20

CODES = {
    "normal closure": (1000, b"", 0, ""),
    "going away": (1001, b"", 0, ""),
    "internal error": (1011, b"r1011", 1,
                       "\nError = websocket: close 1011 (internal server error): r1011\n"),
}


def at_once(conn):
    """Closes TCP right after the close frame; over TLS, without a close_notify."""


def half_closed(conn):
    """Ends its sending side only, and keeps reading until the client goes."""
    conn.shutdown(socket.SHUT_WR)
    fp.hold(conn, 5)


def reset_on_our_close(conn):
    """Resets once our close frame is in: a reset sent at once may discard what the client
    has not received yet."""
    answers_close(conn)
    fp.reset(conn)


def with_close_notify(conn):
    answers_close(conn)
    conn.unwrap()


# ending: (scheme, what the peer sends before its close frame, what it does after it)
ENDINGS = {
    "ws, TCP closed at once": ("http", b"", at_once),
    "ws, our close answered with a reset": ("http", b"", reset_on_our_close),
    "ws, half-closed": ("http", b"", half_closed),
    "ws, a 16 MiB frame, then TCP closed at once": ("http", ws_frame(0x82, b"x" * (16 * MIB)),
                                                     at_once),
    "wss, our close answered without close_notify": ("https", b"", answers_close),
    "wss, closed at once without close_notify": ("https", b"", at_once),
    "wss, our close answered with a reset": ("https", b"", reset_on_our_close),
    "wss, half-closed": ("https", b"", half_closed),
    "wss, with close_notify": ("https", b"", with_close_notify),
}


@pytest.mark.parametrize("close_code,reason,status,error", CODES.values(), ids=CODES.keys())
@pytest.mark.parametrize("scheme,before,after", ENDINGS.values(), ids=ENDINGS.keys())
def test_the_close_frame_decides_the_outcome(config_dir, certs, scheme, before, after,  # noqa
                                             close_code, reason, status, error):
    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(ws_frame(0x81, LOKI) + before +
                     ws_frame(0x88, struct.pack(">H", close_code) + reason))
        after(conn)

    tls = None
    if scheme == "https":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certs / "srv.pem", certs / "srv.key")
    outcomes = []
    with fp.RawPeer(serve, tls=tls) as peer:
        for _ in range(RUNS):
            r = fp.run(config_dir, "job", "logs", "j1", "-e", f"{scheme}://127.0.0.1:{peer.port}",
                       env={"SSL_CERT_FILE": str(certs / "ca.pem")}, hang=10)
            outcomes.append((r.code, r.stdout, r.stderr))
    assert outcomes == [(status, GOOD_LINE, error)] * RUNS


def answered_code(conn):
    """The code of the client's close frame (masked, as a client sends it), or None."""
    conn.settimeout(fp.HANG)
    data = b""
    while len(data) < 8:
        chunk = conn.recv(8 - len(data))
        if not chunk:
            return None
        data += chunk
    assert data[0] == 0x88 and data[1] & 0x7f >= 2, data
    mask, payload = data[2:6], data[6:8]
    return struct.unpack(">H", bytes(b ^ mask[k] for k, b in enumerate(payload)))[0]


def close_error(code, name=""):
    return f"\nError = websocket: close {code}{f' ({name})' if name else ''}: rz\n"


# close code: (the code we answer with, status, error output). A code a peer may not send
# fails the connection: we answer 1002, and report the code as sent.
CLOSE_CODES = {
    1000: (1000, 0, ""),
    1003: (1003, 1, close_error(1003, "unsupported data")),
    1007: (1007, 1, close_error(1007, "invalid payload data")),
    1013: (1013, 1, close_error(1013, "try again later")),
    3000: (3000, 1, close_error(3000)),
    4999: (4999, 1, close_error(4999)),
    0: (1002, 1, close_error(0)),
    999: (1002, 1, close_error(999)),
    1004: (1002, 1, close_error(1004)),
    1005: (1002, 1, close_error(1005, "no status")),
    1006: (1002, 1, close_error(1006, "abnormal closure")),
    1015: (1002, 1, close_error(1015, "TLS handshake error")),
    1016: (1002, 1, close_error(1016)),
    2000: (1002, 1, close_error(2000)),
    2999: (1002, 1, close_error(2999)),
    5000: (1002, 1, close_error(5000)),
    65535: (1002, 1, close_error(65535)),
}

# how the close frame arrives: with the frame before it, or cut between the two bytes of its
# code (the cut waits a little, so that the client most likely reads each part on its own)
DELIVERIES = {
    "ws, whole": ("http", None),
    "ws, cut inside the code": ("http", 3),
    "ws, cut after the head": ("http", 2),
    "wss, cut inside the code": ("https", 3),
}


@pytest.mark.parametrize("scheme,cut", DELIVERIES.values(), ids=DELIVERIES.keys())
@pytest.mark.parametrize("close_code", CLOSE_CODES.keys())
def test_close_codes_a_peer_may_not_send_fail_the_connection(config_dir, certs, scheme, cut,
                                                            close_code):
    answer, status, error = CLOSE_CODES[close_code]
    answers = []

    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        close = ws_frame(0x88, struct.pack(">H", close_code) + b"rz")
        if cut is None:
            conn.sendall(ws_frame(0x81, LOKI) + close)
        else:
            conn.sendall(ws_frame(0x81, LOKI) + close[:cut])
            time.sleep(0.2)
            conn.sendall(close[cut:])
        answers.append(answered_code(conn))

    tls = None
    if scheme == "https":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certs / "srv.pem", certs / "srv.key")
    with fp.RawPeer(serve, tls=tls) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", f"{scheme}://127.0.0.1:{peer.port}",
                   env={"SSL_CERT_FILE": str(certs / "ca.pem")}, hang=10)
        assert fp.eventually(lambda: answers)
    assert (r.code, r.stdout, r.stderr) == (status, GOOD_LINE, error)
    assert answers == [answer]


# close code: (status, the debug record, the error output)
REASONS = {
    1000: (0, 'Loki connection closed error="websocket: close 1000 (normal): q\\x00\\x1bz"', ""),
    1011: (1, 'Loki connection read failed error="websocket: close 1011 (internal server error): '
              'q\\x00\\x1bz"', close_error(1011, "internal server error").replace("rz",
                                                                                 "q\\x00\\x1bz")),
}


@pytest.mark.parametrize("close_code", REASONS.keys())
def test_a_close_reason_shows_its_controls_escaped_once(config_dir, close_code):
    status, record, error = REASONS[close_code]

    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(ws_frame(0x81, LOKI) +
                     ws_frame(0x88, struct.pack(">H", close_code) + b"q\x00\x1bz"))
        answers_close(conn)

    with fp.RawPeer(serve) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", peer.url, "-v")
    assert (r.code, r.stderr) == (status, error)
    # The record's own styling aside: the reason comes with no terminal control of its own.
    assert record in re.sub("\x1b\\[[0-9;]*m", "", r.stdout), r.stdout


# reason bytes: what the error line shows of them
RAW_REASONS = {
    "two bytes that are never UTF-8": (b"\xff\xfe", "\\xff\\xfe"),
    "a surrogate": (b"\xed\xa0\x80", "\\xed\\xa0\\x80"),
    "a cut sequence among good text": (b"ok\xc3\xa9 \xe2\x82", "ok\u00e9 \\xe2\\x82"),
}


@pytest.mark.parametrize("reason,shown", RAW_REASONS.values(), ids=RAW_REASONS.keys())
@pytest.mark.parametrize("close_code", [5000, 1004])
def test_a_refused_close_codes_reason_shows_bytes_that_are_not_utf8_escaped(config_dir,
                                                                          close_code, reason,
                                                                          shown):
    """The library checks the reason of a code it knows only; the error line shows what it
    holds of the peer's bytes as UTF-8 all the same."""
    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(ws_frame(0x81, LOKI) + ws_frame(0x88, struct.pack(">H", close_code) + reason))
        answers_close(conn)

    with fp.RawPeer(serve) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", peer.url)
    assert (r.code, r.stdout) == (1, GOOD_LINE)
    assert r.stderr == f"\nError = websocket: close {close_code}: {shown}\n"
