"""The `execution` group end to end: the paged list with its filters, describe in titled
sections with its recent history, and the history pages."""

import csv
import io
import json

import pytest
import yaml

from conftest import interrupt_when, run_on_terminal
import sample_world

FAILED = sample_world.EXECUTIONS[3]  # error details and secrets in its status
WITH_STATE = sample_world.EXECUTIONS[2]  # details in its observed state
SHOWING = "\nShowing 2 executions (next token: 2)\n"


@pytest.fixture
def world(fake):
    sample_world.install(fake)
    return fake


def report(r):
    """The fatal-error report on standard error as a dict of its keys."""
    assert r.code == 1, (r.stdout, r.stderr)
    pairs = (line.split(" = ", 1) for line in r.stderr.splitlines() if " = " in line)
    return {key.strip(): value for key, value in pairs}


def split_paging(out, paging):
    assert out.endswith(paging), out
    return out[:-len(paging)]


# --- list -----------------------------------------------------------------------------------

def test_list_in_every_format_with_the_paging_line(cli, world):
    ep = ["--endpoint", world.url]
    ids = [e["id"] for e in sample_world.EXECUTIONS[:2]]

    r = cli("execution", "list", "--limit", "2", *ep)
    assert r.code == 0, r.stderr
    rows = [[c.strip() for c in line.split("│")]
            for line in split_paging(r.stdout, SHOWING).splitlines()]
    assert rows == [["ID", "JOB", "NODE", "DESIRED", "STATE", "REVISION", "UPDATED"],
                    ["e-00000001", "j-1a2b3c4d", "n-a1b2c3d4", "running", "running", "2",
                     "2025-03-03 12:00:00"],
                    ["e-00000002", "j-1a2b3c4d", "n-e5f6a7b8", "running", "running", "2",
                     "2025-03-03 12:00:00"]]

    r = cli("exec", "ls", "--limit", "2", "-f", "json", *ep)
    items = json.loads(split_paging(r.stdout, SHOWING))
    assert [e["id"] for e in items] == ids
    assert items[0]["job_spec"]["name"] == "log-processor"

    r = cli("executions", "list", "--limit", "2", "-f", "yaml", *ep)
    assert [e["id"] for e in yaml.safe_load(split_paging(r.stdout, SHOWING))] == ids

    r = cli("execution", "list", "--limit", "2", "-f", "csv", "--wide", *ep)
    rows = list(csv.reader(io.StringIO(split_paging(r.stdout, SHOWING))))
    assert [row[0] for row in rows] == ["ID", *ids]

    # The last page has no token and so no paging line; extra words change nothing.
    r = cli("execution", "list", "--next-token", "4", "-f", "csv", "--no-header", "extra",
            "words", *ep)
    assert r.stdout == ("e-00000005,j-9c0d1e2f,n-a1b2c3d4,stopped,completed,2,"
                        "2025-03-03 12:00:00\n")
    assert world.received(path="/api/v1/executions")[-1].query == \
        "job_version=0&limit=50&next_token=4"


def test_list_sends_every_filter_as_given(cli, fake):
    fake.route("GET", "/api/v1/executions", body={"items": [], "next_token": "9"})
    ep = ["--endpoint", fake.url]
    r = cli("execution", "list", "--job-id", "j-1", "--job-version", "3", "--node-id", "a,b",
            "--node-id", "c", "-n", "ops", "--state", "lost,failed", "-l", "5", "--next-token",
            "t/1", "--order-by", "updated_at", "--order", "asc", *ep)
    assert (r.code, r.stdout) == (0, "No executions found\n"), r.stderr
    assert fake.received()[0].query == (
        "job_id=j-1&job_version=3&limit=5&namespace=ops&next_token=t%2F1&node_ids=a&node_ids=b"
        "&node_ids=c&order=asc&order_by=updated_at&states=lost&states=failed")

    # A version without a job goes out alone; the notice stands alone in every format.
    for fmt in ("table", "json", "yaml", "csv"):
        r = cli("execution", "list", "--job-version", "3", "-f", fmt, *ep)
        assert (r.code, r.stdout) == (0, "No executions found\n"), r.stderr
    assert fake.received()[1].query == "job_version=3&limit=50"

    before = len(fake.received())
    rep = report(cli("execution", "list", "--state", "running,bogus", *ep))
    assert "bogus" in rep["Error"]
    assert rep["Code"] == "BAD_REQUEST"
    assert len(fake.received()) == before


