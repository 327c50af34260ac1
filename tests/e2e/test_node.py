"""The `node` group end to end against the fake orchestrator: list, executions, stats,
describe and delete."""

import csv
import io
import json

import pytest
import yaml

import sample_world

FULL = {"id": "n-a1b2c3d4-0000-4000-8000-00000000000a",
        "spec": {"name": "edge-a", "os": "linux", "arch": "arm64", "agent_version": "1.4.2",
                 "labels": {"zone": "a", "os": "linux"}},
        "status": {"connection_state": "connected",
                   "last_heartbeat": "2025-03-03T11:59:50.5+01:00"}}
BARE = {"id": "n-0b0b0b0b-0000-4000-8000-00000000000d", "spec": {"name": "edge-bare"},
        "status": {"connection_state": "lost"}}
MORE = "\nMore results available. Use --next-token t2 to continue\n"


def split_tail(stdout, tail):
    assert stdout.endswith(tail), stdout
    return stdout[:-len(tail)]


def table_rows(text):
    return [[c.strip() for c in line.split("│")] for line in text.splitlines()]


# --- list -----------------------------------------------------------------------------------

def test_list_in_every_format_with_paging(cli, fake):
    fake.route("GET", "/api/v1/nodes", body={"items": [FULL, BARE, None], "next_token": "t2"})
    ep = ["--endpoint", fake.url]

    r = cli("node", "list", *ep)
    assert r.code == 0, r.stderr
    rows = table_rows(split_tail(r.stdout, MORE))
    assert rows[0] == ["ID", "NAME", "STATE", "VERSION", "LABELS", "RESOURCES", "LAST_SEEN"]
    assert rows[1][:4] == ["n-a1b2c3d4", "edge-a", "connected", "1.4.2"]
    assert rows[1][4] in ("zone=a,os=linux", "os=linux,zone=a")
    # Table times keep the zone they were sent in.
    assert rows[1][5:] == ["", "2025-03-03 11:59:50"]
    assert rows[2] == ["n-0b0b0b0b", "edge-bare", "lost", "unknown", "", "",
                       "0001-01-01 00:00:00"]
    # A null item is a zero record in its place.
    assert rows[3] == ["", "", "", "unknown", "", "", "0001-01-01 00:00:00"]

    r = cli("nodes", "ls", "-f", "json", *ep)
    body = split_tail(r.stdout, MORE)
    assert [n["id"] for n in json.loads(body)] == [FULL["id"], BARE["id"], ""]

    r = cli("node", "list", "-f", "yaml", *ep)
    body = split_tail(r.stdout, MORE)
    assert [n["spec"].get("name") for n in yaml.safe_load(body)] == ["edge-a", "edge-bare", None]

    r = cli("node", "list", "-f", "csv", "--wide", *ep)
    rows = list(csv.reader(io.StringIO(split_tail(r.stdout, MORE))))
    assert rows[0][0] == "ID"
    assert [row[0] for row in rows[1:]] == [FULL["id"], BARE["id"], ""]


