"""`node metrics` and `node resources` end to end: the snapshots in every format, the checks
before any request, the fallback for an orchestrator without the endpoints, and the live
follow over the fake orchestrator's event streams."""

import json
import os
import subprocess

import pytest
import yaml

from conftest import BIN, interrupt_when

NODE = "n-1"
BASE = f"/api/v1/nodes/{NODE}"
PIPE_STREAM = f"{BASE}/pipelines/p-1/metrics/stream"


def sample(ts, execution="e-1", received=5):
    return {"timestamp": ts, "pipeline_id": "p-1", "execution_id": execution,
            "orchestration_errors": 0, "bytes_input": 2048, "bytes_output": 10,
            "components": [{"path": "in", "stage": "input", "received": received,
                            "latency": {"count": 2, "sum": 0.004}},
                           {"path": "out", "stage": "output", "sent": 4, "errors": 1}]}


def line(clock, received=5):
    return (f"{clock}  recv {received}  sent 4  err 1  lat 2.00ms  in 2.0 KiB  out 10 B  "
            "[2 comps]\n")


def event(name, data):
    return f"event: {name}\ndata: {json.dumps(data)}\n\n"


def history(state, *samples):
    return event("history", {"connection_state": state, "pipeline_id": "p-1",
                             "samples": list(samples)})


def rows(text):
    return [[c.strip() for c in ln.split("│")] for ln in text.splitlines()]


# --- snapshots ------------------------------------------------------------------------------

ALL = {"connection_state": "connected", "pipelines": {
    "p-b": [sample("2025-03-03T12:00:00Z", "e-old", 1), sample("2025-03-03T12:00:30Z", "e-2", 9)],
    "p-a": [sample("2025-03-03T12:00:10Z")],
    "p-none": []}}


def test_all_pipelines_in_every_format(cli, fake):
    fake.route("GET", f"{BASE}/pipelines/-/metrics", body=ALL)
    ep = ["--endpoint", fake.url]

    r = cli("node", "metrics", NODE, *ep)
    assert r.code == 0, r.stderr
    head, table = r.stdout.split("\n\n", 1)
    assert head == "Node n-1 (connected)"
    assert rows(table) == [
        ["PIPELINE", "EXECUTION", "COMPONENTS", "RECEIVED", "SENT", "ERRORS", "LATENCY"],
        ["p-a", "e-1", "2", "5", "4", "1", "2.00ms"],
        ["p-b", "e-2", "2", "9", "4", "1", "2.00ms"]]

    r = cli("node", "metrics", NODE, *ep, "-f", "csv")
    assert r.stdout.splitlines() == ["PIPELINE,EXECUTION,COMPONENTS,RECEIVED,SENT,ERRORS,LATENCY",
                                     "p-a,e-1,2,5,4,1,2.00ms", "p-b,e-2,2,9,4,1,2.00ms"]

    r = cli("node", "metrics", NODE, *ep, "-f", "json", "--no-header")
    assert r.stdout.count("\n") == 1
    assert json.loads(r.stdout) == ALL

    r = cli("node", "metrics", NODE, *ep, "-f", "yaml")
    doc = yaml.safe_load(r.stdout)
    assert doc["connectionstate"] == "connected"
    assert doc["pipelines"]["p-none"] == []
    assert doc["pipelines"]["p-b"][1]["executionid"] == "e-2"


