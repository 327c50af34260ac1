"""A port is a number from 0 to 65535. One past the range, wherever it is written (the
endpoint, a profile, a redirect's Location, a proxy URL, the log stream's URL), is refused
before anything is dialled: the system's lookup would take it modulo 2^16 and hand the API
key to whoever listens on the port it wraps to. A listener on that port records every
connection; none may arrive."""

import json

import pytest

import faultpeers as fp

HEALTH = json.dumps({"status": "healthy", "timestamp": "2025-03-03T12:00:00Z"}).encode()
INVALID_ENDPOINT = "invalid profile configuration: endpoint must be a valid URL"
PROXIED = "http://orchestrator.invalid:9010"  # never resolved: the proxy would get the name


def answers_health(conn, peer):
    """Answers like an orchestrator (or a proxy that forwards to one)."""
    if peer.read_head(conn) is not None:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(HEALTH), HEALTH))


@pytest.fixture
def wrapped():
    """The listener that a port past the range would wrap to."""
    with fp.RawPeer(answers_health) as peer:
        yield peer


def profile_file(cli, config_dir, port):
    """A profile saved with a good endpoint, then edited by hand to name `port`."""
    r = cli("profile", "save", "p", "--endpoint", "http://127.0.0.1:9010", "--select")
    assert r.code == 0, r.stderr
    path = config_dir / "profiles" / "p.yaml"
    path.write_text(path.read_text().replace("127.0.0.1:9010", f"127.0.0.1:{port}"))
    return ["health", "--api-key", "K"], {}


def redirect(fake, port):
    fake.route("GET", "/api/v1/health", status=302,
               headers={"Location": f"http://127.0.0.1:{port}/api/v1/health"})
    return ["health", "--api-key", "K", "-e", fake.url], {}


# case: (the run for a port, what the error line holds)
CASES = {
    "endpoint": (lambda c, port: (["health", "--api-key", "K", "-e",
                                   f"http://127.0.0.1:{port}"], {}), INVALID_ENDPOINT),
    "endpoint without a scheme": (lambda c, port: (["health", "--api-key", "K", "-e",
                                                    f"127.0.0.1:{port}/base"], {}),
                                  INVALID_ENDPOINT),
    "endpoint from the environment": (lambda c, port: (
        ["health", "--api-key", "K"], {"ZELKORA_CLI_ENDPOINT": f"http://127.0.0.1:{port}"}),
        INVALID_ENDPOINT),
    "profile save": (lambda c, port: (["profile", "save", "p", "--endpoint",
                                       f"http://127.0.0.1:{port}"], {}),
                     "invalid profile: " + INVALID_ENDPOINT),
    "profile file": (lambda c, port: profile_file(c["cli"], c["config_dir"], port),
                     "configuration validation failed: " + INVALID_ENDPOINT),
    "log stream": (lambda c, port: (["job", "logs", "j1", "--api-key", "K", "-e",
                                     f"http://127.0.0.1:{port}"], {}), INVALID_ENDPOINT),
    "redirect": (lambda c, port: redirect(c["fake"], port),
                 'failed to parse Location header "http://127.0.0.1:{port}/api/v1/health": '
                 'parse "http://127.0.0.1:{port}/api/v1/health": invalid port ":{port}" after '
                 'host'),
    "proxy with credentials, log stream": (lambda c, port: (
        ["job", "logs", "j1", "-e", PROXIED],
        {"HTTP_PROXY": f"http://u:s3cret@127.0.0.1:{port}"}),
        # the password is masked wherever the address is quoted
        'failed to open live log stream: invalid proxy address "http://u:xxxxx@127.0.0.1:{port}": '
        'parse "http://u:xxxxx@127.0.0.1:{port}": invalid port ":{port}" after host'),
    "proxy without a scheme, REST": (lambda c, port: (
        ["health", "--api-key", "K", "-e", PROXIED], {"HTTP_PROXY": f"127.0.0.1:{port}"}),
        "proxy connection failed while reaching orchestrator.invalid:9010"),
}

# past the range: how far above the listener's port
PAST = {"2^16 over": 1 << 16, "2^32 over": 1 << 32, "2^128 over": 1 << 128}


@pytest.mark.parametrize("over", PAST.values(), ids=PAST.keys())
@pytest.mark.parametrize("case", CASES.keys())
def test_a_port_past_the_range_reaches_nothing(cli, config_dir, fake, wrapped, case, over):
    build, error = CASES[case]
    port = wrapped.port + over
    args, env = build({"cli": cli, "config_dir": config_dir, "fake": fake}, port)
    r = cli(*args, env=env)
    assert (r.code, r.stdout) == (1, ""), r.stderr
    assert error.format(port=port) in r.stderr
    assert "s3cret" not in r.stderr
    assert wrapped.accepted == 0, wrapped.heads
    assert not (config_dir / "profiles" / "p.yaml").exists() or case == "profile file"


def test_leading_zeros_name_the_port_itself(cli, wrapped):
    """The listener does record: a port written with many leading zeros is that port."""
    r = cli("health", "--api-key", "K", "-e", "http://127.0.0.1:" + "0" * 40 + str(wrapped.port))
    assert r.code == 0, r.stderr
    assert wrapped.accepted == 1
    (head,) = wrapped.heads
    assert head.startswith("GET /api/v1/health HTTP/1.1\r\n")
    assert "\r\nAuthorization: Bearer K" in head
