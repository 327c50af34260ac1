"""`admin trust-anchor` end to end against the fake orchestrator, which verifies every admin
token it receives: apply's modes, checks and exact request bodies, the starter templates fed
back into apply, and the list, get and delete views."""

import csv
import io
import json
import subprocess

import pytest
import yaml

ISS, AUD, ACTOR = "zelkora-demo", "zelkora-admin", "ops@example.com"
ANCHORS = "/api/v1/admin/trust-anchors"
TYPES = ["x509_ca", "oidc_issuer", "aws_iid", "aws_iam", "gcp_iit", "azure_msi", "tpm_ek",
         "spire_bundle"]
SHORTHANDS = ["oidc", "x509", "aws", "gcp", "azure", "tpm", "spire"]
APPLIED = {"anchor_id": "a1", "network_id": "prod", "source_type": "oidc_issuer",
           "config": {}, "claim_bindings": [], "revocation_poll_interval_seconds": None,
           "updated_at": 1741064767}
RESULT_LINE = ('Trust anchor "a1" applied (source oidc_issuer, network prod, '
               'updated 2025-03-04T05:06:07Z)\n')


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    """(private key path, public PEM) of a P-256 key."""
    path = tmp_path_factory.mktemp("key") / "admin.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", str(path)], check=True,
                   capture_output=True)
    pub = subprocess.run(["openssl", "pkey", "-pubout", "-in", str(path)], check=True,
                         capture_output=True).stdout.decode()
    return str(path), pub


def write_profile(config_dir, name, endpoint, key_path=None):
    lines = [f"endpoint: {endpoint}"]
    if key_path:
        lines += ["admin_auth:", f"    key_path: {key_path}", f"    issuer: {ISS}",
                  f"    audience: {AUD}", f"    actor: {ACTOR}"]
    (config_dir / "profiles").mkdir(exist_ok=True)
    (config_dir / "profiles" / f"{name}.yaml").write_text("\n".join(lines) + "\n")


@pytest.fixture
def ta(cli, fake, key, config_dir):
    """ta(*args, input=None, env=None, profile="admin") runs `admin trust-anchor` with a
    profile whose admin_auth block the fake accepts."""
    fake.admin_auth(key[1], ISS, AUD)
    write_profile(config_dir, "admin", fake.url, key[0])
    write_profile(config_dir, "nokey", fake.url)

    def run(*args, input=None, env=None, profile="admin"):
        return cli("admin", "trust-anchor", *args, "--profile", profile, input=input, env=env)
    return run


def failure(r):
    """(error text, hint or None) of a failed run's report."""
    assert r.code == 1, r
    assert r.stdout == ""
    report = r.stderr.split("\nError = ", 1)[1]
    error = report.split("\n")[0]
    hint = report.split("\nHint  = ", 1)[1].split("\n")[0] if "\nHint  = " in report else None
    return error, hint


def puts(fake):
    """The bodies of the PUTs received, each checked to carry an accepted token."""
    got = fake.received("PUT", ANCHORS)
    assert all(r.claims is not None for r in got)
    return [r.body.decode() for r in got]


SPEC = {"anchor_id": "a1", "network_id": "prod", "source_type": "oidc_issuer",
        "config": {"issuer": "https://login.example.com"}, "claim_bindings": []}
ALL_TYPES_HINT = "one of: " + ", ".join(TYPES)
VALID_TYPES_HINT = "valid trust-anchor source types: " + ", ".join(TYPES)
MISSING = object()


def spec(**changes):
    s = dict(SPEC)
    for k, v in changes.items():
        if v is MISSING:
            s.pop(k)
        else:
            s[k] = v
    return yaml.safe_dump(s)


