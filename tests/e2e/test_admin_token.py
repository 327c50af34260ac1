"""`admin mint-jwt` end to end: the signing-key forms it accepts and refuses, the token's exact
header and claims (verified with PyJWT against the key's public half), the merge of flags with
the profile's admin_auth block, and a hand-made request with the minted token to the fake
orchestrator, which verifies admin tokens the way the orchestrator does."""

import base64
import hashlib
import json
import os
import subprocess
import urllib.error
import urllib.request

import jwt
import pytest

from conftest import BIN

ISS, AUD, ACTOR = "zelkora-demo", "zelkora-admin", "ops@example.com"
HEADER = b'{"alg":"ES256","typ":"JWT"}'
EMPTY_ATH = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"
SEC1_ERROR = ("failed to parse EC private key: the block is not an SEC 1 ECPrivateKey "
              "structure")
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
# The base point: the public key of the private key 1.
P256_G = bytes.fromhex("04"
                       "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                       "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")
OUTSIDE = ("failed to parse EC private key: the private key is outside 1..n-1, n the order of "
           "the curve")
TOO_LONG = "failed to parse EC private key: the private key is longer than the curve's 32 bytes"
VERSION = "failed to parse EC private key: the ECPrivateKey version is not 1"
# name -> (arguments of hand_made_key, the loading error or None)
HAND_MADE_KEYS = {
    "scalar_1": (dict(d=1), None),
    "scalar_n_minus_1_pkcs8": (dict(d=P256_ORDER - 1, pkcs8=True), None),
    "public_of_the_scalar": (dict(d=1, public=P256_G), None),
    "scalar_0": (dict(d=0), OUTSIDE),
    "scalar_0_pkcs8": (dict(d=0, pkcs8=True), SEC1_ERROR),
    "scalar_n": (dict(d=P256_ORDER), OUTSIDE),
    "scalar_n_pkcs8": (dict(d=P256_ORDER, pkcs8=True), SEC1_ERROR),
    "scalar_n_plus_1": (dict(d=P256_ORDER + 1), OUTSIDE),
    "scalar_2_256_minus_1": (dict(d=2**256 - 1), OUTSIDE),
    "scalar_33_bytes": (dict(d=1, width=33), TOO_LONG),
    "scalar_above_2_256": (dict(d=2**256 + 5, width=33), TOO_LONG),
    "version_0": (dict(d=5, version=0), VERSION),
    "version_2": (dict(d=5, version=2), VERSION),
    "public_of_another_scalar": (dict(d=2, public=P256_G),
                                 "failed to parse EC private key: the public key does not match "
                                 "the private key"),
}


def der(tag, content):
    assert len(content) < 256
    return bytes([tag]) + (bytes([len(content)]) if len(content) < 0x80 else
                           bytes([0x81, len(content)])) + content


def hand_made_key(d, width=32, version=1, public=None, pkcs8=False):
    """The PEM text of a P-256 private key built byte by byte: the SEC 1 structure with the
    private key d in `width` bytes and the public point when given, alone (curve named) or
    inside PKCS#8."""
    p256 = bytes.fromhex("06082a8648ce3d030107")
    body = der(2, bytes([version])) + der(4, d.to_bytes(width, "big"))
    if not pkcs8:
        body += der(0xA0, p256)
    if public:
        body += der(0xA1, der(3, b"\0" + public))
    key, label = der(0x30, body), "EC PRIVATE KEY"
    if pkcs8:
        key = der(0x30, der(2, b"\0") + der(0x30, bytes.fromhex("06072a8648ce3d0201") + p256) +
                  der(4, key))
        label = "PRIVATE KEY"
    text = base64.b64encode(key).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return "\n".join([f"-----BEGIN {label}-----", *lines, f"-----END {label}-----", ""]).encode()


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True,
                          check=True).stdout


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """name -> path of each key file, made by the openssl tool; "pub" holds the public PEM of
    the P-256 keys by name."""
    d = tmp_path_factory.mktemp("keys")
    k = {}

    def write(name, data):
        p = d / name
        p.write_bytes(data)
        k[name] = str(p)

    write("pkcs8", openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                           "ec_paramgen_curve:P-256"))
    write("sec1_params", openssl("ecparam", "-name", "prime256v1", "-genkey"))
    write("sec1_noout", openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout"))
    cert = openssl("req", "-x509", "-new", "-key", k["pkcs8"], "-subj", "/CN=admin",
                   "-days", "1")
    write("cert_first", cert + open(k["sec1_noout"], "rb").read())
    write("params_only", openssl("ecparam", "-name", "prime256v1"))
    write("empty", b"")
    write("encrypted_pkcs8", openssl("pkcs8", "-topk8", "-in", k["pkcs8"],
                                     "-passout", "pass:secret"))
    write("dek_info", openssl("ec", "-in", k["sec1_noout"], "-aes128", "-passout",
                              "pass:secret"))
    write("p384", openssl("genpkey", "-algorithm", "EC", "-pkeyopt",
                          "ec_paramgen_curve:P-384"))
    write("rsa_pkcs8", openssl("genpkey", "-algorithm", "RSA", "-pkeyopt",
                               "rsa_keygen_bits:1024"))
    write("ed25519", openssl("genpkey", "-algorithm", "ED25519"))
    write("rsa_traditional", openssl("rsa", "-in", k["rsa_pkcs8"], "-traditional"))
    for name, (args, _) in HAND_MADE_KEYS.items():
        write(name, hand_made_key(**args))
    assert b"DEK-Info" in open(k["dek_info"], "rb").read()
    loading = [n for n, (_, error) in HAND_MADE_KEYS.items() if error is None]
    k["pub"] = {n: openssl("pkey", "-pubout", "-in", k[n])
                for n in ("pkcs8", "sec1_params", "sec1_noout", *loading)}
    return k


def b64decode(segment):
    return base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4))


