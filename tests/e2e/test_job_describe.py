"""`job describe` end to end: the titled sections and the recent history of a job, the record
itself in JSON and YAML, stored versions, answers without their record, and the completion of
job names in real shells."""

import json
import os
import shutil
import subprocess

import pytest
import yaml

from conftest import BIN
import sample_world
from test_completion import script, shell_env  # noqa: F401 (a fixture)
from test_job import report

JOB_ID = "j-1a2b3c4d-0000-4000-8000-000000000001"
JOB = {
    "id": JOB_ID,
    "spec": {"name": "web", "namespace": "edge", "type": "pipeline",
             "labels": {"env": "prod"},
             "config": {"output": {"s3": {"bucket": "b"}, "batch": 1048576}},
             "rollout": {"strategy": "rolling", "health_check": {"deadline": "5m"}},
             "secret_providers": {"vault": {"provider": "hashicorp_vault", "region": "eu"}},
             "secrets": {"token": {"from": "vault", "path": "kv/web", "refresh": "90s"}}},
    "status": {"state": {"state_type": "rollout_paused"}, "version": 4,
               "rollout": {"type": "rollback", "rollback_to_version": 2, "total_nodes": 8,
                           "updated_nodes": 1, "current_wave": 1, "total_waves": 4,
                           "started_at": "2025-03-02T10:00:00.123+01:00"},
               "created_at": "2025-03-01T09:00:00Z", "updated_at": "2025-03-02T10:30:00.5Z"},
}
EVENTS = [{"seq_num": 2, "job_id": JOB_ID, "job_version": 4, "timestamp": "2025-03-02T10:30:00Z",
           "message": "Rollout paused", "execution_id": "e-00000001-0000-4000-8000-00000000001a"}]

SECTIONS = (
    "JOB DETAILS\n"
    "===========\n"
    "Name      = web\n"
    f"ID        = {JOB_ID}\n"
    "Namespace = edge\n"
    "Type      = pipeline\n"
    "State     = rollout_paused\n"
    "Version   = 4\n"
    "Created   = 2025-03-01T09:00:00Z\n"
    "Updated   = 2025-03-02T10:30:00Z\n"
    "\nROLLOUT\n"
    "-------\n"
    "Status           = rolling rollback (paused)\n"
    "Progress         = 12% (1/8 nodes)\n"
    "Wave             = 1/4\n"
    "Rollback Version = 2\n"
    "Health Check     = 5m0s deadline, 10% max error rate\n"
    "Started          = 2025-03-02T10:00:00+01:00\n"
    "\nLABELS\n"
    "------\n"
    "env = prod\n"
    "\nCONFIGURATION\n"
    "-------------\n"
    "output = map[batch:1.048576e+06 s3:map[bucket:b]]\n"
    "\nSECRET PROVIDERS\n"
    "----------------\n"
    "vault = type=hashicorp_vault  region=eu\n"
    "\nSECRETS\n"
    "-------\n"
    "token = from=vault  path=kv/web  refresh=1m30s\n")


@pytest.fixture
def ep(fake):
    return ["--endpoint", fake.url]


def route_job(fake, job=JOB, events=EVENTS, history_status=200):
    fake.route("GET", "/api/v1/jobs/web", body={"job": job})
    history = ({"items": events} if history_status == 200
               else {"code": "NOT_FOUND", "message": "no route for history"})
    fake.route("GET", f"/api/v1/jobs/{JOB_ID}/history", status=history_status, body=history)


def test_sections_then_the_recent_history_of_the_returned_job(cli, fake, ep):
    route_job(fake)
    r = cli("job", "describe", "web", "--namespace", "asked", "--no-style", *ep)
    assert r.code == 0, r.stderr
    assert r.stdout == SECTIONS + (
        "\nRECENT HISTORY\n"
        "--------------\n"
        " TIMESTAMP           │ EXEC-ID    │ VER │ MESSAGE        \n"
        " 2025-03-02 10:30:00 │ e-00000001 │ 4   │ Rollout paused \n")
    (get,) = fake.received("GET", "/api/v1/jobs/web")
    assert get.query == "namespace=asked"
    # The history names the job's ID and namespace as the orchestrator returned them.
    (history,) = fake.received("GET", f"/api/v1/jobs/{JOB_ID}/history")
    assert history.query == "limit=10&namespace=edge"


def test_history_failure_is_a_warning_after_the_sections(cli, fake, ep):
    route_job(fake, history_status=404)
    r = cli("job", "describe", "web", *ep)
    assert (r.code, r.stderr) == (0, "")
    assert r.stdout == SECTIONS + (
        "\n[Warning: Failed to fetch recent history: [NOT_FOUND] no route for history]\n")


def test_json_and_yaml_are_the_record_alone(cli, fake, ep):
    route_job(fake)
    r = cli("job", "describe", "web", "-f", "json", *ep)
    assert r.code == 0, r.stderr
    record = json.loads(r.stdout)
    assert record["id"] == JOB_ID
    assert record["spec"]["config"] == JOB["spec"]["config"]
    assert record["status"]["rollout"]["started_at"] == "2025-03-02T10:00:00.123+01:00"

    r = cli("job", "describe", "web", "-f", "yaml", *ep)
    assert r.code == 0, r.stderr
    record = yaml.safe_load(r.stdout)
    assert record["spec"]["secrets"]["token"]["refresh"] == "1m30s"
    assert record["status"]["version"] == 4
    # One request each: no history.
    assert [q.path for q in fake.received()] == ["/api/v1/jobs/web"] * 2