# (case, spec file text or None, extra arguments, files for flag mode, then either the
# expected (error, hint), nothing sent, or the keys the body must hold (MISSING: left out)).
APPLY_CASES = [
    ("file and a per-field flag", spec(), ["--network", "prod"], {},
     ("--file cannot be combined with the per-field flags",
      "provide either a full --file spec or the individual flags, not both")),
    ("empty per-field values do not conflict", spec(),
     ["--network", "", "--revocation-grace-multiplier", "0"], {},
     {"network_id": "prod", "revocation_grace_multiplier": MISSING}),
    ("poll interval without unit", spec(revocation_poll_interval=3600), [], {},
     ('invalid revocation_poll_interval "3600": ',
      "durations need a unit (e.g. 3600s or 1h), not a bare number of seconds")),
    ("poll interval 1h", spec(revocation_poll_interval="1h"), [], {},
     {"revocation_poll_interval_seconds": 3600}),
    ("poll interval truncated", spec(revocation_poll_interval="1500ms"), [], {},
     {"revocation_poll_interval_seconds": 1}),
    ("poll interval under a second", spec(revocation_poll_interval="999ms"), [], {},
     ("revocation_poll_interval must be at least 1 second (got 999ms, which rounds down to 0)",
      None)),
    ("poll interval negative", spec(revocation_poll_interval="-1h"), [], {},
     ("revocation_poll_interval must not be negative: -1h0m0s", None)),
    ("poll interval not duration text", spec(revocation_poll_interval="soon"), [], {},
     ('invalid revocation_poll_interval "soon": ', None)),
    ("multiplier 0 in a spec", spec(revocation_grace_multiplier=0), [], {},
     ("revocation_grace_multiplier must be >= 1", None)),
    ("multiplier absent", spec(), [], {},
     {"revocation_grace_multiplier": MISSING, "revocation_poll_interval_seconds": MISSING}),
    ("multiplier before bindings", spec(revocation_grace_multiplier=0, claim_bindings={}), [],
     {}, ("revocation_grace_multiplier must be >= 1", None)),
    ("config null in a spec", spec(config=None), [], {},
     ("config is required", "provide the source-specific configuration object")),
    ("config file holding null", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "null", "bindings": "[]"}, ("config must not be null", None)),
    ("config file not JSON", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "{", "bindings": "[]"}, ("config is not valid JSON", None)),
    ("bindings empty list", spec(claim_bindings=[]), [], {}, {"claim_bindings": []}),
    ("bindings an object", spec(claim_bindings={"claim": "sub"}), [], {},
     ("claim_bindings must be a JSON array of {claim, op, value|values} clauses", None)),
    ("bindings file holding null", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "{}", "bindings": " null\n"},
     ("claim_bindings is required", "use an explicit empty list [] to admit all claims (not "
      "recommended), or list {claim, op, value|values} clauses")),
    ("bindings file with trailing text", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "{}", "bindings": "[] []"}, ("claim_bindings is not valid JSON", None)),
    # A byte-order mark, or a no-break space, is not JSON white space: one rule for both files.
    ("config file with a byte-order mark", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "\ufeff{}", "bindings": "[]"}, ("config is not valid JSON", None)),
    ("bindings file with a byte-order mark", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "{}", "bindings": "\ufeff[]"}, ("claim_bindings is not valid JSON", None)),
    ("bindings file after a no-break space", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": "{}", "bindings": "\u00a0[]"}, ("claim_bindings is not valid JSON", None)),
    ("files with JSON white space around", None,
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer"],
     {"config": " \t\r\n{}\n", "bindings": "\n [] \r\n"}, {"config": {}, "claim_bindings": []}),
    ("shorthand source type", spec(source_type="oidc"), [], {},
     ('source_type "oidc" does not take a trust anchor', VALID_TYPES_HINT)),
    ("upper-case source type", spec(source_type="OIDC_ISSUER"), [], {},
     ('source_type "OIDC_ISSUER" does not take a trust anchor', VALID_TYPES_HINT)),
    ("bootstrap token", spec(source_type="bootstrap_token"), [], {},
     ('source_type "bootstrap_token" does not take a trust anchor', VALID_TYPES_HINT)),
    ("empty source type", spec(source_type=" "), [], {},
     ("source_type is required", ALL_TYPES_HINT)),
    ("blank anchor id", spec(anchor_id="  "), [], {}, ("anchor_id is required", None)),
    ("missing network", spec(network_id=MISSING), [], {},
     ("network_id is required", "set the network this anchor admits nodes into; it must match "
      "the orchestrator's network")),
    ("trimmed ids, display name kept",
     spec(anchor_id=" a1 ", network_id="\tprod ", source_type=" x509_ca ",
          display_name="  Corp  "), [], {},
     {"anchor_id": "a1", "network_id": "prod", "source_type": "x509_ca",
      "display_name": "  Corp  "}),
    ("empty display name left out", spec(display_name=""), [], {},
     {"display_name": MISSING}),
    ("neither YAML nor JSON", "{a: [", [], {},
     ("trust anchor file is neither valid YAML nor JSON", "check the file syntax")),
]


@pytest.mark.parametrize("case, text, extra, files, expected", APPLY_CASES,
                         ids=[c[0] for c in APPLY_CASES])
