"""The `profile` group end to end: the store on disk, the messages, the confirmation of
deleting the current profile, redaction, and completion of profile names."""

import csv
import fcntl
import io
import json
import os
import pathlib
import pty
import select
import signal
import stat
import subprocess
import termios
import time

import pytest
import yaml

from conftest import BIN, needs_tool, path_with_program, run_on_terminal

NO_PROFILES = "No profiles configured. Run 'zelkora-cli profile save' to create one.\n"
NO_CURRENT = "No current profile set. Run 'zelkora-cli profile save' to create one.\n"


@pytest.fixture(autouse=True)
def usual_umask():
    old = os.umask(0o022)
    yield
    os.umask(old)


@pytest.fixture
def profiles(config_dir):
    return config_dir / "profiles"


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def ok(r):
    assert r.code == 0, r.stderr
    assert r.stderr == ""
    return r.stdout


def error_line(r):
    """The "Error = ..." line of the fatal report."""
    assert r.code == 1, r.stdout
    lines = [l for l in r.stderr.splitlines() if l.startswith("Error")]
    assert lines, r.stderr
    return lines[0].split(" = ", 1)[1]


def test_save_select_list_delete_session(cli, profiles):
    assert ok(cli("profile", "list")) == NO_PROFILES
    assert ok(cli("profile", "list", "-f", "json")) == NO_PROFILES
    assert ok(cli("profile", "current")) == NO_CURRENT

    prod_file = profiles / "prod.yaml"
    out = ok(cli("profile", "save", "prod", "--endpoint", "localhost", "--api-key",
                 "zk_live_0123456789abcdef", "--insecure", "--description", "Production"))
    assert out == ('Created profile "prod"\n'
                   f"Profile saved to {prod_file}\n"
                   "\nTo use this profile: zelkora-cli profile select prod\n")
    assert mode(profiles) == 0o750
    assert mode(prod_file) == 0o600
    stored = yaml.safe_load(prod_file.read_text())
    assert stored["endpoint"] == "http://localhost:9010"
    assert stored["auth"] == {"api_key": "zk_live_0123456789abcdef"}
    assert stored["tls"] == {"insecure": True}
    assert not (profiles / "current").exists()

    # A second save merges: the endpoint and key stay, the TLS switch follows --insecure.
    out = ok(cli("profile", "save", "prod", "--timeout", "45s", "--select"))
    assert out == ('Updated profile "prod"\nSet as current profile\n'
                   f"Profile saved to {prod_file}\n")
    stored = yaml.safe_load(prod_file.read_text())
    assert stored["endpoint"] == "http://localhost:9010"
    assert stored["timeout"] == "45s"
    assert stored["description"] == "Production"
    assert stored["auth"] == {"api_key": "zk_live_0123456789abcdef"}
    assert stored.get("tls") == {}
    assert os.readlink(profiles / "current") == "prod.yaml"
    assert mode(prod_file) == 0o600

    # --from starts from a copy: staging's former settings are gone.
    ok(cli("profile", "save", "staging", "--endpoint", "staging.example.com", "--description",
           "old staging"))
    out = ok(cli("profile", "save", "staging", "--from", "prod", "--endpoint", "localhost:8080"))
    assert out.startswith('Created profile "staging"\n'), out
    staging = yaml.safe_load((profiles / "staging.yaml").read_text())
    assert staging["endpoint"] == "http://localhost:8080"
    assert staging["description"] == "Production"
    assert staging["auth"] == {"api_key": "zk_live_0123456789abcdef"}

    ok(cli("profile", "save", "team/dev", "--endpoint", "dev.example.com", "-k"))
    assert (profiles / "team_dev.yaml").is_file()

    out = ok(cli("profile", "select", "staging"))
    assert out == ('✓ Switched to profile "staging"\n  Endpoint: http://localhost:8080\n'
                   "  Description: Production\n")
    assert os.readlink(profiles / "current") == "staging.yaml"
    assert ok(cli("profile", "current")) == "Current profile: staging\n"

    # Listings: table, JSON, CSV.
    table = ok(cli("profile", "list"))
    rows = [l for l in table.splitlines()[1:]]
    assert [r.split("│")[1].strip() for r in rows] == ["prod", "staging", "team_dev"]
    assert [r.split("│")[0].strip() for r in rows] == ["", "*", ""]
    assert table.splitlines()[0].split("│")[0].strip() == "CURRENT"
    assert "DESCRIPTION" not in table
    wide = ok(cli("profile", "ls", "--wide"))
    assert "TLS" in wide.splitlines()[0] and "DESCRIPTION" in wide.splitlines()[0]
    assert "insecure" in [l for l in wide.splitlines() if "team_dev" in l][0]

    items = json.loads(ok(cli("profile", "list", "-f", "json")))
    assert [i["name"] for i in items] == ["prod", "staging", "team_dev"]
    assert [i["current"] for i in items] == [False, True, False]
    assert items[0]["auth_type"] == "api-key" and items[2]["auth_type"] == "none"
    assert items[2]["tls_status"] == "insecure" and items[0]["tls_status"] == "secure"
    assert "description" not in items[2]
    assert list(items[0]) == ["name", "current", "endpoint", "description", "auth_type",
                              "tls_status", "updated_at"]

    parsed = list(csv.reader(io.StringIO(ok(cli("profile", "list", "-f", "csv")))))
    assert parsed[0] == ["CURRENT", "NAME", "ENDPOINT", "AUTH", "UPDATED"]
    assert parsed[2][:4] == ["*", "staging", "http://localhost:8080", "api-key"]
    parsed = list(csv.reader(io.StringIO(ok(cli("profile", "list", "-f", "csv", "--wide",
                                                "--no-header")))))
    assert parsed[0][1] == "prod" and parsed[0][5:] == ["secure", "Production"]

    # Deleting a profile that is not current never asks.
    assert ok(cli("profile", "rm", "prod")) == "✓ Deleted profile 'prod'\n"
    assert not (profiles / "prod.yaml").exists()

    # The current one asks; a refusal or no answer keeps everything.
    question = "! Profile 'staging' is the current profile. Delete anyway? [y/N]: "
    for answer, message in (("n\n", "deletion canceled"),
                            ("", "failed to read confirmation: EOF")):
        r = cli("profile", "delete", "staging", input=answer)
        assert r.stdout == question
        assert error_line(r) == message
        assert (profiles / "staging.yaml").exists()
        assert os.readlink(profiles / "current") == "staging.yaml"

    r = cli("profile", "delete", "staging", input=" YES \n")
    assert ok(r) == question + "✓ Deleted profile 'staging'\n"
    assert not os.path.lexists(profiles / "current")

    # --force: no question, and the link goes with the profile.
    ok(cli("profile", "select", "team_dev"))
    assert ok(cli("profile", "delete", "team_dev", "-f")) == "✓ Deleted profile 'team_dev'\n"
    assert not os.path.lexists(profiles / "current")
    assert ok(cli("profile", "list")) == NO_PROFILES
    assert ok(cli("profile", "current")) == NO_CURRENT