def test_one_pipeline_with_and_without_components(cli, fake):
    path = f"{BASE}/pipelines/p-1/metrics"
    newest = dict(sample("2025-03-03T12:01:29.5Z"), orchestration_errors=3,
                  bytes_input=3 * 1024 ** 2)
    fake.route("GET", path, body={"connection_state": "connected", "pipeline_id": "p-1",
                                  "samples": [sample("2025-03-03T12:00:00Z"), newest]}, times=1)
    bare = {k: v for k, v in newest.items() if k != "components"}
    fake.route("GET", path, body={"connection_state": "connected", "pipeline_id": "p-1",
                                  "samples": [bare]})
    ep = ["--endpoint", fake.url, "--pipeline", "p-1"]

    r = cli("node", "metrics", NODE, *ep)
    assert r.code == 0, r.stderr
    parts = r.stdout.split("\n\n")
    assert parts[:2] == ["Pipeline p-1 on node n-1 (connected)",
                         "  2 samples over 1m30s | bytes in/out: 3.0 MiB / 10 B | "
                         "orchestration errors: 3"]
    assert rows(parts[2])[1:] == [["in", "input", "5", "0", "0", "2.00ms"],
                                  ["out", "output", "0", "4", "1", "-"]]

    r = cli("node", "metrics", NODE, *ep)
    assert r.stdout == ("Pipeline p-1 on node n-1 (connected)\n\n"
                        "  1 samples over 0s | bytes in/out: 3.0 MiB / 10 B | "
                        "orchestration errors: 3\n\n"
                        "  (latest sample carries no per-component data)\n")
    r = cli("node", "metrics", NODE, *ep, "--no-header")
    assert r.stdout == "  (latest sample carries no per-component data)\n"


