"""The job lifecycle commands end to end: which question each asks and which flag skips it,
the request each sends, the report it prints, refusals, failures and an interrupt at the
question."""

import os
import select
import signal
import subprocess
import time

import pytest

from conftest import BIN
from test_job import report

ROLLBACK = {"job_id": "j-1", "rollback_to_version": 5, "to_version": 6, "target_spec": 2,
            "warnings": ["version 2 has no health check", "3 nodes restart"]}
VERSIONS = "  From version: 5\n  To version:   6\n  Target spec:  version 2\n"
WARNINGS = "\nWarnings:\n  - version 2 has no health check\n  - 3 nodes restart\n"
DELETED = ("Job 'web' deleted successfully\n\nNote: Job data is preserved for audit purposes.\n"
           "To view deleted jobs, use: zelkora-cli job list --state deleted\n")


@pytest.fixture
def orch(fake):
    for method, path, body in [
            ("POST", "/api/v1/jobs/web/stop", {"job_id": "j-1"}),
            ("DELETE", "/api/v1/jobs/web", {"job_id": "j-1"}),
            ("PUT", "/api/v1/jobs/web/rerun", {"job_id": "j-1", "version": 7, "warnings": ["w"]}),
            ("POST", "/api/v1/jobs/web/rollback", ROLLBACK),
            ("POST", "/api/v1/jobs/web/rollout/pause", {"job_id": "j-1"}),
            ("POST", "/api/v1/jobs/web/rollout/resume", {"job_id": "j-1"})]:
        fake.route(method, path, body=body)
    return fake


# (arguments, standard input) -> (question or None, (method, path, body), report)
CASES = [
    (("stop", "web"), "y\n", "Are you sure you want to stop job 'web'?",
     ("POST", "/api/v1/jobs/web/stop", {}), "Job 'web' stopped successfully\n"),
    (("stop", "web", "--namespace", "prod"), " YES \n",
     "Are you sure you want to stop job 'web' in namespace 'prod'?",
     ("POST", "/api/v1/jobs/web/stop", {"namespace": "prod"}), "Job 'web' stopped successfully\n"),
    (("stop", "web", "--force"), "", None,
     ("POST", "/api/v1/jobs/web/stop", {}), "Job 'web' stopped successfully\n"),
    # --force goes to the orchestrator and still asks; delete sends no namespace.
    (("delete", "web", "--force"), "y\n", "Are you sure you want to delete job 'web'?",
     ("DELETE", "/api/v1/jobs/web", {"force": True}), DELETED),
    (("delete", "web", "--yes", "--reason", "No longer needed"), "", None,
     ("DELETE", "/api/v1/jobs/web", {"reason": "No longer needed"}), DELETED),
    (("rerun", "web", "--namespace", "prod"), "", None,
     ("PUT", "/api/v1/jobs/web/rerun", {"namespace": "prod"}),
     "Job 'web' rerun triggered successfully\n"),
    (("rollback", "web", "--dry-run"), "", None,
     ("POST", "/api/v1/jobs/web/rollback", {"dry_run": True}),
     "(dry-run) Would rollback job 'web':\n" + VERSIONS + WARNINGS),
    (("rollback", "web", "--to-version", "2", "--reason", "bad"), "y\n",
     "Are you sure you want to rollback job 'web' to version 2?",
     ("POST", "/api/v1/jobs/web/rollback", {"version": 2, "reason": "bad"}),
     "Job 'j-1' rolled back successfully\n" + VERSIONS + WARNINGS),
    # --force skips the question and is not sent.
    (("rollback", "web", "-f", "--namespace", "prod"), "", None,
     ("POST", "/api/v1/jobs/web/rollback", {"namespace": "prod"}),
     "Job 'j-1' rolled back successfully\n" + VERSIONS + WARNINGS),
    (("pause-rollout", "web", "--reason", "errors"), "", None,
     ("POST", "/api/v1/jobs/web/rollout/pause", {"reason": "errors"}),
     "Rollout for job 'j-1' paused successfully\n"),
    (("pause-rollout", "web", "--dry-run"), "", None,
     ("POST", "/api/v1/jobs/web/rollout/pause", {"dry_run": True}),
     "(dry-run) Would pause rollout for job 'web'\n"),
    (("resume-rollout", "web", "--namespace", "prod"), "", None,
     ("POST", "/api/v1/jobs/web/rollout/resume", {"namespace": "prod"}),
     "Rollout for job 'j-1' resumed successfully\n"),
    (("resume-rollout", "web", "--dry-run"), "", None,
     ("POST", "/api/v1/jobs/web/rollout/resume", {"dry_run": True}),
     "(dry-run) Would resume rollout for job 'web'\n"),
]


