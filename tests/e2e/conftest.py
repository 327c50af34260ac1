"""Shared fixtures of the end-to-end suite: the built binary, a fresh configuration directory,
a helper that runs the CLI and returns what it wrote, and one that runs it on a terminal."""

import os
import pathlib
import pty
import select
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = os.environ.get("ZELKORA_CLI_BIN", str(ROOT / "build" / "bin" / "zelkora-cli"))

# Tools that the suites use and Debian 12 does not ship. scripts/bootstrap installs every other
# one, so under CI=true a test skipped for any other reason fails the run (see the hooks below).
ABSENT_TOOLS = ("pwsh",)

# A machine where the suite may not mount a file system (not root, no mount(8), or a sandbox
# that forbids it): the one capability a test may skip for besides the tools above.
CANNOT_MOUNT = "cannot mount a tmpfs here (needs root and mount)"


def tool_missing(tool):
    return f"{tool} is not installed on this machine"


def needs_tool(tool):
    """Skips the test when `tool` is not on the PATH, with the one reason CI knows."""
    return pytest.mark.skipif(shutil.which(tool) is None, reason=tool_missing(tool))


def path_with_program(directory):
    """A PATH that finds the binary under test as `zelkora-cli`, the name the completion
    scripts call, whatever its file is named."""
    bindir = pathlib.Path(directory) / "program"
    bindir.mkdir(exist_ok=True)
    link = bindir / "zelkora-cli"
    if not link.is_symlink():
        link.symlink_to(os.path.abspath(BIN))
    return str(bindir) + os.pathsep + os.environ.get("PATH", "")


@dataclass
class Run:
    stdout: str
    stderr: str
    code: int


def run_on_terminal(args, env_extra, config_dir):
    """Runs the CLI with standard output on a pseudo-terminal; returns (output, status)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    for k in ("NO_COLOR", "FORCE_COLOR", "CI"):
        env.pop(k, None)
    env.update({"ZELKORA_CLI_CONFIG_DIR": str(config_dir), "TERM": "xterm"}, **env_extra)
    master, slave = pty.openpty()
    p = subprocess.Popen([BIN, *args], stdin=subprocess.DEVNULL, stdout=slave,
                         stderr=subprocess.PIPE, env=env)
    os.close(slave)
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closes with the program
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    p.wait(timeout=10)
    p.stderr.close()
    return out.decode().replace("\r\n", "\n"), p.returncode


def interrupt_when(args, config_dir, ready, wait=15):
    """Runs the CLI, sends SIGINT once ready() holds; returns (stdout, stderr, status)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    p = subprocess.Popen([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env=env)
    try:
        deadline = time.monotonic() + wait
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert ready(), "the moment to interrupt never came"
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=wait)
    finally:
        if p.poll() is None:
            p.kill()
    return out, err, p.returncode


@pytest.fixture
def config_dir(tmp_path):
    d = tmp_path / "config"
    d.mkdir()
    return d


def cli_env(config_dir):
    """The environment of a run of the CLI on `config_dir`: none of its variables, colour or
    proxy settings from the caller's."""
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    for k in ("NO_COLOR", "FORCE_COLOR", "CI", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy",
              "https_proxy", "NO_PROXY", "no_proxy"):
        e.pop(k, None)
    e["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    e["HOME"] = str(pathlib.Path(config_dir).parent)
    return e


@pytest.fixture
def cli(config_dir):
    """cli(*args, input=None, env=None, timeout=30) -> Run"""

    def run(*args, input=None, env=None, timeout=30):
        e = cli_env(config_dir)
        if env:
            e.update(env)
        p = subprocess.run([BIN, *args], input=input, env=e, capture_output=True, text=True,
                           timeout=timeout)
        return Run(p.stdout, p.stderr, p.returncode)

    return run


@pytest.fixture
def fake():
    """A fresh scripted fake orchestrator per test."""
    import sys
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    from fake_orchestrator import FakeOrchestrator
    f = FakeOrchestrator().start()
    yield f
    f.stop()


# --- Skips in CI ----------------------------------------------------------------------------

def unexpected_skips(config):
    """(test, reason) of every skip that is not for an absent tool of ABSENT_TOOLS."""
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None:
        return []
    allowed = {tool_missing(t) for t in ABSENT_TOOLS} | {CANNOT_MOUNT}
    out = []
    for rep in reporter.stats.get("skipped", []):
        reason = rep.longrepr[2] if isinstance(rep.longrepr, tuple) else str(rep.longrepr)
        reason = reason.removeprefix("Skipped: ")
        if reason not in allowed:
            out.append((rep.nodeid, reason))
    return out


def in_ci():
    return os.environ.get("CI") == "true"


def pytest_sessionfinish(session, exitstatus):
    # A skip hides a test that no longer runs: in CI it fails the run.
    if in_ci() and exitstatus == pytest.ExitCode.OK and unexpected_skips(session.config):
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    skips = unexpected_skips(config) if in_ci() else []
    if skips:
        terminalreporter.section("skips not allowed in CI", red=True)
        for nodeid, reason in skips:
            terminalreporter.write_line(f"{nodeid}: {reason}")
        terminalreporter.write_line(
            "Only the absence of these tools may skip a test: " + ", ".join(ABSENT_TOOLS))