def test_deleting_the_current_profile_under_another_spelling(cli, profiles):
    ok(cli("profile", "save", "team/prod", "--endpoint", "localhost", "--select"))
    assert os.readlink(profiles / "current") == "team_prod.yaml"

    r = cli("profile", "delete", "team/prod", input="n\n")
    assert r.stdout == "! Profile 'team/prod' is the current profile. Delete anyway? [y/N]: "
    assert error_line(r) == "deletion canceled"
    assert (profiles / "team_prod.yaml").exists()

    ok(cli("profile", "delete", "team/prod", "--force"))
    assert not (profiles / "team_prod.yaml").exists()
    # No dangling link is left behind: the store still works.
    assert not os.path.lexists(profiles / "current")
    assert ok(cli("profile", "current")) == NO_CURRENT


@pytest.mark.parametrize("args, message", [
    (["profile", "select", "nope"], 'profile "nope" not found'),
    (["profile", "delete", "nope"], 'profile "nope" not found'),
    # The report shows the coded cause that the wrapping message carries.
    (["profile", "save", "x", "--from", "nope"], "profile not found: nope"),
])
def test_missing_profiles(cli, profiles, args, message):
    ok(cli("profile", "save", "keep", "--endpoint", "localhost", "--select"))
    r = cli(*args)
    assert error_line(r).startswith(message)
    assert os.readlink(profiles / "current") == "keep.yaml"
    assert not (profiles / "x.yaml").exists()