def ath_of(body):
    return base64.urlsafe_b64encode(hashlib.sha256(body).digest()).rstrip(b"=").decode()


def mint_args(key, *extra):
    return ["admin", "mint-jwt", "--key", key, "--iss", ISS, "--aud", AUD, "--actor", ACTOR,
            *extra]


def verified(token, public_pem, actor_claim="email"):
    """The token's claims after PyJWT's ES256 verification, and the raw segments checked."""
    header, payload, signature = token.split(".")
    assert b64decode(header) == HEADER
    assert len(b64decode(signature)) == 64
    raw = b64decode(payload)
    keys = list(json.loads(raw, object_pairs_hook=lambda pairs: pairs))
    assert [k for k, _ in keys] == sorted(k for k, _ in keys)
    return jwt.decode(token, public_pem, algorithms=["ES256"], issuer=ISS, audience=AUD,
                      options={"require": ["exp", "iat", actor_claim]})


def error_line(r):
    """The first report row of a failed run."""
    assert r.code == 1, r
    assert r.stdout == ""
    return r.stderr.split("\nError = ", 1)[1].split("\n")[0]


@pytest.mark.parametrize("name, error", [
    ("pkcs8", None),
    ("sec1_params", None),
    ("sec1_noout", None),
    ("cert_first", SEC1_ERROR),
    ("params_only", "no usable key PEM block in {path}"),
    ("empty", "no usable key PEM block in {path}"),
    ("encrypted_pkcs8", "encrypted PEM in {path} is not supported; decrypt with `openssl pkcs8 "
                        "-in <encrypted.pem> -out <plain.pem>` first"),
    ("dek_info", "encrypted PEM in {path} is not supported; decrypt with `openssl pkcs8 "
                 "-in <encrypted.pem> -out <plain.pem>` first"),
    ("p384", "admin signing key in {path} must use curve P-256 (got P-384); ES256 admin JWTs "
             "are pinned to P-256"),
    ("rsa_pkcs8", "PKCS#8 key is not ECDSA"),
    ("ed25519", "PKCS#8 key is not ECDSA"),
    ("rsa_traditional", SEC1_ERROR),
    *((name, error) for name, (_, error) in HAND_MADE_KEYS.items()),
])
def test_key_forms(cli, keys, name, error):
    r = cli(*mint_args(keys[name]))
    if error is None:
        assert r.code == 0, r.stderr
        claims = verified(r.stdout.rstrip("\n"), keys["pub"][name])
        assert r.stdout.endswith("\n") and r.stdout.count("\n") == 1
        assert claims["email"] == ACTOR
        return
    assert error_line(r) == "load admin signing key: " + error.format(path=keys[name])
    assert "Code" not in r.stderr  # UNKNOWN_ERROR is not shown


def test_key_path_is_used_as_given(cli, keys, config_dir):
    home = config_dir.parent  # HOME of the runs
    (home / "k.pem").write_bytes(open(keys["pkcs8"], "rb").read())
    for path in [str(home / "missing.pem"), str(home / "k.pem") + " ", "~/k.pem"]:
        r = cli(*mint_args(path))
        assert error_line(r) == f"load admin signing key: open {path}: no such file or directory"


