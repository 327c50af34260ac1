"""How `job logs` ends once the orchestrator has sent its close frame, whatever the TCP or TLS
connection does next. Each row runs several times, since the peer's timing against our answer
decides which read or write fails first."""

import socket
import ssl
import struct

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
