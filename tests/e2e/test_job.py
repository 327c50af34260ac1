"""The `job` group end to end: job files through validate, deploy and diff, and the listings,
versions and history against the fake orchestrator."""

import csv
import io
import json
import socket

import pytest
import yaml

import sample_world

GOOD_SPEC = """\
name: log-processor
namespace: default
type: pipeline
config:
  input:
    file:
      paths: ["/var/log/app/*.log"]
  output:
    stdout: {}
selector:
  match_labels:
    env: production
"""

ADVICE = (
    "\nClient-side validation passed, but server-side validation was skipped.\n"
    "\nPossible reasons:\n"
    "  • Server is not running\n"
    "  • Network connection unavailable\n"
    "  • Incorrect server address configured\n"
    "\nRecommendations:\n"
    "  • Use --offline flag to explicitly skip server validation\n"
    "  • Verify server is running and accessible\n"
    "  • Run 'zelkora-cli job deploy --dry-run' when server is available\n")


@pytest.fixture
def orchestrator(fake):
    return fake


@pytest.fixture
def world(orchestrator):
    sample_world.install(orchestrator)
    return orchestrator


@pytest.fixture
def job_file(tmp_path):
    def write(content, name="job.yaml"):
        p = tmp_path / name
        p.write_text(content)
        return str(p)
    return write


