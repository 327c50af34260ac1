"""A question asked on a terminal, with Ctrl-C or a termination at any moment of it. Ctrl-C
typed right behind the answer flushes the line that the CLI was about to read: the run still
ends at once, with status 130, nothing on standard error, the question's line ended and
nothing sent or deleted. Each round has a bounded wait, so a run that stays in its read
fails the test instead of holding it."""

import fcntl
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time

import pytest

import faultpeers as fp
from conftest import BIN
from fake_orchestrator import FakeOrchestrator
from test_admin_trust_anchor import ACTOR, AUD, ISS, write_profile
from test_admin_trust_anchor import key as admin_key  # noqa: F401 (a fixture)

QUESTION = b"[y/N]: "
BOUND = 5  # seconds a run may take to end once interrupted


class Asked:
    """The CLI at its question, reading a terminal of its own whose foreground it is. Its
    output goes to a pipe: an interrupt flushes the terminal's output queue too, which may
    take what the CLI wrote there in the meantime."""

    def __init__(self, config_dir, args):
        self.master, slave = pty.openpty()
        out, w = os.pipe()
        self.out = os.fdopen(out, "rb", buffering=0)

        def foreground():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.err = tempfile.TemporaryFile()
        self.p = subprocess.Popen([BIN, *args], stdin=slave, stdout=w, stderr=self.err,
                                  env=fp.cli_env(config_dir), preexec_fn=foreground)
        os.close(slave)
        os.close(w)
        self.stdout = b""
        deadline = time.monotonic() + 15
        while QUESTION not in self.stdout and time.monotonic() < deadline:
            self.read(0.2)
        self.asked = self.stdout.endswith(QUESTION)

    def read(self, wait):
        ready, _, _ = select.select([self.out], [], [], wait)
        chunk = self.out.read(4096) if ready else b""
        self.stdout += chunk
        return bool(chunk)

    def type(self, data):
        os.write(self.master, data)

    def end(self):
        """(status, what it wrote after the question, standard error); status None when the
        run was still going after BOUND seconds."""
        try:
            code = self.p.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            code = None
        while code is not None and self.read(BOUND):
            pass
        self.err.seek(0)
        return code, self.stdout.partition(QUESTION)[2], self.err.read().decode()

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        os.close(self.master)
        self.out.close()
        self.err.close()


def interrupted(config_dir, args, act):
    """Runs to the question, acts on it, and returns what end() gives."""
    q = Asked(config_dir, args)
    try:
        assert q.asked, q.stdout
        act(q)
        return q.end()
    finally:
        q.close()


def keys(*parts):
    """Typed in turn, a number between two being a pause in seconds."""
    def act(q):
        for part in parts:
            if isinstance(part, bytes):
                q.type(part)
            else:
                time.sleep(part)
    return act


def signal_then(sig, *parts):
    def act(q):
        q.p.send_signal(sig)
        keys(*parts)(q)
    return act


@pytest.fixture(scope="module")
def orchestrator():
    f = FakeOrchestrator().start()
    yield f
    f.stop()


@pytest.fixture
def fake(orchestrator, admin_key):  # noqa: F811 (a fixture)
    """One fake for the module, its routes and record fresh for each test; every request
    succeeds, and admin tokens of `admin_key` are accepted."""
    orchestrator.reset()
    orchestrator.admin_auth(admin_key[1], ISS, AUD)
    orchestrator.route("GET", "/api/v1/nodes/edge-a",
                       body={"node": {"id": "n-1", "name": "edge-a",
                                      "status": {"connection_state": "lost"}}})
    orchestrator.route("*", r"/api/v1/.*", body={}, regex=True)
    return orchestrator


def changes(fake):
    return [(r.method, r.path) for r in fake.received() if r.method != "GET"]