def test_invalid_endpoint_is_not_written(cli, profiles):
    r = cli("profile", "save", "x", "--endpoint", "http://")
    assert r.code == 1
    assert "VALIDATION_ERROR" in r.stderr
    assert "invalid profile" in r.stderr
    assert not (profiles / "x.yaml").exists()


def test_dangling_current_link_fails_list_delete_and_current(cli, profiles):
    ok(cli("profile", "save", "a", "--endpoint", "localhost"))
    os.symlink("gone.yaml", profiles / "current")
    for args in (["profile", "list"], ["profile", "delete", "a"], ["profile", "current"]):
        r = cli(*args)
        # The report shows the coded cause inside "failed to get current profile: ...".
        assert error_line(r) == "profile not found: gone", args
        assert "NOT_FOUND" in r.stderr
    assert (profiles / "a.yaml").exists()


@pytest.mark.parametrize("args", [
    ["profile", "save", "y", "--endpoint", "localhost", "--select"],
    ["profile", "select", "y"],
])
def test_select_over_a_non_empty_directory_fails_as_the_link(cli, profiles, args):
    ok(cli("profile", "save", "y", "--endpoint", "localhost"))
    (profiles / "current" / "keep").mkdir(parents=True)
    r = cli(*args)
    assert error_line(r) == (f"failed to set current profile: symlink y.yaml "
                             f"{profiles / 'current'}: is a directory")
    assert "INTERNAL_ERROR" in r.stderr
    # The temporary link is gone and the directory untouched.
    assert sorted(os.listdir(profiles)) == ["current", "y.yaml"]
    assert os.listdir(profiles / "current") == ["keep"]


def test_show_redacts_unless_asked(cli, config_dir):
    ok(cli("profile", "save", "prod", "--endpoint", "localhost", "--api-key",
           "zk_live_0123456789abcdef"))
    shown = ok(cli("profile", "show", "prod"))
    assert yaml.safe_load(shown)["auth"] == {"api_key": "zk_l****...def"}
    assert "0123456789" not in shown
    assert shown.endswith("\n") and not shown.endswith("\n\n")

    full = ok(cli("profile", "show", "prod", "--show-token"))
    assert full == (config_dir / "profiles" / "prod.yaml").read_text()

    short = cli("profile", "save", "short", "--endpoint", "localhost", "--api-key", "abc")
    ok(short)
    assert yaml.safe_load(ok(cli("profile", "show", "short")))["auth"] == {"api_key": "tok_****"}

    r = cli("profile", "show", "nope")
    assert r.code == 1
    assert "NOT_FOUND" in r.stderr

    # On a terminal one more line end follows.
    out, code = run_on_terminal(["profile", "show", "prod"], {}, config_dir)
    assert code == 0
    assert out == shown + "\n"


def test_current_formats_and_environment_remark(cli):
    ok(cli("profile", "save", "prod", "--endpoint", "localhost", "--api-key",
           "zk_live_0123456789abcdef", "--select"))
    ok(cli("profile", "save", "other", "--endpoint", "localhost"))

    assert ok(cli("profile", "current", "-f", "")) == "Current profile: prod\n"
    assert ok(cli("profile", "current", env={"ZELKORA_CLI_PROFILE": "prod"})) == \
        "Current profile: prod (from environment variable ZELKORA_CLI_PROFILE)\n"
    # A variable naming another profile changes nothing here.
    assert ok(cli("profile", "current", env={"ZELKORA_CLI_PROFILE": "other"})) == \
        "Current profile: prod\n"

    out = ok(cli("profile", "current", "-f", "json"))
    line, doc = out.split("\n", 1)
    assert line == "Current profile: prod"
    assert "\n" not in doc.rstrip("\n")  # compact
    pairs = json.loads(doc, object_pairs_hook=lambda kv: kv)
    assert [k for k, _ in pairs] == ["Description", "Endpoint", "Timeout", "Auth", "AdminAuth",
                                     "TLS", "CreatedAt", "UpdatedAt"]
    profile = json.loads(doc)
    assert profile["Auth"] == {"APIKey": "zk_l****...def"}
    assert profile["Endpoint"] == "http://localhost:9010"

    pretty = ok(cli("profile", "current", "-f", "json", "--pretty")).split("\n", 1)[1]
    assert pretty.startswith('{\n  "Description": ""')

    out = ok(cli("profile", "current", "-f", "yaml"))
    line, doc = out.split("\n", 1)
    assert line == "Current profile: prod"
    assert yaml.safe_load(doc)["auth"] == {"api_key": "zk_l****...def"}

    r = cli("profile", "current", "-f", "csv")
    assert r.code == 1 and "BAD_REQUEST" in r.stderr


