"""Output faults end to end: a reader that goes away, a full disk, closed standard
descriptors, the orchestrator's terminal control sequences in human-readable output, and
whole-second times in the titled sections."""

import csv
import io
import json
import os
import shlex
import subprocess

import pytest
import yaml

from conftest import BIN

NOW = "2025-03-03T12:00:00Z"
EVIL = "evil\x1b]0;title\a\x1b[2J\x1b[Hname"
EVIL_SHOWN = "evil\\x1b]0;title\\x07\\x1b[2J\\x1b[Hname"
RED = "red\x1b[31m"
HIDDEN = "\x1b[8mhidden"


def job(id_, name, labels=None):
    return {"id": id_,
            "spec": {"name": name, "namespace": "default", "type": "pipeline",
                     "labels": labels or {}},
            "status": {"state": {"state_type": "running"}, "version": 1, "created_at": NOW}}


HOSTILE_JOBS = [job("j-00000001", EVIL), job("j-00000002", RED, {"team\x1b[2J": "a\x07"}),
                job("j-00000003", HIDDEN)]


def env_of(config_dir, **more):
    e = {k: v for k, v in os.environ.items()
         if not k.startswith("ZELKORA_CLI_") and k not in ("NO_COLOR", "FORCE_COLOR", "CI")}
    e.update(ZELKORA_CLI_CONFIG_DIR=str(config_dir), HOME=str(config_dir.parent), **more)
    return e


def run_raw(config_dir, *args, stdout=subprocess.PIPE, preexec_fn=None):
    p = subprocess.run([BIN, *args], stdout=stdout, stderr=subprocess.PIPE,
                       env=env_of(config_dir), preexec_fn=preexec_fn, timeout=30)
    return p


@pytest.fixture
def orch(fake):
    fake.route("GET", "/api/v1/jobs", body={"items": HOSTILE_JOBS, "next_token": "2"})
    fake.route("GET", "/api/v1/health",
               body={"status": "healthy", "timestamp": "2025-03-03T12:00:00.1234+05:30"})
    fake.route("GET", "/api/v1/status", body={
        "identity": {"name": EVIL, "node_id": "orchestrator-1"},
        "runtime": {"version": HIDDEN, "status": "healthy",
                    "start_time": "2025-03-01T08:00:00.999+01:00", "uptime_seconds": 61},
        "connection": {"url": "nats://x", "health": {"state": RED,
                                                     "last_heartbeat": "2025-03-03T11:59:55.5Z"}},
        "collected_at": NOW})
    return fake


# --- a reader that goes away, a full disk ---------------------------------------------------

@pytest.mark.parametrize("args", [["job", "list"], ["job", "list", "-f", "json"], ["status"],
                                  ["health"], ["profile", "list"]])
def test_closed_pipe_on_stdout_is_quiet(config_dir, orch, args):
    # The reading end is gone before the first write: every write meets a closed pipe.
    r, w = os.pipe()
    os.close(r)
    try:
        p = run_raw(config_dir, *args, "-e", orch.url, stdout=w)
    finally:
        os.close(w)
    assert (p.returncode, p.stderr) == (0, b"")


def test_closed_pipe_keeps_the_status_the_command_gives(config_dir, fake):
    fake.route("GET", "/api/v1/status", status=500,
               body={"code": "INTERNAL_ERROR", "message": "store down"})
    r, w = os.pipe()
    os.close(r)
    try:
        p = run_raw(config_dir, "status", "-e", fake.url, stdout=w)
    finally:
        os.close(w)
    assert p.returncode == 1
    assert b"store down" in p.stderr
    assert b"broken pipe" not in p.stderr


@pytest.mark.parametrize("args", [["job", "list"], ["status"], ["health", "-f", "json"]])
def test_full_disk_is_still_reported(config_dir, orch, args):
    with open("/dev/full", "wb") as full:
        p = run_raw(config_dir, *args, "-e", orch.url, stdout=full)
    assert p.returncode == 1
    assert p.stderr.decode() == "\nError = write /dev/stdout: no space left on device\n"


# --- closed standard descriptors ------------------------------------------------------------

def closing(*fds):
    return lambda: [os.close(fd) for fd in fds]


