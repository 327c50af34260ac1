"""Answers whose every text carries terminal controls: every command that prints an answer
shows them escaped in its human-readable output and error reports, and keeps them exact in JSON,
YAML and CSV."""

import json
import re
import subprocess

import pytest
import yaml

import sample_world
from conftest import BIN, Run, cli_env
from fake_orchestrator import HOSTILE
from test_admin_bootstrap import use_admin
from test_admin_bootstrap import key  # noqa: F401  (fixture)

JOB = "j-1a2b3c4d-0000-4000-8000-000000000001"
FAILING_JOB = "j-5e6f7a8b-0000-4000-8000-000000000002"
FAILED_EXECUTION = "e-00000004-0000-4000-8000-000000000004"
DETAILED_EXECUTION = "e-00000003-0000-4000-8000-000000000003"
NODE = "n-a1b2c3d4-0000-4000-8000-00000000000a"
ANCHOR = "corp-oidc" + HOSTILE

# Bytes a terminal obeys: C0 controls but tab and line feed, DEL, and C1 controls as characters.
# A carriage return right before a line feed ends a line and writes nothing over.
RAW_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f\u0080-\u009f]")

LOG_LINE = "the workload's own line"
LOKI_FRAME = {"text": json.dumps({"streams": [{
    "stream": {"service_instance_id": "svc-1", "app": "a"},
    "values": [["not-a-number", LOG_LINE], ["1700000000123000000", LOG_LINE]]}]})}
JOB_FILE = ("name: log-processor\nnamespace: default\ntype: pipeline\nconfig:\n  input:\n"
            "    file:\n      paths: [\"/var/log/app/*.log\"]\n  output:\n    stdout: {}\n"
            "selector:\n  match_labels:\n    env: production\n")
ANCHOR_SPEC = ('{"anchor_id": "a1", "network_id": "prod", "source_type": "oidc_issuer", '
               '"config": {"issuer": "https://login.example.com"}, "claim_bindings": []}')
SERVER_REFUSAL = {"code": "VALIDATION_FAILED", "message": "the job is refused",
                  "hint": "fix the job", "details": {"field": "config.input"}}


def admin_world(fake):
    anchor = {"anchor_id": "corp-oidc", "network_id": "prod", "source_type": "oidc_issuer",
              "display_name": "Corporate OIDC",
              "config": {"issuer": "https://login.example.com", "note": "a&b <c>"},
              "claim_bindings": [{"claim": "groups", "op": "in_set", "values": ["a"]}],
              "revocation_poll_interval_seconds": 86400, "updated_at": 1741064767}
    token = {"token_id": "bt-1", "key_prefix": "zbt_se", "network_id": "prod",
             "description": "edge", "max_uses": 3, "use_count": 1, "created_at": 1741000000}
    fake.route("POST", "/api/v1/admin/bootstrap-tokens", 201,
               dict(token, token="zbt_secret", expires_at=0))
    fake.route("GET", "/api/v1/admin/bootstrap-tokens", 200, {"tokens": [token]})
    fake.route("GET", "/api/v1/admin/trust-anchors", 200, {"trust_anchors": [anchor]})
    fake.route("PUT", "/api/v1/admin/trust-anchors", 200, anchor)
    fake.route("POST", "/api/v1/admin/networks/prod/suspend", 200,
               {"network_id": "prod", "suspended": 2, "skipped": 0, "correlation_id": "fa-9"})
    fake.route("POST", "/api/v1/admin/nodes/n1/drain", 200, {"status": "drained"})


@pytest.fixture
def hostile(fake, cli, config_dir, key, tmp_path):  # noqa: F811
    """A runner of the CLI against the admin routes and the sample world, all answered with
    controls in every text; "@name" arguments name files of the fixture. Output is read as
    bytes, so that a carriage return is seen as sent."""
    fake.hostile = True
    admin_world(fake)
    fake.websocket(f"/api/v1/jobs/{JOB}/logs", [LOKI_FRAME])
    fake.route("PUT", "/api/v1/jobs/-/diff", body={"Diff": "- replicas: 1\n+ replicas: 2"})
    fake.route("PUT", "/api/v1/jobs", 422, SERVER_REFUSAL)
    sample_world.install(fake)
    use_admin(fake, cli, config_dir, key)

    def run(*args, input=""):
        argv = [str(tmp_path / a[1:]) if a.startswith("@") else a for a in args]
        p = subprocess.run([BIN, *argv, "--profile", "adm"], input=input.encode(),
                           env=cli_env(config_dir), capture_output=True, timeout=30)
        return Run(p.stdout.decode(errors="surrogateescape"),
                   p.stderr.decode(errors="surrogateescape"), p.returncode)

    (tmp_path / "job.yaml").write_text(JOB_FILE)
    (tmp_path / "record.yaml").write_text("spec:\n  name: web\n  type: pipeline\n")
    (tmp_path / "anchor.json").write_text(ANCHOR_SPEC)
    return run


