"""Faults of the process's own descriptors: a reader that stops after one line or never
reads, standard output closed or full, and standard input closed or at its end when a question
is asked."""

import fcntl
import json
import os
import pty
import signal
import struct
import subprocess
import termios
import time
import tty

import pytest

import faultpeers as fp
from conftest import BIN

NODE, PIPE = "n-1", "p-1"
STREAM = f"/api/v1/nodes/{NODE}/pipelines/{PIPE}/metrics/stream"
FULL = "\nError = write /dev/stdout: no space left on device\n"


def job(i):
    return {"id": f"j-{i:08d}", "spec": {"name": f"job-{i}", "namespace": "default",
                                         "type": "pipeline"},
            "status": {"state": {"state_type": "running"}, "version": 1,
                       "created_at": "2025-03-03T12:00:00Z"}}


def sample(i):
    return {"timestamp": f"2025-03-03T10:{i // 60:02d}:{i % 60:02d}Z", "pipeline_id": PIPE,
            "execution_id": "e-1"}


@pytest.fixture
def orch(fake):
    fake.route("GET", "/api/v1/jobs", body={"items": [job(i) for i in range(3000)]})
    # Samples keep coming, so that a write after the reader has gone is sure to happen.
    history = {"connection_state": "connected", "samples": [sample(0)]}
    fake.sse("GET", STREAM, [f"event: history\ndata: {json.dumps(history)}\n\n"]
             + [(0.05, f"event: sample\ndata: {json.dumps(sample(i))}\n\n") for i in range(300)])
    fake.websocket("/api/v1/jobs/j1/logs", [{"text": json.dumps(
        {"streams": [{"stream": {}, "values": [[str(i), f"line {i}"] for i in range(3000)]}]})}],
        end="await")
    return fake


COMMANDS = {
    "job list": (["job", "list"], " ID "),
    "job list as json": (["job", "list", "-f", "json"], '[{"id":"j-00000000"'),
    "metric follow": (["node", "metrics", NODE, "--pipeline", PIPE, "--follow"], "Following"),
    "metric follow as json": (["node", "metrics", NODE, "--pipeline", PIPE, "--follow", "-f",
                               "json"], '{"timestamp":'),
}


