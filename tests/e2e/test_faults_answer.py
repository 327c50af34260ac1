"""Faults in the answer: each row is a broken or hostile answer, the status, the coded error on
standard error, how many requests the peer received (a transport failure and an undecodable
success are retried once) and a bound on the memory the process took."""

import json
import time

import pytest
import yaml

import faultpeers as fp

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
HEALTH = b'{"status":"healthy","timestamp":"2025-03-03T12:00:00Z"}'
TRICKLE_HEAD = HEAD + b"Content-Length: %d\r\n\r\n" % len(HEALTH)
MIB = 1 << 20
MEMORY_MIB = 64  # the program itself takes about 10


def answer(*pieces, then=None):
    """A peer that reads the request, sends the pieces (a float pauses that many seconds)
    and then closes, or runs `then` on the connection."""
    def serve(conn, peer):
        peer.read_head(conn)
        for piece in pieces:
            if isinstance(piece, float):
                time.sleep(piece)
            else:
                conn.sendall(piece)
        if then:
            then(conn)
    return serve


def trickle(pause):
    return [x for b in HEALTH for x in (pause, bytes([b]))]


def failed(text):
    return ("NETWORK_ERROR", "network error occurred while connecting to {host}: Get "
            "\"http://{host}/api/v1/health\": " + text)


TIMED_OUT = ("TIMEOUT", "connection to {host} timed out")
EOF = failed("unexpected EOF")
TOO_LARGE = failed("response body larger than 128 MiB")

