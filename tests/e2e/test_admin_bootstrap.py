"""`admin bootstrap-token` end to end against the fake orchestrator checking admin tokens: the
exact mint bodies, the flag checks and their order, the printed result and its enrolment line
(run by a shell), the single mint attempt, the list queries and formats, and revoke's
confirmation and path."""

import csv
import io
import json
import os
import subprocess
import time

import pytest
import yaml

from test_admin_token import ACTOR, AUD, ISS, openssl, write_profile

TOKENS = "/api/v1/admin/bootstrap-tokens"


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    """(path of a P-256 signing key, its public PEM)."""
    path = tmp_path_factory.mktemp("adminkey") / "admin.pem"
    path.write_bytes(openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                             "ec_paramgen_curve:P-256"))
    return str(path), openssl("pkey", "-pubout", "-in", str(path)).decode()


def use_admin(fake, cli, config_dir, key, name="adm"):
    """Makes `fake` check admin tokens of `key` and returns a runner of the CLI with a profile
    that points at it."""
    path, pub = key
    fake.admin_auth(pub, ISS, AUD)
    write_profile(config_dir, name, f"endpoint: {fake.url}\nadmin_auth:\n"
                                    f"    key_path: {path}\n    issuer: {ISS}\n"
                                    f"    audience: {AUD}\n    actor: {ACTOR}\n")
    return lambda *args, **kw: cli(*args, "--profile", name, **kw)


@pytest.fixture
def admin(fake, cli, config_dir, key):
    return use_admin(fake, cli, config_dir, key)


def failure(r):
    """The error row and the hint row (or None) of a failed run's report."""
    assert r.code == 1, r
    rows = {}
    for line in r.stderr.splitlines():
        k, sep, v = line.partition(" = ")
        if sep:
            rows.setdefault(k.strip(), v.strip())
    return rows.get("Error", ""), rows.get("Hint") or None


def minted(**fields):
    answer = {"token": "zbt_secret", "token_id": "bt-1", "key_prefix": "zbt_se",
              "network_id": "prod", "created_at": 1741000000}
    answer.update(fields)
    return answer


# --- create ---------------------------------------------------------------------------------

DAY = 86400


@pytest.mark.parametrize("flags, body", [
    (["--network", "prod"], '{"network_id":"prod","max_uses":1}'),
    (["--network", "prod", "--max-uses", "0"], '{"network_id":"prod"}'),
    (["--network", "prod", "--expires-in", "0"], '{"network_id":"prod","max_uses":1}'),
    (["--network", "prod", "--expires-in", "24h"],
     '{"network_id":"prod","expires_at":NOW+86400,"max_uses":1}'),
    (["--network", " prod\t", "--max-uses", "10", "--description", " rack 12 "],
     '{"network_id":"prod","max_uses":10,"description":" rack 12 "}'),
    # The largest span: whole seconds, no overflow.
    (["--network", "prod", "--expires-in", "2562047h"],
     '{"network_id":"prod","expires_at":NOW+9223369200,"max_uses":1}'),
])
def test_create_sends_exactly_the_keys_that_are_set(admin, fake, flags, body):
    fake.route("POST", TOKENS, 201, minted())
    before = int(time.time())
    r = admin("admin", "bootstrap-token", "create", *flags)
    after = int(time.time())
    assert r.code == 0, r.stderr
    [req] = fake.received("POST", TOKENS)
    got = req.body.decode()
    if "NOW+" in body:
        span = int(body.split("NOW+")[1].split(",")[0])
        expires = json.loads(got)["expires_at"]
        assert before + span <= expires <= after + span
        body = body.replace(f"NOW+{span}", str(expires))
    assert got == body
    assert req.headers["Content-Type"].startswith("application/json")


@pytest.mark.parametrize("flags, error, hint", [
    ([], "--network is required",
     "set the network the token admits nodes into; it must match the orchestrator's network"),
    (["--network", " \t", "--max-uses", "-1", "--expires-in", "-1h"], "--network is required",
     "set the network the token admits nodes into; it must match the orchestrator's network"),
    (["--network", "prod", "--max-uses", "-1", "--expires-in", "-1h"],
     "--max-uses must not be negative (0 = unlimited, 1 = single use)", None),
    (["--network", "prod", "--expires-in", "-1s"], "--expires-in must not be negative", None),
])
def test_create_flag_checks_in_order_and_nothing_sent(admin, fake, flags, error, hint):
    fake.route("POST", TOKENS, 201, minted())
    r = admin("admin", "bootstrap-token", "create", *flags)
    assert failure(r) == (error, hint)
    assert "BAD_REQUEST" in r.stderr
    assert fake.received() == []


