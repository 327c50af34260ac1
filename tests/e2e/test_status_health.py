"""`status` and `health` end to end against the fake orchestrator, and what the pre-run hook
does around them: the default-endpoint notice, the API key, the connection hint of a refused
connection, an interrupt during a slow request and a bad `--format`."""

import json
import os
import signal
import socket
import subprocess
import time

import pytest
import yaml

from conftest import BIN

NOTICE = "No orchestrator configured; using the default at http://localhost:9010\n"

FULL_STATUS = {
    "identity": {"name": "orch-e2e", "node_id": "orchestrator-1", "network_id": "net-7",
                 "organization_id": "org-3"},
    "runtime": {"version": "1.4.0",
                "build": {"commit": "0123abc", "date": "2025-02-28T00:00:00Z",
                          "go_version": "go1.22.1", "platform": "linux/amd64"},
                "status": "healthy", "start_time": "2025-03-01T08:00:00+01:00",
                "uptime_seconds": 90061.75},
    "resources": {"cpu_percent": 4.256, "memory_percent": 12.5, "disk_percent": 33,
                  "goroutines": 142},
    "nodes": {"total": 3, "by_connection": {"disconnected": 1, "connected": 2},
              "latest_join_time": "2025-02-20T10:00:00Z"},
    "jobs": {"total": 2, "by_state": {"running": 1, "completed": 1},
             "latest_created_at": "2025-03-02T08:15:00Z"},
    "executions": {"total": 4, "by_state": {"running": 3, "failed": 1}},
    "evaluations": {"ready": 0, "inflight": 1, "pending": 0, "waiting": 2},
    "store": {"db_size_bytes": 1536, "entities": {"nodes": 3, "jobs": 2, "executions": 4}},
    "connection": {"url": "nats://127.0.0.1:4222",
                   "health": {"state": "connected", "start_time": "2025-03-01T08:00:00Z",
                              "connected_since": "2025-03-01T08:00:01Z",
                              "last_heartbeat": "2025-03-03T11:59:55Z",
                              "last_update": "2025-03-03T11:59:56Z",
                              "consecutive_failures": 2, "last_error": "i/o timeout",
                              "handshake_required": True}},
    "collected_at": "2025-03-03T12:00:00Z",
}

FULL_STATUS_TEXT = """\
STATUS
======
Name         = orch-e2e
NodeID       = orchestrator-1
Version      = 1.4.0
Status       = healthy
Uptime       = 1d1h1m
Start Time   = 2025-03-01T08:00:00+01:00
Network      = net-7
Organization = org-3

BUILD
-----
Commit     = 0123abc
Date       = 2025-02-28T00:00:00Z
Go Version = go1.22.1
Platform   = linux/amd64

CONNECTION
----------
URL            = nats://127.0.0.1:4222
State          = connected
Last Heartbeat = 2025-03-03T11:59:55Z

RESOURCE USAGE
--------------
CPU Usage    = 4.26%
Memory Usage = 12.50%
Disk Usage   = 33.00%
Goroutines   = 142

NODES
-----
Total          = 3
  connected    = 2
  disconnected = 1

JOBS
----
Total       = 2
  completed = 1
  running   = 1

EXECUTIONS
----------
Total     = 4
  failed  = 1
  running = 3

EVALUATIONS
-----------
Ready    = 0
Inflight = 1
Pending  = 0
Waiting  = 2

STORE
-----
DB Size      = 1.5 KiB
  executions = 4
  jobs       = 2
  nodes      = 3
"""

HEALTH = {"status": "healthy", "timestamp": "2025-03-03T12:00:00.25+02:00"}


def report(stderr):
    """The fatal report's lines as a dict."""
    assert stderr.startswith("\n"), stderr
    pairs = {}
    for line in stderr.splitlines()[1:]:
        key, _, value = line.partition(" = ")
        pairs[key.strip()] = value
    return pairs


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def orch(fake):
    fake.route("GET", "/api/v1/status", body=FULL_STATUS)
    fake.route("GET", "/api/v1/health", body=HEALTH)
    return fake


