"""YAML output read back by independent readers: generated texts as job names, label keys
and values and configuration strings, through `job list -f yaml` and `config get -f yaml`, must
come back from PyYAML (YAML 1.1) and ruamel.yaml (YAML 1.2, safe and round-trip loaders)
exactly as the orchestrator sent them."""

import itertools
import json
import random

import yaml
from ruamel.yaml import YAML

READERS = {"PyYAML": yaml.safe_load, "ruamel.yaml safe": YAML(typ="safe").load,
           "ruamel.yaml round-trip": YAML().load}

NOW = "2025-03-03T12:00:00Z"

# Pieces that matter to the choice of a YAML style: line breaks, blanks, tabs, carriage
# returns, the line breaks of Unicode, a byte-order mark and texts that read as other types.
ATOMS = ["a", "b c", " ", "  ", "\t", "\n", "\n\n", "\r", "\r\n", "\u2028", "\u2029", "\u0085",
         "\ufeff", "true", "null", "~", "0x1F", "1e3", ".inf", "- a", "a: b", "#x", " #x", "'",
         '"', "-", "?", ":", "|", ">", "%", "@", "&a", "*a", "!t", "[", "{", "---", "...",
         "._", "0b_", "0x_", "1_000", "12:30", "2024-01-02", "yes", "=", "<<", "\\", "é",
         "日", "😀", "\x7f", "\x1b", "\x00", "\u200b", "\u0301"]
RUNS = [" ", "\n", "\t", "\r", "\r\n", "\u2028"]
FIXED = ["\n a", "\n a\nb", "\n\n  b", "\n y\n", " a\n", "\n  a\n\n", "\n\ta", "\n\n\n x",
         "k" * 1100, "- " + "x" * 1020]


def generated(count, seed):
    rng = random.Random(seed)
    texts = list(FIXED)
    for _ in range(count):
        lead_run, trail_run = rng.choice(RUNS), rng.choice(RUNS)
        s = "".join(rng.choice(RUNS) if rng.randrange(3) == 0 else lead_run
                    for _ in range(rng.randrange(4)))
        for _ in range(rng.randrange(5)):
            s += rng.choice(ATOMS)
            if rng.randrange(2) == 0:
                s += rng.choice(RUNS)
        s += "".join(rng.choice(RUNS) if rng.randrange(3) == 0 else trail_run
                     for _ in range(rng.randrange(4)))
        texts.append(s)
    return texts


def job(i, text):
    return {"id": f"j-{i}",
            "spec": {"name": text, "namespace": "default", "type": "pipeline",
                     "labels": {text: text, "k": text},
                     "config": {"text": text, "list": [text, {"in": text}]}},
            "status": {"state": {"state_type": "running"}, "version": 1, "created_at": NOW}}


def test_job_list_yaml_reads_back_every_generated_text(cli, fake):
    texts = generated(2000, 20240917)
    jobs = [job(i, t) for i, t in enumerate(texts)]
    fake.route("GET", "/api/v1/jobs", body={"items": jobs})
    r = cli("job", "list", "-f", "yaml", "--endpoint", fake.url)
    assert (r.code, r.stderr) == (0, "")
    for name, load in READERS.items():
        back = load(r.stdout)
        assert len(back) == len(texts), name
        for text, got in zip(texts, back):
            spec = got["spec"]
            want = {"name": text, "labels": {text: text, "k": text},
                    "config": {"text": text, "list": [text, {"in": text}]}}
            assert {k: spec.get(k) for k in want} == want, (name, json.dumps(text))


def test_config_get_yaml_reads_back_texts_of_number_characters(cli, fake):
    # Every text of up to four of the characters that numbers are written with in some schema:
    # "0o_", "+._" or "-__" are taken for numbers without digits by readers that then fail.
    texts = ["".join(p) for n in range(1, 5) for p in itertools.product("+-._0oxbeE", repeat=n)]
    texts += ["._e+1", ".__E-2", "10.0.0.1"]
    config = {"list": texts, "map": {t: t for t in texts}}
    fake.route("GET", "/api/v1/configs", body=config)
    r = cli("config", "get", "-f", "yaml", "--endpoint", fake.url)
    assert (r.code, r.stderr) == (0, "")
    for name, load in READERS.items():
        back = load(r.stdout)
        assert back == config, name
        assert all(type(v) is str for v in back["list"]), name
