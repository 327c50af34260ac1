"""`job logs` end to end: the frames it prints, how the stream ends, its flags and request, and
what a failed write of a line does."""

import json
import os
import pty
import signal
import struct
import subprocess
import sys
import threading
import time
import tty

import pytest

import faultpeers as fp
from conftest import BIN, run_on_terminal
from test_faults_streams import answers_close, ws_frame

PATH = "/api/v1/jobs/j1/logs"
T0 = "1700000000123000000"  # 2023-11-14T22:13:20.123Z


def frame(*streams, **extra):
    return {"text": json.dumps({"streams": list(streams), **extra})}


def stream(labels, *values):
    return {"stream": labels, "values": [list(v) for v in values]}


def logs(cli, fake, *args, job="j1"):
    return cli("job", "logs", job, "--endpoint", fake.url, *args)


def eventually(check, wait=15):
    deadline = time.monotonic() + wait
    while not check() and time.monotonic() < deadline:
        time.sleep(0.05)
    return check()


def handshake(fake):
    (req,) = fake.received("GET", PATH)
    return req


def client_close_code(fake):
    """The code of our close frame, once the fake's handler has read it."""
    eventually(lambda: handshake(fake).close_code is not None)
    return handshake(fake).close_code


def env_without_cli_settings(config_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    for k in ("NO_COLOR", "FORCE_COLOR", "CI"):
        env.pop(k, None)
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    return env


GOOD = frame(stream({"app": "a"}, (T0, "good")))
GOOD_LINE = ' 2023-11-14T22:13:20.123Z {app="a"} good\n'

FRAMES = {
    "two streams of two values, in order": (
        [frame(stream({"app": "a"}, ("1", "a1"), ("2", "a2")),
               stream({"app": "b"}, ("3", "b1"), ("4", "b2")))],
        ' 1970-01-01T00:00:00.000000001Z {app="a"} a1\n'
        ' 1970-01-01T00:00:00.000000002Z {app="a"} a2\n'
        ' 1970-01-01T00:00:00.000000003Z {app="b"} b1\n'
        ' 1970-01-01T00:00:00.000000004Z {app="b"} b2\n'),
    "instance prefix, and a blank without it": (
        [frame(stream({"service_instance_id": "n1", "app": "x"}, (T0, "from n1")),
               stream({"service_instance_id": ""}, (T0, "empty id")))],
        '[n1]  2023-11-14T22:13:20.123Z {app="x", service_instance_id="n1"} from n1\n'
        ' 2023-11-14T22:13:20.123Z {service_instance_id=""} empty id\n'),
    "timestamps": (
        [frame(stream({}, ("1700000000000000000", "whole"), ("", "empty"),
                      ("17000000001x", "not digits"), ("100000000000000000000", "21 digits"),
                      ("18446744073709551615", "last of 64 bits")))],
        " 2023-11-14T22:13:20Z {} whole\n"
        " 0001-01-01T00:00:00Z {} empty\n"
        " 17000000001x {} not digits\n"
        " 100000000000000000000 {} 21 digits\n"
        " 2554-07-21T23:34:33.709551615Z {} last of 64 bits\n"),
    "labels in byte order, values and lines unchanged": (
        [frame(stream({"z": "1", "a": 'say "hi"', "M": "\\n"}, (T0, "  tab\there \x1b[31m")))],
        ' 2023-11-14T22:13:20.123Z {M="\\n", a="say "hi"", z="1"}   tab\there \x1b[31m\n'),
    "malformed frames are skipped, the next one prints": (
        [{"text": "not json"}, GOOD,
         frame(stream({}, (1, "number in a pair"))), GOOD,
         frame(stream({"a": 1}, (T0, "label not a text"))), GOOD,
         frame(stream({}, (T0, "good")), stream({}, (T0, 2)))],
        GOOD_LINE * 3),
    "a NUL byte ends no frame early": (
        [{"text": GOOD["text"] + "\0 junk"}, {"text": GOOD["text"] + "\0"}, GOOD],
        GOOD_LINE),
    "empty streams, nulls and ignored extras": (
        [frame(), {"text": '{"streams": null}'},
         frame(stream({}, ("5", "extra", {"x": [1]}, 3), ("6",), ()),
               {"stream": None, "values": None}, dropped_entries=[1, "x", None, {"y": 2}],
               other={"k": "v"})],
        " 1970-01-01T00:00:00.000000005Z {} extra\n"
        " 1970-01-01T00:00:00.000000006Z {} \n"
        " 0001-01-01T00:00:00Z {} \n"),
    "lines on both sides of the length written apart from their frame": (
        [frame(stream({"service_instance_id": "i-1", "app": "a b"},
                      *((T0, c * n) for c, n in (("s", 65535), ("m", 65536), ("l", 65537)))))],
        "".join(f'[i-1]  2023-11-14T22:13:20.123Z {{app="a b", service_instance_id="i-1"}} '
                f"{c * n}\n" for c, n in (("s", 65535), ("m", 65536), ("l", 65537)))),
    "a line that is not UTF-8 reads as replacement, the frame's other lines print": (
        [{"binary": json.dumps({"streams": [stream({"app": "a"}, ("1", "ok"), ("2", "BAD"),
                                                   ("3", "lone \ud800"))]})
          .encode().replace(b"BAD", b"bad\xff\xe2\x82")}, GOOD],
        ' 1970-01-01T00:00:00.000000001Z {app="a"} ok\n'
        ' 1970-01-01T00:00:00.000000002Z {app="a"} bad\ufffd\ufffd\n'
        ' 1970-01-01T00:00:00.000000003Z {app="a"} lone \ufffd\n' + GOOD_LINE),
    "a binary message": (
        [{"binary": json.dumps({"streams": [stream({"app": "a"}, (T0, "good"))]}).encode()}],
        GOOD_LINE),
}


@pytest.mark.parametrize("frames,want", FRAMES.values(), ids=FRAMES.keys())
def test_frames_print_one_line_per_value(cli, fake, frames, want):
    fake.websocket(PATH, frames)
    r = logs(cli, fake)
    assert (r.stdout, r.stderr, r.code) == (want, "", 0)


def test_a_frame_above_sixteen_mebibytes_prints_whole(cli, fake):
    line = "x" * (17 << 20)
    fake.websocket(PATH, [frame(stream({}, ("1", line))), GOOD])
    r = logs(cli, fake)
    assert r.code == 0, r.stderr
    assert r.stdout == " 1970-01-01T00:00:00.000000001Z {} " + line + "\n" + GOOD_LINE


ENDINGS = {
    "normal closure": (dict(end="close", code=1000), 0, ""),
    "going away": (dict(end="close", code=1001), 0, ""),
    "internal error": (dict(end="close", code=1011, reason="bye"), 1,
                       "\nError = websocket: close 1011 (internal server error): bye\n"),
}


@pytest.mark.parametrize("end,code,err", ENDINGS.values(), ids=ENDINGS.keys())
def test_how_the_servers_close_ends_the_command(cli, fake, end, code, err):
    fake.websocket(PATH, [GOOD], **end)
    r = logs(cli, fake)
    assert (r.stdout, r.stderr, r.code) == (GOOD_LINE, err, code)


def test_failures_of_the_connection(cli, fake):
    fake.websocket(PATH, [GOOD], end="drop")
    fake.websocket("/api/v1/jobs/refused/logs", refuse=401, body={"code": "UNAUTHORIZED"})
    r = logs(cli, fake)
    assert (r.stdout, r.code) == (GOOD_LINE, 1)
    assert r.stderr.startswith("\nError = ") and r.stderr.count("\n") == 2, r.stderr
    r = logs(cli, fake, job="refused")
    assert (r.stdout, r.code) == ("", 1)
    assert "failed to open live log stream: " in r.stderr
    assert "401" not in r.stderr


def interrupt_after_first_line(fake, config_dir, end):
    fake.websocket(PATH, [GOOD], end=end)
    p = subprocess.Popen([BIN, "job", "logs", "j1", "-e", fake.url], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True,
                         env=env_without_cli_settings(config_dir))
    try:
        first = p.stdout.readline()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    return first + out, err, p.returncode


def test_interrupt_sends_normal_closure(fake, config_dir):
    out, err, code = interrupt_after_first_line(fake, config_dir, "await")
    assert (out, err, code) == (GOOD_LINE, "", 0)
    assert client_close_code(fake) == 1000


def test_interrupt_ends_even_when_the_server_ignores_our_close(fake, config_dir):
    # A hang guard: the process must end although the close is never answered.
    out, err, code = interrupt_after_first_line(fake, config_dir, "ignore")
    assert (out, err, code) == (GOOD_LINE, "", 0)
    assert client_close_code(fake) == 1000


def test_request_and_flags(cli, fake):
    fake.websocket(PATH, [GOOD])
    plain = logs(cli, fake)
    r = cli("job", "logs", "j1", "--node", "n1", "--endpoint", fake.url + "/prefix?x=1")
    assert (r.stdout, r.code) == (GOOD_LINE, 0), r.stderr
    as_json = logs(cli, fake, "--format", "json", "--pretty")
    assert (as_json.stdout, as_json.code) == (plain.stdout, 0)
    # Only the handshakes reach the orchestrator: no REST request.
    assert [(q.method, q.path, q.query) for q in fake.received()] == [
        ("GET", PATH, ""), ("GET", PATH, "node_id=n1&x=1"), ("GET", PATH, "")]


def test_refused_arguments_open_no_connection(cli, fake):
    fake.websocket(PATH, [GOOD])
    for args in (["j1", "--format", "xml"], [], ["j1", "j2"]):
        r = cli("job", "logs", *args, "--endpoint", fake.url)
        assert (r.stdout, r.code) == ("", 1), args
        assert r.stderr, args
    assert fake.received() == []


def test_styling_on_a_terminal_only(cli, fake, config_dir):
    labels = {"service_instance_id": "n1"}
    fake.websocket(PATH, [frame(stream(labels, (T0, "hi")))], times=2)
    out, code = run_on_terminal(["job", "logs", "j1", "-e", fake.url], {}, config_dir)
    assert code == 0
    assert out == ("\x1b[32;1m[n1] \x1b[0m 2023-11-14T22:13:20.123Z "
                   '{\x1b[34mservice_instance_id\x1b[0m="n1"} hi\n')
    plain = ' 2023-11-14T22:13:20.123Z {service_instance_id="n1"} hi\n'
    out, code = run_on_terminal(["job", "logs", "j1", "-e", fake.url, "--no-style"], {},
                                config_dir)
    assert (out, code) == ("[n1] " + plain, 0)
    fake.websocket(PATH, [frame(stream(labels, (T0, "hi")))])
    r = logs(cli, fake)
    assert (r.stdout, r.code) == ("[n1] " + plain, 0)


def test_verbose_shows_the_streams_logs(cli, fake):
    fake.websocket(PATH, [{"text": "not json"}, GOOD], times=2)
    quiet = logs(cli, fake)
    assert (quiet.stdout, quiet.stderr, quiet.code) == (GOOD_LINE, "", 0)
    r = logs(cli, fake, "--verbose")
    assert r.code == 0, r.stderr
    assert "Malformed Loki frame, skipping" in r.stdout
    assert "Loki connection closed" in r.stdout
    assert r.stdout.index("Malformed") < r.stdout.index(GOOD_LINE) < r.stdout.index("closed")


def test_insecure_does_not_reach_the_websocket(cli, tmp_path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from fake_orchestrator import FakeOrchestrator
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    tls = FakeOrchestrator()
    tls.use_tls(str(cert), str(key))
    tls.route("GET", "/api/v1/status", body={"status": "healthy"})
    tls.websocket(PATH, [GOOD])
    tls.start()
    try:
        r = cli("status", "-e", tls.url, "--insecure")
        assert r.code == 0, r.stderr
        r = cli("job", "logs", "j1", "-e", tls.url, "--insecure")
        assert (r.stdout, r.code) == ("", 1)
        assert "failed to open live log stream: " in r.stderr
        assert "certificate" in r.stderr.lower()
    finally:
        tls.stop()


def test_a_closed_pipe_ends_the_stream_quietly(fake, config_dir):
    # Lines that come after the pipe has closed; few, so that the fake reads our close frame
    # before we give up waiting for its answer and drop the connection.
    more = [dict(frame(stream({}, ("1", f"more {i}"))), pause=0.4) for i in range(3)]
    fake.websocket(PATH, [GOOD, *more], end="await")
    p = subprocess.Popen([BIN, "job", "logs", "j1", "-e", fake.url], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True,
                         env=env_without_cli_settings(config_dir))
    try:
        assert p.stdout.readline() == GOOD_LINE
        p.stdout.close()
        err = p.stderr.read()
        code = p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    assert (err, code) == ("", 0)
    assert client_close_code(fake) == 1000


def test_a_full_disk_fails_the_command(fake, config_dir):
    fake.websocket(PATH, [GOOD], end="await")
    with open("/dev/full", "w") as full:
        p = subprocess.run([BIN, "job", "logs", "j1", "-e", fake.url], stdout=full,
                           stderr=subprocess.PIPE, text=True, timeout=30,
                           env=env_without_cli_settings(config_dir))
    assert (p.stderr, p.returncode) == ("\nError = write /dev/stdout: no space left on device\n", 1)
    assert client_close_code(fake) == 1000


def read_terminal(master, into):
    """Reads the terminal's master into `into` until every slave is closed."""
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # EIO: no slave left open
            return
        if not chunk:
            return
        into.append(chunk)


@pytest.mark.parametrize("target", ["file", "terminal"])
@pytest.mark.parametrize("size", [70_000, 100_000])
def test_long_lines_of_two_followers_appending_to_one_file_stay_whole(fake, config_dir, tmp_path,
                                                                      size, target):
    # Two `job logs ... >> out` at once, or two on one terminal: each line must reach the file
    # or the terminal in one write, or the other follower's lines land inside it.
    lines, per_frame = 300, 10
    want = {}
    for job in ("a", "b"):  # each job's lines are made of its name
        want[job] = [time.strftime(" %Y-%m-%dT%H:%M:%SZ {} ", time.gmtime(i)) + job * size
                     for i in range(lines)]
        frames = [frame(stream({}, *((str(i * 10**9), job * size)
                                     for i in range(start, start + per_frame))))
                  for start in range(0, lines, per_frame)]
        fake.websocket(f"/api/v1/jobs/{job}/logs", frames)
    out = tmp_path / "out"
    procs, chunks, reader = [], [], None
    if target == "terminal":
        master, slave = pty.openpty()
        tty.setraw(slave)  # no line-end translation: what arrives is what was written
        reader = threading.Thread(target=read_terminal, args=(master, chunks))
        reader.start()
    for job in want:
        # O_APPEND, a file description of its own, as `>>`; or the one terminal.
        with open(out, "ab") if target == "file" else open(slave, "wb", closefd=False) as f:
            procs.append(subprocess.Popen([BIN, "job", "logs", job, "-e", fake.url], stdout=f,
                                          stderr=subprocess.PIPE, text=True,
                                          env=env_without_cli_settings(config_dir)))
    try:
        ends = [(p.communicate(timeout=60)[1], p.wait()) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        if reader:
            os.close(slave)
            reader.join(timeout=60)
            os.close(master)
    assert ends == [("", 0), ("", 0)]
    if reader:
        out.write_bytes(b"".join(chunks))
    got = out.read_text().split("\n")
    assert got.pop() == ""
    whole = set(want["a"]) | set(want["b"])
    torn = sum(line not in whole for line in got)
    assert (len(got), torn) == (2 * lines, 0)
    for job in want:
        assert [line for line in got if line.endswith(job)] == want[job]


def fragmented(payload, sizes, binary=False):
    """`payload` as one message cut into frames of `sizes` (used in turn), as a server sends
    it: the first frame carries the opcode, the last one the FIN bit."""
    pieces, at, i = [], 0, 0
    while at < len(payload) or not pieces:
        n = sizes[i % len(sizes)]
        pieces.append(payload[at:at + n])
        at, i = at + n, i + 1
    first = 0x02 if binary else 0x01
    return [ws_frame((first if k == 0 else 0x00) | (0x80 if k == len(pieces) - 1 else 0), p)
            for k, p in enumerate(pieces)]


def numbered(n):
    """A log line of `n` characters in which every 8 give their own offset."""
    return "".join(f"{k:08x}" for k in range(0, n, 8))[:n]


def tail(line):
    return json.dumps({"streams": [stream({"app": "a"}, (T0, line))]}).encode()


def printed(line):
    return f' 2023-11-14T22:13:20.123Z {{app="a"}} {line}\n'


def among(frames, *more):
    """`more` frames after the second one of `frames`."""
    return frames[:2] + list(more) + frames[2:]


KIB = 1 << 10
PING = ws_frame(0x89, b"p")
EMPTY = ws_frame(0x00, b"")
LINES = [numbered(n) for n in (100, 300 * KIB, 40, 1 << 20, 64 * KIB - 200)]

# messages: (frames sent in one piece, the lines printed)
FRAGMENTS = {
    "one byte a frame": (fragmented(tail(LINES[0]), [1]), LINES[:1]),
    "64 KiB frames": (fragmented(tail(LINES[3]), [64 * KIB]), LINES[3:4]),
    "a first frame past the first read, then a short one": (
        fragmented(tail(LINES[1]), [len(tail(LINES[1])) - 3, 3]), LINES[1:2]),
    "a first frame the size of the first read": (
        fragmented(tail(LINES[4]), [64 * KIB]), LINES[4:5]),
    "a ping and an empty frame among the fragments": (
        among(fragmented(tail(LINES[1]), [70000, 1, 5000]), PING, EMPTY), LINES[1:2]),
    "one-frame and fragmented messages in turn": (
        [ws_frame(0x81, tail(LINES[2]))] + fragmented(tail(LINES[0]), [7, 13]) +
        [ws_frame(0x81, tail(LINES[1]))] + fragmented(tail(LINES[1]), [100000]) +
        [ws_frame(0x81, tail(LINES[2]))], [LINES[2], LINES[0], LINES[1], LINES[1], LINES[2]]),
    "a binary message in fragments": (fragmented(tail(LINES[3]), [300000], binary=True),
                                      LINES[3:4]),
}


@pytest.mark.parametrize("frames,lines", FRAGMENTS.values(), ids=FRAGMENTS.keys())
def test_a_message_in_fragments_prints_whole(config_dir, frames, lines):
    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(b"".join(frames) + ws_frame(0x88, struct.pack(">H", 1000)))
        answers_close(conn)

    with fp.RawPeer(serve) as peer:
        r = fp.run(config_dir, "job", "logs", "j1", "-e", peer.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == "".join(printed(line) for line in lines)


@pytest.mark.parametrize("size,piece", [(1 << 20, 64 * KIB), (24 << 20, 1 << 20)],
                         ids=["1 MiB in 64 KiB frames", "24 MiB in 1 MiB frames"])
def test_a_message_in_fragments_prints_under_an_address_space_limit(config_dir, size, piece):
    """As shared hosts and batch systems set one: the message's room grows with it, instead
    of being the largest message's from its second frame on."""
    line = numbered(size - len(tail("")))
    frames = fragmented(tail(line), [piece])

    def serve(conn, peer):
        fp.websocket_accept(conn, peer)
        conn.sendall(b"".join(frames) + ws_frame(0x88, struct.pack(">H", 1000)))
        answers_close(conn)

    with fp.RawPeer(serve) as peer:
        r = subprocess.run(["/bin/sh", "-c", 'ulimit -v 300000 && exec "$0" "$@"', BIN, "job",
                            "logs", "j1", "-e", peer.url], capture_output=True, text=True,
                           env=fp.cli_env(config_dir), timeout=fp.HANG)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == printed(line)
