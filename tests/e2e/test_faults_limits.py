"""Limits on what an answer can make the program hold, and on when a request may still go out.
Each answer row is a hostile answer, the coded error on standard error and how many requests
the peer received; the time-limit rows check that nothing reaches the peer once the limit of
the request has passed."""

import signal
import time

import pytest

import faultpeers as fp
from test_job import GOOD_SPEC as JOB

MIB = 1 << 20
KIB = 1 << 10
HEALTH = b'{"status":"healthy","timestamp":"2025-03-03T12:00:00Z"}'


def ok_head(status="200 OK", framing=b""):
    return b"HTTP/1.1 " + status.encode() + b"\r\nContent-Type: application/json\r\n" + framing


def endless(head, chunked=False):
    """A peer that answers with `head` and then body bytes (JSON white space) until the client
    goes away."""
    block = b" " * (64 * KIB)
    if chunked:
        block = b"%x\r\n" % len(block) + block + b"\r\n"

    def serve(conn, peer):
        peer.read_head(conn)
        conn.sendall(head)
        try:
            while True:
                conn.sendall(block)
        except OSError:
            pass
    return serve


def whole(head, body):
    def serve(conn, peer):
        peer.read_head(conn)
        conn.sendall(head + b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return serve


def padded(body, size):
    return body + b" " * (size - len(body))


def coded(message):
    return b'{"code":"STORAGE_ERROR","message":"' + message + b'"}'


GIB = b"Content-Length: 1073741824\r\n\r\n"
CHUNKED = b"Transfer-Encoding: chunked\r\n\r\n"
UNFRAMED = b"Connection: close\r\n\r\n"
TOO_LARGE = ("NETWORK_ERROR", "network error occurred while connecting to {host}: Get "
             "\"http://{host}/api/v1/health\": response body larger than 128 MiB")
STATUS_500 = ("INTERNAL_ERROR", "HTTP request failed with status 500: Internal Server Error")
STATUS_404 = ("NOT_FOUND", "HTTP request failed with status 404: Not Found")

# answer: (peer, (code, error) or None for success, requests received)
ANSWERS = {
    "success, 1 GiB announced": (endless(ok_head(framing=GIB)), TOO_LARGE, 2),
    "success, endless chunks": (endless(ok_head(framing=CHUNKED), chunked=True), TOO_LARGE, 2),
    "success, endless until the close": (endless(ok_head(framing=UNFRAMED)), TOO_LARGE, 2),
    "success of exactly 128 MiB": (whole(ok_head(), padded(HEALTH, 128 * MIB)), None, 1),
    "500, 1 GiB announced": (endless(ok_head("500 Internal Server Error", GIB)), STATUS_500, 2),
    "404, endless chunks": (endless(ok_head("404 Not Found", CHUNKED), chunked=True), STATUS_404,
                            1),
    "404, a coded error one byte past 64 KiB": (
        whole(ok_head("404 Not Found"), padded(coded(b"gone"), 64 * KIB + 1)), STATUS_404, 1),
    "404, a coded error of exactly 64 KiB": (
        whole(ok_head("404 Not Found"), padded(coded(b"gone"), 64 * KIB)),
        ("STORAGE_ERROR", "gone"), 1),
    "404, a message of 60 KiB": (whole(ok_head("404 Not Found"), coded(b"m" * (60 * KIB))),
                                 ("STORAGE_ERROR", "m" * 4096 + "… [cut]"), 1),
    "404, a cut that would split a character": (
        whole(ok_head("404 Not Found"), coded(b"m" * 4095 + "é".encode() * 10)),
        ("STORAGE_ERROR", "m" * 4095 + "… [cut]"), 1),
}


@pytest.mark.parametrize("serve,want,requests", ANSWERS.values(), ids=ANSWERS.keys())
def test_answers_past_their_limits(config_dir, serve, want, requests):
    fp.check_health_against(config_dir, serve, want, requests, "10s")


# command: (arguments, path of its request)
COMMANDS = {
    "config get": (["config", "get"], "/api/v1/config"),
    "job describe": (["job", "describe", "j-1"], "/api/v1/jobs/j-1"),
    "execution describe": (["execution", "describe", "e-1"], "/api/v1/executions/e-1"),
}


@pytest.mark.parametrize("args,path", COMMANDS.values(), ids=COMMANDS.keys())
def test_every_command_reads_at_most_the_limit(config_dir, args, path):
    with fp.RawPeer(endless(ok_head(framing=CHUNKED), chunked=True)) as peer:
        r = fp.run(config_dir, *args, "-e", peer.url, "--timeout", "10s")
        heads = list(peer.heads)
    assert (r.code, r.stdout) == (1, ""), r.stderr[:2000]
    rep = fp.report(r.stderr)
    assert rep["Code"] == "NETWORK_ERROR"
    assert rep["Error"].endswith(": response body larger than 128 MiB"), rep["Error"]
    assert heads and all(h.split(" ")[1].startswith(path) for h in heads), heads


@pytest.mark.parametrize("args", [["config", "get"], ["health"]], ids=["config get", "health"])
def test_terminate_during_a_long_answer_ends_at_once(config_dir, args):
    def slow(conn, peer):
        peer.read_head(conn)
        conn.sendall(ok_head(framing=b"Content-Length: %d\r\n\r\n" % (100 * MIB)) + b"{")
        fp.hold(conn)
    with fp.RawPeer(slow) as peer:
        p = fp.start(config_dir, [*args, "-e", peer.url, "--timeout", "60s"])
        assert fp.eventually(lambda: peer.heads), "the request never arrived"
        time.sleep(0.2)
        p.send_signal(signal.SIGTERM)
        r = fp.finish(p, hang=10)
    assert (r.code, r.stdout, r.stderr) == (130, "", "")


def counting(received):
    """A peer that takes in whatever arrives on each connection and notes how many bytes."""
    def serve(conn, peer):
        total = 0
        conn.settimeout(fp.HANG)
        try:
            while chunk := conn.recv(65536):
                total += len(chunk)
        except OSError:
            pass
        received.append(total)
    return serve


def numeric(peer):
    return {}, peer.url, f"127.0.0.1:{peer.port}"


def resolved(peer):
    return {}, f"http://localhost:{peer.port}", f"localhost:{peer.port}"


def proxied(peer):
    return {"HTTP_PROXY": peer.url}, "http://orchestrator.invalid:9010", "orchestrator.invalid:9010"


# row: (command, how the endpoint is reached, time limit)
EXPIRED = {
    "deploy, numeric address, 10us": ("deploy", numeric, "10us"),
    "deploy, numeric address, 1ns": ("deploy", numeric, "1ns"),
    "deploy, resolved name": ("deploy", resolved, "10us"),
    "deploy, through a proxy": ("deploy", proxied, "10us"),
    "health, numeric address": ("health", numeric, "10us"),
    "deploy, limit from the profile": ("profile", numeric, "10µs"),
}


@pytest.mark.parametrize("command,reach,limit", EXPIRED.values(), ids=EXPIRED.keys())
def test_nothing_is_written_after_the_time_limit(config_dir, tmp_path, command, reach, limit):
    job = tmp_path / "job.yaml"
    job.write_text(JOB)
    received = []
    with fp.RawPeer(counting(received)) as peer:
        env, endpoint, host = reach(peer)
        if command == "profile":
            saved = fp.run(config_dir, "profile", "save", "quick", "--endpoint", endpoint,
                           "--timeout", limit, "--select")
            assert saved.code == 0, saved.stderr
            args = ["job", "deploy", str(job)]
        elif command == "deploy":
            args = ["job", "deploy", str(job), "--timeout", limit, "--endpoint", endpoint]
        else:
            args = ["health", "--timeout", limit, "--endpoint", endpoint]
        r = fp.run(config_dir, *args, env=env)
        # A connection that was made is given time to deliver what was written on it.
        fp.eventually(lambda: len(received) == peer.accepted, wait=2)
    assert (r.code, r.stdout) == (1, ""), r.stderr
    rep = fp.report(r.stderr)
    assert (rep["Code"], rep["Error"]) == ("TIMEOUT", f"connection to {host} timed out")
    assert sum(received) == 0, received