@pytest.mark.parametrize("extra, max_line, expires_line", [
    ({}, "unlimited", "never"),
    ({"max_uses": 10, "expires_at": 1741064767}, "10", "2025-03-04T05:06:07Z"),
])
def test_create_output(admin, fake, extra, max_line, expires_line):
    # An address in the answer never replaces the profile's endpoint.
    fake.route("POST", TOKENS, 201, minted(orchestrator="http://elsewhere:1", **extra))
    r = admin("admin", "bootstrap-token", "mint", "--network", "prod", "--description", "d")
    assert r.code == 0, r.stderr
    assert r.stdout == (
        "Bootstrap token created (network prod)\n\n"
        "  zbt_secret\n\n"
        "This is the only time the token is shown; store it now.\n"
        "  token id:  bt-1\n"
        f"  max uses:  {max_line}\n"
        f"  expires:   {expires_line}\n"
        "\nEnroll a node with:\n"
        f"  zelkora-edge enroll --token zbt_secret --orchestrator {fake.url}\n")

    r = admin("admin", "bt", "create", "--network", "prod", "-q")
    assert r.code == 0 and r.stdout == "zbt_secret\n"


@pytest.mark.parametrize("answer", ["{}", "null", json.dumps(minted(token=""))],
                         ids=["empty", "null", "empty token"])
@pytest.mark.parametrize("quiet", [[], ["-q"]], ids=["full", "quiet"])
def test_create_without_a_token_in_the_answer_fails(admin, fake, answer, quiet):
    fake.route("POST", TOKENS, 201, answer)
    r = admin("admin", "bootstrap-token", "create", "--network", "prod", *quiet)
    error, _ = failure(r)
    assert error.startswith("bootstrap token not confirmed: orchestrator returned success but "
                            "no token ")
    assert "INTERNAL_ERROR" in r.stderr and r.stdout == ""
    assert len(fake.received("POST", TOKENS)) == 1


def test_enrolment_line_survives_a_shell(admin, fake, tmp_path):
    token = "zbt a'b\";rm -rf ~ $(id)`id`"
    fake.route("POST", TOKENS, 201, minted(token=token))
    r = admin("admin", "bootstrap-token", "create", "--network", "prod")
    assert r.code == 0, r.stderr
    assert f"  {token}\n" in r.stdout  # the token line stays raw
    line = r.stdout.split("Enroll a node with:\n")[1].strip()

    stub = tmp_path / "bin" / "zelkora-edge"
    stub.parent.mkdir()
    stub.write_text('#!/bin/sh\nprintf "%s\\0" "$@" > "$ARGS_OUT"\n')
    stub.chmod(0o755)
    out = tmp_path / "args"
    env = dict(os.environ, PATH=f"{stub.parent}:{os.environ['PATH']}", ARGS_OUT=str(out),
               HOME=str(tmp_path))
    subprocess.run(["bash", "-c", line], env=env, check=True, cwd=tmp_path)
    assert out.read_bytes().split(b"\0")[:-1] == [
        b"enroll", b"--token", token.encode(), b"--orchestrator", fake.url.encode()]


def test_create_is_never_resent_while_other_actions_are(admin, fake):
    fake.route("POST", TOKENS, 503, {"code": "UNAVAILABLE", "message": "try later"}, times=1)
    fake.route("POST", TOKENS, 201, minted())
    r = admin("admin", "bootstrap-token", "create", "--network", "prod")
    assert r.code == 1 and r.stdout == ""
    assert "try later" in r.stderr
    assert len(fake.received("POST", TOKENS)) == 1

    node = "/api/v1/admin/nodes/n1/drain"
    fake.route("POST", node, 503, {"code": "UNAVAILABLE", "message": "try later"}, times=1)
    fake.route("POST", node, 200, {"node_id": "n1", "status": "draining"})
    r = admin("admin", "node", "drain", "n1", "--reason", "r")
    assert r.code == 0, r.stderr
    first, second = fake.received("POST", node)
    assert first.headers["Authorization"] == second.headers["Authorization"]
    assert first.body == second.body == b'{"reason":"r"}'


# --- list -----------------------------------------------------------------------------------