def test_apply_checks(ta, fake, tmp_path, case, text, extra, files, expected):
    fake.route("PUT", ANCHORS, 200, APPLIED)
    args = list(extra)
    if text is not None:
        (tmp_path / "anchor.yaml").write_text(text)
        args = ["-f", str(tmp_path / "anchor.yaml"), *args]
    for name, content in files.items():
        (tmp_path / f"{name}.json").write_text(content)
        args += [f"--{name}-file", str(tmp_path / f"{name}.json")]
    r = ta("apply", *args)
    if isinstance(expected, tuple):
        error, hint = failure(r)
        # A message ending in ": " is followed by the duration reader's own text.
        if expected[0].endswith(": "):
            error = error[:len(expected[0])]
        assert (error, hint) == expected
        assert fake.received() == []
        return
    assert r.code == 0, r.stderr
    assert r.stdout == RESULT_LINE
    [body] = puts(fake)
    sent = json.loads(body)
    for k, v in expected.items():
        assert (k not in sent) if v is MISSING else sent[k] == v, (k, sent)


def test_spec_errors_come_before_the_key_and_after_the_warning(ta, fake, tmp_path, config_dir):
    (tmp_path / "bad.yaml").write_text(spec(network_id=""))
    # No key configured at all: the anchor check's own error is what the user sees.
    error, _ = failure(ta("apply", "-f", str(tmp_path / "bad.yaml"), profile="nokey"))
    assert error == "network_id is required"
    # The plaintext warning comes first, even when the file cannot be read.
    write_profile(config_dir, "remote", "http://10.0.0.5:9010")
    r = ta("apply", "-f", str(tmp_path / "missing.yaml"), profile="remote")
    assert r.stderr.startswith('warning: sending the admin token over plaintext http to '
                               '"http://10.0.0.5:9010"')
    assert failure(r)[0].startswith("read trust anchor file: ")
    assert fake.received() == []


YAML_SPEC = """\
anchor_id: a1
network_id: prod
source_type: oidc_issuer
config:
  z: 1.50
  a: {y: true, b: [1, 2]}
claim_bindings: [{op: equals, claim: sub, value: x}]
revocation_grace_multiplier: 2
"""
# A duplicated key, which YAML refuses and JSON allows (the last one wins).
JSON_SPEC = ('{"anchor_id":"x","anchor_id":"a1","network_id":"prod","source_type":"x509_ca",'
             '"config":{"z":1.50,"big":12345678901234567890123,"a":{"d":1,"c":2}},'
             '"claim_bindings":[]}')


@pytest.mark.parametrize("how, args, stdin, files, body", [
    ("yaml spec", ["-f", "{dir}/spec.in"], None, {"spec": YAML_SPEC},
     '{"anchor_id":"a1","network_id":"prod","source_type":"oidc_issuer",'
     '"config":{"a":{"b":[1,2],"y":true},"z":1.5},'
     '"claim_bindings":[{"claim":"sub","op":"equals","value":"x"}],'
     '"revocation_grace_multiplier":2}'),
    ("json spec refused by yaml", ["-f", "-"], JSON_SPEC, {},
     '{"anchor_id":"a1","network_id":"prod","source_type":"x509_ca",'
     '"config":{"a":{"c":2,"d":1},"big":12345678901234567890123,"z":1.50},'
     '"claim_bindings":[]}'),
    ("flag mode from files",
     ["--anchor-id", " a1 ", "--network", "prod", "--source-type", "oidc_issuer",
      "--display-name", " Corp ", "--config-file", "{dir}/config.in",
      "--bindings-file", "{dir}/bindings.in", "--revocation-poll-interval", "24h",
      "--revocation-grace-multiplier", "3"], None,
     {"config": '{"z": 1.50,\n "a": 12345678901234567890123}\n', "bindings": "[]\n"},
     '{"anchor_id":"a1","network_id":"prod","source_type":"oidc_issuer",'
     '"display_name":" Corp ","config":{"z":1.50,"a":12345678901234567890123},'
     '"claim_bindings":[],"revocation_poll_interval_seconds":86400,'
     '"revocation_grace_multiplier":3}'),
    ("flag mode from standard input",
     ["--anchor-id", "a1", "--network", "prod", "--source-type", "tpm_ek",
      "--config-file", "-", "--bindings-file", "{dir}/bindings.in"], '{"k": "v"}',
     {"bindings": '[{"claim":"sub","op":"equals","value":"x"}]'},
     '{"anchor_id":"a1","network_id":"prod","source_type":"tpm_ek","config":{"k":"v"},'
     '"claim_bindings":[{"claim":"sub","op":"equals","value":"x"}]}'),
])
def test_apply_sends_exact_bodies(ta, fake, tmp_path, how, args, stdin, files, body):
    fake.route("PUT", ANCHORS, 200, APPLIED)
    for name, content in files.items():
        (tmp_path / f"{name}.in").write_text(content)
    r = ta("apply", *[a.replace("{dir}", str(tmp_path)) for a in args], input=stdin)
    assert r.code == 0, r.stderr
    assert puts(fake) == [body]


