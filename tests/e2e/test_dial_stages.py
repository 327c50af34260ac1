"""Every stage of a dial ends within its limit against a peer that stalls there: the log
stream's one 45-second limit over its whole dial (a proxy that never answers CONNECT, a TLS
server that never starts its handshake), an event stream whose reopened answer never comes
(the follow reconnects), and a REST request through the silent proxy. The runs go in parallel,
so the test takes about as long as its longest limit."""

import json
import socket
import time

import faultpeers as fp

PROXIED = "orchestrator.invalid:9010"  # never resolved by us: the proxy gets the name
NODE, PIPE = "n-1", "p-1"
REFUSED = {"code": "UNAUTHORIZED", "message": "token expired"}
HISTORY = ("event: history\ndata: " + json.dumps({
    "connection_state": "connected", "pipeline_id": PIPE,
    "samples": [{"timestamp": "2025-03-03T10:00:00Z", "pipeline_id": PIPE, "execution_id": "e-1",
                 "components": [{"path": "in", "stage": "input", "received": 1}]}]}) + "\n\n")
LINE = "10:00:00  recv 1  sent 0  err 0  lat -  in 0 B  out 0 B  [1 comps]\n"


def silent_peer():
    """Takes connections (the kernel completes them) and never sends a byte."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def history_then_stall_then_refused(conn, peer):
    """The first stream sends a history and is reset; the second open never gets an answer
    head; the third is refused for good."""
    peer.read_head(conn)
    n = len(peer.heads)
    if n == 1:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n")
        conn.sendall(b"%x\r\n%s\r\n" % (len(HISTORY), HISTORY.encode()))
        time.sleep(0.1)
        fp.reset(conn)
    elif n == 2:
        fp.hold(conn, 90)
    else:
        body = json.dumps(REFUSED).encode()
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (len(body), body))


def test_stalled_stages_end_at_their_limits(request, config_dir):
    proxy, tls = silent_peer(), silent_peer()
    request.addfinalizer(proxy.close)
    request.addfinalizer(tls.close)
    proxy_url = f"http://127.0.0.1:{proxy.getsockname()[1]}"
    stream = fp.RawPeer(history_then_stall_then_refused).start()
    request.addfinalizer(stream.stop)

    runs = {
        "logs through a silent proxy": (
            ["job", "logs", "j1", "-e", f"https://{PROXIED}"], {"HTTPS_PROXY": proxy_url}),
        "logs to a TLS server that never starts": (
            ["job", "logs", "j1", "-e", f"https://127.0.0.1:{tls.getsockname()[1]}"], None),
        "follow whose reopened answer never comes": (
            ["node", "metrics", NODE, "-e", stream.url, "--pipeline", PIPE, "--follow",
             "--no-header"], None),
        "REST through a silent proxy": (
            ["health", "-e", f"https://{PROXIED}", "--timeout", "2s"], {"HTTPS_PROXY": proxy_url}),
    }
    started = time.monotonic()
    procs = {name: fp.start(config_dir, args, env) for name, (args, env) in runs.items()}
    done = {}
    for name, p in procs.items():
        done[name] = (fp.finish(p, hang=90), time.monotonic() - started)

    for name in ("logs through a silent proxy", "logs to a TLS server that never starts"):
        r, took = done[name]
        assert 44 <= took < 75, (name, took)
        assert r.code == 1, (name, r.stderr)
        assert fp.report(r.stderr)["Error"] == \
            "failed to open live log stream: websocket: handshake timeout", (name, r.stderr)

    r, took = done["follow whose reopened answer never comes"]
    assert took >= 29, took
    assert (r.code, r.stdout) == (0, LINE + "-- reconnecting --\n" * 2), r.stderr
    assert r.stderr == "metrics stream closed: [UNAUTHORIZED] token expired\n"
    assert len(stream.heads) == 3

    r, took = done["REST through a silent proxy"]
    assert r.code == 1, r.stderr
    assert "TIMEOUT" in r.stderr, r.stderr
