"""The `config` group end to end: `get` and `explain` against the fake orchestrator, and the
environment surface of `config env`."""

import csv
import io
import json
import os

import pytest
import yaml

from test_profile import run_on_terminal

SAMPLE_CONFIG = {
    "api": {"port": 9010, "tls": False, "cors": ["https://a.example.com"]},
    "scheduler": {"interval": "5s", "max_retries": 3, "ratio": 0.25},
    "name": "zelkora",
    "empty": None,
}

SOURCES = [
    {"key": "api.port", "value": "9010", "source": "default"},
    {"key": "scheduler.interval", "value": "5s", "source": "file:/etc/zelkora/config.yaml"},
    {"key": "store.dir", "value": "/var/lib/zelkora", "source": "data_dir:/var/lib/zelkora"},
    {"key": "log.level", "value": "debug", "source": "env"},
    {"key": "api.tls", "value": "false", "source": "cli"},
    {"key": "feature.x", "value": "on", "source": "dynamic"},
]


@pytest.fixture
def orchestrator(fake):
    return fake


def error_line(r):
    assert r.code == 1, r.stdout
    lines = [l for l in r.stderr.splitlines() if l.startswith("Error")]
    assert lines, r.stderr
    return lines[0].split(" = ", 1)[1]


def test_get_prints_yaml_by_default_and_json_on_request(cli, orchestrator):
    orchestrator.route("GET", "/api/v1/configs", body=SAMPLE_CONFIG)
    ep = ["--endpoint", orchestrator.url]

    r = cli("config", "get", *ep)
    assert r.code == 0, r.stderr
    assert yaml.safe_load(r.stdout) == SAMPLE_CONFIG
    assert cli("config", "get", "-f", "yaml", *ep).stdout == r.stdout

    r = cli("config", "get", "-f", "json", *ep)
    assert r.code == 0, r.stderr
    assert r.stdout.count("\n") == 1
    assert json.loads(r.stdout) == SAMPLE_CONFIG

    r = cli("config", "get", "-f", "json", "--pretty", *ep)
    assert json.loads(r.stdout) == SAMPLE_CONFIG
    assert r.stdout.startswith('{\n  "')

    requests = orchestrator.received("GET", "/api/v1/configs")
    assert len(requests) == 4
    assert requests[0].query == ""