def test_result_line_is_utc_and_a_retry_resends_the_same_request(ta, fake, tmp_path):
    (tmp_path / "spec").write_text(spec())
    fake.route("PUT", ANCHORS, 503, {"code": "SERVICE_UNAVAILABLE", "message": "busy"},
               times=1)
    fake.route("PUT", ANCHORS, 200, APPLIED)
    r = ta("apply", "-f", str(tmp_path / "spec"), env={"TZ": "America/New_York"})
    assert r.code == 0, r.stderr
    assert r.stdout == RESULT_LINE
    got = fake.received("PUT", ANCHORS)
    assert len(got) == 2
    assert got[0].body == got[1].body
    assert got[0].headers["Authorization"] == got[1].headers["Authorization"]
    assert puts(fake)[0] == json.dumps(SPEC, separators=(",", ":"))


@pytest.mark.parametrize("name", TYPES + SHORTHANDS)
def test_templates_apply_as_they_are(ta, fake, cli, name):
    fake.route("PUT", ANCHORS, 200, APPLIED)
    # No profile to load, no key: the template still prints.
    t = cli("admin", "trust-anchor", "template", name, "--profile", "no-such-profile")
    assert t.code == 0, t.stderr
    r = ta("apply", "-f", "-", input=t.stdout)
    assert r.code == 0, r.stderr
    [body] = puts(fake)
    sent = json.loads(body)
    canonical = name if name in TYPES else dict(zip(SHORTHANDS, [
        "oidc_issuer", "x509_ca", "aws_iid", "gcp_iit", "azure_msi", "tpm_ek",
        "spire_bundle"]))[name]
    assert sent["source_type"] == canonical
    assert isinstance(sent["config"], dict) and sent["config"]
    assert f'source_type "{canonical}"' in t.stdout.splitlines()[0]


def test_template_names_and_listing(cli):
    def template(*args):
        return cli("admin", "trust-anchor", "template", *args, "--profile", "no-such-profile")
    texts = {template(a).stdout for a in ("oidc", "OIDC", " Oidc ", "oidc_issuer")}
    assert len(texts) == 1 and "source_type: oidc_issuer\n" in texts.pop()
    for typed in ("OIDC_ISSUER", "bootstrap_token", " nope "):
        r = template(typed)
        assert failure(r) == (f"unknown trust-anchor source type {json.dumps(typed)}",
                              ALL_TYPES_HINT)
    assert template().stdout == (
        "Available trust-anchor source types:\n" + "".join(f"  {t}\n" for t in TYPES) +
        '\nRun "zelkora-cli admin trust-anchor template <source_type>" to scaffold a spec.\n')
    assert template("tpm").stdout.count("<key>: <value>") == 1
    assert template("a", "b").code == 1


FULL = {"anchor_id": "corp-oidc", "network_id": "prod", "source_type": "oidc_issuer",
        "display_name": "Corporate OIDC",
        "config": {"issuer": "https://login.example.com", "audience": "edge"},
        "claim_bindings": [{"claim": "groups", "op": "in_set", "values": ["a", "b"]}],
        "revocation_poll_interval_seconds": 86400, "revocation_grace_multiplier": 4,
        "updated_at": 1741064767}
BARE = {"anchor_id": "x509-root", "network_id": "dev", "source_type": "x509_ca",
        "display_name": "", "config": None, "claim_bindings": [],
        "revocation_poll_interval_seconds": None, "updated_at": 0}
TWIN = dict(BARE, network_id="staging")

