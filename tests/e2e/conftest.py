"""Shared fixtures of the end-to-end suite: the built binary, a fresh configuration directory
and a helper that runs the CLI and returns what it wrote."""

import os
import pathlib
import subprocess
from dataclasses import dataclass

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = os.environ.get("ZELKORA_CLI_BIN", str(ROOT / "build" / "bin" / "zelkora-cli"))


@dataclass
class Run:
    stdout: str
    stderr: str
    code: int


@pytest.fixture
def config_dir(tmp_path):
    d = tmp_path / "config"
    d.mkdir()
    return d


@pytest.fixture
def cli(config_dir):
    """cli(*args, input=None, env=None, timeout=30) -> Run"""

    def run(*args, input=None, env=None, timeout=30):
        e = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
        for k in ("NO_COLOR", "FORCE_COLOR", "CI", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy",
                  "https_proxy", "NO_PROXY", "no_proxy"):
            e.pop(k, None)
        e["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
        e["HOME"] = str(config_dir.parent)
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
