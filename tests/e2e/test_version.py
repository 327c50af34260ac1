import re


def test_version_prints_the_build_version(cli):
    r = cli("version")
    assert r.code == 0
    assert re.fullmatch(r"Zelkora CLI version \S+\n", r.stdout)
    assert r.stderr == ""
