"""`admin network suspend` and `admin node suspend|revoke|drain|undrain` end to end against the
fake orchestrator checking admin tokens: the blank-argument check before anything else, the
questions, the optional reason body, the escaped paths, the result lines and the unconfirmed
fleet suspension."""

import pytest

from fake_orchestrator import FakeOrchestrator
from test_admin_bootstrap import failure, use_admin
from test_admin_bootstrap import admin, key  # noqa: F401  (fixtures)
from test_admin_token import HAND_MADE_KEYS, hand_made_key

EMPTY_ATH = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"
SUSPENDED = {"network_id": "prod", "suspended": 12, "skipped": 3, "correlation_id": "fa-9"}
NET_QUESTION = 'Suspend ALL nodes on network "prod"? This is a fleet-wide action. [y/N]: '
NET_DONE = 'Network "prod": suspended 12 node(s), skipped 3 (correlation fa-9).\n'


@pytest.fixture
def remote(cli, config_dir, key):  # noqa: F811
    """A fake on 127.0.0.2, where the plaintext warning applies, and the runner for it."""
    f = FakeOrchestrator(host="127.0.0.2").start()
    yield f, use_admin(f, cli, config_dir, key, "remote")
    f.stop()


@pytest.mark.parametrize("args", [
    ["network", "suspend", ""], ["network", "suspend", "  \t"], ["node", "revoke", " "],
    ["node", "drain", ""],
])
def test_blank_argument_fails_before_the_profile_step(remote, args):
    fake, run = remote
    fake.route("*", "/.*", 200, SUSPENDED, regex=True)
    r = run("admin", *args, input="y\n")
    kind = args[0]
    assert failure(r)[0] == f"{kind} id must not be empty"
    assert "BAD_REQUEST" in r.stderr
    assert "http://127.0.0.2" not in r.stderr and r.stdout == ""
    assert fake.received() == []


def test_plaintext_warning_only_off_loopback(remote, admin, fake):  # noqa: F811
    far, run = remote
    for f in (far, fake):
        f.route("POST", "/api/v1/admin/nodes/n1/suspend", 200, {"status": "suspended"})
    r = run("admin", "node", "suspend", "n1")
    assert r.code == 0, r.stderr
    assert f'"http://127.0.0.2:{far.port}"' in r.stderr
    assert len(far.received()) == 1
    r = admin("admin", "node", "suspend", "n1")
    assert r.code == 0 and r.stderr == ""


@pytest.mark.parametrize("flags, answer, sent, out", [
    ([], "yes\n", True, NET_QUESTION + NET_DONE),
    (["-y"], None, True, NET_DONE),
    ([], "n\n", False, NET_QUESTION),
])
def test_network_suspend(admin, fake, flags, answer, sent, out):
    fake.route("POST", "/api/v1/admin/networks/prod/suspend", 200, SUSPENDED)
    r = admin("admin", "networks", "suspend", "prod", *flags, input=answer or "")
    assert r.stdout == out
    got = fake.received()
    if not sent:
        assert failure(r)[0] == "operation canceled" and got == []
        return
    assert r.code == 0, r.stderr
    [req] = got
    assert req.body == b"" and "Content-Type" not in req.headers
    assert req.claims["ath"] == EMPTY_ATH


def test_network_suspend_without_correlation_fails(admin, fake):
    fake.route("POST", "/api/v1/admin/networks/prod/suspend", 200,
               dict(SUSPENDED, correlation_id=""))
    r = admin("admin", "network", "suspend", "prod", "--yes")
    assert failure(r)[0] == (
        "network suspend not confirmed: orchestrator returned success but no correlation_id (a "
        "proxy or version skew in front of the endpoint?); the fleet may NOT be suspended -- "
        "re-run or verify before relying on the cutoff")
    assert "INTERNAL_ERROR" in r.stderr and r.stdout == ""
    assert len(fake.received()) == 1


@pytest.mark.parametrize("action, flags, answer, status, out", [
    ("suspend", [], None, "suspended", 'Node "n1" is now suspended.\n'),
    ("drain", [], None, "draining", 'Node "n1" is now draining.\n'),
    ("undrain", [], None, "", 'Node "n1": undrain request accepted (server returned no status).\n'),
    ("revoke", ["-y"], None, "revoked", 'Node "n1" is now revoked.\n'),
    ("revoke", [], "y\n", "revoked",
     'Revoke node "n1"? This is TERMINAL and cannot be undone. [y/N]: Node "n1" is now revoked.\n'),
])
def test_node_actions(admin, fake, action, flags, answer, status, out):
    fake.route("POST", f"/api/v1/admin/nodes/n1/{action}", 200, {"node_id": "n1", "status": status})
    # No answer on the input: a question would fail the run.
    r = admin("admin", "nodes", action, "n1", *flags, input=answer or "")
    assert r.code == 0, r.stderr
    assert r.stdout == out
    assert len(fake.received()) == 1


def test_node_revoke_refused_and_suspend_has_no_yes(admin, fake):
    fake.route("POST", "/.*", 200, {"status": "revoked"}, regex=True)
    r = admin("admin", "node", "revoke", "n1", input="nope\n")
    assert failure(r)[0] == "operation canceled"
    r = admin("admin", "node", "suspend", "n1", "--yes")
    assert failure(r)[0] == 'unknown flag "--yes" for "zelkora-cli admin node suspend"'
    assert fake.received() == []


def test_reason_body_and_ids_kept_as_typed(admin, fake):
    fake.route("POST", "/.*", 200, {"status": "suspended", "correlation_id": "c"}, regex=True)
    r = admin("admin", "node", "suspend", " n/1 ", "--reason", "incident #42")
    assert r.code == 0, r.stderr
    assert r.stdout == 'Node " n/1 " is now suspended.\n'
    r = admin("admin", "network", "suspend", " prod ", "-y", "--reason", " why ")
    assert r.code == 0, r.stderr
    assert r.stdout.startswith('Network " prod ": suspended 0 node(s)')
    node, network = fake.received()
    assert node.path == "/api/v1/admin/nodes/%20n%2F1%20/suspend"
    assert node.body == b'{"reason":"incident #42"}'
    assert node.headers["Content-Type"].startswith("application/json")
    assert network.path == "/api/v1/admin/networks/%20prod%20/suspend"
    assert network.body == b'{"reason":" why "}'


@pytest.mark.parametrize("name", [n for n, (_, error) in HAND_MADE_KEYS.items() if error])
def test_no_request_with_a_key_that_is_no_p256_key(fake, cli, config_dir, key, tmp_path,  # noqa: F811
                                                    name):
    args, error = HAND_MADE_KEYS[name]
    bad = tmp_path / "bad.pem"
    bad.write_bytes(hand_made_key(**args))
    run = use_admin(fake, cli, config_dir, (str(bad), key[1]))
    fake.route("POST", "/.*", 200, {"status": "draining"}, regex=True)
    r = run("admin", "node", "drain", "n1")
    assert failure(r)[0] == "load admin signing key: " + error
    assert r.stdout == ""
    assert fake.received() == []