# An absent list or map stays null in JSON and YAML; an empty one stays empty.
@pytest.mark.parametrize("args, path, body, want", [
    (["stats"], "/api/v1/nodes/-/stats",
     {"total_nodes": 1, "nodes_by_connection_state": None},
     {"total_nodes": 1, "nodes_by_connection_state": None, "nodes_by_os": None,
      "nodes_by_arch": None}),
    (["stats"], "/api/v1/nodes/-/stats",
     {"total_nodes": 0, "nodes_by_connection_state": {}, "nodes_by_os": {"linux": 1},
      "nodes_by_arch": {}},
     {"total_nodes": 0, "nodes_by_connection_state": {}, "nodes_by_os": {"linux": 1},
      "nodes_by_arch": {}}),
    (["resources", NODE], f"{BASE}/resource/metrics",
     {"connection_state": "connected", "samples": None},
     {"connection_state": "connected", "samples": None}),
    (["resources", NODE], f"{BASE}/resource/metrics", {"connection_state": "connected"},
     {"connection_state": "connected", "samples": None}),
    (["resources", NODE], f"{BASE}/resource/metrics",
     {"connection_state": "connected", "samples": []},
     {"connection_state": "connected", "samples": []}),
    (["metrics", NODE], f"{BASE}/pipelines/-/metrics", {"connection_state": "lost"},
     {"connection_state": "lost", "pipelines": None}),
    (["metrics", NODE], f"{BASE}/pipelines/-/metrics",
     {"connection_state": "lost", "pipelines": {"p-1": None, "p-2": []}},
     {"connection_state": "lost", "pipelines": {"p-1": None, "p-2": []}}),
    (["metrics", NODE, "--pipeline", "p-1"], f"{BASE}/pipelines/p-1/metrics",
     {"connection_state": "lost", "pipeline_id": "p-1", "samples": None},
     {"connection_state": "lost", "pipeline_id": "p-1", "samples": None}),
])
def test_absent_lists_and_maps_stay_null(cli, fake, args, path, body, want):
    fake.route("GET", path, body=body)
    r = cli("node", *args, "-f", "json", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    assert json.loads(r.stdout) == want
    r = cli("node", *args, "-f", "yaml", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    got = yaml.safe_load(r.stdout)
    assert all(got[k] is None for k, v in want.items() if v is None), got
    assert all(got[k] == v for k, v in want.items() if v in ([], {})), got


@pytest.mark.parametrize("state,args,want", [
    ("connected", [], "Node n-1 (connected)\n\nNo recent pipeline metrics.\n"),
    ("disconnected", ["--no-header"],
     "Node is disconnected -- no recent pipeline metrics (a gap, not zero).\n"),
    ("disconnected", ["-f", "csv"], ""),
])
def test_no_samples(cli, fake, state, args, want):
    fake.route("GET", f"{BASE}/pipelines/-/metrics",
               body={"connection_state": state, "pipelines": {"p-1": []}})
    r = cli("node", "metrics", NODE, "--endpoint", fake.url, *args)
    assert (r.code, r.stdout, r.stderr) == (0, want, "")


def test_resources_oldest_first_and_wide(cli, fake):
    def res(ts, cpu):
        return {"timestamp": ts, "cpu_percent": cpu, "memory_used_bytes": 512,
                "memory_capacity_bytes": 2048, "memory_percent": 25, "disk_used_bytes": 0,
                "disk_capacity_bytes": 1024 ** 3, "disk_percent": 0}
    fake.route("GET", f"{BASE}/resource/metrics", body={"connection_state": "connected", "samples": [
        res("2025-03-03T08:15:30+02:00", 3), res("2025-03-03T06:15:00Z", 1),
        res("2025-03-03T08:15:00+02:00", 2)]})
    r = cli("node", "resources", NODE, "--endpoint", fake.url, "--wide")
    assert r.code == 0, r.stderr
    assert [row[0:2] for row in rows(r.stdout.split("\n\n", 1)[1])] == [
        ["TIME", "CPU%"], ["06:15:00", "1.0"], ["08:15:00", "2.0"], ["08:15:30", "3.0"]]
    assert "512 B / 2.0 KiB" in r.stdout and "0 B / 1.0 GiB" in r.stdout


def test_missing_endpoint(cli, fake):
    missing = {"code": "NOT_FOUND", "message": "no such route"}
    fake.route("GET", "/api/v1/nodes/n-1", body={"node": {"id": "n-1"}})
    fake.route("GET", "/api/v1/nodes/ghost",
               status=404, body={"code": "NODE_NOT_FOUND", "message": "node not found: ghost"})
    fake.route("GET", r"/api/v1/nodes/[^/]+/.*metrics", status=404, body=missing, regex=True)
    for cmd, what in (("metrics", "Pipeline metrics"), ("resources", "Node resource metrics")):
        r = cli("node", cmd, "n-1", "--endpoint", fake.url)
        assert (r.code, r.stdout) == (0, "")
        assert r.stderr.endswith(f"{what} are not supported by this orchestrator version.\n")
        r = cli("node", cmd, "ghost", "--endpoint", fake.url)
        assert r.code == 1 and "no such route" in r.stderr


@pytest.mark.parametrize("args,message", [
    (["metrics", NODE, "--pipeline", "-"], '"-" is the node-level sentinel'),
    (["metrics", NODE, "--follow"], "--follow requires --pipeline"),
    (["metrics", NODE, "--pipeline", "p-1", "--follow", "-f", "yaml"],
     '--follow supports only table and json output, not "yaml"'),
    (["resources", NODE, "--follow", "-f", "csv"],
     '--follow supports only table and json output, not "csv"'),
])
def test_refused_before_any_request(cli, fake, args, message):
    r = cli("node", *args, "--endpoint", fake.url)
    assert r.code == 1
    assert "BAD_REQUEST" in r.stderr and message in r.stderr
    assert fake.received() == []


# --- follow ---------------------------------------------------------------------------------

REFUSED = {"code": "UNAUTHORIZED", "message": "token expired"}


def follow(cli, fake, *extra):
    return cli("node", "metrics", NODE, "--endpoint", fake.url, "--pipeline", "p-1", "--follow",
               *extra, timeout=60)


def test_follow_history_samples_status_then_refused(cli, fake):
    fake.sse("GET", PIPE_STREAM, [
        history("connected", sample("2025-03-03T12:00:01+02:00"), sample("2025-03-03T12:00:00+02:00")),
        event("ping", {}),
        (0.05, event("sample", sample("2025-03-03T12:00:02+02:00", received=6))),
        event("status", {"connection_state": "disconnected"}),
        event("status", {"connection_state": "connected"}),
    ], times=1)
    fake.route("GET", PIPE_STREAM, status=401, body=REFUSED)
    r = follow(cli, fake)
    assert r.code == 0, r.stderr
    assert r.stdout == ("Following pipeline p-1 on node n-1 (connected) -- Ctrl-C to stop\n\n"
                        + line("12:00:00") + line("12:00:01") + line("12:00:02", 6)
                        + "-- node disconnected (gap) --\n-- connected --\n")
    assert r.stderr.endswith("metrics stream closed: [UNAUTHORIZED] token expired\n")
    assert len(fake.received("GET", PIPE_STREAM)) == 2


def test_follow_reconnects_after_cut_and_503(cli, fake):
    first = [sample("2025-03-03T10:00:00Z"), sample("2025-03-03T10:00:01Z")]
    fake.sse("GET", PIPE_STREAM, [history("connected", *first), "event: sample\ndata: {"],
             end="cut", times=1)
    fake.route("GET", PIPE_STREAM, status=503, body={"code": "SERVICE_UNAVAILABLE",
                                                     "message": "busy"}, times=1)
    fake.sse("GET", PIPE_STREAM, [history("connected", *first, sample("2025-03-03T10:00:02Z"))],
             times=1)
    fake.route("GET", PIPE_STREAM, status=401, body=REFUSED)
    r = follow(cli, fake, "--no-header")
    assert r.code == 0, r.stderr
    assert r.stdout == (line("10:00:00") + line("10:00:01") + "-- reconnecting --\n"
                        + "-- reconnecting --\n" + line("10:00:02"))
    assert len(fake.received("GET", PIPE_STREAM)) == 4


def test_follow_json_lines(cli, fake):
    fake.sse("GET", PIPE_STREAM, [history("connected", sample("2025-03-03T10:00:00Z")),
                                  event("status", {"connection_state": "lost"})], times=1)
    fake.route("GET", PIPE_STREAM, status=401, body=REFUSED)
    r = follow(cli, fake, "-f", "json")
    assert r.code == 0, r.stderr
    lines = [json.loads(ln) for ln in r.stdout.splitlines()]
    assert lines == [sample("2025-03-03T10:00:00Z"), {"connection_state": "connected"},
                     {"connection_state": "lost"}]


def test_follow_resources_interrupted_while_reading(config_dir, fake):
    path = f"{BASE}/resource/metrics/stream"
    fake.sse("GET", path, [event("history", {"connection_state": "connected", "samples": [
        {"timestamp": "2025-03-03T10:00:00Z", "cpu_percent": 1}]})], end="silence", silence=15)
    out, err, code = interrupt_when(
        ["node", "resources", NODE, "--endpoint", fake.url, "--follow"], config_dir,
        lambda: len(fake.received("GET", path)) == 1)
    assert code == 0
    assert err == "" or err.startswith("Using default")
    want = ("Following resource metrics for node n-1 (connected) -- Ctrl-C to stop\n\n"
            "10:00:00  CPU 1.0%  MEM 0.0% (0 B / 0 B)  DISK 0.0% (0 B / 0 B)\n")
    assert want.startswith(out)
    assert len(fake.received("GET", path)) == 1


def test_follow_ends_when_its_reader_goes(config_dir, fake):
    samples = [(0.05, event("sample", sample(f"2025-03-03T10:00:{i:02d}Z"))) for i in range(60)]
    fake.sse("GET", PIPE_STREAM, [history("connected")] + samples)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    p = subprocess.Popen([BIN, "node", "metrics", NODE, "--endpoint", fake.url, "--pipeline",
                          "p-1", "--follow"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env)
    assert p.stdout.readline().startswith(b"Following pipeline p-1")
    p.stdout.close()
    err = p.stderr.read().decode()
    assert p.wait(timeout=30) == 1
    assert "broken pipe" in err