def assert_ended(outcome, done, what, strict):
    """The run ended within BOUND. At the question, with 130 and nothing else on standard
    error, its line ended and `done` (what the command did) 0. When Ctrl-C comes right
    behind the answer the terminal may hand the answer over before the interrupt, and the
    question is over: then the command ends done (0) or is cut off (130). `strict` rounds
    interrupt before the answer can be read: only the first outcome is right."""
    code, after, err = outcome
    assert code is not None, f"{what}: still waiting {BOUND} s after the interrupt"
    if strict or after == b"\n":
        assert (code, err, after, done) == (130, "", b"\n", 0), what
    elif code == 0:
        assert (err, done) == ("", 1), what
    else:
        assert (code, err, after) == (130, "", b""), what


# (name, how the question is ended, rounds, strict). Ctrl-C behind the answer in one write
# is the moment that the flush hits the read, and a signal sent just before the answer may
# reach the watcher while the answer is read: each takes many rounds to meet.
MOMENTS = [
    ("answer and Ctrl-C in one write", keys(b"y\r\x03"), 50, False),
    ("Ctrl-C 0.5 ms behind the answer", keys(b"y\r", 0.0005, b"\x03"), 10, False),
    ("Ctrl-C 3 ms behind the answer", keys(b"y\r", 0.003, b"\x03"), 5, False),
    ("Ctrl-C alone", keys(b"\x03"), 3, True),
    ("Ctrl-C, then the answer 2 ms later", keys(b"\x03", 0.002, b"y\r"), 5, True),
    ("SIGTERM at the question", signal_then(signal.SIGTERM), 3, True),
    ("SIGTERM, then the answer", signal_then(signal.SIGTERM, b"y\r"), 60, True),
    ("SIGTERM and Ctrl-C behind the answer", signal_then(signal.SIGTERM, b"y\r\x03"), 10,
     True),
]


@pytest.mark.parametrize("act,rounds,strict",
                         [pytest.param(*row[1:], id=row[0]) for row in MOMENTS])
def test_an_interrupt_at_any_moment_of_a_question(config_dir, fake, act, rounds, strict):
    for round_ in range(rounds):
        before = len(changes(fake))
        outcome = interrupted(config_dir, ["job", "delete", "j1", "-e", fake.url], act)
        assert_ended(outcome, len(changes(fake)) - before, f"round {round_}", strict)


def current_profile(config_dir):
    """Makes the profile "doomed" current, as it was unless a round deleted it."""
    profiles = config_dir / "profiles"
    profiles.mkdir(exist_ok=True)
    path = profiles / "doomed.yaml"
    path.write_text("endpoint: http://127.0.0.1:9\n")
    if not (profiles / "current").is_symlink():
        (profiles / "current").symlink_to("doomed.yaml")
    return path


COMMANDS = {
    "job stop": ["job", "stop", "j1", "-e", "{url}"],
    "job rollback": ["job", "rollback", "j1", "--to-version", "2", "-e", "{url}"],
    "node delete": ["node", "delete", "edge-a", "-e", "{url}"],
    "trust-anchor delete": ["admin", "trust-anchor", "delete", "a1", "--profile", "admin"],
    "bootstrap-token revoke": ["admin", "bootstrap-token", "revoke", "bt-1", "--profile",
                               "admin"],
    "profile delete": ["profile", "delete", "doomed"],
}


@pytest.mark.parametrize("name", COMMANDS)
def test_every_question_ends_on_ctrl_c_behind_its_answer(config_dir, fake, admin_key,  # noqa: F811
                                                         name):
    write_profile(config_dir, "admin", fake.url, admin_key[0])
    args = [a.replace("{url}", fake.url) for a in COMMANDS[name]]
    for round_ in range(8):
        profile = current_profile(config_dir)
        before = len(changes(fake))
        outcome = interrupted(config_dir, args, keys(b"y\r\x03"))
        done = len(changes(fake)) - before + (0 if profile.exists() else 1)
        assert_ended(outcome, done, f"round {round_}", strict=False)
