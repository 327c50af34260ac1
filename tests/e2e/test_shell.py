"""Faults of the program's shell end to end: a job file on a standard input that cannot be
read, the near-miss warning of a variable name that is no text, and the frames of a verbose
stack trace."""

import os
import subprocess

import pytest

from conftest import BIN
from test_job import refused_url

READ_FAILED = "failed to read job specification file: read standard input: "


def run_with_stdin(args, stdin, config_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    return subprocess.run([BIN, *args], stdin=stdin, capture_output=True, text=True, env=env,
                          timeout=30)


def error_line(stderr):
    return [l for l in stderr.splitlines() if l.startswith("Error")][0].split(" = ", 1)[1]


@pytest.mark.parametrize("args", [["job", "deploy", "-"], ["job", "diff", "-"],
                                  ["job", "validate", "-"],
                                  ["job", "validate", "--offline", "-"]])
@pytest.mark.parametrize("stdin, reason", [
    ("directory", "is a directory"),
    ("write-only", "bad file descriptor"),
])
def test_a_job_file_on_an_unreadable_stdin_is_a_read_failure(fake, config_dir, tmp_path, args,
                                                             stdin, reason):
    if stdin == "directory":
        fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    else:
        fd = os.open(tmp_path / "out", os.O_WRONLY | os.O_CREAT)
    try:
        r = run_with_stdin([*args, "--endpoint", fake.url], fd, config_dir)
    finally:
        os.close(fd)
    assert r.returncode == 1, r.stdout
    assert r.stdout == ""
    assert error_line(r.stderr) == READ_FAILED + reason
    assert "BAD_REQUEST" in r.stderr
    assert "Ensure the file exists and you have permission to read it" in r.stderr
    assert fake.requests == []


def test_near_miss_name_with_invalid_utf8_is_quoted(config_dir):
    env = {k.encode(): v.encode() for k, v in os.environ.items()
           if not k.startswith("ZELKORA_CLI_")}
    env[b"ZELKORA_CLI_CONFIG_DIR"] = str(config_dir).encode()
    env[b"ZELKORA_CLI_ENDP\xffINT"] = b"x"
    p = subprocess.run([BIN, "version"], capture_output=True, env=env, timeout=30)
    assert p.returncode == 0
    assert (b'warning: "ZELKORA_CLI_ENDP\\xffINT" is not a recognized zelkora-cli variable; '
            b"did you mean ZELKORA_CLI_ENDPOINT?\n") in p.stderr
    assert b"\xff" not in p.stderr


def test_verbose_stack_trace_shows_only_our_frames(cli):
    r = cli("-v", "status", "--endpoint", refused_url())
    assert r.code == 1
    trace = r.stderr.split("Stack Trace:\n", 1)[1]
    # Frame names only: the file lines hold the checkout's path, which may contain any text.
    names = [l.strip() for l in trace.splitlines()
             if l.startswith("    ") and not l.startswith("        ")]
    assert "zelkora::commands::runStatus" in names, trace
    assert names[-1] == "main", trace
    runtime = [n for n in names if n.startswith(("std::", "__"))]
    assert runtime == [], trace