def test_list_sends_the_filters_as_given(cli, fake):
    fake.route("GET", "/api/v1/nodes", body={"items": []})
    r = cli("node", "list", "extra", "words", "--state", "connected,lost", "-L", "env in (a,b)",
            "-L", "zone=x", "--limit", "0", "--order-by", "name", "--order", "asc",
            "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    (req,) = fake.received("GET", "/api/v1/nodes")
    assert req.query == ("connection_states=connected&connection_states=lost"
                         "&labels=env+in+%28a%2Cb%29&labels=zone%3Dx&limit=0&order=asc"
                         "&order_by=name")


def test_list_state_filter(cli, fake):
    fake.route("GET", "/api/v1/nodes", body={"items": []})
    ep = ["--endpoint", fake.url]
    for cmd in (["node", "list"], ["node", "stats"]):
        r = cli(*cmd, "--state", "connected,connecting", *ep)
        assert r.code == 1
        assert ('invalid value "node connection state \'connecting\'", must be one of: '
                "disconnected, connected, lost") in r.stderr
    assert fake.requests == []

    # Soft-deleted nodes are listed through a state that is accepted but not offered.
    r = cli("node", "list", "--state", "deleted", *ep)
    assert r.code == 0, r.stderr
    assert fake.received("GET", "/api/v1/nodes")[0].params()["connection_states"] == ["deleted"]


def test_list_empty_page_prints_only_the_notice(cli, fake):
    fake.route("GET", "/api/v1/nodes", body={"items": [], "next_token": "t2"})
    for fmt in ("table", "json", "yaml", "csv"):
        r = cli("node", "list", "-f", fmt, "--endpoint", fake.url)
        assert (r.code, r.stdout) == (0, "No nodes found\n"), r.stderr


def test_sample_world_lists_deleted_nodes_only_when_asked(cli, fake):
    sample_world.install(fake)
    ep = ["--endpoint", fake.url, "-f", "csv", "--no-header"]
    names = lambda r: [row[1] for row in csv.reader(io.StringIO(r.stdout))]
    assert "edge-old-1" not in names(cli("node", "list", *ep))
    assert names(cli("node", "list", "--state", "deleted", *ep)) == ["edge-old-1"]


# --- executions -----------------------------------------------------------------------------

EXECUTION = {"id": "e-00000001-0000-4000-8000-000000000001",
             "job_id": "j-1a2b3c4d-0000-4000-8000-000000000001",
             "node_id": FULL["id"],
             "status": {"desired_state": {"state_type": "running"},
                        "observed_state": {"state_type": "failed"}, "revision": 7,
                        "updated_at": "2025-03-03T12:00:00Z"}}


def test_executions_query_columns_and_paging(cli, fake):
    path = "/api/v1/nodes/edge%20a/executions"
    fake.route("GET", path, body={"items": [EXECUTION, EXECUTION], "next_token": "t9"})
    r = cli("node", "execs", "edge a", "--state", "failed,running", "--job-id", "j-1",
            "--limit", "2", "--next-token", "t1", "-f", "csv", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    row = "e-00000001,j-1a2b3c4d,running,failed,7,2025-03-03 12:00:00\n"
    assert r.stdout == ("ID,JOB,DESIRED,STATE,REVISION,UPDATED\n" + row + row +
                        "\nShowing 2 executions (next token: t9)\n")
    (req,) = fake.received("GET", path)
    assert req.query == "job_id=j-1&limit=2&next_token=t1&states=failed&states=running"


def test_executions_empty_page_names_the_node_as_typed(cli, fake):
    fake.route("GET", "/api/v1/nodes/Edge-B/executions", body={"items": [], "next_token": "x"})
    for fmt in ("table", "json", "yaml", "csv"):
        r = cli("node", "exec", "Edge-B", "-f", fmt, "--endpoint", fake.url)
        assert (r.code, r.stdout) == (0, "No executions found on node 'Edge-B'\n"), r.stderr
    r = cli("node", "executions", "a", "b", "--endpoint", fake.url)
    assert r.code == 1 and "accepts exactly 1 argument" in r.stderr
    assert len(fake.requests) == 4


# --- stats ----------------------------------------------------------------------------------

STATS = {"total_nodes": 2, "nodes_by_connection_state": {"connected": 2},
         "nodes_by_os": {"linux": 2}, "nodes_by_arch": {"arm64": 2},
         "resource_stats": {
             "cpu": {"avg_percent": 12.345, "max_percent": 20, "min_percent": 4.7},
             "memory": {"used_bytes": 3 * 1024 ** 3, "capacity_bytes": 8 * 1024 ** 3,
                        "avg_percent": 37.5, "max_percent": 50, "min_percent": 25},
             "disk": {"used_bytes": 1536, "capacity_bytes": 1048575,
                      "avg_percent": 1, "max_percent": 2, "min_percent": 0}}}
SUMMARY = (
    "Total Nodes: 2\n"
    "  Connection States: connected (2)\n"
    "  Operating Systems: linux (2)\n"
    "  Architectures:     arm64 (2)\n"
    "\n"
    "Resource Usage (Connected Nodes Only):\n"
    "  CPU:        Avg:  12.35%   Min:   4.70%   Max:  20.00%\n"
    "  Memory:     Avg:  37.50%   Min:  25.00%   Max:  50.00%   (3.0 GiB / 8.0 GiB)\n"
    "  Disk:       Avg:   1.00%   Min:   0.00%   Max:   2.00%   (1.5 KiB / 1024.0 KiB)\n")


def test_stats_summary_and_record(cli, fake):
    fake.route("GET", "/api/v1/nodes/-/stats", body=STATS)
    ep = ["--endpoint", fake.url]
    for args in ([], ["-f", "csv"], ["-f", "table", "--wide"]):
        r = cli("node", "stats", "ignored", *args, *ep)
        assert (r.code, r.stdout) == (0, SUMMARY), r.stderr
    r = cli("node", "stats", "-f", "json", "--state", "connected", "--label", "env in (a,b)",
            *ep)
    assert r.code == 0, r.stderr
    assert json.loads(r.stdout) == STATS
    r = cli("node", "stats", "-f", "yaml", *ep)
    assert yaml.safe_load(r.stdout)["resource_stats"]["disk"]["used_bytes"] == 1536
    queries = [req.query for req in fake.received("GET", "/api/v1/nodes/-/stats")]
    assert queries[3] == "connection_states=connected&labels=env+in+%28a%2Cb%29"
    assert cli("node", "stats", "-L", "x", *ep).code == 1  # no short form here


# --- describe -------------------------------------------------------------------------------

def test_describe_titled_and_yaml(cli, fake):
    sample_world.install(fake)
    ep = ["--endpoint", fake.url]
    r = cli("node", "describe", "edge-lyon-1", *ep)
    assert r.code == 0, r.stderr
    assert r.stdout == (
        "NODE DETAILS\n"
        "============\n"
        "ID             = n-e5f6a7b8-0000-4000-8000-00000000000b\n"
        "Name           = edge-lyon-1\n"
        "State          = connected\n"
        "Last Heartbeat = 2025-03-03T11:59:50Z\n"
        "Created        = 2025-02-20T10:00:00Z\n"
        "Updated        = 2025-03-03T11:59:50Z\n"
        "\n"
        "SYSTEM INFORMATION\n"
        "------------------\n"
        "Agent Version = 1.4.2\n"
        "OS            = linux\n"
        "Architecture  = arm64\n"
        "Hostname      = edge-lyon-1.edge.example.com\n"
        "\n"
        "CAPABILITIES\n"
        "------------\n"
        "Inputs     = file, mqtt\n"
        "Outputs    = http, s3\n"
        "Processors = filter\n"
        "Runtimes   = native\n"
        "\n"
        "LABELS\n"
        "------\n"
        "env    = prod\n"
        "gpu    = true\n"
        "region = eu-west\n")

    r = cli("node", "describe", "edge-bare-1", "-f", "yaml", *ep)
    assert r.code == 0, r.stderr
    record = yaml.safe_load(r.stdout)
    assert record["id"] == "n-0b0b0b0b-0000-4000-8000-00000000000d"
    assert record["status"]["connection_state"] == "lost"
    assert "NODE DETAILS" not in r.stdout

    r = cli("node", "describe", "nowhere", *ep)
    assert (r.code, r.stdout) == (1, "")
    assert "NODE_NOT_FOUND" in r.stderr


# A raw field holds the value sent, null included: null is not left out as empty, and the
# other values keep their bytes.
@pytest.mark.parametrize("claims", ["null", '{"sub":"a\\u0026b","n":-0,"big":1e400}', "[]"])
def test_describe_keeps_enrollment_claims_as_sent(cli, fake, claims):
    body = ('{"node":{"id":"n1","spec":{"name":"a"},"status":{"connection_state":"lost"},'
            f'"identity":{{"enrollment_claims":{claims},"status":"active"}}}}}}')
    fake.route("GET", "/api/v1/nodes/n1", body=body.encode())
    r = cli("node", "describe", "n1", "-f", "json", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    assert f'"enrollment_claims":{claims}' in r.stdout
    r = cli("node", "describe", "n1", "-f", "yaml", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    assert yaml.safe_load(r.stdout)["identity"]["enrollment_claims"] == \
        json.loads(claims.replace("1e400", "Infinity"))


# --- delete ---------------------------------------------------------------------------------

WARNING = (
    "\n⚠️  WARNING: You are about to force-delete a CONNECTED node!\n"
    "\n"
    "Node: edge-a (connected)\n"
    "This is dangerous because:\n"
    "  • The node will reconnect and be re-registered if it's still online\n"
    "  • Only use this if the node is permanently offline but showing stale state\n"
    "  • Consider waiting for the node to reach 'lost' state naturally\n"
    "\n"
    "Are you SURE you want to force-delete this connected node? [y/N]: ")
PLAIN = "Are you sure you want to delete node 'edge-a'? [y/N]: "
DONE = ("Node 'edge-a' deleted successfully\n{message}"
        "\nNote: Node data is preserved for audit purposes.\n"
        "The node will be permanently removed by garbage collection after the retention "
        "period.\n"
        "To view deleted nodes, use: zelkora-cli node list --state deleted\n")
GONE = {"node_id": FULL["id"], "message": "node marked deleted"}
WITH_MESSAGE = DONE.format(message="node marked deleted\n")


def node_in(state):
    return {"node": dict(FULL, status={"connection_state": state})}


@pytest.mark.parametrize("get_body, args, stdin, deleted, want_out, want_body", [
    # The strong warning only for a connected node with --force.
    (node_in("connected"), ["--force"], "y\n", GONE, WARNING + WITH_MESSAGE, {"force": True}),
    (node_in("disconnected"), ["-f"], "YES \n", GONE, PLAIN + WITH_MESSAGE, {"force": True}),
    (node_in("connected"), ["--yes", "--force"], "", GONE, WITH_MESSAGE, {"force": True}),
    (node_in("lost"), ["-y", "--reason", "Hardware decommissioned"], "",
     {"node_id": FULL["id"]}, DONE.format(message=""), {"reason": "Hardware decommissioned"}),
    (node_in("connected"), [], " y\n", GONE, PLAIN + WITH_MESSAGE, {}),
    # Anything but yes ends the command before the deletion.
    (node_in("connected"), ["--force"], " No \n", None, WARNING, None),
    (node_in("lost"), [], "", None, PLAIN, None),
], ids=["connected-force", "disconnected-force", "yes-force", "reason", "plain",
        "refused", "end-of-input"])
def test_delete(cli, fake, get_body, args, stdin, deleted, want_out, want_body):
    fake.route("GET", "/api/v1/nodes/edge-a", body=get_body)
    fake.route("DELETE", "/api/v1/nodes/edge-a", body=deleted)
    r = cli("node", "delete", "edge-a", *args, "--endpoint", fake.url, input=stdin)
    assert r.stdout == want_out
    dels = fake.received("DELETE")
    if want_body is None:
        assert r.code == 1
        assert dels == []
        return
    assert r.code == 0, r.stderr
    (req,) = dels
    assert req.json() == want_body


def test_delete_refusal_and_read_failures(cli, fake):
    ep = ["--endpoint", fake.url]
    fake.route("GET", "/api/v1/nodes/edge-a", body=node_in("connected"))
    r = cli("node", "delete", "edge-a", *ep, input="no\n")
    assert (r.code, r.stdout) == (1, PLAIN)
    assert "operation canceled" in r.stderr

    # The node is read first also with --yes: an unknown one is never deleted.
    fake.route("GET", "/api/v1/nodes/ghost", status=404,
               body={"code": "NODE_NOT_FOUND", "message": "node not found: ghost"})
    r = cli("node", "delete", "ghost", "--yes", *ep)
    assert (r.code, r.stdout) == (1, "")
    assert "node not found: ghost" in r.stderr

    # An answer without the node record is the same as an unknown node.
    fake.route("GET", "/api/v1/nodes/blank", body={})
    r = cli("node", "delete", "blank", "--yes", *ep)
    assert (r.code, r.stdout) == (1, "")
    assert "NOT_FOUND" in r.stderr
    assert fake.received("DELETE") == []

    # A failed deletion prints nothing after the question.
    fake.route("DELETE", "/api/v1/nodes/edge-a", status=409,
               body={"code": "CONFLICT", "message": "node is connected"})
    r = cli("node", "delete", "edge-a", *ep, input="y\n")
    assert (r.code, r.stdout) == (1, PLAIN)
    assert "node is connected" in r.stderr