@pytest.mark.parametrize("name", ["encrypted_pkcs8", "dek_info"])
def test_encrypted_key_on_a_terminal_never_asks(keys, config_dir, name):
    # Under a pseudo-terminal with its input held open, a password prompt would wait forever.
    cmd = " ".join(f"'{a}'" for a in [BIN, *mint_args(keys[name])])
    env = dict(os.environ, ZELKORA_CLI_CONFIG_DIR=str(config_dir), HOME=str(config_dir.parent))
    p = subprocess.Popen(["script", "-qec", cmd, "/dev/null"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        code = p.wait(timeout=20)
    finally:
        p.kill()
        out = p.stdout.read().decode()
        p.stdin.close()
        p.stdout.close()
    assert code == 1, out
    assert f"encrypted PEM in {keys[name]} is not supported" in out
    assert "pass phrase" not in out.lower() and "password" not in out.lower()


def test_claims_with_and_without_body(cli, keys, tmp_path):
    empty = tmp_path / "empty.json"
    empty.write_bytes(b"")
    body = b'{"network_id":"prod","max_uses":1}'
    pub = keys["pub"]["pkcs8"]
    cases = [
        # extra args, stdin, ath (None: no ath claim), lifetime
        ([], None, None, 300),
        (["--body", str(empty)], None, EMPTY_ATH, 300),
        (["--body", "-"], body.decode(), ath_of(body), 300),
        (["--body", "-", "--ttl", "90s"], "", EMPTY_ATH, 90),
    ]
    for extra, stdin, ath, lifetime in cases:
        r = cli(*mint_args(keys["pkcs8"], *extra), input=stdin)
        assert r.code == 0, (extra, r.stderr)
        claims = verified(r.stdout.strip(), pub)
        want = {"aud", "email", "exp", "iat", "iss"} | ({"ath"} if ath else set())
        assert set(claims) == want, extra
        assert claims.get("ath") == ath
        assert (claims["iss"], claims["aud"], claims["email"]) == (ISS, AUD, ACTOR)
        assert claims["exp"] - claims["iat"] == lifetime


@pytest.mark.parametrize("ttl, shown", [("0", "0s"), ("-5m", "-5m0s"), ("0s", "0s")])
def test_non_positive_ttl_fails_before_the_key_is_read(cli, tmp_path, ttl, shown):
    r = cli(*mint_args(str(tmp_path / "no-such.pem"), f"--ttl={ttl}"))
    assert error_line(r) == (f"--ttl must be positive; got {shown} (a non-positive ttl mints "
                             "an already-expired JWT)")
    assert "\nCode  = BAD_REQUEST\n" in r.stderr


def test_unreadable_standard_input_is_no_empty_body(cli, keys):
    fd = os.open("/", os.O_RDONLY)  # reading a directory fails
    try:
        p = subprocess.run([BIN, *mint_args(keys["pkcs8"], "--body", "-")], stdin=fd,
                           capture_output=True, text=True, timeout=30)
    finally:
        os.close(fd)
    assert p.returncode == 1 and p.stdout == ""
    assert "Error = read body for ath: read standard input: is a directory\n" in p.stderr


def write_profile(config_dir, name, text):
    profiles = config_dir / "profiles"
    profiles.mkdir(exist_ok=True)
    (profiles / f"{name}.yaml").write_text(text)


def admin_profile(key, actor_claim=None, endpoint="http://10.0.0.5:9010"):
    lines = [f"endpoint: {endpoint}", "admin_auth:", f"    key_path: {key}",
             f"    issuer: {ISS}", f"    audience: {AUD}", f"    actor: {ACTOR}"]
    if actor_claim is not None:
        lines.append(f"    actor_claim: {actor_claim}")
    return "\n".join(lines) + "\n"


def test_settings_from_the_profile_block(cli, keys, config_dir):
    pub = keys["pub"]["pkcs8"]
    write_profile(config_dir, "claimed", admin_profile(keys["pkcs8"], "operator"))
    write_profile(config_dir, "plain", admin_profile(keys["pkcs8"]))
    write_profile(config_dir, "sub", admin_profile(keys["pkcs8"], "sub"))

    # The block alone; its actor_claim names the claim, "email" without one. No plaintext
    # warning: mint-jwt sends nothing.
    for profile, claim in [("claimed", "operator"), ("plain", "email")]:
        r = cli("admin", "mint-jwt", "--profile", profile)
        assert r.code == 0, r.stderr
        assert r.stderr == ""
        claims = verified(r.stdout.strip(), pub, claim)
        assert claims[claim] == ACTOR
        assert claim == "email" or "email" not in claims

    # An empty flag keeps the profile's value, which is reserved.
    r = cli("admin", "mint-jwt", "--profile", "sub", "--actor-claim", "")
    assert error_line(r) == ('--actor-claim "sub" would overwrite a standard JWT claim; '
                             'reserved names: ath, aud, exp, iat, iss, jti, nbf, sub')
    # The reserved test is case-sensitive; flags win over the block.
    r = cli("admin", "mint-jwt", "--profile", "sub", "--actor-claim", "Email",
            "--actor", "someone@else")
    assert r.code == 0, r.stderr
    assert verified(r.stdout.strip(), pub, "Email")["Email"] == "someone@else"


def test_flags_alone_when_the_profile_cannot_be_loaded(cli, keys, config_dir):
    write_profile(config_dir, "broken", "endpoint: [not, a, url\n")
    for args in (["--profile", "no-such-profile"], ["--profile", "broken"]):
        r = cli(*mint_args(keys["pkcs8"]), *args)
        assert r.code == 0, (args, r.stderr)
        assert verified(r.stdout.strip(), keys["pub"]["pkcs8"])["email"] == ACTOR
    # Without flags the settings are empty: the first check fails.
    r = cli("admin", "mint-jwt", "--profile", "no-such-profile")
    assert error_line(r) == "--key must not be empty"
    assert "Hint  = pass --key or set admin_auth.key_path in your profile\n" in r.stderr


def test_many_signatures_verify(cli, keys, tmp_path):
    # About one r or s in 128 is shorter than 32 bytes and must be left-padded.
    body = tmp_path / "body.json"
    body.write_bytes(b'{"k":1}')
    for i in range(256):
        name = ("pkcs8", "sec1_params")[i % 2]
        r = cli(*mint_args(keys[name], "--body", str(body)))
        assert r.code == 0, r.stderr
        assert verified(r.stdout.strip(), keys["pub"][name])["ath"] == ath_of(b'{"k":1}')


def test_hand_made_request_with_the_minted_token(cli, keys, tmp_path):
    from fake_orchestrator import FakeOrchestrator
    fake = FakeOrchestrator(host="127.0.0.2").start()
    try:
        fake.admin_auth(keys["pub"]["pkcs8"].decode(), ISS, AUD)
        fake.route("POST", "/api/v1/admin/bootstrap-tokens", 201, {"token_id": "bt-1"})
        body = b'{"network_id":"prod","max_uses":1}'
        (tmp_path / "body.json").write_bytes(body)
        token = cli(*mint_args(keys["pkcs8"], "--body", str(tmp_path / "body.json"))).stdout
        assert fake.url.startswith("http://127.0.0.2:")

        def post(data):
            req = urllib.request.Request(fake.url + "/api/v1/admin/bootstrap-tokens",
                                         data=data, method="POST",
                                         headers={"Authorization": "Bearer " + token.strip(),
                                                  "Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=10) as resp:
                    return resp.status, json.loads(resp.read())
            except urllib.error.HTTPError as e:
                return e.code, json.loads(e.read())

        assert post(body) == (201, {"token_id": "bt-1"})
        # The same token with a trailing newline after the body, as a plain echo writes it.
        status, answer = post(body + b"\n")
        assert status == 401 and "ath does not match" in answer["message"]
        got = fake.received("POST")
        assert got[0].claims["ath"] == ath_of(body) and got[1].claims is None
    finally:
        fake.stop()


def test_group_is_hidden_and_flags_show_their_value_names(cli):
    assert "admin" not in cli("--help").stdout
    r = cli("admin", "mint-jwt", "--help")
    assert r.code == 0
    assert ("      --iss iss              JWT iss claim; must match the orchestrator "
            "admin_auth.issuer. Overrides profile admin_auth.issuer.\n") in r.stdout
    assert "--aud aud " in r.stdout and "`" not in r.stdout.split("Flags:")[1]
    assert "--ttl duration         Token lifetime: exp = iat + ttl. (default 5m0s)\n" in r.stdout
    r = cli("admin")
    assert r.code == 0 and "mint-jwt" in r.stdout