@pytest.mark.parametrize("args,first", COMMANDS.values(), ids=COMMANDS.keys())
def test_head_takes_one_line(config_dir, orch, args, first):
    """`... | head -1`: a list reaches its end quietly; a follow ends on its failed write."""
    head = subprocess.Popen(["head", "-1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p = fp.start(config_dir, [*args, "-e", orch.url], stdout=head.stdin)
    head.stdin.close()
    line = head.stdout.read().decode()
    head.wait(timeout=10)
    r = fp.finish(p)
    assert line.startswith(first) and line.count("\n") == 1, line
    follow = "--follow" in args
    if follow:
        assert r.code == 1
        assert r.stderr.startswith("\nError = write /dev/stdout: broken pipe"), r.stderr
    else:
        assert (r.code, r.stderr) == (0, "")


STREAMING = {
    "metric follow": ["node", "metrics", NODE, "--pipeline", PIPE, "--follow"],
    "log stream": ["job", "logs", "j1"],
}


@pytest.mark.parametrize("args", STREAMING.values(), ids=STREAMING.keys())
def test_streaming_into_a_full_disk(config_dir, orch, args):
    with open("/dev/full", "wb") as full:
        r = fp.finish(fp.start(config_dir, [*args, "-e", orch.url], stdout=full))
    assert (r.code, r.stderr) == (1, FULL)


def test_closed_standard_output_keeps_a_stream_apart(config_dir, orch):
    """With descriptor 1 closed, a connection must never take its place: the follow runs
    into nothing until interrupted, and the log stream's close frame still reaches the peer."""
    for args, status in [(STREAMING["metric follow"], 0), (STREAMING["log stream"], 0)]:
        before = len(orch.received())
        p = subprocess.Popen([BIN, *args, "-e", orch.url], stderr=subprocess.PIPE,
                             env=fp.cli_env(config_dir), preexec_fn=lambda: os.close(1))
        assert fp.eventually(lambda: len(orch.received()) > before)
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        err = p.communicate(timeout=fp.HANG)[1]
        assert (p.returncode, err) == (status, b"")
    assert fp.eventually(lambda: orch.received()[-1].close_code == 1000, 3)


def resource(i):
    return {"timestamp": f"2025-03-03T10:{i // 60:02d}:{i % 60:02d}Z", "cpu_percent": 1}


def unread(fd):
    """The bytes waiting in the pipe whose reading end is `fd`."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


# Each stream brings at once far more than a pipe holds and then stays open, so that the
# reading task is stuck in a write when the signal comes.
UNREAD = {
    "log stream": (["job", "logs", "j1"], "/api/v1/jobs/j1/logs"),
    "metric follow": (["node", "metrics", NODE, "--pipeline", PIPE, "--follow"], STREAM),
    "resource follow": (["node", "resources", NODE, "--follow"],
                        f"/api/v1/nodes/{NODE}/resource/metrics/stream"),
}


def never_read(how):
    """The reading and writing ends of a pipe, or a terminal's master and slave (raw, so that
    what arrives is what was written), and how many bytes the reading end holds at most."""
    if how == "pipe":
        r, w = os.pipe()
        return r, w, fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, 4096


@pytest.mark.parametrize("how", ["pipe", "terminal"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("args,path", UNREAD.values(), ids=UNREAD.keys())
def test_interrupt_with_a_reader_that_never_reads(config_dir, fake, args, path, sig, how):
    """`... | (sleep 15; cat)`, or a terminal whose session has stalled: the signal ends the
    run at once with status 0, the log stream's close frame is sent, and what reached the pipe
    is whole lines. A terminal's write cannot be cut short, so the process ends under it."""
    logs = path == UNREAD["log stream"][1]
    if logs:
        # Lines of 4,000 bytes: a terminal with room for a few takes the start of the next.
        fake.websocket(path, [{"text": json.dumps({"streams": [{"stream": {"job": "j1"}, "values": [
            [str(i), f"line {i} " + "x" * 4000] for i in range(300)]}]})}], end="await")
    else:
        make = sample if path == STREAM else resource
        history = {"connection_state": "connected", "samples": [make(i) for i in range(3000)]}
        fake.sse("GET", path, [f"event: history\ndata: {json.dumps(history)}\n\n"],
                 end="silence", silence=fp.HANG)
    r, w, capacity = never_read(how)
    try:
        p = fp.start(config_dir, [*args, "-e", fake.url], stdout=w)
        os.close(w)
        w = None
        assert fp.eventually(lambda: unread(r) >= capacity // 2), unread(r)
        time.sleep(0.3)
        p.send_signal(sig)
        done = fp.finish(p, hang=5)
        os.set_blocking(r, False)
        out = os.read(r, 1 << 20)
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    assert (done.code, done.stderr) == (0, "")
    if how == "pipe":
        assert out.endswith(b"\n"), out[-100:]
    if logs:
        assert fp.eventually(lambda: fake.received()[-1].close_code == 1000, 3)



@pytest.mark.parametrize("how", ["pipe", "terminal"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupted_listing_with_a_reader_that_never_reads(config_dir, fake, sig, how):
    """`job list -f json | (sleep 15; cat)`, or on a stalled terminal: a listing far larger than
    the reader holds ends at once on the signal, as interrupted, instead of waiting for it."""
    jobs = [{"id": f"j-{i:08x}", "spec": {"name": f"job{i}", "namespace": "default",
                                          "type": "pipeline", "priority": 1}}
            for i in range(5000)]
    fake.route("GET", "/api/v1/jobs", body={"items": jobs})
    r, w, capacity = never_read(how)
    try:
        p = fp.start(config_dir, ["job", "list", "-f", "json", "-e", fake.url], stdout=w)
        os.close(w)
        w = None
        assert fp.eventually(lambda: unread(r) >= capacity // 2), unread(r)
        time.sleep(0.3)
        p.send_signal(sig)
        done = fp.finish(p, hang=5)
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    assert (done.code, done.stderr) == (130, "")


QUESTIONS = {
    "job stop": ["job", "stop", "j1"],
    "job delete": ["job", "delete", "j1"],
    "node delete": ["node", "delete", "n1"],
}


@pytest.mark.parametrize("how", ["closed", "at its end"])
@pytest.mark.parametrize("args", QUESTIONS.values(), ids=QUESTIONS.keys())
def test_standard_input_gone_at_a_question(config_dir, fake, args, how):
    fake.route("GET", "/api/v1/nodes/n1", body={"node": {"id": "n1", "spec": {"name": "n1"}}})
    stdin = subprocess.DEVNULL if how == "at its end" else None
    close = (lambda: os.close(0)) if how == "closed" else None
    p = subprocess.run([BIN, *args, "-e", fake.url], stdin=stdin, capture_output=True,
                       text=True, timeout=fp.HANG, env=fp.cli_env(config_dir),
                       preexec_fn=close)
    assert p.returncode == 1, p.stderr
    assert "Are you sure" in p.stdout
    assert p.stderr.startswith("\nError = "), p.stderr
    # Only what the question needed was asked for; nothing was changed.
    assert [q.method for q in fake.received()] in ([], ["GET"])