def test_version_sections_and_yaml(cli, fake, ep):
    version = {"id": JOB_ID, "version": 3, "spec": JOB["spec"],
               "status": {"created_at": "2025-02-28T08:00:00-03:00"}}
    fake.route("GET", "/api/v1/jobs/web/versions/3", body={"version": version})
    r = cli("job", "describe", "web", "--version", "3", "-f", "yaml", *ep)
    assert r.code == 0, r.stderr
    record = yaml.safe_load(r.stdout)
    assert (record["id"], record["version"]) == (JOB_ID, 3)

    r = cli("job", "describe", "web", "--version", "3", *ep)
    assert r.code == 0, r.stderr
    assert r.stdout.startswith(
        "JOB VERSION DETAILS\n===================\n"
        f"Job ID  = {JOB_ID}\nVersion = 3\nCreated = 2025-02-28T08:00:00-03:00\n"
        "\nSPECIFICATION\n-------------\nName      = web\nNamespace = edge\nType      = pipeline\n"
        "\nLABELS\n")
    assert r.stdout.endswith(
        "token = from=vault  path=kv/web  refresh=1m30s\n"
        "\n[Note: Status information is not available for historical versions]\n")
    assert "ROLLOUT" not in r.stdout
    assert [q.path for q in fake.received()] == ["/api/v1/jobs/web/versions/3"] * 2


@pytest.mark.parametrize("answer", [{}, {"job": None}])
@pytest.mark.parametrize("fmt", ["", "json", "yaml"])
def test_answer_without_its_record_is_not_found(cli, fake, ep, answer, fmt):
    fake.route("GET", "/api/v1/jobs/web", body=answer)
    r = cli("job", "describe", "web", "-f", fmt, *ep)
    assert r.stdout == ""
    rep = report(r)
    assert (rep["Error"], rep["Code"]) == ("job not found: web", "NOT_FOUND")
    assert len(fake.received()) == 1

    fake.route("GET", "/api/v1/jobs/web/versions/2", body={"version": None})
    r = cli("job", "describe", "web", "--version", "2", "-f", fmt, *ep)
    assert r.stdout == ""
    assert report(r)["Error"] == "job version not found: web v2"


def test_sample_world_describes_a_rollout_and_secrets(cli, fake, ep):
    sample_world.install(fake)
    r = cli("job", "describe", "sensor-ingest", *ep)
    assert r.code == 0, r.stderr
    assert ("\nROLLOUT\n-------\nStatus       = rolling (degraded)\n"
            "Progress     = 50% (1/2 nodes)\n") in r.stdout
    r = cli("job", "describe", "log-processor", *ep)
    assert "\nSECRET PROVIDERS\n----------------\naws   = type=aws_secrets_manager" in r.stdout
    assert "\n[Warning" not in r.stdout


# --- Completion of job names in real shells ------------------------------------------------------

@pytest.fixture
def completion_env(fake, shell_env):
    return dict(shell_env, ZELKORA_CLI_ENDPOINT=fake.url)


@pytest.fixture
def dangerous_job(fake, tmp_path):
    """A job whose name would create tmp_path/x if a shell ran it."""
    target = tmp_path / "x"
    name = f"$(touch {target})"
    fake.route("GET", "/api/v1/jobs", body={"items": [
        {"id": "j-77", "spec": {"name": name}, "status": {"state": {"state_type": "running"}}}]})
    return name, target


needs_program_name = pytest.mark.skipif(os.path.basename(BIN) != "zelkora-cli",
                                        reason="the completion scripts call the program by name")


@needs_program_name
@pytest.mark.skipif(not shutil.which("bash"), reason="bash is not installed")
def test_bash_completes_a_job_name_as_data(completion_env, tmp_path, dangerous_job):
    name, target = dangerous_job
    driver = r"""
source "$1"
fn=$(complete -p zelkora-cli | sed -E 's/.*-F ([^ ]+).*/\1/')
COMP_LINE="zelkora-cli job stop \$"
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
"$fn" zelkora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for r in "${COMPREPLY[@]}"; do printf '%s\n' "$r"; done
"""
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", driver, "driver",
                        str(script("bash", tmp_path))], capture_output=True, text=True,
                       env=completion_env, cwd=tmp_path, timeout=60)
    assert p.returncode == 0, p.stderr
    (entry,) = p.stdout.splitlines()
    assert not target.exists()
    # The inserted text reads back as the literal name when the line runs.
    p = subprocess.run(["bash", "--norc", "-c", f"printf '%s' {entry}"], capture_output=True,
                       text=True, cwd=tmp_path)
    assert p.stdout == name
    assert not target.exists()


@needs_program_name
@pytest.mark.skipif(not shutil.which("fish"), reason="fish is not installed")
def test_fish_completes_a_job_name_as_data(completion_env, tmp_path, dangerous_job):
    name, target = dangerous_job
    p = subprocess.run(["fish", "--no-config", "-c",
                        f"source {script('fish', tmp_path)}; complete -C 'zelkora-cli job "
                        f"describe \\$'"],
                       capture_output=True, text=True, env=completion_env,
                       cwd=tmp_path, timeout=60)
    assert p.returncode == 0, p.stderr
    assert [line.split("\t")[0] for line in p.stdout.splitlines()] == [name]
    assert not target.exists()
