"""Documents end to end: profiles and job files read as YAML (malformed ones refused, merge
keys resolved, amplifications refused), and the documents printed from the orchestrator's
answers (`config get` sorted with its numbers exact, absent report maps as null)."""

import json

import pytest
import yaml

MALFORMED = [
    # An unclosed quote used to swallow the next line.
    ('description: "team db\nendpoint: http://db.example:9010\n',
     "yaml: line 1, column 14: wrongly indented double-quoted scalar"),
    ("description: 'team db\n",
     "yaml: line 1, column 15: single-quoted scalar without closing quote"),
    (": : bad yaml [\n",
     "yaml: line 1, column 3: invalid nested block mapping on the same line"),
]


def report(r):
    """The fatal-error report on standard error as a dict of its keys."""
    assert r.code == 1, (r.stdout, r.stderr)
    pairs = (line.split(" = ", 1) for line in r.stderr.splitlines()
             if " = " in line and not line.startswith(" "))
    return {key.strip(): value for key, value in pairs}


@pytest.mark.parametrize("text,message", MALFORMED)
def test_malformed_profile_is_refused(cli, config_dir, fake, text, message):
    profiles = config_dir / "profiles"
    profiles.mkdir()
    (profiles / "db.yaml").write_text(text)
    rep = report(cli("profile", "show", "db"))
    assert rep["Error"].endswith("failed to parse profile YAML: " + message), rep
    r = cli("--profile", "db", "health")
    assert r.code == 1 and message in r.stderr, r.stderr
    assert fake.received() == []


@pytest.mark.parametrize("text,message", MALFORMED)
def test_malformed_job_file_is_a_parse_error(cli, tmp_path, text, message):
    path = tmp_path / "job.yaml"
    path.write_text(text)
    rep = report(cli("job", "validate", "--offline", str(path)))
    assert rep["Error"] == "failed to parse job specification as YAML or JSON", rep


def test_amplifications_are_refused(cli, tmp_path):
    deep = tmp_path / "deep.yaml"
    deep.write_text("[" * (10 << 20))
    bomb = tmp_path / "bomb.yaml"
    text = "m0: &m0 {a: 0, b: 1, c: 2, d: 3}\n"
    for level in range(1, 9):
        prev = f"*m{level - 1}"
        text += (f"m{level}: &m{level} {{<<: [{', '.join([prev] * 8)}], "
                 + ", ".join(f"k{i}: {prev}" for i in range(8)) + "}\n")
    bomb.write_text(text)
    for path in (deep, bomb):
        rep = report(cli("job", "validate", "--offline", str(path)))
        assert rep["Error"] == "failed to parse job specification as YAML or JSON"


def test_job_file_merge_keys(cli, fake, tmp_path):
    path = tmp_path / "job.yaml"
    path.write_text("""\
defaults: &defaults
  input: {file: {paths: ["/var/log/a.log"]}}
  output: {stdout: {}}
labels: &labels {env: prod, tier: web}
name: merged
type: pipeline
config:
  <<: *defaults
  output: {kafka: {topic: logs}}
selector:
  match_labels:
    <<: [*labels, {env: staging, zone: a}]
    tier: api
""")
    fake.route("PUT", "/api/v1/jobs", body={"job": None, "created": True})
    r = cli("job", "deploy", str(path), "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    (req,) = fake.received("PUT", "/api/v1/jobs")
    spec = req.json()["spec"]
    assert spec["config"] == {"input": {"file": {"paths": ["/var/log/a.log"]}},
                              "output": {"kafka": {"topic": "logs"}}}
    assert spec["selector"]["match_labels"] == {"env": "prod", "tier": "api", "zone": "a"}


CONFIG = ('{"zone":{"k10":1,"k9":2,"K":3},"big":123456789012345678901234567890,'
          '"ratio":1.10,"exp":1E+3,"list":[{"b":0.50,"a":1}]}')


def test_config_get_sorts_keys_and_keeps_numbers(cli, fake):
    fake.route("GET", "/api/v1/configs", body=CONFIG)
    r = cli("config", "get", "-f", "json", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ('{"big":123456789012345678901234567890,"exp":1E+3,'
                        '"list":[{"a":1,"b":0.50}],"ratio":1.10,'
                        '"zone":{"K":3,"k10":1,"k9":2}}\n')
    r = cli("config", "get", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    assert r.stdout == ("big: 123456789012345678901234567890\nexp: 1.0E+3\n"
                        "list:\n    -   a: 1\n        b: 0.50\nratio: 1.10\n"
                        "zone:\n    K: 3\n    k9: 2\n    k10: 1\n")
    shown = yaml.safe_load(r.stdout)
    assert shown["big"] == 123456789012345678901234567890 and shown["exp"] == 1000.0


def test_config_get_passes_every_number_on_as_sent(cli, fake):
    fake.route("GET", "/api/v1/configs", body=b'{"z":-0,"y":[-0.0,1e400,-1E-400],"x":-0}')
    r = cli("config", "get", "-f", "json", "--endpoint", fake.url)
    assert (r.code, r.stdout) == (0, '{"x":-0,"y":[-0.0,1e400,-1E-400],"z":-0}\n'), r.stderr


def test_status_keeps_absent_maps_null(cli, fake):
    fake.route("GET", "/api/v1/status", body={
        "nodes": {"total": 0, "by_connection": {}},
        "jobs": {"total": 0, "by_state": None},
        "executions": {"total": 0},
        "store": {"db_size_bytes": 0, "entities": None},
    })
    r = cli("status", "-f", "json", "--endpoint", fake.url)
    assert r.code == 0, r.stderr
    doc = json.loads(r.stdout)
    assert doc["nodes"]["by_connection"] == {}
    assert doc["jobs"]["by_state"] is None
    assert doc["executions"]["by_state"] is None
    assert doc["store"]["entities"] is None


# The priority of a job file at the limits of its 64-bit field: an integer literal that does not
# fit is the parse error, in YAML as in JSON; a float with no fraction fills it.
@pytest.mark.parametrize("text,sent", [
    ("-9223372036854775808", -9223372036854775808),
    ("9223372036854775807", 9223372036854775807),
    ("-9223372036854775809", None),
    ("9223372036854775808", None),
    ("-99999999999999999999999", None),
    ("1e3", 1000),
    ("1.0", 1),
    ("1.5", None),
])
def test_job_file_priority_at_the_limits(cli, fake, tmp_path, text, sent):
    fake.route("PUT", "/api/v1/jobs", body={"job": None, "created": True})
    path = tmp_path / "job.yaml"
    path.write_text(f"name: a\ntype: pipeline\npriority: {text}\n")
    r = cli("job", "deploy", "--dry-run", str(path), "--endpoint", fake.url)
    if sent is None:
        rep = report(r)
        assert rep["Error"].startswith("failed to parse job specification as YAML or JSON: "
                                       "YAML error: yaml: line 3, column 11: cannot unmarshal "
                                       f"!!{'float' if '.' in text else 'int'} `{text}` into "
                                       "field priority of type int64"), rep
        assert fake.received("PUT", "/api/v1/jobs") == []
        return
    assert r.code == 0, r.stderr
    (req,) = fake.received("PUT", "/api/v1/jobs")
    assert req.json()["spec"]["priority"] == sent