# Every command that prints answer texts, in its human-readable form; "@name" is a file of the
# fixture.
HUMAN = [
    ["health"],
    ["status"],
    ["config", "explain", "--format", "table"],
    ["job", "list"],
    ["job", "describe", JOB],
    ["job", "describe", FAILING_JOB],
    ["job", "describe", JOB, "--version", "1"],
    ["job", "versions", JOB],
    ["job", "executions", JOB],
    ["job", "history", JOB, "--verbose"],
    ["job", "versions-diff", JOB, "--from", "1"],
    ["job", "diff", "@record.yaml"],
    ["job", "validate", "@job.yaml"],
    ["job", "rollback", JOB],
    ["job", "pause-rollout", JOB],
    ["job", "resume-rollout", JOB],
    ["job", "logs", JOB],
    ["execution", "list", "--limit", "2"],
    ["execution", "describe", FAILED_EXECUTION],
    ["execution", "describe", DETAILED_EXECUTION],
    ["execution", "history", FAILED_EXECUTION, "--verbose"],
    ["node", "list", "--limit", "2"],
    ["node", "describe", NODE],
    ["node", "stats"],
    ["node", "executions", NODE],
    ["node", "metrics", NODE],
    ["node", "metrics", NODE, "--pipeline", JOB],
    ["node", "resources", NODE],
    ["node", "delete", NODE, "--force"],
    ["node", "describe", "no-such-node"],
    ["admin", "bootstrap-token", "create", "--network", "prod"],
    ["admin", "bootstrap-token", "create", "--network", "prod", "--quiet"],
    ["admin", "bootstrap-token", "list", "--network", "prod"],
    ["admin", "network", "suspend", "prod", "--yes"],
    ["admin", "node", "drain", "n1"],
    ["admin", "trust-anchor", "list"],
    ["admin", "trust-anchor", "get", ANCHOR],
    ["admin", "trust-anchor", "apply", "-f", "@anchor.json"],
    ["--verbose", "node", "describe", NODE],
]


# Runs that end with the orchestrator's refusal, reported on standard error.
FAILING = {"node describe no-such-node", "job validate @job.yaml"}


def shown(text):
    """`text` without what may stay raw: the workload's own log lines."""
    return text.replace(LOG_LINE + HOSTILE, "")


@pytest.mark.parametrize("args", HUMAN, ids=" ".join)
def test_human_output_shows_answer_controls_escaped(hostile, args):
    r = hostile(*args, input="y\n")
    out = shown(r.stdout).replace("\r\n", "\n")
    err = r.stderr.replace("\r\n", "\n")
    assert r.code == (1 if " ".join(args) in FAILING else 0), r
    assert not RAW_CONTROL.search(out), out
    assert not RAW_CONTROL.search(err), err
    # The answer texts are there, with their controls in a visible form.
    assert "owned" in out + err, out + err


def test_log_lines_stay_as_the_workload_wrote_them(hostile):
    r = hostile("job", "logs", JOB)
    assert r.code == 0, r.stderr
    assert r.stdout.count(LOG_LINE + HOSTILE + "\n") == 2, r.stdout


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from strings(v)


@pytest.mark.parametrize("args, decode", [
    (["node", "list", "-f", "json"], json.loads),
    (["node", "describe", NODE, "-f", "json"], json.loads),
    (["execution", "describe", FAILED_EXECUTION, "-f", "yaml"], yaml.safe_load),
    (["job", "list", "-f", "yaml"], yaml.safe_load),
    (["admin", "trust-anchor", "get", ANCHOR, "-f", "json"], json.loads),
    (["node", "list", "-f", "csv"], None),
])
def test_structured_output_keeps_the_bytes(hostile, args, decode):
    r = hostile(*args)
    assert r.code == 0, r.stderr
    if decode is None:
        # CSV cells take a carriage return as the table does; every other byte stays.
        assert "\x1b]0;owned\x07\x1b[2J" in r.stdout and "X\u009b1m" in r.stdout, r.stdout
        return
    texts = list(strings(decode(r.stdout)))
    assert any(t.endswith(HOSTILE) for t in texts), r.stdout