def test_list_null_item_is_a_zero_row(cli, fake):
    fake.route("GET", "/api/v1/executions",
               body={"items": [sample_world.EXECUTIONS[0], None], "next_token": "2"})
    r = cli("execution", "list", "-f", "csv", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    rows = list(csv.reader(io.StringIO(split_paging(r.stdout, SHOWING))))
    assert rows[1][0] == "e-00000001"
    assert rows[2] == ["", "", "", "", "", "0", "0001-01-01 00:00:00"]


# --- describe -------------------------------------------------------------------------------

FAILED_DESCRIBED = f"""\
EXECUTION DETAILS
=================
ID             = {FAILED["id"]}
Job ID         = j-5e6f7a8b-0000-4000-8000-000000000002
Job Version    = 1
Node ID        = n-c9d0e1f2-0000-4000-8000-00000000000c
Namespace      = default
Desired State  = stopped
Current State  = failed
Revision       = 2
Created        = 2025-03-02T08:20:00Z
Updated        = 2025-03-03T12:00:00Z
Evaluation ID  = ev-0004
Status Message = input mqtt: connection refused

ERROR DETAILS
-------------
Error Code              = EXECUTION_FAILED
Error                   = The MQTT broker refused the connection
Summary                 = Input failed to start
Hint                    = Check that the broker at mqtt://broker.local:1883 is reachable from the node
Component               = mqtt
Stage                   = input
Pipeline ID             = j-5e6f7a8b-0000-4000-8000-000000000002
Failure Type            = startup
Raw Error               = dial tcp 10.0.0.7:1883: connect: connection refused
Health broker reachable = false
Health disk free        = 81%

SECRETS HEALTH
--------------
mqtt_password = refresh-failing  failures=4  error="vault: permission denied on \\"kv/mqtt\\""  \
last_refresh=2025-03-03T10:00:00Z  next_refresh=2025-03-03T12:05:00Z
s3_key = healthy  last_refresh=2025-03-03T11:30:00Z  hash=sha256:9f2c41
"""


def test_describe_in_titled_sections(cli, world):
    r = cli("execution", "describe", FAILED["id"], "--endpoint", world.url)
    assert r.code == 0, r.stderr
    assert r.stdout.startswith(FAILED_DESCRIBED)
    history = r.stdout[len(FAILED_DESCRIBED):]
    assert history.startswith("\nRECENT HISTORY\n--------------\n")
    rows = [[c.strip() for c in line.split("│")] for line in history.splitlines()[3:]]
    assert rows == [["TIMESTAMP", "MESSAGE"], ["2025-03-03 12:00:00", "Execution failed"],
                    ["2025-03-02 08:20:00", "Execution created"]]
    assert world.received(path=f"/api/v1/executions/{FAILED['id']}/history")[0].query == \
        "limit=10"

    r = cli("exec", "describe", WITH_STATE["id"], "--endpoint", world.url)
    assert "\nSTATE DETAILS\n-------------\npid      = 4711\nrestarts = 0\nruntime  = native\n" \
        in r.stdout
    assert "ERROR DETAILS" not in r.stdout and "SECRETS HEALTH" not in r.stdout


def test_describe_json_and_yaml_make_one_request(cli, world):
    r = cli("execution", "describe", FAILED["id"], "-f", "json", "--pretty", "--endpoint",
            world.url)
    assert r.code == 0, r.stderr
    assert r.stdout.startswith('{\n  "id": ')
    assert json.loads(r.stdout)["status"]["details"] == sample_world.FAILED_DETAILS

    r = cli("execution", "describe", FAILED["id"], "-f", "yaml", "--endpoint", world.url)
    assert yaml.safe_load(r.stdout)["status"]["details"]["is_error"] == "true"
    assert [q.path for q in world.received()] == [f"/api/v1/executions/{FAILED['id']}"] * 2


def test_describe_without_the_record_fails_printing_nothing(cli, fake):
    for body in ({}, {"execution": None}):
        fake.script_first("GET", "/api/v1/executions/e-9", body=body, times=3)
        for fmt in ("", "json", "yaml"):
            r = cli("execution", "describe", "e-9", "-f", fmt, "--endpoint", fake.url)
            assert (r.code, r.stdout) == (1, ""), r.stderr
            rep = report(r)
            assert rep["Code"] == "NOT_FOUND" and "e-9" in rep["Error"]
    assert {q.path for q in fake.received()} == {"/api/v1/executions/e-9"}


@pytest.mark.parametrize("answer", [
    {"status": 404, "body": {"code": "NOT_FOUND", "message": "history not found"}},
    {"status": 200, "body": '{"items": [{"seq_num": "x"'},
], ids=["not found", "malformed"])
def test_describe_history_failure_is_a_warning(cli, fake, answer):
    fake.route("GET", f"/api/v1/executions/{FAILED['id']}", body={"execution": FAILED})
    fake.route("GET", f"/api/v1/executions/{FAILED['id']}/history", **answer)
    r = cli("execution", "describe", FAILED["id"], "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    sections, warning = r.stdout.split("\n\n[Warning: Failed to fetch recent history: ")
    assert sections + "\n" == FAILED_DESCRIBED
    assert warning.endswith("]\n") and warning.count("\n") == 1
    if answer["status"] == 404:
        assert warning.startswith("[NOT_FOUND] ")


def test_describe_recent_history_is_one_page_without_paging_line(cli, fake):
    events = [{"seq_num": n, "job_id": "j-1", "job_version": 1,
               "timestamp": "2025-03-03T12:00:00Z", "message": f"event {n}"}
              for n in range(10, 0, -1)]
    fake.route("GET", "/api/v1/executions/e-1", body={"execution": {"id": "e-1a"}})
    fake.route("GET", "/api/v1/executions/e-1a/history",
               body={"items": events, "next_token": "10"})
    r = cli("execution", "describe", "e-1", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    history = r.stdout[r.stdout.index("\nRECENT HISTORY\n"):]
    assert [line.split("│")[1].strip() for line in history.splitlines()[4:]] == \
        [f"event {n}" for n in range(10, 0, -1)]
    assert "next" not in r.stdout.lower()
    # Asked for the ID that came back, not the one typed.
    assert fake.received()[1].query == "limit=10"


def test_describe_no_style_leaves_the_history_table_styled(fake, config_dir):
    sample_world.install(fake)
    out, code = run_on_terminal(["execution", "describe", FAILED["id"], "--no-style",
                                 "--endpoint", fake.url], {}, config_dir)
    assert code == 0, out
    sections, history = out.split("\nRECENT HISTORY\n")
    assert "\x1b[" not in sections
    assert sections.startswith("EXECUTION DETAILS\n")
    # The ruled style is the styled one; the light one has "│" between columns.
    assert "+-" in history and "│" not in history

    styled, _ = run_on_terminal(["execution", "describe", FAILED["id"], "--endpoint",
                                 fake.url], {}, config_dir)
    assert "\n\n\x1b[31;1mERROR DETAILS\x1b[0m\n-------------\n" in styled


@pytest.mark.parametrize("args, path, answer, history", [
    (["execution", "describe", "e-1"], "/api/v1/executions/e-1", {"execution": {"id": "e-1"}},
     "/api/v1/executions/e-1/history"),
    (["job", "describe", "web"], "/api/v1/jobs/web", {"job": {"id": "j-1"}},
     "/api/v1/jobs/j-1/history"),
], ids=["execution", "job"])
def test_interrupt_during_the_recent_history_is_a_warning(fake, config_dir, args, path, answer,
                                                          history):
    # Both describes: the history is the one part whose failure does not end the run.
    fake.route("GET", path, body=answer)
    fake.route("GET", history, body={"items": []}, delay=20)
    out, err, code = interrupt_when([*args, "-e", fake.url], config_dir,
                                    lambda: len(fake.received()) == 2)
    assert (code, err) == (0, "")
    sections, warning = out.split("\n\n[Warning: Failed to fetch recent history: ")
    assert sections.startswith(f"{args[0].upper()} DETAILS\n")
    assert warning.startswith("[REQUEST_CANCELED] ") and warning.endswith("]\n")
    assert warning.count("\n") == 1


# --- history --------------------------------------------------------------------------------

MORE = "\nMore results available. Use --next-token 1 to continue\n"


def test_history_compact_and_verbose(cli, world):
    ep = ["--endpoint", world.url]
    path = f"/api/v1/executions/{FAILED['id']}/history"
    r = cli("execution", "history", FAILED["id"], "--since", "2024-10-15T14:00:00Z", "-l", "1",
            "-f", "csv", *ep)
    assert r.code == 0, r.stderr
    assert r.stdout == "TIMESTAMP,MESSAGE\n2025-03-03 12:00:00,Execution failed\n" + MORE
    assert world.received(path=path)[0].query == "limit=1&since=2024-10-15T14%3A00%3A00Z"

    # -v: the SEQ column, the details sorted under each message, and the request dumps.
    r = cli("execution", "history", FAILED["id"], "-v", "--next-token", "1", *ep)
    assert r.code == 0, r.stderr
    assert f"GET {path}?limit=50&next_token=1 HTTP/1.1" in r.stdout
    table = r.stdout[r.stdout.index(" SEQ "):]
    cells = [[c.strip() for c in line.split("│")] for line in table.splitlines()]
    assert cells == [["SEQ", "TIMESTAMP", "MESSAGE"],
                     ["4", "2025-03-02 08:20:00", "Execution created"],
                     ["", "", "event_type: execution_created"],
                     ["", "", f"node_id: {FAILED['node_id']}"]]


def test_history_empty_page_names_the_id_as_typed(cli, fake):
    fake.route("GET", "/api/v1/executions/e%201/history", body={"items": [], "next_token": "3"})
    for fmt in ("table", "json"):
        r = cli("execution", "history", "e 1", "-f", fmt, "--endpoint", fake.url)
        assert (r.code, r.stdout) == (0, "No history events found for execution 'e 1'\n"), \
            r.stderr
    rep = report(cli("execution", "history", "--endpoint", fake.url))
    assert "accepts exactly 1 argument" in rep["Error"]
    assert len(fake.received()) == 2
