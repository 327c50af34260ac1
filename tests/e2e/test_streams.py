"""The fake orchestrator's stream routes and TLS mode, which the live-log and metric-follow
tests build on: event streams (pieces, per-open sequences, a cut), WebSockets (frames, the
client's close code, a drop) and https on one port with `--tls`."""

import asyncio
import http.client
import subprocess
import time

import pytest

from conftest import ROOT

FAKE = ROOT / "tests" / "e2e" / "fake_orchestrator.py"


def read_stream(fake, path):
    """The whole body of a GET of an event stream, and whether it ended cleanly."""
    conn = http.client.HTTPConnection("127.0.0.1", fake.port, timeout=10)
    conn.request("GET", path)
    resp = conn.getresponse()
    assert (resp.status, resp.getheader("Content-Type")) == (200, "text/event-stream")
    try:
        return resp.read(), True
    except http.client.IncompleteRead as e:
        return e.partial, False
    finally:
        conn.close()


def test_event_stream_pieces_each_open_and_a_cut(fake):
    path = "/api/v1/nodes/n1/resource/metrics/stream"
    fake.sse("GET", path, ["event: sample\nda", (0.05, "ta: 1\n\n")], times=1)
    fake.sse("GET", path, ["data: 2\n\n"], end="cut")
    assert read_stream(fake, path) == (b"event: sample\ndata: 1\n\n", True)
    assert read_stream(fake, path) == (b"data: 2\n\n", False)
    assert len(fake.received("GET", path)) == 2


def test_websocket_frames_and_the_clients_close_code(fake):
    import websockets

    fake.websocket("/api/v1/jobs/j1/logs", [{"text": "a"}, {"binary": b"\x00"}, {"large": 70000}],
                   end="await")
    fake.websocket("/api/v1/jobs/j2/logs", [{"text": "b"}], end="drop")

    async def talk():
        url = f"ws://127.0.0.1:{fake.port}/api/v1/jobs/j1/logs?node_id=n1"
        async with websockets.connect(url, max_size=None) as ws:
            got = [await ws.recv() for _ in range(3)]
            await ws.close(code=1001)
        async with websockets.connect(f"ws://127.0.0.1:{fake.port}/api/v1/jobs/j2/logs") as ws:
            got.append(await ws.recv())
            with pytest.raises(websockets.ConnectionClosed) as closed:
                await ws.recv()
            got.append(closed.value.rcvd)  # no close frame came
        return got

    got = asyncio.run(talk())
    assert got[:2] == ["a", b"\x00"]
    assert got[2] == "x" * 70000
    assert got[3:] == ["b", None]
    first, second = fake.received("GET")
    assert (first.path, first.query, first.close_code) == ("/api/v1/jobs/j1/logs", "node_id=n1", 1001)
    assert second.close_code is None


def test_tls_mode_serves_https_on_its_one_port(cli, tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    port_file = tmp_path / "url"
    p = subprocess.Popen(["/usr/bin/python3", str(FAKE), "--sample", "--tls", str(cert), str(key),
                          "--port-file", str(port_file)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        url = port_file.read_text()
        assert url.startswith("https://127.0.0.1:")
        r = cli("health", "--endpoint", url, "--insecure")
        assert r.code == 0, r.stderr
        r = cli("health", "--endpoint", url)
        assert r.code == 1
        assert "TLS certificate validation failed" in r.stderr
        r = cli("health", "--endpoint", url, env={"SSL_CERT_FILE": str(cert)})
        assert r.code == 0, r.stderr
    finally:
        p.terminate()
        p.wait(timeout=10)