@pytest.mark.parametrize("flags, query", [
    ([], "network_id=prod"),
    (["--include-expired"], "include_expired=true&network_id=prod"),
    (["--include-exhausted"], "include_exhausted=true&network_id=prod"),
    (["--include-expired", "--include-exhausted"],
     "include_exhausted=true&include_expired=true&network_id=prod"),
])
def test_list_query(admin, fake, flags, query):
    fake.route("GET", TOKENS, 200, {"tokens": []})
    r = admin("admin", "bootstrap-token", "ls", "--network", " prod ", *flags, "-f", "json")
    assert r.code == 0, r.stderr
    assert r.stdout == "No bootstrap tokens found\n"
    [req] = fake.received("GET", TOKENS)
    assert req.query == query and req.body == b""


def test_list_requires_a_network(admin, fake):
    for flags in ([], ["--network", "  "]):
        r = admin("admin", "bootstrap-token", "list", *flags)
        assert failure(r) == ("--network is required",
                              "bootstrap tokens are scoped to a network; pass --network")
    assert fake.received() == []


LISTED = [
    {"token_id": "bt-1", "key_prefix": "zbt_ab", "network_id": "prod", "created_at": 1741064767,
     "created_by": "ops@example.com", "expires_at": 1741151167, "max_uses": 10, "use_count": 3,
     "description": "rack 12"},
    {"token_id": "bt-2", "key_prefix": "zbt_cd", "network_id": "prod", "created_at": 0,
     "use_count": 3},
]


def test_list_formats(admin, fake):
    fake.route("GET", TOKENS, 200, {"tokens": LISTED})

    def run(*flags):
        r = admin("admin", "bootstrap-token", "list", "--network", "prod", *flags)
        assert r.code == 0, r.stderr
        return r.stdout

    rows = list(csv.reader(io.StringIO(run("-f", "csv"))))
    assert rows == [
        ["TOKEN ID", "KEY PREFIX", "NETWORK", "USES", "EXPIRES", "CREATED"],
        ["bt-1", "zbt_ab", "prod", "3/10", "2025-03-05T05:06:07Z", "2025-03-04T05:06:07Z"],
        ["bt-2", "zbt_cd", "prod", "3/unlimited", "never", "1970-01-01T00:00:00Z"],
    ]
    table = run()
    assert "3/unlimited" in table and "never" in table and "TOKEN ID" in table
    assert "Next" not in table and "continue" not in table.lower()
    # JSON and YAML carry the records with the same keys; absent ones stay absent.
    assert json.loads(run("-f", "json")) == LISTED
    assert yaml.safe_load(run("-f", "yaml")) == LISTED


# --- revoke ---------------------------------------------------------------------------------

QUESTION = 'Revoke bootstrap token "bt-1"? [y/N]: '


@pytest.mark.parametrize("args, answer, sent, out", [
    (["bt-1"], "y\n", True, QUESTION + 'Bootstrap token "bt-1" revoked\n'),
    (["bt-1", "--yes"], None, True, 'Bootstrap token "bt-1" revoked\n'),
    (["rm", "-y"], None, True, 'Bootstrap token "rm" revoked\n'),
    (["bt-1"], "no\n", False, QUESTION),
    (["bt-1"], "", False, QUESTION),
])
def test_revoke_asks_unless_told_not_to(admin, fake, args, answer, sent, out):
    fake.route("DELETE", f"{TOKENS}/{args[0]}", 204)
    r = admin("admin", "bootstrap-token", "revoke", *args, input=answer or "")
    assert r.stdout == out
    assert len(fake.received("DELETE")) == (1 if sent else 0)
    if sent:
        assert r.code == 0, r.stderr
        assert fake.received("DELETE")[0].body == b""
    else:
        assert failure(r)[0] == ("operation canceled" if answer else "EOF")


def test_revoke_escapes_the_id_and_refuses_an_empty_one(admin, fake):
    fake.route("DELETE", f"{TOKENS}/a%2Fb%20c", 204)
    r = admin("admin", "bt", "delete", "a/b c", "-y")
    assert r.code == 0, r.stderr
    assert r.stdout == 'Bootstrap token "a/b c" revoked\n'
    [req] = fake.received("DELETE")
    assert req.path == f"{TOKENS}/a%2Fb%20c"

    r = admin("admin", "bt", "revoke", "", "-y")
    assert failure(r)[0] == "token id must not be empty"
    assert len(fake.received()) == 1
