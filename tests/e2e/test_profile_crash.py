"""The profile store under crashes, races and a full disk: `profile save` and `profile select`
killed at random moments, four writers of one profile at once, and a file system with no room
left. A profile file is always one complete version, `current` always names a readable one, and
no temporary copy of an API key outlives the next save."""

import os
import random
import shutil
import signal
import subprocess
import threading
import time

import pytest
import yaml

from conftest import BIN, CANNOT_MOUNT, cli_env

# Every key a saved profile file holds, in the written order; a file cut short loses the last.
KEYS = ["description", "endpoint", "timeout", "auth", "admin_auth", "tls", "created_at",
        "updated_at"]
KILLS = 220
LOADER = getattr(yaml, "CSafeLoader", yaml.SafeLoader)


def start(env, *args):
    return subprocess.Popen([BIN, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def run(env, *args):
    return subprocess.run([BIN, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=30)


def report(r):
    """The fields of a failed run's fatal report ("Error", "Component", "Code")."""
    assert r.returncode == 1, r.stdout
    pairs = (l.split(" = ", 1) for l in r.stderr.splitlines() if " = " in l)
    return {k.strip(): v for k, v in pairs}


def check_profile(path, keys):
    """Asserts that `path` holds one complete profile whose API key is one of `keys`; returns
    the parsed profile."""
    text = path.read_text()
    assert text.endswith("\n"), f"{path.name} is cut short: {text!r}"
    doc = yaml.load(text, Loader=LOADER)
    assert isinstance(doc, dict), f"{path.name} is not a mapping: {text!r}"
    assert list(doc) == [k for k in KEYS if k in doc] and "updated_at" in doc, text
    assert doc["auth"]["api_key"] in keys, f"{path.name} holds a key never saved: {text!r}"
    return doc


def check_current(profiles, names):
    target = os.readlink(profiles / "current")
    assert target in {f"{n}.yaml" for n in names}, target
    return profiles / target


def temporaries(profiles):
    return sorted(p.name for p in profiles.iterdir() if ".tmp-" in p.name)


def test_kills_during_save_and_select_lose_nothing(config_dir, capsys):
    env = cli_env(config_dir)
    profiles = config_dir / "profiles"
    names = ["prod", "staging"]
    keys = set()
    rng = random.Random(27)

    def key():
        k = f"zk_live_{rng.getrandbits(64):016x}"
        keys.add(k)
        return k

    for n in names:
        assert run(env, "profile", "save", n, "--endpoint", "localhost",
                   "--api-key", key(), "--select").returncode == 0

    # How long an undisturbed run takes, to spread the kills over a whole run.
    durations = []
    for _ in range(3):
        p = start(env, "profile", "save", "prod", "--api-key", key())
        t0 = time.monotonic()
        p.wait(30)
        durations.append(time.monotonic() - t0)
    span = sorted(durations)[1] * 1.3

    # A reader beside the writers: the selection is never missing, and what it names parses.
    stop = threading.Event()
    seen = {"reads": 0, "faults": []}

    def reader():
        while not stop.is_set():
            try:
                check_profile(check_current(profiles, names), keys)
                seen["reads"] += 1
            except (AssertionError, OSError, yaml.YAMLError) as e:
                seen["faults"].append(repr(e))
            time.sleep(0.001)

    watcher = threading.Thread(target=reader, daemon=True)
    watcher.start()

    kills = checked = 0
    corrupt = []
    left = set()  # temporary files seen after a round: writers killed before their rename
    try:
        while kills < KILLS:
            procs = []
            for n in names:
                procs.append(start(env, "profile", "save", n, "--api-key", key(),
                                   "--description", f"run {kills}", "--select"))
                procs.append(start(env, "profile", "select", rng.choice(names)))
            time.sleep(rng.uniform(0, span))
            for p in procs:
                if p.poll() is None:
                    p.send_signal(signal.SIGKILL)
            for p in procs:
                p.wait(30)
                if p.returncode == -signal.SIGKILL:
                    kills += 1
                else:
                    assert p.returncode == 0, p.stderr.read()
                p.stderr.close()
            left.update(temporaries(profiles))
            for n in names:
                checked += 1
                try:
                    check_profile(profiles / f"{n}.yaml", keys)
                except (AssertionError, OSError, yaml.YAMLError) as e:
                    corrupt.append(repr(e))
            try:
                check_current(profiles, names)
            except (AssertionError, OSError) as e:
                corrupt.append(f"current: {e!r}")
    finally:
        stop.set()
        watcher.join()

    with capsys.disabled():
        print(f"\nprofile crash: {kills} kills sent, {checked} profiles checked after kills, "
              f"{seen['reads']} read beside the writers, {len(corrupt)} corrupt, "
              f"{len(left)} temporary files left by killed writers")
    assert corrupt == []
    assert seen["faults"] == []

    # The next save of each profile removes the copies, API keys and all, that killed writers
    # left behind.
    for n in names:
        r = run(env, "profile", "save", n, "--api-key", key())
        assert r.returncode == 0, r.stderr
    assert [t for t in temporaries(profiles) if ".yaml.tmp-" in t] == []
    # The next select removes the links that killed selects left; their writers are gone.
    r = run(env, "profile", "select", "prod")
    assert r.returncode == 0, r.stderr
    assert temporaries(profiles) == []
    r = run(env, "profile", "list", "-f", "json")
    assert r.returncode == 0 and r.stderr == "", r.stderr


def test_four_writers_of_one_profile_leave_one_complete_version(config_dir):
    env = cli_env(config_dir)
    profiles = config_dir / "profiles"
    path = profiles / "shared.yaml"
    for rnd in range(12):
        # Each writer sets every field, so any mix of two of them is visible.
        versions = {}
        procs = []
        for w in range(4):
            tag = f"{rnd}-{w}"
            version = (f"http://host{w}.example:90{w}0", f"{w + 1}m", f"zk_live_writer_{tag}",
                       f"writer {tag}", w % 2 == 1)
            versions[version[2]] = version
            args = ["profile", "save", "shared", "--endpoint", version[0], "--timeout",
                    version[1], "--api-key", version[2], "--description", version[3], "--select"]
            procs.append(start(env, *args, *(["--insecure"] if version[4] else [])))
        for p in procs:
            p.wait(30)
            assert p.returncode == 0, p.stderr.read()
            p.stderr.close()
        doc = check_profile(path, set(versions))
        got = (doc["endpoint"], doc["timeout"], doc["auth"]["api_key"], doc["description"],
               doc["tls"].get("insecure", False))
        assert got == versions[got[2]], f"round {rnd}: fields of two writers mixed: {doc}"
        assert os.readlink(profiles / "current") == "shared.yaml"
        assert temporaries(profiles) == []


@pytest.fixture
def small_fs(tmp_path):
    """A tmpfs of 64 KiB and 16 inodes mounted at tmp_path/fs, or a skip where none may be."""
    mnt = tmp_path / "fs"
    mnt.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip(CANNOT_MOUNT)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=16,mode=0700",
                        "tmpfs", str(mnt)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(CANNOT_MOUNT)
    try:
        yield mnt
    finally:
        subprocess.run(["umount", "-l", str(mnt)], check=True)


def fill_blocks(mnt):
    with open(mnt / "filler", "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass


def fill_inodes(mnt):
    for i in range(64):
        try:
            (mnt / f"inode{i}").touch()
        except OSError:
            return


@pytest.mark.parametrize("fill, failure", [
    (fill_blocks, "failed to write profile: write {path}: no space left on device"),
    (fill_inodes, "failed to write profile: open {tmp}"),
], ids=["no-blocks", "no-inodes"])
def test_full_file_system_fails_the_save_and_keeps_the_old_profile(small_fs, fill, failure):
    config = small_fs / "config"
    env = cli_env(config)
    profiles = config / "profiles"
    path = profiles / "prod.yaml"
    r = run(env, "profile", "save", "prod", "--endpoint", "localhost", "--api-key",
            "zk_live_old_key_0001", "--select")
    assert r.returncode == 0, r.stderr
    old = path.read_bytes()
    fill(small_fs)

    r = run(env, "profile", "save", "prod", "--endpoint", "elsewhere", "--api-key",
            # Longer than a page, so that even a rewrite in place would need a new block.
            "zk_live_new_key_0002", "--description", "x" * 6000)
    lines = report(r)
    expected = failure.format(path=path, tmp=profiles / ".prod.yaml.tmp-")
    assert lines["Error"].startswith(expected), r.stderr
    assert lines["Error"].endswith("no space left on device"), r.stderr
    assert lines["Code"] == "INTERNAL_ERROR" and lines["Component"] == "Profile"
    assert r.stdout == ""
    assert path.read_bytes() == old
    assert temporaries(profiles) == []
    assert os.readlink(profiles / "current") == "prod.yaml"
    r = run(env, "profile", "show", "prod", "--show-token")
    assert r.returncode == 0 and "zk_live_old_key_0001" in r.stdout


def test_select_on_a_full_file_system_keeps_the_old_selection(small_fs):
    config = small_fs / "config"
    env = cli_env(config)
    profiles = config / "profiles"
    for n in ("prod", "dev"):
        assert run(env, "profile", "save", n, "--endpoint", "localhost").returncode == 0
    assert run(env, "profile", "select", "prod").returncode == 0
    fill_inodes(small_fs)

    lines = report(run(env, "profile", "select", "dev"))
    assert lines["Error"] == (f"failed to set current profile: symlink dev.yaml "
                              f"{profiles / 'current'}: no space left on device")
    assert lines["Code"] == "INTERNAL_ERROR" and lines["Component"] == "Profile"
    assert os.readlink(profiles / "current") == "prod.yaml"
    assert temporaries(profiles) == []

