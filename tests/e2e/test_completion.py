"""Shell completion end to end: the `completion` scripts loaded into Debian's bash, zsh and fish
(subcommands, flag names and flag values), and the completion of job, node and execution IDs
from the fake orchestrator through the hidden completion request command."""

import os
import pty
import select
import subprocess
import time

import pytest

from conftest import BIN, needs_tool, path_with_program


def script(shell, tmp_path):
    p = subprocess.run([BIN, "completion", shell], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    path = tmp_path / f"zelkora-cli.{shell}"
    path.write_text(p.stdout)
    return path


@pytest.fixture
def shell_env(config_dir, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    env["PATH"] = path_with_program(tmp_path)
    return env


# What each shell is asked, and what must be among the answers.
CASES = [
    ("zelkora-cli sta", ["status"]),
    ("zelkora-cli completion f", ["fish"]),
    ("zelkora-cli status --pre", ["--pretty"]),
    ("zelkora-cli health --format y", ["yaml"]),
    ("zelkora-cli job list --state fai", ["failed"]),
]


def cases():
    return list(CASES)


def test_completion_scripts_need_no_orchestrator(cli, config_dir):
    # A broken current profile: set-up is skipped below `completion`.
    profiles = config_dir / "profiles"
    profiles.mkdir()
    (profiles / "current").symlink_to("missing.yaml")
    for shell, first in [("bash", "# bash completion for zelkora-cli\n"),
                         ("zsh", "#compdef zelkora-cli\n"),
                         ("fish", "# fish completion for zelkora-cli\n"),
                         ("powershell", "# powershell completion for zelkora-cli\n")]:
        r = cli("completion", shell)
        assert (r.code, r.stderr) == (0, ""), shell
        assert r.stdout.startswith(first)
        assert "__complete" in r.stdout
    r = cli("completion")
    assert r.code == 0
    assert r.stdout.startswith("Generate shell completion scripts for zelkora-cli commands.\n")
    for heading in ("BASH:", "ZSH:", "FISH:", "POWERSHELL:", "TROUBLESHOOTING:"):
        assert f"\n{heading}\n" in r.stdout
    assert "zelkora-cli completion [flags]" not in r.stdout
    r = cli("completion", "zsh", "--help")
    assert r.stdout.startswith("Generate the autocompletion script for zsh.\n")


@needs_tool("bash")
def test_bash(tmp_path, shell_env):
    path = script("bash", tmp_path)
    driver = r"""
source "$1"; shift
fn=$(complete -p zelkora-cli | sed -E 's/.*-F ([^ ]+).*/\1/')
for line in "$@"; do
    COMP_LINE=$line
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn" zelkora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    for r in "${COMPREPLY[@]}"; do printf '%s\n' "$r"; done
    echo "--"
done
"""
    lines = [line for line, _ in cases()] + ["zelkora-cli status --format ", "zelkora-cli --verb"]
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", driver, "driver", str(path),
                        *lines], capture_output=True, text=True, env=shell_env, cwd=tmp_path,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    blocks = [b.splitlines() for b in p.stdout.split("--\n")]
    for (line, want), got in zip(cases(), blocks):
        assert got == want, line
    values, verbose = blocks[len(cases())], blocks[len(cases()) + 1]
    assert "json" in values and "yaml" in values
    assert verbose == ["--verbose"]


@needs_tool("fish")
def test_fish(tmp_path, shell_env):
    path = script("fish", tmp_path)
    for line, want in cases() + [("zelkora-cli status --format ", ["json", "yaml"])]:
        quoted = "'" + line.replace("\\", "\\\\").replace("'", "\\'") + "'"
        p = subprocess.run(["fish", "--no-config", "-c", f"source {path}; complete -C {quoted}"],
                           capture_output=True, text=True, env=shell_env, cwd=tmp_path,
                           timeout=60)
        assert p.returncode == 0, p.stderr
        values = [l.split("\t")[0] for l in p.stdout.splitlines()]
        for w in want:
            assert w in values, (line, p.stdout)
    # Descriptions travel with the values.
    p = subprocess.run(["fish", "--no-config", "-c",
                        f"source {path}; complete -C 'zelkora-cli heal'"],
                       capture_output=True, text=True, env=shell_env, timeout=60)
    assert p.stdout == "health\tCheck health\n"


class PtyShell:
    """An interactive shell on a pseudo-terminal, started with the completion script loaded;
    `show` is its command that prints its arguments as they are."""

    def __init__(self, argv, env, cwd, show):
        self.show = show
        self.master, slave = pty.openpty()
        self.p = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                  env=dict(env, TERM="xterm", HISTFILE="/dev/null"), cwd=cwd,
                                  start_new_session=True)
        os.close(slave)
        self.out = b""
        self.read_until(b"READY> ")

    def read_until(self, marker, limit=20):
        end = time.monotonic() + limit
        while marker not in self.out and time.monotonic() < end:
            self._read(0.2)
        assert marker in self.out, self.out[-500:]

    def settle(self, quiet=0.5, limit=20):
        """Reads until nothing more arrives for `quiet` seconds."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self._read(quiet):
            pass

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            return False
        self.out += chunk
        return bool(chunk)

    def complete(self, typed, tabs=1):
        """The command line after pressing TAB `tabs` times, as `show` prints it, and what the
        shell wrote on the terminal meanwhile (such as the list of candidates)."""
        mark = f"DONE{len(self.out)}".encode()
        os.write(self.master, typed.encode())
        self.settle()
        start = len(self.out)
        for _ in range(tabs):
            os.write(self.master, b"\t")
            self.settle()
        shown = self.out[start:].decode(errors="replace")
        # To the start of the line, make it a print of itself, and run it.
        os.write(self.master, b"\x01" + self.show + b" \x05 ; echo " + mark + b"\r")
        self.read_until(b"\n" + mark)
        lines = self.out.decode(errors="replace").replace("\r", "").split("\n")
        idx = max(i for i, l in enumerate(lines) if l == mark.decode())
        return lines[idx - 1], shown

    def close(self):
        try:
            os.write(self.master, b"exit\r")
            self.p.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()
        os.close(self.master)


def zsh(path, env, tmp_path):
    zdot = tmp_path / "zdot"
    zdot.mkdir()
    (zdot / ".zshrc").write_text(
        "bindkey -e\n"
        "autoload -U compinit && compinit -u -D\n"
        f"source {path}\n"
        "PS1='READY> '\n")
    return PtyShell(["zsh", "-i"], dict(env, ZDOTDIR=str(zdot)), tmp_path, b"print -r --")


def bash(path, env, tmp_path):
    rc = tmp_path / "bashrc"
    rc.write_text(
        "bind 'set enable-bracketed-paste off'\n"
        f"source {path}\n"
        "PS1='READY> '\n")
    return PtyShell(["bash", "--noprofile", "--rcfile", str(rc), "-i"], env, tmp_path, b"echo")


@needs_tool("zsh")
def test_zsh(tmp_path, shell_env):
    path = script("zsh", tmp_path)
    p = subprocess.run(["zsh", "-n", str(path)], capture_output=True, text=True)
    assert (p.returncode, p.stderr) == (0, "")

    z = zsh(path, shell_env, tmp_path)
    try:
        for line, want in cases():
            got, _ = z.complete(line)
            assert got.split() == line.split()[:-1] + want, (line, got)
    finally:
        z.close()


@needs_tool("bash")
def test_bash_as_typed_on_a_terminal(tmp_path, shell_env, config_dir):
    profiles = config_dir / "profiles"
    profiles.mkdir()
    for name in ("prod:eu", "prod-us", "tab\tx", "dev"):
        (profiles / f"{name}.yaml").write_text("endpoint: http://localhost:9010\n")
    b = bash(script("bash", tmp_path), shell_env, tmp_path)
    try:
        # Readline replaces only the text after the last "=" or ":" of the word: the entries
        # must not bring those characters again.
        assert b.complete("zelkora-cli profile show prod:")[0] == \
            "zelkora-cli profile show prod:eu"
        line, listing = b.complete("zelkora-cli health --format=", tabs=2)
        assert line == "zelkora-cli health --format="
        assert "json" in listing and "yaml" in listing and "=json" not in listing, listing
        assert b.complete("zelkora-cli health --format=y")[0] == \
            "zelkora-cli health --format=yaml"
        # A name holding a tab is not offered, not even as its part before the tab.
        assert b.complete("zelkora-cli profile show ta")[0] == "zelkora-cli profile show ta"
        for line, want in cases():
            got, _ = b.complete(line)
            assert got.split() == line.split()[:-1] + want, (line, got)
    finally:
        b.close()


@needs_tool("pwsh")
def test_powershell(tmp_path, shell_env):
    path = script("powershell", tmp_path)
    for line, want in cases():
        command = (f". '{path}'; (TabExpansion2 -inputScript '{line}' -cursorColumn {len(line)})"
                   ".CompletionMatches | ForEach-Object { $_.CompletionText }")
        p = subprocess.run(["pwsh", "-NoProfile", "-NonInteractive", "-Command", command],
                           capture_output=True, text=True, env=shell_env, cwd=tmp_path,
                           timeout=60)
        assert p.returncode == 0, p.stderr
        for w in want:
            assert w in p.stdout.splitlines(), (line, p.stdout)


# --- Completion of IDs and names through the request command ------------------------------------

JOBS = [
    {"id": "j-1a2b3c4d", "spec": {"name": "ingest", "namespace": "default", "type": "pipeline"},
     "status": {"state": {"state_type": "running"}}},
    {"id": "j-9f8e7d6c", "spec": {"name": "index", "namespace": "default", "type": "batch"},
     "status": {"state": {"state_type": "failed"}}},
]


def request(cli, env, *words):
    r = cli("__complete", *words, env=env)
    assert r.code == 0, r.stderr
    *entries, directive = r.stdout.splitlines()
    return entries, directive


def test_job_ids_and_names(cli, fake):
    fake.route("GET", "/api/v1/jobs", body={"items": JOBS, "next_token": ""})
    env = {"ZELKORA_CLI_ENDPOINT": fake.url}
    entries, directive = request(cli, env, "job", "describe", "i")
    assert entries == ["j-1a2b3c4d\tingest (running)", "ingest\tj-1a2b3c4d (running)",
                       "j-9f8e7d6c\tindex (failed)", "index\tj-9f8e7d6c (failed)"]
    assert directive == ":2"
    [req] = fake.received(path="/api/v1/jobs")
    params = req.params()
    assert params["limit"] == ["50"]
    assert params["prefix"] == ["i"]

    # A second argument: nothing, and no request.
    assert request(cli, env, "job", "describe", "ingest", "") == ([], ":2")
    assert len(fake.received(path="/api/v1/jobs")) == 1


def test_job_completion_with_a_silent_orchestrator(cli, fake):
    fake.route("GET", "/api/v1/jobs", body={"items": JOBS}, delay=30)
    start = time.monotonic()
    entries, directive = request(cli, {"ZELKORA_CLI_ENDPOINT": fake.url}, "job", "describe", "")
    elapsed = time.monotonic() - start
    assert (entries, directive) == ([], ":2")
    assert elapsed < 20  # bounded by the completion's own 3 seconds, far below the delay


def test_node_ids_and_names(cli, fake):
    fake.route("GET", "/api/v1/nodes", body={"items": [
        {"id": "n-77", "spec": {"name": "edge-a"}, "status": {"connection_state": "connected"}}]})
    entries, _ = request(cli, {"ZELKORA_CLI_ENDPOINT": fake.url}, "node", "describe", "")
    assert entries == ["n-77\tedge-a (connected)", "edge-a\tn-77 (connected)"]


def test_execution_ids(cli, fake):
    fake.route("GET", "/api/v1/executions", body={"items": [
        {"id": "e-5", "status": {"observed_state": {"state_type": "running"}}}]})
    entries, _ = request(cli, {"ZELKORA_CLI_ENDPOINT": fake.url}, "execution", "describe", "e")
    assert entries == ["e-5\t(running)"]
    assert fake.received(path="/api/v1/executions")[0].params()["prefix"] == ["e"]
