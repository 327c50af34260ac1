"""Interrupt (SIGINT) and termination (SIGTERM) at every stage of a run. A cut-off request
ends with status 130 and no output on standard error; a live follow ends with status 0.
After the signal the peer receives nothing more: no retry, no reconnection, no request after
a question."""

import contextlib
import json
import os
import signal
import subprocess
import time
from dataclasses import dataclass

import pytest

import faultpeers as fp
from test_job import GOOD_SPEC

INT, TERM = signal.SIGINT, signal.SIGTERM


@dataclass
class Stage:
    args: list
    ready: object  # () -> True once the run is at the stage
    received: object  # () -> what the peer got
    code: int
    stdin: object = subprocess.DEVNULL


def after(seconds, check=lambda: True):
    """A readiness test that holds `seconds` after `check` first held."""
    since = []

    def ready():
        if not since and check():
            since.append(time.monotonic())
        return bool(since) and time.monotonic() - since[0] >= seconds
    return ready


def dial(stack, fake, tmp):
    backlog = fp.FullBacklog()
    stack.callback(backlog.close)
    return Stage(["health", "-e", backlog.url], after(0.3), lambda: None, 130)


def tls_handshake(stack, fake, tmp):
    peer = stack.enter_context(fp.RawPeer(lambda conn, peer: fp.hold(conn)))
    return Stage(["health", "-e", f"https://127.0.0.1:{peer.port}"],
                 after(0.2, lambda: peer.accepted == 1), lambda: (peer.accepted, peer.heads), 130)


def request_write(stack, fake, tmp):
    # A body far beyond what the socket buffers take in, to a peer that reads nothing.
    job = tmp / "big.yaml"
    job.write_text(GOOD_SPEC + 'meta:\n  note: "' + "x" * (6 << 20) + '"\n')
    peer = stack.enter_context(fp.RawPeer(lambda conn, peer: time.sleep(fp.HANG), rcvbuf=4096))
    return Stage(["job", "deploy", str(job), "-e", peer.url],
                 after(0.3, lambda: peer.accepted == 1), lambda: peer.accepted, 130)


def answer_read(stack, fake, tmp):
    fake.route("GET", "/api/v1/status", body={}, delay=fp.HANG)
    return Stage(["status", "-e", fake.url], after(0.1, fake.received),
                 lambda: len(fake.received()), 130)


def retry_back_off(stack, fake, tmp):
    fake.route("PUT", "/api/v1/jobs", status=503, times=1,
               body={"code": "SERVICE_UNAVAILABLE", "message": "busy"})
    fake.route("PUT", "/api/v1/jobs", body={"job": {"id": "j-1"}, "created": True})
    job = tmp / "job.yaml"
    job.write_text(GOOD_SPEC)
    # The back-off lasts 100 to 200 milliseconds after the 503.
    return Stage(["job", "deploy", str(job), "-e", fake.url], after(0.03, fake.received),
                 lambda: len(fake.received()), 130)


def confirmation(stack, fake, tmp):
    fake.route("*", "/api/v1/jobs/j1/stop", body={})
    r, w = os.pipe()
    stack.callback(os.close, w)  # standard input stays open: the question waits
    stack.callback(os.close, r)
    return Stage(["job", "stop", "j1", "-e", fake.url], after(0.3), lambda: len(fake.received()),
                 130, stdin=r)


RESOURCES = "/api/v1/nodes/n-1/resource/metrics/stream"


def event_stream(stack, fake, tmp):
    history = {"connection_state": "connected", "samples": []}
    fake.sse("GET", RESOURCES, [f"event: history\ndata: {json.dumps(history)}\n\n"],
             end="silence", silence=fp.HANG)
    return Stage(["node", "resources", "n-1", "-e", fake.url, "--follow"],
                 after(0.2, fake.received), lambda: len(fake.received()), 0)


LOGS = "/api/v1/jobs/j1/logs"


def log_stream(end):
    def make(stack, fake, tmp):
        fake.websocket(LOGS, [{"text": '{"streams": []}'}], end=end)

        def close_code():
            fp.eventually(lambda: fake.received()[0].close_code is not None, 3)
            return [(q.path, q.close_code) for q in fake.received()]
        return Stage(["job", "logs", "j1", "-e", fake.url], after(0.2, fake.received),
                     close_code, 0)
    return make


STAGES = {
    "dial": (dial, None),
    "tls handshake": (tls_handshake, (1, [])),
    "request write": (request_write, 1),
    "answer read": (answer_read, 1),
    "retry back-off": (retry_back_off, 1),
    "confirmation question": (confirmation, 0),
    "event stream": (event_stream, 1),
    "log stream": (log_stream("await"), [(LOGS, 1000)]),
}

ROWS = [pytest.param(make, [sig], received, id=f"{stage}, {sig.name}")
        for stage, (make, received) in STAGES.items() for sig in (INT, TERM)]
ROWS += [
    pytest.param(answer_read, [INT, INT], 1, id="answer read, a second SIGINT"),
    pytest.param(retry_back_off, [INT, TERM], 1, id="retry back-off, SIGINT then SIGTERM"),
    pytest.param(log_stream("ignore"), [TERM, INT], [(LOGS, 1000)],
                 id="log stream whose close is never answered, SIGTERM then SIGINT"),
]


@pytest.mark.parametrize("make,signals,received", ROWS)
def test_signal_at_every_stage(config_dir, fake, tmp_path, make, signals, received):
    with contextlib.ExitStack() as stack:
        stage = make(stack, fake, tmp_path)
        p = fp.start(config_dir, stage.args, stdin=stage.stdin)
        assert fp.eventually(stage.ready), "the stage was never reached"
        for sig in signals:
            p.send_signal(sig)
            time.sleep(0.05)
        r = fp.finish(p, hang=10)
        time.sleep(0.3)  # a request sent after the signal would have arrived by now
        got = stage.received()
    assert (r.code, r.stderr) == (stage.code, ""), r.stderr
    assert got == received