@pytest.mark.parametrize("args,stdin,question,request_,want", CASES,
                         ids=[" ".join(c[0]) for c in CASES])
def test_question_request_and_report(cli, orch, args, stdin, question, request_, want):
    r = cli("job", *args, "--endpoint", orch.url, input=stdin)
    assert (r.code, r.stderr) == (0, ""), r.stderr
    asked = f"{question} [y/N]: " if question else ""
    assert r.stdout == asked + want
    method, path, body = request_
    (req,) = orch.received()
    assert (req.method, req.path, req.query) == (method, path, "")
    assert req.json() == body


@pytest.mark.parametrize("args,stdin,error", [
    (("stop", "web"), "n\n", "operation canceled"),
    (("delete", "web", "--force"), "\n", "operation canceled"),
    (("rollback", "web", "--to-version", "2"), "ye\n", "operation canceled"),
    (("delete", "web"), "", "EOF"),
    (("stop", "web"), "y", "EOF"),  # no line end
])
def test_refusals_and_closed_input_send_nothing(cli, orch, args, stdin, error):
    r = cli("job", *args, "--endpoint", orch.url, input=stdin)
    assert r.stdout.endswith("? [y/N]: ")
    assert report(r)["Error"] == error
    assert orch.received() == []


def test_failed_request_prints_no_report(cli, fake):
    fake.route("POST", "/api/v1/jobs/web/stop", status=409,
               body={"code": "CONFLICT", "message": "job is already stopped"})
    r = cli("job", "stop", "web", "-f", "--endpoint", fake.url)
    assert r.stdout == ""
    rep = report(r)
    assert (rep["Error"], rep["Code"]) == ("job is already stopped", "CONFLICT")


@pytest.mark.parametrize("command,want", [
    ("pause-rollout", "Rollout for job 'web' paused successfully\n"),
    ("resume-rollout", "Rollout for job 'web' resumed successfully\n"),
    ("rollback", "Job 'web' rolled back successfully\n"
                 "  From version: 0\n  To version:   0\n  Target spec:  version 0\n"),
])
def test_an_empty_answer_reports_the_job_as_typed(cli, fake, command, want):
    fake.route("POST", r"/api/v1/jobs/web/.*", status=204, regex=True)
    r = cli("job", command, "web", "-f" if command == "rollback" else "--reason=x",
            "--endpoint", fake.url)
    assert (r.code, r.stdout) == (0, want), r.stderr


def test_interrupt_at_the_question_sends_nothing(fake, config_dir):
    fake.route("DELETE", "/api/v1/jobs/web", body={"job_id": "j-1"})
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    p = subprocess.Popen([BIN, "job", "delete", "web", "--endpoint", fake.url],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env)
    try:
        asked = b""
        deadline = time.monotonic() + 15
        while b"[y/N]: " not in asked and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 0.2)
            if ready:
                asked += os.read(p.stdout.fileno(), 4096)
        assert asked == b"Are you sure you want to delete job 'web'? [y/N]: "
        p.send_signal(signal.SIGINT)
        try:
            p.stdin.write(b"y\n")
            p.stdin.flush()
        except BrokenPipeError:  # already gone
            pass
        out, err = p.communicate(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
    assert p.returncode == 130
    # Only the end of the question's line.
    assert (out, err) == (b"\n", b"")
    assert fake.received() == []