def test_closed_stdout_is_never_reused_by_a_connection(config_dir, orch):
    p = run_raw(config_dir, "health", "-e", orch.url, preexec_fn=closing(1))
    assert (p.returncode, p.stderr) == (0, b"")
    assert len(orch.received("GET", "/api/v1/health")) == 1

    # With every standard descriptor closed the command still runs its course.
    p = run_raw(config_dir, "status", "-e", orch.url, preexec_fn=closing(0, 1, 2))
    assert p.returncode == 0


# --- the orchestrator's control sequences ---------------------------------------------------

def test_job_list_table_shows_answer_controls_escaped(cli, orch):
    r = cli("job", "list", "-e", orch.url, "--wide")
    assert (r.code, r.stderr) == (0, "")
    rows = [[c.strip() for c in line.split("│")] for line in r.stdout.splitlines()[:4]]
    assert [row[1] for row in rows] == ["NAME", EVIL_SHOWN, "red\\x1b[31m", "\\x1b[8mhidden"]
    assert rows[2][6] == "team\\x1b[2J=a\\x07"
    assert not any(c in r.stdout for c in "\x1b\x07")


def test_machine_formats_keep_answer_texts_exact(cli, orch):
    names = [j["spec"]["name"] for j in HOSTILE_JOBS]
    r = cli("job", "list", "-e", orch.url, "-f", "json")
    assert [j["spec"]["name"] for j in json.loads(r.stdout.splitlines()[0])] == names
    r = cli("job", "list", "-e", orch.url, "-f", "yaml")
    doc = r.stdout[:r.stdout.index("\nMore results available")]
    assert [j["spec"]["name"] for j in yaml.safe_load(doc)] == names
    r = cli("job", "list", "-e", orch.url, "-f", "csv", "--no-header")
    rows = list(csv.reader(io.StringIO(r.stdout.split("\n\n")[0])))
    assert [row[1] for row in rows] == names
    assert rows[1][6] == "team\x1b[2J=a\x07"


def script_run(config_dir, *args):
    """Runs the CLI on a pseudo-terminal, as a user at a terminal would."""
    cmd = " ".join(shlex.quote(a) for a in (BIN, *args))
    p = subprocess.run(["script", "-qefc", cmd, "/dev/null"], capture_output=True,
                       env=env_of(config_dir, TERM="xterm"), timeout=30)
    return p.returncode, p.stdout.decode().replace("\r\n", "\n")


def test_styled_output_on_a_terminal_keeps_only_our_sequences(config_dir, orch):
    code, out = script_run(config_dir, "job", "list", "-e", orch.url, "--wide")
    assert code == 0
    assert out.startswith("+-")  # the ruled style of a styled printer
    assert f"| {EVIL_SHOWN} |" in out
    assert "\x1b" not in out and "\x07" not in out

    code, out = script_run(config_dir, "status", "-e", orch.url)
    assert code == 0
    assert f"Name         = {EVIL_SHOWN}\n" in out
    assert "Version      = \\x1b[8mhidden\n" in out
    assert "Status       = \x1b[32mhealthy\x1b[0m\n" in out
    assert "State          = red\\x1b[31m\n" in out
    assert out.count("\x1b") == 2


def test_error_body_controls_shown_escaped_in_the_report(cli, fake):
    fake.route("GET", "/api/v1/health", status=409,
               body={"code": "CONFLICT", "message": "busy\x1b]0;owned\x07\x1b[2J",
                     "hint": "\x1b[8mwait"})
    r = cli("health", "-e", fake.url)
    assert r.code == 1
    assert "busy\\x1b]0;owned\\x07\\x1b[2J" in r.stderr
    assert "Hint" in r.stderr and "\\x1b[8mwait" in r.stderr
    assert "\x1b" not in r.stderr and "\x07" not in r.stderr


# --- times of the titled sections -----------------------------------------------------------

def test_status_and_health_show_whole_seconds_in_their_zone(cli, orch):
    r = cli("health", "-e", orch.url)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout.endswith("Timestamp = 2025-03-03T12:00:00+05:30\n")
    r = cli("status", "-e", orch.url)
    assert "Start Time   = 2025-03-01T08:00:00+01:00\n" in r.stdout
    assert "Last Heartbeat = 2025-03-03T11:59:55Z\n" in r.stdout
    # The documents keep the fractions.
    r = cli("health", "-e", orch.url, "-f", "json")
    assert json.loads(r.stdout)["timestamp"] == "2025-03-03T12:00:00.1234+05:30"