FULL_VIEW = """\
TRUST ANCHOR
============
Anchor ID       = corp-oidc
Network         = prod
Source Type     = oidc_issuer
Display Name    = Corporate OIDC
Updated         = 2025-03-04T05:06:07Z
Revocation Poll = 24h0m0s

CONFIG
------
{
  "issuer": "https://login.example.com",
  "audience": "edge"
}
CLAIM BINDINGS
--------------
[
  {
    "claim": "groups",
    "op": "in_set",
    "values": [
      "a",
      "b"
    ]
  }
]
"""
BARE_VIEW = """\
TRUST ANCHOR
============
Anchor ID    = x509-root
Network      = dev
Source Type  = x509_ca
Updated      = 1970-01-01T00:00:00Z

CONFIG
------
null
CLAIM BINDINGS
--------------
[]
"""


def test_get_views(ta, fake):
    fake.route("GET", ANCHORS, 200, {"trust_anchors": [FULL, BARE, TWIN]})
    assert ta("get", "corp-oidc").stdout == FULL_VIEW
    # The first of two anchors with the same ID, in the answer's order.
    assert ta("describe", "x509-root").stdout == BARE_VIEW

    r = ta("get", "corp-oidc", "-f", "json", "--pretty")
    assert r.stdout.startswith('{\n  "anchor_id": "corp-oidc",\n')
    assert json.loads(r.stdout) == FULL
    shown = yaml.safe_load(ta("get", "x509-root", "-f", "yaml").stdout)
    assert shown["revocation_poll_interval_seconds"] is None and "display_name" not in shown
    assert yaml.safe_load(ta("get", "corp-oidc", "-f", "yaml").stdout)["config"] == \
        FULL["config"]

    # The argument is matched byte for byte, untrimmed; the list is never filtered.
    assert failure(ta("get", " corp-oidc")) == ('trust anchor " corp-oidc" not found', None)
    assert "Code  = NOT_FOUND" in ta("get", "nope").stderr
    assert {r.query for r in fake.received("GET", ANCHORS)} == {""}


def test_get_lays_out_the_documents_as_sent(ta, fake):
    # Escapes, characters, repeated keys and number texts as the orchestrator wrote them; a C1
    # control and DEL sent raw come out as their escapes, the same JSON value.
    config = ('{"issuer":"https://login.example.com/t?x=1&y=2", "tags":"<a>\\u00e9\u00e9",'
              '"n":1.50,"n":2,"big":12345678901234567890123,"ctl":"\u009b[2J\x7f"}')
    bindings = '[{"claim":"sub","values":["a\\/b","\\u0026"]}]'
    answer = ('{"trust_anchors":[{"anchor_id":"a","network_id":"n","source_type":"oidc_issuer",'
              f'"config":{config},"claim_bindings":{bindings},"updated_at":0}}]}}')
    fake.route("GET", ANCHORS, 200, answer.encode())
    r = ta("get", "a")
    assert r.code == 0, r.stderr
    assert r.stdout.split("\n\nCONFIG\n------\n")[1] == (
        '{\n'
        '  "issuer": "https://login.example.com/t?x=1&y=2",\n'
        '  "tags": "<a>\\u00e9\u00e9",\n'
        '  "n": 1.50,\n'
        '  "n": 2,\n'
        '  "big": 12345678901234567890123,\n'
        '  "ctl": "\\u009b[2J\\u007f"\n'
        '}\n'
        'CLAIM BINDINGS\n'
        '--------------\n'
        '[\n'
        '  {\n'
        '    "claim": "sub",\n'
        '    "values": [\n'
        '      "a\\/b",\n'
        '      "\\u0026"\n'
        '    ]\n'
        '  }\n'
        ']\n')
    # JSON output keeps the values.
    shown = json.loads(ta("get", "a", "-f", "json").stdout)
    assert shown["config"]["ctl"] == "\u009b[2J\x7f"
    assert shown["claim_bindings"][0]["values"] == ["a/b", "&"]