def test_profile_commands_skip_client_setup(cli, config_dir):
    # A current profile that fails the profile check does not stop the store's commands.
    profiles = config_dir / "profiles"
    ok(cli("profile", "save", "good", "--endpoint", "localhost"))
    (profiles / "bad.yaml").write_text("endpoint: 'http://'\n")
    os.symlink("bad.yaml", profiles / "current")
    assert "bad" in ok(cli("profile", "list"))
    assert yaml.safe_load(ok(cli("profile", "show", "bad")))["endpoint"] == "http://"


def start_delete(config_dir, how):
    """`profile delete` of the current profile, its question answered by nobody: standard
    input is a pipe or a terminal that stays open. Returns the process and a reader of its
    output."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    args = [BIN, "profile", "delete", "prod"]
    if how == "pipe":
        p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        return p, p.stdout.fileno(), p.stdin
    master, slave = pty.openpty()
    # A terminal of its own, so that ^C typed on it interrupts the program as in a shell.
    p = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=env,
                         start_new_session=True,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return p, master, master


def read_until(fd, marker, limit=20):
    out = b""
    end = time.monotonic() + limit
    while marker not in out and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    return out


@pytest.mark.parametrize("how", ["pipe", "terminal"])
def test_interrupt_at_the_question_ends_at_once_with_130(cli, profiles, config_dir, how):
    ok(cli("profile", "save", "prod", "--endpoint", "localhost", "--select"))
    question = b"! Profile 'prod' is the current profile. Delete anyway? [y/N]: "
    p, out, held_input = start_delete(config_dir, how)
    try:
        assert question in read_until(out, question)
        if how == "pipe":
            p.send_signal(signal.SIGINT)
        else:
            os.write(held_input, b"\x03")  # ^C
        # The question never got an answer: only the interrupt can end the program.
        code = p.wait(timeout=20)
        rest = read_until(out, b"\0", limit=1)
    finally:
        p.kill()
        p.wait()
        if how == "pipe":
            p.stdin.close()
            p.stdout.close()
            assert p.stderr.read() == b""
            p.stderr.close()
        else:
            os.close(out)
    assert code == 130
    assert rest.replace(b"^C", b"").strip() == b""  # no report, no "Deleted" line
    assert (profiles / "prod.yaml").exists()
    assert os.readlink(profiles / "current") == "prod.yaml"


def test_endpoint_password_is_masked_wherever_a_profile_is_shown(cli, profiles):
    ok(cli("profile", "save", "db", "--endpoint", "http://ops:hunter2@db.example:9010",
           "--select"))
    masked = "http://ops:xxxxx@db.example:9010"
    for args in (["list"], ["list", "--wide", "-f", "csv"], ["list", "-f", "json"],
                 ["list", "-f", "yaml"], ["show", "db"], ["current", "-f", "json"],
                 ["current", "-f", "yaml"], ["select", "db"]):
        out = ok(cli("profile", *args))
        assert "hunter2" not in out and masked in out, (args, out)
    assert yaml.safe_load((profiles / "db.yaml").read_text())["endpoint"] == \
        "http://ops:hunter2@db.example:9010"


def test_an_empty_named_profile_is_not_current_without_a_selection(cli, profiles):
    ok(cli("profile", "save", "a", "--endpoint", "localhost"))
    (profiles / ".yaml").write_text("endpoint: http://localhost:9010\n")
    items = json.loads(ok(cli("profile", "list", "-f", "json")))
    assert [(i["name"], i["current"]) for i in items] == [("", False), ("a", False)]
    assert "*" not in ok(cli("profile", "list"))


# --- completion of profile names ---------------------------------------------------------

DANGEROUS = "$(touch /tmp/x)"
DANGEROUS_LISTED = "$(touch _tmp_x)"  # its file name: "/" becomes "_"


@pytest.fixture
def named_profiles(cli):
    for name in ("alpha", "beta", DANGEROUS):
        ok(cli("profile", "save", name, "--endpoint", "localhost"))


def complete(cli, *words):
    # Completion requests go through client set-up, whose notices may reach standard error.
    r = cli("__complete", *words)
    assert r.code == 0, r.stderr
    *entries, directive = r.stdout.splitlines()
    return entries, directive


@pytest.mark.parametrize("command", ["select", "show", "delete", "rm", "remove"])
def test_complete_profile_names_request(cli, named_profiles, command):
    entries, directive = complete(cli, "profile", command, "")
    assert entries == [DANGEROUS_LISTED, "alpha", "beta"]
    assert directive == ":2"  # no file names
    # The shell filters by the typed text; the program offers every name.
    assert complete(cli, "profile", command, "al")[0] == [DANGEROUS_LISTED, "alpha", "beta"]
    # Once the name is there, nothing more is offered.
    assert complete(cli, "profile", command, "alpha", "") == ([], ":2")


def test_complete_without_store_offers_nothing(cli, config_dir):
    assert complete(cli, "profile", "select", "") == ([], ":2")


def completion_script(shell):
    p = subprocess.run([BIN, "completion", shell], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    return p.stdout


class Untouched:
    """Checks that running completion created neither /tmp/x nor ./_tmp_x (the file that the
    listed name would touch when run)."""

    def __init__(self, cwd):
        self.paths = [p for p in (pathlib.Path("/tmp/x"), cwd / "_tmp_x")
                      if not os.path.lexists(p)]

    def check(self):
        for p in self.paths:
            assert not os.path.lexists(p), f"completion created {p}"


def shell_env(config_dir, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKORA_CLI_")}
    env["ZELKORA_CLI_CONFIG_DIR"] = str(config_dir)
    env["PATH"] = path_with_program(tmp_path)
    return env


@needs_tool("bash")
def test_bash_completes_profile_names_as_data(named_profiles, config_dir, tmp_path):
    script = tmp_path / "zelkora-cli.bash"
    script.write_text(completion_script("bash"))
    driver = r"""
