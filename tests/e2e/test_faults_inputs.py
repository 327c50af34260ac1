"""Local inputs that never end: a FIFO that no writer opens or that stays silent, /dev/zero
(named, through a link, or on standard input). Every file the CLI reads is read on the run's
context, so an interrupt or a termination ends a blocked read at once with status 130, silently
and with nothing sent; each kind of input has a size limit with an error of its own; a pipe
stays a valid input."""

import os
import signal
import subprocess
import time

import pytest

import faultpeers as fp
from test_admin_trust_anchor import ACTOR, AUD, ISS, write_profile
from test_admin_trust_anchor import key as admin_key  # noqa: F401 (a fixture)
from test_job import GOOD_SPEC

def mint(key_path, *extra):
    return ["admin", "mint-jwt", "--key", key_path, "--iss", ISS, "--aud", AUD, "--actor",
            ACTOR, "-e", "{url}", *extra]


def current_profile_at(config_dir):
    """Makes profile "p" current; returns the path of its file, which the caller makes."""
    profiles = config_dir / "profiles"
    profiles.mkdir(exist_ok=True)
    (profiles / "current").symlink_to("p.yaml")
    return profiles / "p.yaml"


# name -> (args with {in} for the input, where the input is: "arg" or "profile")
BLOCKING = {
    "job validate": (["job", "validate", "{in}", "--offline", "-e", "{url}"], "arg"),
    "job deploy": (["job", "deploy", "{in}", "-e", "{url}"], "arg"),
    "job diff": (["job", "diff", "{in}", "-e", "{url}"], "arg"),
    "trust-anchor apply -f": (["admin", "trust-anchor", "apply", "-f", "{in}", "--profile",
                               "admin"], "arg"),
    "trust-anchor apply --config-file": (
        ["admin", "trust-anchor", "apply", "--anchor-id", "a1", "--network", "prod",
         "--source-type", "oidc_issuer", "--bindings-file", "{bindings}", "--config-file",
         "{in}", "--profile", "admin"], "arg"),
    "trust-anchor apply --bindings-file": (
        ["admin", "trust-anchor", "apply", "--anchor-id", "a1", "--network", "prod",
         "--source-type", "oidc_issuer", "--config-file", "{config}", "--bindings-file",
         "{in}", "--profile", "admin"], "arg"),
    "mint-jwt --body": (mint("{key}", "--body", "{in}"), "arg"),
    "mint-jwt --key": (mint("{in}"), "arg"),
    "the current profile": (["status"], "profile"),
}