def test_raw_values_keep_their_bytes_on_every_decoding_path(ta, fake):
    # A repeated key of the anchor sends the answer through the tree reader; the config and the
    # bindings come out as sent all the same: escapes, number texts, -0 and a number beyond
    # the double range (valid JSON), a null as the value null.
    config = '{"u":"a&b","e":"\\u00e9","s":"a\\/b","n":-0,"big":1e400}'
    bindings = '[{"claim":"sub","values":["\\u0026",null]}]'
    shown = []
    for repeated in ("", '"network_id":"m","network_id":"n",'):
        answer = ('{"trust_anchors":[{"anchor_id":"a","network_id":"n","source_type":"x509_ca",'
                  f'{repeated}"config":{config},"claim_bindings":{bindings},"updated_at":0}},'
                  '{"anchor_id":"b","network_id":"n","source_type":"x509_ca","config":null,'
                  '"claim_bindings":[],"updated_at":0}]}')
        fake.script_first("GET", ANCHORS, 200, answer.encode(), times=4)
        view = ta("get", "a")
        assert view.code == 0, view.stderr
        compact = ta("get", "a", "-f", "json")
        assert compact.code == 0, compact.stderr
        pretty = ta("get", "a", "-f", "json", "--pretty").stdout
        listed = ta("list", "-f", "json").stdout
        shown.append((view.stdout.split("\n\nCONFIG\n------\n")[1], compact.stdout, pretty,
                      listed))
    assert shown[0] == shown[1]
    view, compact, pretty, listed = shown[0]
    assert view == ('{\n  "u": "a&b",\n  "e": "\\u00e9",\n  "s": "a\\/b",\n  "n": -0,\n'
                    '  "big": 1e400\n}\nCLAIM BINDINGS\n--------------\n[\n  {\n'
                    '    "claim": "sub",\n    "values": [\n      "\\u0026",\n      null\n'
                    '    ]\n  }\n]\n')
    assert ('"config":{"u":"a\\u0026b","e":"\\u00e9","s":"a\\/b","n":-0,"big":1e400},'
            '"claim_bindings":[{"claim":"sub","values":["\\u0026",null]}]') in compact
    assert '\n  "config": {\n    "u": "a\\u0026b",\n' in pretty
    assert json.loads(pretty) == json.loads(compact)
    doc = json.loads(listed)
    assert doc[0]["config"]["e"] == "\u00e9" and doc[0]["config"]["big"] == float("inf")
    assert doc[1]["config"] is None  # null as sent, not left out
    # A null config shows as the value null; only an absent one as "(none)".
    fake.script_first("GET", ANCHORS, 200, answer.encode())
    assert ta("get", "b").stdout.split("CONFIG\n------\n")[1].startswith("null\n")
    fake.script_first("GET", ANCHORS, 200, {"trust_anchors": [
        {"anchor_id": "c", "network_id": "n", "source_type": "x509_ca", "updated_at": 0}]})
    view = ta("get", "c").stdout
    assert "CONFIG\n------\n(none)\nCLAIM BINDINGS\n--------------\n(none)\n" in view


def test_raw_values_write_out_as_valid_utf8(ta, fake):
    # Bytes that are not UTF-8 and lone surrogate escapes in a raw value take U+FFFD where
    # they are written out, in every view (the output decodes as UTF-8, or the run fails).
    config = b'{"k\xff":"a\xe2\x82b","lone":"\\ud800","pair":"\\ud83d\\ude00"}'
    answer = (b'{"trust_anchors":[{"anchor_id":"a","network_id":"n","source_type":"x509_ca",'
              b'"config":' + config + b',"claim_bindings":[],"updated_at":0}]}')
    fake.route("GET", ANCHORS, 200, answer)
    view = ta("get", "a")
    assert view.code == 0, view.stderr
    assert view.stdout.split("\n\nCONFIG\n------\n")[1].startswith(
        '{\n  "k\\ufffd": "a\\ufffdb",\n  "lone": "\\ufffd",\n  "pair": "\\ud83d\\ude00"\n}\n')
    want = {"k\ufffd": "a\ufffdb", "lone": "\ufffd", "pair": "\U0001f600"}
    assert json.loads(ta("get", "a", "-f", "json").stdout)["config"] == want
    assert json.loads(ta("list", "-f", "json").stdout)[0]["config"] == want
    assert yaml.safe_load(ta("get", "a", "-f", "yaml").stdout)["config"] == want


def test_a_broken_config_is_named_after_a_number_beyond_the_double_range(ta, fake):
    anchor = ('{"anchor_id":"%s","network_id":"n","source_type":"x509_ca","config":%s,'
              '"claim_bindings":[],"updated_at":0}')
    answer = ('{"trust_anchors":[' + anchor % ("a", '{"big":1e400}') + "," +
              anchor % ("b", '{"k":tru}') + "]}")
    fake.route("GET", ANCHORS, 200, answer.encode())
    r = ta("list")
    assert (r.code, r.stdout) == (1, "")
    assert ("syntax error while parsing value - invalid literal; last read: '\"k\":tru}'"
            in r.stderr)
    assert "overflow" not in r.stderr