def refused_url():
    """An endpoint on this machine where nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}"


def report(r):
    """The fatal-error report on standard error as a dict of its keys."""
    assert r.code == 1, (r.stdout, r.stderr)
    out = {}
    key = None
    for line in r.stderr.splitlines():
        if " = " in line and not line.startswith(" "):
            key, value = line.split(" = ", 1)
            key = key.strip()
            out[key] = value
        elif key and line:
            out[key] += "\n" + line
    return out


def put_jobs(fake):
    return fake.received("PUT", "/api/v1/jobs")


# --- validate -------------------------------------------------------------------------------

def test_validate_good_file_runs_the_dry_run(cli, orchestrator, job_file):
    orchestrator.route("PUT", "/api/v1/jobs", body={"job": None, "created": True})
    path = job_file(GOOD_SPEC)
    r = cli("job", "validate", path, "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert r.stdout == (
        "✓ Client-side validation passed\n"
        "✓ Server-side validation passed\n"
        "\n✓ Job specification is valid and ready to deploy\n"
        "\nNext steps:\n"
        f"  zelkora-cli job deploy {path}\n")
    (req,) = put_jobs(orchestrator)
    body = req.json()
    assert body["dry_run"] is True
    assert "force" not in body
    assert body["spec"]["name"] == "log-processor"

    # From standard input, the next step names "-".
    r = cli("job", "validate", "-", "--endpoint", orchestrator.url, input=GOOD_SPEC)
    assert r.code == 0, r.stderr
    assert r.stdout.endswith("\nNext steps:\n  zelkora-cli job deploy -\n")


def test_validate_failing_checks_reports_first_on_stdout_and_all_on_stderr(cli, orchestrator,
                                                                           job_file):
    path = job_file("name: web\ntype: pipeline\nrestart_policy: sometimes\n")
    r = cli("job", "validate", path, "--endpoint", orchestrator.url)
    first = 'invalid restart_policy "sometimes": must be one of [on-failure always never]'
    assert r.stdout == f"✗ Client-side validation failed\nError: {first}\n"
    rep = report(r)
    assert rep["Code"] == "VALIDATION_ERROR"
    lines = rep["Error"].splitlines()
    assert lines[0] == f"job specification is invalid: {first}"
    assert "job config cannot be nil" in lines[1:]
    assert orchestrator.requests == []


def test_validate_parse_failure_carries_both_reader_texts(cli, orchestrator, job_file):
    r = cli("job", "validate", job_file("name: [unclosed\n"), "--endpoint", orchestrator.url)
    rep = report(r)
    assert rep["Error"] == "failed to parse job specification as YAML or JSON"
    assert rep["Hint"] == "Check that your file contains valid YAML or JSON syntax"
    assert rep["Code"] == "BAD_REQUEST"
    assert r.stdout == ""

    r = cli("job", "deploy", job_file("name: [unclosed\n"), "--endpoint", orchestrator.url)
    rep = report(r)
    assert rep["Error"].startswith(
        "failed to parse job specification as YAML or JSON: YAML error: ")
    assert ", JSON error: " in rep["Error"]
    assert orchestrator.requests == []


def test_validate_offline_never_contacts_the_orchestrator(cli, orchestrator, job_file):
    r = cli("job", "validate", job_file(GOOD_SPEC), "--offline", "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert r.stdout == (
        "✓ Client-side validation passed\n"
        "\nNote: Server-side validation skipped (--offline mode)\n"
        "Run without --offline to perform full validation against the server\n")
    assert orchestrator.requests == []


def test_validate_against_an_unreachable_orchestrator_gives_advice_and_status_0(cli, job_file):
    r = cli("job", "validate", job_file(GOOD_SPEC), "--endpoint", refused_url())
    assert r.code == 0, r.stderr
    assert r.stdout == ("✓ Client-side validation passed\n"
                        "⚠ Server connection lost during validation\n" + ADVICE)


def test_validate_rejected_dry_run_ends_with_status_1(cli, orchestrator, job_file):
    # An answer that mentions a refused connection is still the orchestrator's rejection.
    orchestrator.route("PUT", "/api/v1/jobs", status=503, body={
        "code": "SERVICE_UNAVAILABLE", "message": "store: connection refused",
        "hint": "Retry later", "details": {"_trace": "abc", "store": "primary"}})
    r = cli("job", "validate", job_file(GOOD_SPEC), "--endpoint", orchestrator.url)
    assert r.stdout.startswith(
        "✓ Client-side validation passed\n"
        "✗ Server-side validation failed\n"
        "Error: store: connection refused\n"
        "\nDetails:\n")
    assert "  store: primary\n" in r.stdout
    assert "_trace" not in r.stdout
    assert r.stdout.endswith("\nHint: Retry later\n")
    rep = report(r)
    assert rep["Error"] == "server-side validation failed: store: connection refused"
    assert rep["Code"] == "VALIDATION_ERROR"
    assert rep["Hint"] == "Retry later"


# --- deploy ---------------------------------------------------------------------------------

def stored_job(version):
    return {"id": "j-1", "spec": yaml.safe_load(GOOD_SPEC),
            "status": {"state": {"state_type": "running"}, "version": version}}


def test_deploy_create_and_update(cli, orchestrator, job_file):
    path = job_file(GOOD_SPEC)
    orchestrator.route("PUT", "/api/v1/jobs", times=1,
                       body={"job": stored_job(1), "created": True, "warnings": ["w"]})
    orchestrator.route("PUT", "/api/v1/jobs", body={"job": stored_job(2), "created": False})
    orchestrator.route("PUT", "/api/v1/jobs/j-1", body={"job": stored_job(3), "created": False})

    r = cli("job", "deploy", path, "--endpoint", orchestrator.url)
    assert (r.code, r.stdout) == (
        0, "Job 'log-processor' created successfully in namespace 'default'\n"), r.stderr
    r = cli("job", "deploy", path, "--endpoint", orchestrator.url)
    assert r.stdout == "Job 'log-processor' updated successfully in namespace 'default' " \
                       "(version: 2)\n"
    r = cli("job", "deploy", path, "--id", "j-1", "--force", "--endpoint", orchestrator.url)
    assert r.stdout == "Job 'log-processor' updated successfully in namespace 'default' " \
                       "(version: 3)\n"

    first, second = put_jobs(orchestrator)
    assert first.json()["spec"] == second.json()["spec"]
    assert "dry_run" not in first.json() and "force" not in first.json()
    (by_id,) = orchestrator.received("PUT", "/api/v1/jobs/j-1")
    assert by_id.json()["force"] is True


def test_deploy_dry_run(cli, orchestrator, job_file):
    orchestrator.route("PUT", "/api/v1/jobs", times=1, body={"job": None, "created": True})
    orchestrator.route("PUT", "/api/v1/jobs", body={"job": stored_job(5), "created": False})
    path = job_file(GOOD_SPEC.replace("namespace: default\n", ""))

    r = cli("job", "deploy", path, "--dry-run", "--force", "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ("=== DRY RUN - No changes will be made ===\n"
                        "✓ Would create job 'log-processor' in namespace ''\n"
                        "\nRun without --dry-run to apply changes\n")
    r = cli("job", "deploy", path, "--dry-run", "--endpoint", orchestrator.url)
    assert r.stdout == ("=== DRY RUN - No changes will be made ===\n"
                        "✓ Would update job 'log-processor' in namespace '' (new version: 5)\n"
                        "\nRun without --dry-run to apply changes\n")
    first, second = put_jobs(orchestrator)
    assert first.json()["dry_run"] is True and first.json()["force"] is True
    assert second.json()["dry_run"] is True and "force" not in second.json()


def test_deploy_failure_is_the_orchestrators_error(cli, orchestrator, job_file):
    orchestrator.route("PUT", "/api/v1/jobs", status=409, body={
        "code": "CONFLICT", "message": "job log-processor changed meanwhile"})
    rep = report(cli("job", "deploy", job_file(GOOD_SPEC), "--endpoint", orchestrator.url))
    assert rep["Error"] == "job log-processor changed meanwhile"
    assert rep["Code"] == "CONFLICT"


# --- diff -----------------------------------------------------------------------------------

def test_diff_sends_the_spec_of_the_job_record(cli, orchestrator, job_file):
    orchestrator.route("PUT", "/api/v1/jobs/-/diff", times=1,
                       body={"Diff": "- replicas: 1\n+ replicas: 2", "Warnings": None})
    orchestrator.route("PUT", "/api/v1/jobs/-/diff", body={"Diff": ""})
    record = "id: ignored\nspec:\n  name: web\n  type: pipeline\nstatus:\n  version: 9\n"
    path = job_file(record)

    r = cli("job", "diff", path, "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ("Differences between local and deployed job:\n"
                        "- replicas: 1\n+ replicas: 2\n")
    r = cli("job", "diff", path, "--namespace", "production", "--endpoint", orchestrator.url)
    assert r.stdout == \
        "No differences found. The job specification matches the deployed version.\n"

    first, second = orchestrator.received("PUT", "/api/v1/jobs/-/diff")
    assert set(first.json()) == {"spec"}
    assert first.json()["spec"]["name"] == "web"
    assert first.json()["spec"]["namespace"] == "default"
    assert second.json()["spec"]["namespace"] == "production"

    # A bare specification has no spec key, so its name is missing.
    rep = report(cli("job", "diff", job_file(GOOD_SPEC), "--endpoint", orchestrator.url))
    assert rep["Error"] == "job name is required"
    assert rep["Hint"] == "Add a 'name' field to your job specification"
    assert len(orchestrator.received("PUT", "/api/v1/jobs/-/diff")) == 2


# --- list -----------------------------------------------------------------------------------

PAGING = "\nMore results available. Use --next-token 2 to continue\n"


def test_list_in_every_format_with_paging(cli, world):
    ep = ["--endpoint", world.url]
    page = sample_world.JOBS[:2]

    r = cli("job", "list", "--limit", "2", *ep)
    assert r.code == 0, r.stderr
    table, tail = r.stdout[:-len(PAGING)], r.stdout[-len(PAGING):]
    assert tail == PAGING
    rows = [[c.strip() for c in line.split("│")] for line in table.splitlines()]
    assert rows[0] == ["ID", "NAME", "NAMESPACE", "TYPE", "STATE", "VERSION", "LABELS",
                       "CREATED"]
    assert rows[1] == ["j-1a2b3c4d", "log-processor", "default", "pipeline", "running", "3",
                       "env=prod,team=platform", "2025-03-01 09:00:00"]
    assert rows[2][:6] == ["j-5e6f7a8b", "sensor-ingest", "default", "pipeline", "degraded",
                           "1"]
    assert len(rows) == 3

    r = cli("job", "list", "--limit", "2", "-f", "json", *ep)
    body, tail = r.stdout[:-len(PAGING)], r.stdout[-len(PAGING):]
    assert tail == PAGING
    assert body.count("\n") == 1
    assert [j["id"] for j in json.loads(body)] == [j["id"] for j in page]

    r = cli("job", "list", "--limit", "2", "-f", "yaml", *ep)
    body, tail = r.stdout[:-len(PAGING)], r.stdout[-len(PAGING):]
    assert tail == PAGING
    assert [j["spec"]["name"] for j in yaml.safe_load(body)] == ["log-processor",
                                                                 "sensor-ingest"]

    r = cli("job", "list", "--limit", "2", "-f", "csv", "--wide", *ep)
    body, tail = r.stdout[:-len(PAGING)], r.stdout[-len(PAGING):]
    assert tail == PAGING
    rows = list(csv.reader(io.StringIO(body)))
    assert rows[0][0] == "ID"
    assert [row[0] for row in rows[1:]] == [j["id"] for j in page]

    # The last page carries no token, so no paging line.
    r = cli("job", "list", "--limit", "2", "--next-token", "2", "-f", "csv", "--no-header", *ep)
    assert r.stdout == ("j-9c0d1e2f,disk-report,ops,query,completed,1,env=prod,"
                        "2025-03-01 12:00:00\n")


def test_list_sends_the_filters_as_given(cli, world):
    r = cli("jobs", "ls", "-n", "default", "--type", "pipeline,query", "--state",
            "running,failed", "--state", "pending", "-L", "env in (prod,staging)",
            "--label", "team=platform", "--limit", "0", "--order-by", "name", "--order", "asc",
            "--endpoint", world.url)
    assert r.code == 0, r.stderr
    (req,) = world.received("GET", "/api/v1/jobs")
    assert req.query == (
        "labels=env+in+%28prod%2Cstaging%29&labels=team%3Dplatform&limit=0&namespace=default"
        "&order=asc&order_by=name&states=running&states=failed&states=pending"
        "&types=pipeline&types=query")


def test_list_empty_page_prints_only_the_notice(cli, orchestrator):
    orchestrator.route("GET", "/api/v1/jobs", body={"items": [], "next_token": "9"})
    for fmt in ("table", "json", "yaml", "csv"):
        r = cli("job", "list", "-f", fmt, "--endpoint", orchestrator.url)
        assert (r.code, r.stdout) == (0, "No jobs found\n"), r.stderr


def test_list_refuses_an_unknown_state_before_any_request(cli, orchestrator):
    rep = report(cli("job", "list", "--state", "running,bogus", "--endpoint", orchestrator.url))
    assert rep["Error"] == ('invalid value "job state \'bogus\'", must be one of: pending, '
                            "queued, running, completed, failed, stopped")
    assert rep["Component"] == "CLIFlags"
    assert orchestrator.requests == []


# --- executions, versions, versions-diff ----------------------------------------------------

def test_executions_with_filters(cli, world):
    r = cli("job", "executions", "log-processor", "--state", "running", "--node-id",
            "n-a1b2c3d4-0000-4000-8000-00000000000a", "--job-version", "3", "-f", "csv",
            "--endpoint", world.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ("ID,JOB,NODE,DESIRED,STATE,VERSION,UPDATED\n"
                        "e-00000001,j-1a2b3c4d,n-a1b2c3d4,running,running,3,"
                        "2025-03-03 12:00:00\n")
    (req,) = world.received("GET", "/api/v1/jobs/log-processor/executions")
    assert req.query == ("job_version=3&limit=50&node_ids=n-a1b2c3d4-0000-4000-8000-00000000000a"
                         "&states=running")

    r = cli("job", "exec", "disk-report", "--node-id", "a,b", "--endpoint", world.url)
    assert (r.code, r.stdout) == (0, "No executions found for job 'disk-report'\n")
    assert world.received("GET", "/api/v1/jobs/disk-report/executions")[0].params()[
        "node_ids"] == ["a,b"]


def test_versions_pages(cli, world):
    r = cli("job", "versions", "log-processor", "--limit", "2", "-f", "csv", "--endpoint",
            world.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ("VERSION,NAME,TYPE,CREATED\n"
                        "3,log-processor,pipeline,2025-03-01 09:00:00\n"
                        "2,log-processor,pipeline,2025-03-01 09:00:00\n" + PAGING)


def test_versions_diff_argument_errors(cli, orchestrator):
    ep = ["--endpoint", orchestrator.url]
    rep = report(cli("job", "versions-diff", "log-processor", *ep))
    assert "--from" in rep["Error"]
    rep = report(cli("job", "versions-diff", "log-processor", "--from", "0", *ep))
    assert rep["Error"] == "from version is required"
    assert rep["Code"] == "VALIDATION_ERROR"
    rep = report(cli("job", "versions-diff", "a", "b", "--from", "1", *ep))
    assert "accepts exactly 1 argument" in rep["Error"]
    rep = report(cli("job", "versions-diff", "--from", "1", *ep))
    assert "accepts exactly 1 argument" in rep["Error"]
    assert orchestrator.requests == []


def test_versions_diff_prints_the_versions_the_orchestrator_chose(cli, world):
    r = cli("job", "versions-diff", "log-processor", "--from", "1", "--endpoint", world.url)
    assert r.code == 0, r.stderr
    job_id = sample_world.JOBS[0]["id"]
    assert r.stdout.startswith(
        f"Differences between version 1 and version 3 of job '{job_id}':\n--- version 1\n")
    assert r.stdout.endswith("\n")
    (req,) = world.received("GET", "/api/v1/jobs/log-processor/versions/diff")
    assert req.query == "from=1&to=0"

    r = cli("job", "versions-diff", "log-processor", "--from", "2", "--to", "2", "--endpoint",
            world.url)
    assert r.stdout == "No differences found between version 2 and version 2.\n"


# --- history --------------------------------------------------------------------------------

def test_history_since_and_verbose(cli, world):
    r = cli("job", "history", "sensor-ingest", "--since", "1h", "-f", "csv", "--endpoint",
            world.url)
    assert r.code == 0, r.stderr
    rows = list(csv.reader(io.StringIO(r.stdout)))
    assert rows[0] == ["TIMESTAMP", "EXEC-ID", "VER", "MESSAGE"]
    assert rows[1] == ["2025-03-02 08:20:00", "", "1", "Job degraded"]
    assert rows[2][1:] == ["e-00000004", "1", "Execution failed"]
    (req,) = world.received("GET", "/api/v1/jobs/sensor-ingest/history")
    assert req.query == "limit=50&since=1h"

    # -v is the command's own flag: verbose columns, and the debug dumps of the root's flag.
    r = cli("job", "history", "sensor-ingest", "-v", "-l", "2", "--endpoint", world.url)
    assert r.code == 0, r.stderr
    assert "GET /api/v1/jobs/sensor-ingest/history?limit=2 HTTP/1.1" in r.stdout
    table = r.stdout[r.stdout.index(" SEQ "):]
    assert table.endswith(PAGING)
    lines = table.splitlines()
    assert [c.strip() for c in lines[0].split("│")] == ["SEQ", "TIMESTAMP", "EXEC-ID", "VER",
                                                        "MESSAGE"]
    cells = [[c.strip() for c in line.split("│")] for line in lines[1:4]]
    assert cells[0][0] == "6" and cells[0][4] == "Job degraded"
    assert cells[1][4] == "event_type: job_state_changed"
    assert cells[2][0] == "5" and cells[2][4] == "Execution failed"


def test_history_json_and_empty(cli, world, orchestrator):
    r = cli("job", "history", "disk-report", "-n", "ops", "-f", "json", "--endpoint", world.url)
    assert r.code == 0, r.stderr
    events = json.loads(r.stdout)
    assert [e["seq_num"] for e in events] == [4, 3, 2, 1]
    assert events[0]["details"] == {"event_type": "job_state_changed"}

    orchestrator.script_first("GET", "/api/v1/jobs/quiet/history", body={"items": []})
    r = cli("job", "history", "quiet", "-f", "yaml", "--endpoint", world.url)
    assert (r.code, r.stdout) == (0, "No history events found for job 'quiet'\n")


# --- nesting --------------------------------------------------------------------------------

def nested(levels):
    """A value of `levels` nested objects, as compact JSON text."""
    return '{"a":' * (levels - 1) + "{}" + "}" * (levels - 1)


def nested_job_file(levels, how):
    """A job file whose config value "k" nests `levels` deep, in JSON or in block-style YAML."""
    if how == "json":
        return ('{"name":"web","namespace":"default","type":"pipeline",'
                '"selector":{"match_labels":{"env":"production"}},'
                f'"config":{{"k":{nested(levels)}}}}}')
    return ("name: web\nnamespace: default\ntype: pipeline\n"
            "selector:\n  match_labels:\n    env: production\nconfig:\n  k:\n" +
            "".join(" " * (2 * i) + "a:\n" for i in range(2, levels + 1)) +
            " " * (2 * (levels + 1)) + "{}\n")


# (case, levels of the config value, how the job file is written, deploy's refusal or None).
# A config value counts its levels from itself: the deepest one deploy takes, from either kind
# of file, reads back in every answer that holds it.
NESTING_CASES = [
    ("yaml file, the deepest it takes", 256, "yaml", None),
    ("yaml file, one level more", 257, "yaml", "exceeds the maximum nesting depth of 256"),
    ("json file, the deepest it takes", 256, "json", None),
    ("json file, one level more", 257, "json", "exceeds the maximum nesting depth of 256"),
]


@pytest.mark.parametrize("case, levels, how, refusal", NESTING_CASES,
                         ids=[c[0] for c in NESTING_CASES])
def test_a_deployed_config_reads_back_in_every_answer(cli, orchestrator, job_file, case, levels,
                                                      how, refusal):
    ep = ["--endpoint", orchestrator.url]
    stored = {}

    def deployed(req):  # the fake keeps the job it was sent and answers with it
        stored.update(id="j-1", spec=req.json()["spec"],
                      status={"state": {"state_type": "running"}, "version": 1,
                              "created_at": "2025-03-01T09:00:00Z"})
        return {"job": stored, "created": True}

    orchestrator.route("PUT", "/api/v1/jobs", body=deployed)
    orchestrator.route("GET", "/api/v1/jobs", body=lambda req: {"items": [stored]})
    orchestrator.route("GET", "/api/v1/jobs/web", body=lambda req: {"job": stored})
    orchestrator.route("GET", "/api/v1/jobs/j-1/history", body={"items": []})
    orchestrator.route("GET", "/api/v1/jobs/web/versions",
                       body=lambda req: {"items": [dict(stored, version=1)]})

    r = cli("job", "deploy", job_file(nested_job_file(levels, how), f"job.{how}"), *ep)
    if refusal:
        assert r.code == 1 and refusal in r.stderr, r.stderr[-2000:]
        assert put_jobs(orchestrator) == []
        return
    assert (r.code, r.stdout) == (
        0, "Job 'web' created successfully in namespace 'default'\n"), r.stderr[-2000:]
    config = {"k": json.loads(nested(levels))}
    assert put_jobs(orchestrator)[0].json()["spec"]["config"] == config

    for args in (["list"], ["describe", "web"], ["versions", "web"]):
        shown = cli("job", *args, *ep)
        assert shown.code == 0, (args, shown.stderr[-2000:])
    listed = cli("job", "list", "-f", "json", *ep)
    assert listed.code == 0, listed.stderr[-2000:]
    assert json.loads(listed.stdout.splitlines()[0])[0]["spec"]["config"] == config
    described = cli("job", "describe", "web", "-f", "json", *ep)
    assert described.code == 0, described.stderr[-2000:]
    assert json.loads(described.stdout)["spec"]["config"] == config
    versions = cli("job", "versions", "web", "-f", "json", *ep)
    assert versions.code == 0, versions.stderr[-2000:]
    assert json.loads(versions.stdout.splitlines()[0])[0]["spec"]["config"] == config