def opened(pid, path):
    """True once the process holds `path` open."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def fill(args, **values):
    out = []
    for a in args:
        for k, v in values.items():
            a = a.replace("{" + k + "}", str(v))
        out.append(a)
    return out


def blocking_input(name, config_dir, tmp_path, fake, key):
    """The arguments of a run whose input `name` is a new FIFO, and the FIFO."""
    args, where = BLOCKING[name]
    write_profile(config_dir, "admin", fake.url, key)
    (tmp_path / "config.json").write_text("{}")
    (tmp_path / "bindings.json").write_text("[]")
    if where == "profile":
        fifo = current_profile_at(config_dir)
    else:
        fifo = tmp_path / "input.yaml"
    os.mkfifo(fifo)
    return fill(args, url=fake.url, key=key, config=tmp_path / "config.json",
                bindings=tmp_path / "bindings.json", **{"in": fifo}), fifo


ROWS = [pytest.param(name, sig, writer, id=f"{name}, {sig.name}, {label}")
        for name in BLOCKING
        for sig in (signal.SIGINT, signal.SIGTERM)
        for writer, label in ((False, "no writer"), (True, "a silent writer"))
        if sig == signal.SIGINT or not writer]


@pytest.mark.parametrize("name,sig,writer", ROWS)
def test_a_signal_ends_a_read_that_waits_on_a_fifo(config_dir, tmp_path, fake, admin_key, name,
                                                   sig, writer):
    args, fifo = blocking_input(name, config_dir, tmp_path, fake, admin_key[0])
    p = fp.start(config_dir, args)
    held = None
    try:
        assert fp.eventually(lambda: opened(p.pid, fifo)), "the input was never opened"
        if writer:
            held = os.open(fifo, os.O_WRONLY)  # a writer that never writes nor closes
            os.write(held, b"name: part")
        time.sleep(0.1)
        p.send_signal(sig)
        r = fp.finish(p, hang=10)
    finally:
        if held is not None:
            os.close(held)
    time.sleep(0.2)  # a request sent after the signal would have arrived by now
    assert (r.code, r.stderr) == (130, ""), r.stderr
    assert r.stdout == ""
    assert fake.received() == []


def test_a_fifo_with_a_writer_is_read_to_its_end(cli, config_dir, tmp_path):
    fifo = tmp_path / "job.yaml"
    os.mkfifo(fifo)
    p = fp.start(config_dir, ["job", "validate", str(fifo), "--offline"])
    assert fp.eventually(lambda: opened(p.pid, fifo))
    with open(fifo, "w") as w:
        w.write(GOOD_SPEC)
    r = fp.finish(p, hang=10)
    assert r.code == 0, r.stderr
    assert "Client-side validation passed" in r.stdout


def test_a_pipe_named_by_its_descriptor_is_a_job_file(config_dir, fake):
    """`job deploy <(gen)`: the shell passes /dev/fd/N, a pipe."""
    fake.route("PUT", "/api/v1/jobs", body={"job": {"id": "j-1"}, "created": True})
    r, w = os.pipe()
    os.write(w, GOOD_SPEC.encode())
    os.close(w)
    try:
        p = subprocess.run([fp.BIN, "job", "deploy", f"/dev/fd/{r}", "-e", fake.url],
                           pass_fds=(r,), env=fp.cli_env(config_dir), capture_output=True,
                           text=True, timeout=30)
    finally:
        os.close(r)
    assert p.returncode == 0, p.stderr
    (put,) = fake.received()
    assert put.json()["spec"]["name"] == "log-processor"


# name -> (args with {in}, the error line); the input is /dev/zero, a link to it, or "-" fed
# from it where the command reads standard input.
ENDLESS = {
    "job validate": (["job", "validate", "{in}", "--offline"],
                     "job specification file is larger than 128 MiB"),
    "job deploy": (["job", "deploy", "{in}", "-e", "{url}"],
                   "job specification file is larger than 128 MiB"),
    "trust-anchor apply -f": (["admin", "trust-anchor", "apply", "-f", "{in}", "--profile",
                               "admin"],
                              "read trust anchor file: trust anchor specification file is "
                              "larger than 128 MiB"),
    "mint-jwt --body": (mint("{key}", "--body", "{in}"),
                        "read body for ath: request body file is larger than 128 MiB"),
    "mint-jwt --key": (mint("{in}"), "load admin signing key: signing key file is larger than "
                                     "1 MiB"),
}

ENDLESS_ROWS = [pytest.param(name, how, id=f"{name}, {how}") for name in ENDLESS
                for how in ("named", "a link", "standard input")
                if how != "standard input" or name != "mint-jwt --key"]


@pytest.mark.parametrize("name,how", ENDLESS_ROWS)
def test_an_endless_input_fails_with_its_size_limit(config_dir, tmp_path, fake, admin_key, name,
                                                    how):
    args, want = ENDLESS[name]
    key = admin_key[0]
    write_profile(config_dir, "admin", fake.url, key)
    path = "/dev/zero"
    stdin = subprocess.DEVNULL
    if how == "a link":
        path = tmp_path / "zero.yaml"
        path.symlink_to("/dev/zero")
    elif how == "standard input":
        path = "-"
        stdin = open("/dev/zero", "rb")
    try:
        p = fp.start(config_dir, fill(args, url=fake.url, key=key, **{"in": path}), stdin=stdin)
        r = fp.finish(p, hang=60)
    finally:
        if stdin is not subprocess.DEVNULL:
            stdin.close()
    assert r.code == 1, r.stderr
    assert f"Error = {want}\n" in r.stderr
    assert "bad_alloc" not in r.stderr
    assert fake.received() == []


def test_a_profile_that_never_ends_fails_with_its_size_limit(cli, config_dir, fake):
    current_profile_at(config_dir).symlink_to("/dev/zero")
    r = cli("status", "-e", fake.url)
    assert r.code == 1
    assert "profile file is larger than 1 MiB" in r.stderr
    assert fake.received() == []


def test_an_interrupt_at_a_question_ends_its_line(config_dir, fake):
    fake.route("*", "/api/v1/jobs/j1/stop", body={})
    r, w = os.pipe()
    try:
        p = fp.start(config_dir, ["job", "stop", "j1", "-e", fake.url], stdin=r)
        assert fp.eventually(lambda: os.fstat(p.files[0].fileno()).st_size > 0), "no question"
        time.sleep(0.1)
        p.send_signal(signal.SIGINT)
        res = fp.finish(p, hang=10)
    finally:
        os.close(w)
        os.close(r)
    assert (res.code, res.stderr) == (130, "")
    assert res.stdout.endswith(" [y/N]: \n"), res.stdout
    assert fake.received() == []


def rss_mib(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def test_an_interrupt_stops_the_parse_of_a_large_job_file(config_dir, tmp_path, fake):
    """A job file near the limit takes many seconds to parse; the parse looks at the run's
    context between items, so an interrupt ends it promptly."""
    job = tmp_path / "big.yaml"
    with open(job, "w") as f:
        f.write("name: big\ntype: pipeline\nconfig:\n  input:\n    file:\n      paths:\n")
        f.write("".join(f"        - /var/log/app/file-{i:08d}.log\n" for i in range(2_500_000)))
    size_mib = job.stat().st_size / (1 << 20)
    p = fp.start(config_dir, ["job", "validate", str(job), "--offline", "-e", fake.url])
    # Read whole and well into the parse: the nodes take more memory than the text.
    assert fp.eventually(lambda: rss_mib(p.pid) > 2 * size_mib, 30), "the parse never started"
    p.send_signal(signal.SIGINT)
    r = fp.finish(p, hang=10)
    assert (r.code, r.stderr, r.stdout) == (130, "", "")
