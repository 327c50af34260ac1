"""Peers that misbehave at the network level: answers with oversized header fields, a Ctrl-C
during the retry back-off, and endpoints whose path needs escaping or that name no host."""

import os
import signal
import subprocess
import time

import pytest

from conftest import BIN
from test_job import GOOD_SPEC as JOB, report

HEALTH = {"status": "healthy", "timestamp": "2025-03-03T12:00:00Z"}
BIG = "a" * 70000


@pytest.mark.parametrize("status,headers", [
    (200, {"X-Big": BIG}),
    (200, {"X-" + BIG: "v"}),
    (200, {"Set-Cookie": "session=" + BIG}),
    (302, {"Location": "/" + BIG}),
], ids=["value", "name", "set-cookie", "location"])
def test_oversized_header_field_is_a_coded_failure(cli, fake, status, headers):
    fake.route("GET", "/api/v1/health", status=status, body=HEALTH, headers=headers)
    r = cli("health", "--endpoint", fake.url)
    assert r.stdout == ""
    rep = report(r)
    assert rep["Code"] == "NETWORK_ERROR", r.stderr
    assert rep["Error"].endswith("malformed HTTP response: header limit exceeded"), r.stderr
    assert "terminate" not in r.stderr


def test_interrupt_during_the_back_off_sends_no_retry(fake, config_dir, tmp_path):
    fake.route("PUT", "/api/v1/jobs", status=503, times=1,
               body={"code": "SERVICE_UNAVAILABLE", "message": "busy"})
    fake.route("PUT", "/api/v1/jobs", body={"job": {"id": "j-1"}, "created": True})
    path = tmp_path / "job.yaml"
    path.write_text(JOB)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    p = subprocess.Popen([BIN, "job", "deploy", str(path), "--endpoint", fake.url],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 15
        while not fake.received("PUT") and time.monotonic() < deadline:
            time.sleep(0.005)
        assert fake.received("PUT"), "the first PUT never arrived"
        # The 503 goes out right after the request is recorded; the back-off lasts 100 to 200
        # milliseconds after it.
        time.sleep(0.03)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
    assert (p.returncode, out, err) == (130, "", "")
    time.sleep(0.3)  # a retry sent after all would have arrived by now
    assert len(fake.received("PUT")) == 1


def test_endpoint_path_is_escaped_on_the_wire(cli, fake):
    fake.route("GET", "/a%20b/%C3%BC/api/v1/health", body=HEALTH)
    host = fake.url.removeprefix("http://")
    r = cli("health", "--endpoint", host + "/a b/\u00fc")
    assert r.code == 0, r.stderr
    (got,) = fake.received()
    assert got.target == "/a%20b/%C3%BC/api/v1/health"


def test_endpoint_with_only_a_port_names_no_host(cli, config_dir):
    r = cli("profile", "save", "p", "--endpoint", "http://:8080")
    assert r.code == 1, r.stdout
    assert "endpoint must be a valid URL" in r.stderr
    assert not (config_dir / "profiles" / "p.yaml").exists()
    r = cli("health", "--endpoint", "http://:8080")
    assert r.code == 1
    assert "endpoint must be a valid URL" in r.stderr
