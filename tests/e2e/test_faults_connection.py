"""Faults while connecting: each row is the fault, the status, the coded error on standard
error and what the peer received (the one retry of the REST client included)."""

import contextlib
import socket
import ssl
import subprocess
from dataclasses import dataclass

import pytest

import faultpeers as fp
from fake_orchestrator import FakeOrchestrator

PROXIED = "orchestrator.invalid:9010"  # never resolved by us: the proxy gets the name


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    """A test CA and a server certificate for 127.0.0.1 signed by it."""
    d = tmp_path_factory.mktemp("ca")

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-days", "1", "-subj", "/CN=zelkora-test-ca", "-keyout",
            "ca.key", "-out", "ca.pem")
    openssl("req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "srv.key", "-out", "srv.csr")
    (d / "san.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "1", "-extfile", "san.cnf", "-out", "srv.pem")
    return d


@contextlib.contextmanager
def tinyproxy(directory):
    """tinyproxy on loopback asking for credentials; yields (url, log path)."""
    port = fp.free_port()
    log = directory / "tinyproxy.log"
    conf = directory / "tinyproxy.conf"
    conf.write_text(f'Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n'
                    f'LogFile "{log}"\nLogLevel Connect\nPidFile "{directory}/tinyproxy.pid"\n'
                    'Allow 127.0.0.1\nBasicAuth zuser zsecret\n')
    p = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", str(conf)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        assert fp.eventually(listening), "tinyproxy did not start"
        yield f"http://127.0.0.1:{port}", log
    finally:
        p.terminate()
        p.wait(timeout=10)


@dataclass
class Setup:
    endpoint: str
    host: str  # as the messages name it
    received: object  # () -> what the peer got, compared with the row's expectation
    env: dict = None


def closed(stack, tmp, certs):
    port = fp.free_port()
    return Setup(f"http://127.0.0.1:{port}", f"127.0.0.1:{port}", lambda: None)


def unresolvable(stack, tmp, certs):
    return Setup("http://orchestrator.invalid:9010", "orchestrator.invalid", lambda: None)


def raw(serve, scheme="http", tls=None):
    def make(stack, tmp, certs):
        ctx = None
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(certs / "srv.pem", certs / "srv.key")
        peer = stack.enter_context(fp.RawPeer(serve, tls=ctx))
        return Setup(f"{scheme}://127.0.0.1:{peer.port}", f"127.0.0.1:{peer.port}",
                     lambda: (peer.accepted, len(peer.heads)),
                     {"SSL_CERT_FILE": str(certs / "ca.pem")})
    return make


def stalled_dial(stack, tmp, certs):
    backlog = fp.FullBacklog()
    stack.callback(backlog.close)
    return Setup(backlog.url, f"127.0.0.1:{backlog.port}", lambda: None)


def tls_to_plain(stack, tmp, certs):
    fake = FakeOrchestrator().start()
    stack.callback(fake.stop)
    fake.route("GET", "/api/v1/health", body={"status": "healthy"})
    return Setup(fake.url.replace("http://", "https://"), fake.url.removeprefix("http://"),
                 lambda: len(fake.received()), {"SSL_CERT_FILE": str(certs / "ca.pem")})


def proxy(scheme, refusing):
    def make(stack, tmp, certs):
        if refusing:
            url, log = f"http://127.0.0.1:{fp.free_port()}", None
        else:
            url, log = stack.enter_context(tinyproxy(tmp))

        def received():
            if log is None:
                return None
            lines = [ln for ln in log.read_text().splitlines() if "Request (file" in ln]
            return [ln.split("): ", 1)[1] for ln in lines]
        return Setup(f"{scheme}://{PROXIED}", PROXIED, received,
                     {"HTTP_PROXY": url, "HTTPS_PROXY": url})
    return make


def request_then(action):
    def serve(conn, peer):
        peer.read_head(conn)
        action(conn)
    return serve


HEALTH = "GET http://orchestrator.invalid:9010/api/v1/health HTTP/1.1"
CONNECT = "CONNECT orchestrator.invalid:9010 HTTP/1.1"
TIMED_OUT = ("TIMEOUT", "connection to {host} timed out")
RESET = ("SERVICE_UNAVAILABLE", "connection to {host} was reset by the server")
PROXY_FAILED = ("SERVICE_UNAVAILABLE", "proxy connection failed while reaching {host}")

# fault: (peer, (code, error), received)
ROWS = {
    "refused": (closed, ("SERVICE_UNAVAILABLE", "could not connect to {host}: connection refused"),
                None),
    "unresolvable": (unresolvable, ("BAD_REQUEST", "unable to resolve host '{host}'"), None),
    "dial never completes": (stalled_dial, TIMED_OUT, None),
    "accepted, never answered": (raw(request_then(fp.hold)), TIMED_OUT, (2, 2)),
    "reset after the request": (raw(request_then(fp.reset)), RESET, (2, 2)),
    "reset at once": (raw(lambda conn, peer: fp.reset(conn)), RESET, (2, 0)),
    "tls to a plain server": (tls_to_plain, ("NETWORK_ERROR", "network error occurred while "
                              "connecting to {host}: Get \"https://{host}/api/v1/health\": tls: "
                              "wrong version number"), 0),
    "plain to a tls server": (raw(request_then(fp.hold), tls=True), RESET, (2, 0)),
    "tls handshake never answered": (raw(lambda conn, peer: fp.hold(conn), "https"), TIMED_OUT,
                                     (2, 0)),
    "proxy refuses, http": (proxy("http", True), PROXY_FAILED, None),
    "proxy refuses, https": (proxy("https", True), PROXY_FAILED, None),
    "proxy answers 407, http": (proxy("http", False), ("BAD_REQUEST", "HTTP request failed with "
                                "status 407: Proxy Authentication Required"), [HEALTH]),
    "proxy answers 407, https": (proxy("https", False), PROXY_FAILED, [CONNECT, CONNECT]),
}


@pytest.mark.parametrize("make,want,received", ROWS.values(), ids=ROWS.keys())
def test_connection_faults(config_dir, tmp_path, certs, make, want, received):
    with contextlib.ExitStack() as stack:
        setup = make(stack, tmp_path, certs)
        r = fp.run(config_dir, "health", "-e", setup.endpoint, "--timeout", "500ms",
                   env=setup.env)
        got = setup.received()
    assert (r.code, r.stdout) == (1, ""), r.stderr
    rep = fp.report(r.stderr)
    code, error = want
    assert (rep["Code"], rep["Error"]) == (code, error.format(host=setup.host))
    assert rep["Component"] == "HTTPClient"
    assert got == received