def test_yaml_keeps_every_digit_and_writes_floats_for_yaml_1_1_readers(ta, fake):
    config = ('{"big":12345678901234567890123,"small":1e-06,"neg":-1e+300,"tiny":5e-324,'
              '"exp":2E3,"ratio":1.50,"n":7}')
    answer = ('{"trust_anchors":[{"anchor_id":"a","network_id":"n","source_type":"x509_ca",'
              f'"config":{config},"claim_bindings":[1e-7],"updated_at":0}}]}}')
    fake.route("GET", ANCHORS, 200, answer.encode())
    r = ta("get", "a", "-f", "yaml")
    assert r.code == 0, r.stderr
    assert "    big: 12345678901234567890123\n" in r.stdout
    assert "    small: 1.0e-06\n" in r.stdout and "    exp: 2.0E+3\n" in r.stdout
    shown = yaml.safe_load(r.stdout)
    assert shown["config"] == {"big": 12345678901234567890123, "small": 1e-06, "neg": -1e+300,
                               "tiny": 5e-324, "exp": 2000.0, "ratio": 1.5, "n": 7}
    assert all(type(v) is float for k, v in shown["config"].items() if k not in ("big", "n"))
    assert shown["claim_bindings"] == [1e-7]


def test_list_formats(ta, fake):
    fake.route("GET", ANCHORS, 200, {"trust_anchors": [FULL, BARE]})
    table = ta("list").stdout.splitlines()
    assert table[0].split("│")[0].strip() == "ANCHOR ID"
    assert [c.strip() for c in table[1].split("│")] == [
        "corp-oidc", "oidc_issuer", "prod", "Corporate OIDC", "2025-03-04T05:06:07Z"]
    assert len(table) == 3
    assert ta("ls", "--no-header").stdout.splitlines()[0].split("│")[0].strip() == "corp-oidc"

    rows = list(csv.reader(io.StringIO(ta("list", "-f", "csv").stdout)))
    assert rows == [["ANCHOR ID", "SOURCE TYPE", "NETWORK", "DISPLAY NAME", "UPDATED"],
                    ["corp-oidc", "oidc_issuer", "prod", "Corporate OIDC",
                     "2025-03-04T05:06:07Z"],
                    ["x509-root", "x509_ca", "dev", "", "1970-01-01T00:00:00Z"]]
    bare_shown = {k: v for k, v in BARE.items() if k != "display_name"}
    assert json.loads(ta("list", "-f", "json").stdout) == [FULL, bare_shown]
    assert yaml.safe_load(ta("list", "-f", "yaml").stdout) == [FULL, bare_shown]


def test_list_wide(ta, fake):
    long_id = "anchor-" + "x" * 40
    fake.route("GET", ANCHORS, 200, {"trust_anchors": [dict(BARE, anchor_id=long_id)]})
    assert long_id not in ta("list").stdout
    assert long_id in ta("list", "--wide").stdout


@pytest.mark.parametrize("fmt", ["table", "json", "yaml", "csv"])
def test_list_empty_and_filtered(ta, fake, fmt):
    fake.route("GET", ANCHORS, 200, {"trust_anchors": []})
    r = ta("list", "-f", fmt, "--network", "a b")
    assert (r.code, r.stdout) == (0, "No trust anchors found\n")
    [got] = fake.received("GET", ANCHORS)
    assert got.query == "network_id=a+b"


def test_delete(ta, fake):
    fake.route("DELETE", ANCHORS + "/a%2Fb", 204, None)
    fake.route("DELETE", ANCHORS + "/a1", 204, None)
    r = ta("delete", "a1", input="yes\n")
    assert r.code == 0, r.stderr
    assert r.stdout == 'Delete trust anchor "a1"? [y/N]: Trust anchor "a1" deleted\n'

    for answer, error in [("n\n", "operation canceled"), ("", "EOF")]:
        r = ta("rm", "a1", input=answer)
        assert (r.code, r.stdout) == (1, 'Delete trust anchor "a1"? [y/N]: ')
        assert f"\nError = {error}\n" in r.stderr
    assert len(fake.received("DELETE")) == 1

    # One escaped segment; nothing asked with --yes.
    r = ta("delete", "a/b", "-y")
    assert r.stdout == 'Trust anchor "a/b" deleted\n'
    assert fake.received("DELETE")[-1].target.startswith(ANCHORS + "/a%2Fb")

    # An empty ID would name the collection: refused before the question, nothing sent.
    assert failure(ta("delete", "", input="y\n")) == ("trust anchor id must not be empty", None)
    assert len(fake.received("DELETE")) == 2