@pytest.mark.parametrize("value", [[1, "two", None], "just text", 42, None])
def test_get_prints_any_json_value(cli, orchestrator, value):
    orchestrator.route("GET", "/api/v1/configs", body=json.dumps(value))
    r = cli("config", "get", "-f", "json", "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert json.loads(r.stdout) == value
    r = cli("config", "get", "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert yaml.safe_load(r.stdout) == value


def test_get_reports_the_orchestrator_error(cli, orchestrator):
    orchestrator.route("GET", "/api/v1/configs", status=403,
                       body={"code": "FORBIDDEN", "message": "no access to configs",
                             "hint": "Ask an administrator"})
    r = cli("config", "get", "--endpoint", orchestrator.url)
    assert r.stdout == ""
    assert "no access to configs" in error_line(r)
    assert "FORBIDDEN" in r.stderr
    assert "Ask an administrator" in r.stderr


def test_explain_lists_the_sources(cli, orchestrator):
    orchestrator.route("GET", "/api/v1/configs/explain", body={"sources": SOURCES})
    ep = ["--endpoint", orchestrator.url]

    r = cli("config", "explain", *ep)
    assert r.code == 0, r.stderr
    lines = r.stdout.splitlines()
    assert [c.strip() for c in lines[0].split("│")] == ["KEY", "VALUE", "SOURCE"]
    cells = [[c.strip() for c in l.split("│")] for l in lines[1:]]
    assert cells == [[s["key"], s["value"], s["source"]] for s in SOURCES]
    assert "\x1b[" not in r.stdout

    rows = list(csv.reader(io.StringIO(cli("config", "explain", "-f", "csv", *ep).stdout)))
    assert rows[0] == ["KEY", "VALUE", "SOURCE"]
    assert rows[1:] == [[s["key"], s["value"], s["source"]] for s in SOURCES]

    r = cli("config", "explain", "-f", "json", *ep)
    pairs = json.loads(r.stdout, object_pairs_hook=lambda kv: kv)
    assert [[k for k, _ in item] for item in pairs] == [["key", "value", "source"]] * len(SOURCES)
    assert json.loads(r.stdout) == SOURCES

    assert yaml.safe_load(cli("config", "explain", "-f", "yaml", *ep).stdout) == SOURCES
    assert len(orchestrator.received("GET", "/api/v1/configs/explain")) == 4


def test_explain_wraps_long_keys_and_values(cli, orchestrator):
    long_value = "v" * 60
    orchestrator.route("GET", "/api/v1/configs/explain",
                       body={"sources": [{"key": "k", "value": long_value, "source": "env"}]})
    narrow = cli("config", "explain", "--endpoint", orchestrator.url).stdout
    assert long_value not in narrow
    wide = cli("config", "explain", "--wide", "--endpoint", orchestrator.url).stdout
    assert long_value in wide


@pytest.mark.parametrize("fmt", ["table", "json", "yaml", "csv"])
def test_explain_without_sources(cli, orchestrator, fmt):
    orchestrator.route("GET", "/api/v1/configs/explain", body={"sources": []})
    r = cli("config", "explain", "-f", fmt, "--endpoint", orchestrator.url)
    assert r.code == 0, r.stderr
    assert r.stdout == "No configuration values found\n"


def test_explain_styles_the_source_cell_on_a_terminal(orchestrator, config_dir):
    orchestrator.route("GET", "/api/v1/configs/explain", body={"sources": SOURCES})
    out, code = run_on_terminal(["config", "explain", "--endpoint", orchestrator.url], {},
                                config_dir)
    assert code == 0, out
    yellow, cyan, green, grey, reset = "\x1b[33m", "\x1b[36m", "\x1b[32m", "\x1b[90m", "\x1b[0m"
    assert f"{yellow}file:{reset}/etc/zelkora/config.yaml" in out
    assert f"{cyan}data_dir:{reset}/var/lib/zelkora" in out
    assert f"{grey}default{reset}" in out
    assert f"{green}env{reset}" in out
    assert f"{cyan}cli{reset}" in out
    assert "\x1b[33mdynamic" not in out and " dynamic " in out
    assert out.lstrip().startswith("+-")  # the ruled style of a styled table

    plain, _ = run_on_terminal(["config", "explain", "--no-style", "--endpoint",
                                orchestrator.url], {}, config_dir)
    assert "\x1b[" not in plain


ENV_NAMES = ["ZELKORA_CLI_AUTH_API_KEY", "ZELKORA_CLI_CONFIG_DIR", "ZELKORA_CLI_DESCRIPTION",
             "ZELKORA_CLI_ENDPOINT", "ZELKORA_CLI_PROFILE", "ZELKORA_CLI_TIMEOUT",
             "ZELKORA_CLI_TLS_INSECURE"]


def test_env_json_surface(cli, config_dir):
    r = cli("config", "env", "--json", "--endpoint", "http://127.0.0.1:1")
    assert r.code == 0, r.stderr
    pairs = json.loads(r.stdout, object_pairs_hook=lambda kv: kv)
    assert [k for k, _ in pairs] == ["binary", "version", "env_prefix", "config_paths", "env"]
    surface = dict(pairs)
    assert surface["binary"] == "zelkora-cli"
    assert surface["env_prefix"] == "ZELKORA_CLI_"
    assert surface["config_paths"] == [str(config_dir)]
    version = cli("version").stdout.strip().rsplit(" ", 1)[1]
    assert surface["version"] == version

    variables = [dict(v) for v in surface["env"]]
    assert [v["name"] for v in variables] == ENV_NAMES
    keys = {v["name"]: [k for k, _ in raw] for v, raw in zip(variables, surface["env"])}
    assert keys["ZELKORA_CLI_AUTH_API_KEY"] == ["name", "config_key", "flag", "secret",
                                                "description"]
    assert keys["ZELKORA_CLI_PROFILE"] == ["name", "flag", "secret", "description"]
    assert keys["ZELKORA_CLI_CONFIG_DIR"] == ["name", "secret", "description"]
    by_name = {v["name"]: v for v in variables}
    assert by_name["ZELKORA_CLI_AUTH_API_KEY"]["secret"] is True
    assert by_name["ZELKORA_CLI_AUTH_API_KEY"]["config_key"] == "auth.api_key"
    assert by_name["ZELKORA_CLI_TLS_INSECURE"]["flag"] == "--insecure"
    assert [v["secret"] for v in variables].count(True) == 1
    assert r.stdout.startswith('{\n  "binary": "zelkora-cli",\n')
    assert r.stdout.endswith("}\n")


def test_env_text_listing(cli, config_dir):
    r = cli("config", "env", "--endpoint", "http://127.0.0.1:1")
    assert r.code == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].split() == ["VARIABLE", "FLAG", "SECRET", "DESCRIPTION"]
    assert [l.split()[0] for l in lines[1:8]] == ENV_NAMES
    # Columns are aligned: each header word starts where its cells start.
    flag_at = lines[0].index("FLAG")
    assert lines[1][flag_at:].startswith("--api-key")
    secret_at = lines[0].index("SECRET")
    assert lines[1][secret_at:].startswith("yes")
    assert lines[8:] == ["",
                         "Prefer these over the equivalent flags for secrets: flag values are "
                         "visible in `ps`.",
                         f"Config dir: {config_dir}"]


def test_env_runs_after_client_setup(cli, config_dir):
    profiles = config_dir / "profiles"
    profiles.mkdir()
    (profiles / "bad.yaml").write_text("endpoint: 'http://'\n")
    os.symlink("bad.yaml", profiles / "current")
    r = cli("config", "env")
    assert r.code == 1
    assert r.stdout == ""
    assert "VALIDATION_ERROR" in r.stderr


def test_group_help(cli):
    r = cli("config", "explain", "--help")
    assert r.code == 0
    assert r.stdout.startswith(
        "Display the current configuration values and where each value came from.\n\n"
        "Configuration sources are shown in precedence order:\n- cli: Command line flags\n"
        "- env: Environment variables  \n- file: Configuration file\n")
    r = cli("config")
    assert r.code == 0
    for name in ("get", "explain", "env"):
        assert f"\n  {name} " in r.stdout