# fault: (peer, (code, error) or None for success, requests received)
WIRE = {
    "head cut off": (answer(HEAD[:30]), EOF, 2),
    "body cut off, fixed length": (answer(HEAD + b"Content-Length: 100\r\n\r\n{\"st"), EOF, 2),
    "body cut off, chunked": (answer(HEAD + b"Transfer-Encoding: chunked\r\n\r\na\r\n{\"status\""
                                     b":\r\n"), EOF, 2),
    "chunk size not hex": (answer(HEAD + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n"),
                           failed("malformed HTTP response: bad chunk"), 2),
    "no status line": (answer(b"garbage\r\n\r\n"), failed("malformed HTTP response: bad version"),
                       2),
    "header line of 1 MiB": (answer(HEAD + b"X-Big: " + b"a" * MIB + b"\r\n\r\n"),
                             failed("malformed HTTP response: header limit exceeded"), 2),
    "10,000 headers": (answer(HEAD + b"".join(b"X-H%d: v\r\n" % i for i in range(10000))
                              + b"Content-Length: %d\r\n\r\n" % len(HEALTH) + HEALTH), None, 1),
    "Content-Length beyond 64 bits": (answer(HEAD + b"Content-Length: 99999999999999999999999"
                                             b"\r\n\r\n{}"),
                                      failed("malformed HTTP response: bad Content-Length"), 2),
    "1 GiB announced, a few bytes sent": (answer(HEAD + b"Content-Length: 1073741824\r\n\r\n{\"s"),
                                          TOO_LARGE, 2),
    "1 GiB announced, then silence": (answer(HEAD + b"Content-Length: 1073741824\r\n\r\n{\"s",
                                             then=fp.hold), TOO_LARGE, 2),
    "1 GiB chunk announced": (answer(HEAD + b"Transfer-Encoding: chunked\r\n\r\n40000000\r\n{\"s"),
                              TOO_LARGE, 2),
    "100 MiB announced, a few bytes sent": (answer(HEAD + b"Content-Length: 104857600\r\n\r\n{\"s"),
                                            EOF, 2),
    "100 MiB announced, then silence": (answer(HEAD + b"Content-Length: 104857600\r\n\r\n{\"s",
                                               then=fp.hold), TIMED_OUT, 2),
    "100 MiB chunk announced": (answer(HEAD + b"Transfer-Encoding: chunked\r\n\r\n6400000\r\n{\"s"),
                                EOF, 2),
    "slow trickle within the time-out": (answer(TRICKLE_HEAD, *trickle(0.005)), None, 1),
    "slow trickle beyond the time-out": (answer(TRICKLE_HEAD, *trickle(0.05)), TIMED_OUT, 2),
}


@pytest.mark.parametrize("serve,want,requests", WIRE.values(), ids=WIRE.keys())
def test_broken_answers_on_the_wire(config_dir, serve, want, requests):
    r = fp.check_health_against(config_dir, serve, want, requests, "1s")
    assert r.rss_mib < MEMORY_MIB


JOB = ('{"items":[{"id":"j-1","spec":{"name":"a","namespace":"default","type":"pipeline",'
       '"priority":1,"labels":{"k":"v"}},"status":{"state":{"state_type":"running"},'
       '"version":1,"created_at":"2025-03-03T12:00:00Z"}}]}')


def cut_at_every_depth():
    rows, depth = {}, 0
    for i, c in enumerate(JOB):
        if c in "{[":
            depth += 1
            rows[f"cut at depth {depth}"] = (JOB[:i + 1], "unexpected end of input")
    return rows


def number(field, text):
    return JOB.replace(f'"{field}":1', f'"{field}":{text}')


def late_item(bad):
    """A page of a thousand good jobs and a last one with `bad` in place of its version."""
    item = JOB[len('{"items":['):-len("]}")]
    return '{"items":[' + ",".join([item] * 1000 + [item.replace('"version":1', bad)]) + "]}"


# body: (bytes, a piece of the decoder's text)
BODIES = {
    "the last of a thousand items of the wrong kind": (
        late_item('"version":"1"'), "cannot unmarshal string into field"),
    "the last of a thousand items cut short": (late_item('"version":1')[:-3], "unexpected end"),
    **cut_at_every_depth(),
    "garbage after the document": (JOB + "x", "expected end of input"),
    "missing comma deep inside": (JOB.replace('"k":"v"', '"k":"v" "l":"w"'),
                                  "unexpected string literal"),
    "10 MiB of [": ("[" * (10 * MIB), "exceeds the maximum nesting depth"),
    "deep nesting inside a field": (JOB.replace('{"k":"v"}', "[" * 5000 + "]" * 5000),
                                    "exceeds the maximum nesting depth"),
    # The first byte that makes the text invalid is named, not an earlier one that reads.
    "a syntax error after a number beyond a double": (
        JOB.replace('"version":1', '"version":1e400,"x":tru'),
        "invalid literal; last read: '\"x\":tru,'"),
    "a syntax error after texts that are not UTF-8": (
        JOB.encode().replace(b'"name":"a"', b'"name":"a\xff","x":"\\ud800","y":tru'),
        "invalid literal; last read: '\"y\":tru,'"),
    # What the decoder quotes of the body shows its bytes that are not UTF-8 escaped.
    "a byte that is not UTF-8 after the document": (JOB.encode() + b"\xff",
                                                   "}}]}\\xff'; expected end of input"),
    "signed field at 2^63": (number("priority", "9223372036854775808"),
                             "cannot unmarshal number 9223372036854775808"),
    "signed field below -2^63": (number("priority", "-9223372036854775809"),
                                 "cannot unmarshal number -9223372036854775809"),
    "unsigned field at 2^64": (number("version", "18446744073709551616"),
                               "cannot unmarshal number 18446744073709551616"),
    "unsigned field negative": (number("version", "-1"), "cannot unmarshal number -1"),
    "100-digit number": (number("version", "9" * 100), "cannot unmarshal number 9999"),
    "integer field with a fraction": (number("version", "1.5"), "cannot unmarshal number 1.5"),
    "number beyond a double": (number("version", "1e400"), "cannot unmarshal number 1e400"),
    "NUL after the document": (JOB + "\0", "NUL byte"),
    "NUL and junk after the document": (JOB + "\0<html>junk</html>", "NUL byte"),
}


@pytest.mark.parametrize("body,text", BODIES.values(), ids=BODIES.keys())
def test_undecodable_success_answers(config_dir, fake, body, text):
    fake.route("GET", "/api/v1/jobs", body=body if isinstance(body, bytes) else body.encode())
    r = fp.run(config_dir, "job", "list", "-e", fake.url)
    assert (r.code, r.stdout) == (1, ""), r.stderr
    rep = fp.report(r.stderr)
    host = fake.url.removeprefix("http://")
    assert rep["Code"] == "NETWORK_ERROR"
    assert rep["Error"].startswith(f"network error occurred while connecting to {host}: json: ")
    assert text in rep["Error"]
    assert len(fake.received("GET", "/api/v1/jobs")) == 2
    assert r.rss_mib < 2 * MEMORY_MIB  # the 10 MiB body is held whole a few times


@pytest.mark.parametrize("value", ["1e400", '"x"', "1.5"])
def test_an_undecodable_time_out_field_is_no_time_out(config_dir, fake, value):
    body = JOB.replace('"priority":1', '"priority":1,"timeouts":{"execution_timeout":%s}' % value)
    fake.route("GET", "/api/v1/jobs", body=body.encode())
    r = fp.run(config_dir, "job", "list", "-e", fake.url)
    rep = fp.report(r.stderr)
    host = fake.url.removeprefix("http://")
    assert (r.code, rep["Code"]) == (1, "NETWORK_ERROR"), r.stderr
    assert rep["Error"].startswith(f"network error occurred while connecting to {host}: json: ")
    assert "items[0].spec.timeouts.execution_timeout" in rep["Error"]
    assert rep["Hint"] == "Check your network connection and try again"


# Inside a text, bytes that are not UTF-8 read as U+FFFD (one per maximal ill-formed subpart),
# and so does a lone surrogate escape: one peer's bad byte hides no other record.
BAD_TEXTS = (b'{"items":[{"id":"j1","spec":{"name":"good"}},{"id":"j2","spec":{"name":"bad\xff",'
             b'"namespace":"n\\ud800s","labels":{"k\xe2\x82":"v\xf0\x9f\x98"}}}]}')


def test_texts_that_are_not_utf8_read_as_replacement(cli, fake):
    fake.route("GET", "/api/v1/jobs", body=BAD_TEXTS)
    table = cli("job", "list", "-e", fake.url, "--wide")  # the output decodes as UTF-8 or fails
    assert table.code == 0, table.stderr
    assert "good" in table.stdout and "bad\ufffd" in table.stdout
    as_json = cli("job", "list", "-e", fake.url, "-f", "json")
    assert as_json.code == 0, as_json.stderr
    assert [(j["id"], j["spec"]["name"], j["spec"]["namespace"], j["spec"]["labels"])
            for j in json.loads(as_json.stdout)] == [
        ("j1", "good", "", None), ("j2", "bad\ufffd", "n\ufffds", {"k\ufffd": "v\ufffd"})]
    as_yaml = cli("job", "list", "-e", fake.url, "-f", "yaml")
    assert as_yaml.code == 0, as_yaml.stderr
    assert yaml.safe_load(as_yaml.stdout)[1]["spec"]["labels"] == {"k\ufffd": "v\ufffd"}
    assert len(fake.received("GET", "/api/v1/jobs")) == 3  # no retries


def test_configuration_values_read_as_replacement(cli, fake):
    fake.route("GET", "/api/v1/configs", body=b'{"a\xff":["b\xc0\xaf","\\udc00\\ud800"]}')
    r = cli("config", "get", "-e", fake.url, "-f", "json")
    assert r.code == 0, r.stderr
    assert json.loads(r.stdout) == {"a\ufffd": ["b\ufffd\ufffd", "\ufffd\ufffd"]}
    fake.reset()
    fake.route("GET", "/api/v1/health", body=b'{"status":"ok\\udc00"}')
    r = cli("health", "-e", fake.url, "-f", "json")
    assert r.code == 0, r.stderr
    assert json.loads(r.stdout)["status"] == "ok\ufffd"


def test_a_configuration_failure_names_its_first_invalid_byte(config_dir, fake):
    fake.route("GET", "/api/v1/configs", body=b"[1e400,x]")
    r = fp.run(config_dir, "config", "get", "-e", fake.url, "-f", "json")
    rep = fp.report(r.stderr)
    assert (r.code, rep["Code"]) == (1, "NETWORK_ERROR"), r.stderr
    assert rep["Error"].endswith(": json: parse error at line 1, column 8: syntax error while "
                                 "parsing value - invalid literal; last read: '1e400,x'")


def test_numbers_at_the_edges_of_their_widths_are_read(cli, fake):
    body = number("priority", "-9223372036854775808")
    fake.route("GET", "/api/v1/jobs", body=body.replace('"version":1', '"version":'
                                                        '18446744073709551615').encode())
    r = cli("job", "list", "-e", fake.url, "-f", "json")
    assert r.code == 0, r.stderr
    assert '"priority":-9223372036854775808' in r.stdout
    assert '"version":18446744073709551615' in r.stdout


# (arguments, path, status, document): a NUL byte after the document ends nothing early, so
# the answer fails as the same answer with a blank in place of the NUL does.
NUL_READERS = {
    "any JSON value": (["config", "get", "-f", "json"], "/api/v1/configs", 200, '{"a":1}'),
    "a record": (["status", "-f", "json"], "/api/v1/status", 200, '{"nodes":{"total":1}}'),
    "an error body": (["config", "get"], "/api/v1/configs", 404,
                      '{"code":"NODE_NOT_FOUND","message":"gone"}'),
}


@pytest.mark.parametrize("args,path,status,doc", NUL_READERS.values(), ids=NUL_READERS.keys())
def test_a_nul_byte_ends_no_answer_early(config_dir, fake, args, path, status, doc):
    outcomes = []
    for gap in ("\0", " "):
        fake.reset()
        fake.route("GET", path, status, (doc + gap + "<html>junk</html>").encode())
        r = fp.run(config_dir, *args, "-e", fake.url)
        rep = fp.report(r.stderr)
        outcomes.append((r.code, r.stdout, rep["Code"], rep["Error"].split(": json: ")[0],
                         len(fake.received("GET", path))))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][:3] == (1, "", "NETWORK_ERROR" if status == 200 else "NOT_FOUND")


def test_a_nul_byte_ends_no_job_file_early(config_dir, tmp_path):
    reports = []
    for gap in ("\0", " "):
        path = tmp_path / "job.json"
        path.write_text('{"name":"a","type":"pipeline"}' + gap + "junk")
        r = fp.run(config_dir, "job", "validate", "--offline", str(path))
        assert (r.code, r.stdout) == (1, "")
        # After the default-endpoint notice, the report.
        reports.append(r.stderr.split("\nError = ", 1)[1].split("\n")[0])
    assert reports == ["failed to parse job specification as YAML or JSON"] * 2