source "$1"
fn=$(complete -p zelkora-cli | sed -E 's/.*-F ([^ ]+).*/\1/')
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn" zelkora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local r
    for r in "${COMPREPLY[@]}"; do printf '%s\n' "$r"; done
    echo "--"
}
complete_line "zelkora-cli profile select "
complete_line "zelkora-cli profile show al"
complete_line "zelkora-cli profile delete \$"
complete_line "zelkora-cli profile rm alpha "
"""
    untouched = Untouched(tmp_path)
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", driver, "driver", str(script)],
                       capture_output=True, text=True, cwd=tmp_path,
                       env=shell_env(config_dir, tmp_path),
                       timeout=30)
    assert p.returncode == 0, p.stderr
    blocks = p.stdout.split("--\n")
    every, al, dollar, after = [b.splitlines() for b in blocks[:4]]
    quoted = r"\$\(touch\ _tmp_x\)"
    assert sorted(every) == sorted([quoted, "alpha", "beta"])
    assert al == ["alpha"]
    assert dollar == [quoted]
    assert after == []
    untouched.check()

    # The inserted text is the literal name when the line runs later.
    p = subprocess.run(["bash", "--norc", "-c", f"printf '%s' {quoted}"], capture_output=True,
                       text=True, cwd=tmp_path)
    assert p.stdout == DANGEROUS_LISTED
    untouched.check()


@needs_tool("fish")
def test_fish_completes_profile_names_as_data(named_profiles, config_dir, tmp_path):
    script = tmp_path / "zelkora-cli.fish"
    script.write_text(completion_script("fish"))
    untouched = Untouched(tmp_path)

    def fish_complete(line):
        p = subprocess.run(["fish", "--no-config", "-c",
                            f"source {script}; complete -C {fish_quote(line)}"],
                           capture_output=True, text=True, cwd=tmp_path,
                           env=shell_env(config_dir, tmp_path), timeout=30)
        assert p.returncode == 0, p.stderr
        return [l.split("\t")[0] for l in p.stdout.splitlines()]

    assert sorted(fish_complete("zelkora-cli profile select ")) == \
        sorted([DANGEROUS_LISTED, "alpha", "beta"])
    assert fish_complete("zelkora-cli profile show be") == ["beta"]
    assert fish_complete("zelkora-cli profile delete alpha ") == []
    untouched.check()


def fish_quote(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"