def test_status_sections_of_a_full_report(cli, orch):
    r = cli("status", "--endpoint", orch.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == FULL_STATUS_TEXT
    assert [q.path for q in orch.received()] == ["/api/v1/status"]


def test_status_and_health_of_empty_reports(cli, fake):
    fake.route("GET", "/api/v1/status", body={})
    fake.route("GET", "/api/v1/health", body={})
    r = cli("status", "-e", fake.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == ("STATUS\n======\n"
                        "Uptime       = 0s\n"
                        "Start Time   = 0001-01-01T00:00:00Z\n")
    r = cli("health", "-e", fake.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == "HEALTH\n======\n\nTimestamp = 0001-01-01T00:00:00Z\n"


def test_health_section(cli, orch):
    r = cli("health", "--endpoint", orch.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == ("HEALTH\n======\n\n"
                        "Status    = healthy\n"
                        "Timestamp = 2025-03-03T12:00:00+02:00\n")


@pytest.mark.parametrize("how", [("--timeout", "9223372036s"), ("--timeout", "2562047h"),
                                 ("--timeout", "9223372036854775807ns"),
                                 ("--timeout", "9223372035s"),
                                 ("env", "2562047h"), ("profile", "9223372036s")])
def test_the_largest_timeouts_still_send_the_request(cli, orch, config_dir, how):
    """A time-out as long as duration text can say is a limit in the future, whichever layer
    gives it."""
    kind, value = how
    args, env = ["health", "--endpoint", orch.url], None
    if kind == "--timeout":
        args += ["--timeout", value]
    elif kind == "env":
        env = {"ZELKORA_CLI_TIMEOUT": value}
    else:
        assert cli("profile", "save", "long", "--endpoint", orch.url, "--timeout", value,
                   "--select").code == 0
        args = ["health"]
    r = cli(*args, env=env)
    assert (r.code, r.stderr) == (0, ""), r.stderr
    assert "Status    = healthy\n" in r.stdout


def test_json_and_yaml_documents_read_back(cli, orch):
    r = cli("status", "-e", orch.url, "-f", "json")
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout.count("\n") == 1  # one compact document
    assert json.loads(r.stdout) == FULL_STATUS
    r = cli("status", "-e", orch.url, "-f", "json", "--pretty")
    assert json.loads(r.stdout) == FULL_STATUS
    assert r.stdout.startswith('{\n  "identity": {\n')

    r = cli("status", "-e", orch.url, "--format", "yaml")
    assert (r.code, r.stderr) == (0, "")
    doc = yaml.safe_load(r.stdout)
    assert doc["identity"]["nodeid"] == "orchestrator-1"
    assert doc["runtime"]["uptimeseconds"] == 90061.75
    assert doc["runtime"]["build"]["goversion"] == "go1.22.1"
    assert doc["nodes"]["byconnection"] == {"connected": 2, "disconnected": 1}
    assert doc["store"]["dbsizebytes"] == 1536

    r = cli("health", "-e", orch.url, "-f", "json")
    assert json.loads(r.stdout) == HEALTH
    r = cli("health", "-e", orch.url, "-f", "yaml")
    assert r.stdout.startswith("status: healthy\n")
    doc = yaml.safe_load(r.stdout)
    assert doc["status"] == "healthy"
    assert "HEALTH" not in r.stdout


def test_default_endpoint_notice(cli, fake, config_dir):
    # No layer changed the endpoint: the notice, then whatever the built-in endpoint gives.
    r = cli("health")
    assert r.stderr.startswith(NOTICE)

    fake.route("GET", "/api/v1/health", body=HEALTH)
    for args, env in [(["--endpoint", fake.url], None),
                      ([], {"ZELKORA_CLI_ENDPOINT": fake.url})]:
        r = cli("health", *args, env=env)
        assert (r.code, r.stderr) == (0, ""), args
    # A given --endpoint counts even with the built-in value.
    r = cli("health", "--endpoint", "http://localhost:9010")
    assert NOTICE not in r.stderr

    # A profile that sets the built-in value changes nothing: the notice stays.
    profiles = config_dir / "profiles"
    profiles.mkdir()
    (profiles / "same.yaml").write_text("endpoint: http://localhost:9010\n")
    (profiles / "current").symlink_to("same.yaml")
    r = cli("health")
    assert r.stderr.startswith(NOTICE)


def test_no_client_setup_for_version_profile_and_completion(cli, config_dir):
    for args in (["version"], ["profile", "list"], ["completion", "bash"], ["help"]):
        r = cli(*args)
        assert r.code == 0, args
        assert r.stderr == "", args


@pytest.mark.parametrize("how", ["flag", "env", "braced-reference", "plain-reference"])
def test_api_key_reaches_the_orchestrator_as_bearer(cli, orch, config_dir, how):
    key = "zk_live_e2e_1234"
    env = {}
    args = ["health", "-e", orch.url]
    if how == "flag":
        args += ["--api-key", key]
    elif how == "env":
        env["ZELKORA_CLI_AUTH_API_KEY"] = key
    else:
        ref = "${ZQ_E2E_TOKEN}" if how == "braced-reference" else "$ZQ_E2E_TOKEN"
        profiles = config_dir / "profiles"
        profiles.mkdir()
        (profiles / "keyed.yaml").write_text(
            f"endpoint: {orch.url}\nauth:\n    api_key: '{ref}'\n")
        args = ["health", "--profile", "keyed"]
        env["ZQ_E2E_TOKEN"] = key
    r = cli(*args, env=env)
    assert (r.code, r.stderr) == (0, "")
    [req] = orch.received()
    assert req.headers["Authorization"] == f"Bearer {key}"


def test_no_api_key_no_authorization_header(cli, orch):
    assert cli("health", "-e", orch.url).code == 0
    [req] = orch.received()
    assert "Authorization" not in req.headers
    assert req.headers["User-Agent"].startswith("zelkora-cli/")


def test_refused_connection_gives_the_connection_hint(cli):
    port = closed_port()
    for cmd in ("health", "status"):
        r = cli(cmd, "--endpoint", f"http://127.0.0.1:{port}")
        assert r.code == 1
        assert r.stdout == ""
        rep = report(r.stderr)
        assert rep["Hint"] == (
            f"No orchestrator is reachable at 127.0.0.1:{port}. Ensure one is running, or "
            "target a different endpoint with --endpoint, or save one to a profile with "
            "'zelkora-cli profile save'.")
        assert "connection refused" in rep["Error"]


def test_interrupt_during_a_slow_request_ends_with_130_silently(fake, config_dir):
    fake.route("GET", "/api/v1/status", body=FULL_STATUS, delay=20)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    p = subprocess.Popen([BIN, "status", "-e", fake.url], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 15
        while not fake.received() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert fake.received(), "the request never arrived"
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
    assert p.returncode == 130
    assert (out, err) == ("", "")


def test_format_outside_the_list_gives_the_coded_report(cli, orch):
    for cmd in ("health", "status"):
        r = cli(cmd, "-e", orch.url, "--format", "JSON")
        assert (r.code, r.stdout) == (1, "")
        assert report(r.stderr) == {
            "Error": 'invalid value "JSON", must be one of: , json, yaml',
            "Hint": "Choose one of: , json, yaml",
            "Component": "CLIFlags",
            "Code": "BAD_REQUEST",
        }
    assert orch.received() == []


def test_verbose_dumps_the_exchange_with_the_key_masked(cli, orch):
    r = cli("health", "-v", "-e", orch.url, "--api-key", "zk_live_secret_42")
    assert (r.code, r.stderr) == (0, "")
    assert "GET /api/v1/health HTTP/1.1" in r.stdout
    assert "Authorization: Bearer ***" in r.stdout
    assert "zk_live_secret_42" not in r.stdout
    assert r.stdout.endswith("HEALTH\n======\n\nStatus    = healthy\n"
                             "Timestamp = 2025-03-03T12:00:00+02:00\n")
    # The orchestrator still got the real key.
    assert orch.received()[0].headers["Authorization"] == "Bearer zk_live_secret_42"
