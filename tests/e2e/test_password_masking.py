"""A password in a URL that the user gave is never shown, also when a "/", "?", "#" or quote
left unescaped inside it keeps the URL from parsing: not in errors, their details, verbose
output, nor in any view of a profile."""

import json

import pytest
import yaml

SECRET = "s3cretPW"
PASSWORDS = [f"pa/{SECRET}", f"pa?{SECRET}", f"pa#{SECRET}", f'p"a/{SECRET}']
ORCH = "http://orch.invalid:9010"


def shown(run):
    return run.stdout + run.stderr


@pytest.mark.parametrize("password", PASSWORDS)
@pytest.mark.parametrize("args", [
    ["job", "logs", "j1"],
    ["node", "metrics", "n1", "--pipeline", "p1", "--follow"],
    ["health", "-v"],
    ["status", "-v"],
], ids=["logs", "metrics-follow", "health", "status"])
def test_proxy_password_is_masked_where_the_address_does_not_parse(cli, password, args):
    r = cli(*args, "--endpoint", ORCH, env={"HTTP_PROXY": f"http://user:{password}@127.0.0.1:8080"},
            timeout=20)
    out = shown(r)
    assert "invalid proxy address" in out, out
    assert 'http://user:xxxxx@127.0.0.1:8080' in out, out
    # Nor any part of the password, such as the piece that a parse error quotes as the port.
    assert SECRET not in out and ':pa"' not in out and '"pa' not in out, out


@pytest.mark.parametrize("password", PASSWORDS)
def test_hand_edited_profile_password_is_masked_in_every_view(cli, config_dir, password):
    profiles = config_dir / "profiles"
    profiles.mkdir(mode=0o750)
    endpoint = f"http://ops:{password}@db.example:9010"
    f = profiles / "db.yaml"
    f.write_text(yaml.safe_dump({"endpoint": endpoint}))
    f.chmod(0o600)
    masked = "http://ops:xxxxx@db.example:9010"
    views = {
        ("list",): None, ("list", "-f", "csv"): None, ("list", "-f", "json"): json.loads,
        ("list", "-f", "yaml"): yaml.safe_load, ("show", "db"): None, ("select", "db"): None,
    }
    for args, read in views.items():
        r = cli("profile", *args)
        assert r.code == 0, (args, r.stderr)
        assert SECRET not in shown(r) and masked in r.stdout, (args, r.stdout)
        if read:
            assert read(r.stdout)[0]["endpoint"] == masked
    for args in (["current", "-f", "json"], ["current", "-f", "yaml"]):
        r = cli("profile", *args)
        assert SECRET not in shown(r), (args, r.stdout)
    # The file keeps the endpoint as written.
    assert yaml.safe_load(f.read_text())["endpoint"] == endpoint