@pytest.mark.parametrize("words", [
    ["apply", "--source-type", ""],
    ["template", ""],
])
def test_source_types_complete_without_file_names(cli, words):
    r = cli("__complete", "admin", "trust-anchor", *words)
    assert r.stdout == "".join(f"{t}\n" for t in TYPES) + ":2\n"


def nested(levels):
    """A config of `levels` nested objects, as compact JSON text."""
    return '{"a":' * (levels - 1) + "{}" + "}" * (levels - 1)


# (case, levels of the config, how apply reads it, apply's refusal or None). A config counts
# its levels from itself: what apply's check accepts, whichever file holds it, reads back in
# every answer that holds it.
NOT_JSON = "config is not valid JSON"
DEPTH_CASES = [
    ("254 levels", 254, "config file", None),
    ("255 levels", 255, "config file", None),
    ("256 levels, the limit", 256, "config file", None),
    ("256 levels in a JSON spec", 256, "json spec", None),
    ("256 levels in a YAML spec", 256, "yaml spec", None),
    ("257 levels", 257, "config file", NOT_JSON),
    ("257 levels in a JSON spec", 257, "json spec",
     "trust anchor file is neither valid YAML nor JSON"),
]
DEPTH_LIMIT = 256


@pytest.mark.parametrize("case, levels, how, refusal", DEPTH_CASES,
                         ids=[c[0] for c in DEPTH_CASES])
def test_config_depth_one_rule_from_apply_to_list_and_get(ta, fake, tmp_path, case, levels, how,
                                                          refusal):
    config = nested(levels)
    anchor = ('{"anchor_id":"a1","network_id":"prod","source_type":"oidc_issuer",'
              f'"config":{config},"claim_bindings":[],"updated_at":1741064767}}')
    fake.route("PUT", ANCHORS, 200, anchor.encode())
    fake.route("GET", ANCHORS, 200, f'{{"trust_anchors":[{anchor}]}}'.encode())
    if how == "config file":
        (tmp_path / "config.json").write_text(config)
        (tmp_path / "bindings.json").write_text("[]")
        args = ["--anchor-id", "a1", "--network", "prod", "--source-type", "oidc_issuer",
                "--config-file", str(tmp_path / "config.json"),
                "--bindings-file", str(tmp_path / "bindings.json")]
    else:
        spec_text = ('{"anchor_id":"a1","network_id":"prod","source_type":"oidc_issuer",'
                     f'"config":{config},"claim_bindings":[]}}')
        if how == "yaml spec":  # block style down to the innermost level
            spec_text = ("anchor_id: a1\nnetwork_id: prod\nsource_type: oidc_issuer\n"
                         "claim_bindings: []\nconfig:\n" +
                         "".join(" " * (2 * i) + "a:\n" for i in range(1, levels)) +
                         " " * (2 * levels) + "{}\n")
        (tmp_path / "spec").write_text(spec_text)
        args = ["-f", str(tmp_path / "spec")]
    r = ta("apply", *args)
    if refusal:
        assert failure(r)[0] == refusal
        assert fake.received() == []
        return
    assert r.code == 0, r.stderr[-2000:]
    assert r.stdout == RESULT_LINE
    # The answer is read: one PUT, never a retry of a request the orchestrator took.
    [body] = puts(fake)
    assert json.loads(body)["config"] == json.loads(config)

    for args in (["list"], ["list", "-f", "json"], ["list", "-f", "yaml"], ["get", "a1"],
                 ["get", "a1", "-f", "json"], ["get", "a1", "-f", "yaml"]):
        shown = ta(*args)
        assert shown.code == 0, (args, shown.stderr[-2000:])
    assert json.loads(ta("list", "-f", "json").stdout)[0]["config"] == json.loads(config)
    assert json.loads(ta("get", "a1", "-f", "json").stdout)["config"] == json.loads(config)
    assert len(fake.received("GET", ANCHORS)) == 8


def test_an_answer_holding_a_config_past_the_limit_fails_with_the_limit(ta, fake):
    anchor = ('{"anchor_id":"a1","network_id":"prod","source_type":"oidc_issuer",'
              f'"config":{nested(DEPTH_LIMIT + 1)},"claim_bindings":[],"updated_at":0}}')
    fake.route("GET", ANCHORS, 200, f'{{"trust_anchors":[{anchor}]}}'.encode())
    for args in (["list"], ["get", "a1"]):
        r = ta(*args)
        assert r.code != 0
        assert f"exceeds the maximum nesting depth of {DEPTH_LIMIT}" in r.stderr, r.stderr
