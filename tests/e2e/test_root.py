"""The program's entry and root command: help, version, and how failures end the process."""

import os
import re
import subprocess

from conftest import BIN


def test_no_arguments_prints_the_root_help(cli):
    r = cli()
    assert r.code == 0
    assert r.stderr == ""
    assert r.stdout.startswith(
        "Zelkora CLI is the command-line interface for interacting with Zelkora.\n\nKEY CONCEPTS:\n")
    # The environment section follows the introduction's last line directly.
    assert ("For shell completion setup, run 'zelkora-cli completion --help'\n"
            "ENVIRONMENT:\n"
            "  ZELKORA_CLI_AUTH_API_KEY  ") in r.stdout
    assert "  ZELKORA_CLI_ENDPOINT      API endpoint URL (same as --endpoint)\n" in r.stdout
    assert "\nUsage:\n  zelkora-cli [command]\n" in r.stdout
    commands = re.search(r"Available Commands:\n((?:  .*\n)+)", r.stdout).group(1)
    names = [line.split()[0] for line in commands.splitlines()]
    assert "version" in names
    assert "admin" not in names and "__complete" not in names
    assert names == sorted(names)
    for flag in ("-v, --verbose", "-p, --profile string", "-e, --endpoint string",
                 "--timeout string", "--api-key string", "-k, --insecure"):
        assert flag in r.stdout


def test_version_prints_one_line_even_with_a_broken_profile(cli, config_dir):
    profiles = config_dir / "profiles"
    profiles.mkdir()
    (profiles / "bad.yaml").write_text("endpoint: [unclosed\n")
    (profiles / "current").symlink_to("bad.yaml")
    r = cli("version", env={"ZELKORA_CLI_PROFILE": "bad"})
    assert r.code == 0
    assert re.fullmatch(r"Zelkora CLI version \S+\n", r.stdout)
    assert r.stderr == ""


def test_near_miss_variable_warns_before_the_version(cli):
    r = cli("version", env={"ZELKORA_CLI_ENDPONT": "http://localhost:1"})
    assert r.code == 0
    assert re.fullmatch(r"Zelkora CLI version \S+\n", r.stdout)
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("warning: "), r.stderr
    assert "ZELKORA_CLI_ENDPONT" in lines[0] and "ZELKORA_CLI_ENDPOINT" in lines[0]


def test_unknown_command_reports_on_stderr_without_usage(cli):
    r = cli("no-such-command")
    assert r.code == 1
    assert r.stdout == ""
    assert r.stderr == '\nError = unknown command "no-such-command" for "zelkora-cli"\n'
    assert "Usage:" not in r.stderr


def test_flag_errors_are_reported_with_status_1(cli):
    cases = [
        (["version", "--no-such-flag"],
         '\nError = unknown flag "--no-such-flag" for "zelkora-cli version"\n'),
        (["version", "--verbose=maybe"],
         '\nError = invalid argument "maybe" for "-v, --verbose" flag: '
         'not a boolean (use true or false)\n'),
        (["version", "--endpoint"], "\nError = flag needs an argument: --endpoint\n"),
    ]
    for args, want in cases:
        r = cli(*args)
        assert (r.code, r.stdout, r.stderr) == (1, "", want), args


def test_closed_standard_output_is_no_signal(config_dir):
    read_end, write_end = os.pipe()
    os.close(read_end)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    try:
        p = subprocess.run([BIN, "version"], stdout=write_end, stderr=subprocess.PIPE, env=env,
                           text=True, timeout=30)
    finally:
        os.close(write_end)
    # No death by SIGPIPE: the write fails quietly and the command ends normally.
    assert p.returncode == 0
    assert p.stderr == ""
