/*
 * Tests the ES256 helpers and the token minting built on them by building inputs byte by byte: DER
 * signatures, SEC 1 and PKCS#8 key blocks, and fixed clocks. Small hex and DER builders make each
 * case's exact bytes visible in the case table. The parser cases check each form's error text, and
 * the mint cases decode the claims segment against expected JSON. The key-file fixture loads one
 * generated P-256 key before each mint test.
 */
#include "cli/cmd/commands/admin/es256.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/commands/admin/testdata/keys.hpp"

namespace zelkora::commands::admin {
namespace {

// Reads the text two hex digits at a time; a trailing odd digit is dropped, and a non-hex pair
// makes std::stoi throw.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Concatenates `n` copies, so repeat("00", 31) is 31 zero bytes in hex (62 digits).
std::string repeat(std::string_view hexByte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += hexByte;
    return s;
}

// A DER element of the given tag (hex) and content bytes.
std::string der(std::string_view tagHex, const std::string& content) {
    std::string out = unhex(tagHex);
    // Short-form length below 128 bytes (31 bytes gives 0x1f). Otherwise one long-form length byte
    // after 0x81, so content must stay under 256 bytes: 200 gives 81 c8.
    if (content.size() < 0x80) {
        out.push_back(static_cast<char>(content.size()));
    } else {
        out += "\x81";
        out.push_back(static_cast<char>(content.size()));
    }
    return out + content;
}

// An ECDSA signature in DER: SEQUENCE { INTEGER r, INTEGER s }, each given as content bytes
// (hex).
std::string derSig(const std::string& r, const std::string& s) {
    // `r` and `s` are the INTEGER contents as written, sign byte included, so a case controls
    // exactly which leading zeros DER carries.
    return der("30", der("02", unhex(r)) + der("02", unhex(s)));
}

TEST(DerSignatureToRaw, PadsEachNumberTo32Bytes) {
    // 32 bytes with the top bit clear, which DER accepts without a leading zero.
    const std::string full = "7f" + repeat("11", 31);
    const std::string high = "80" + repeat("22", 31);  // DER needs a sign byte before it
    struct Case {
        std::string der;
        std::string want;  // hex; empty: fails
    };
    // The cases are: both numbers full; a 31-byte `r` left-padded with one zero; a sign byte
    // dropped from `s`; a one-byte `r` padded with 31 zeros; a 33-byte `r` that cannot fit; a byte
    // after the SEQUENCE; text that is no DER; and empty input.
    const Case cases[] = {
        {derSig(full, full), full + full},
        {derSig(repeat("33", 31), full), "00" + repeat("33", 31) + full},
        {derSig(full, "00" + high), full + high},
        {derSig("01", "00" + high), repeat("00", 31) + "01" + high},
        {derSig("01" + repeat("44", 32), full), ""},  // 33 significant bytes
        {derSig(full, full) + std::string(1, '\0'), ""},
        {"garbage", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto raw = derSignatureToRaw(c.der);
        if (c.want.empty()) {
            // On an unexpected success, only the input's size is printed, because the bytes are
            // binary.
            EXPECT_FALSE(raw.has_value()) << c.der.size();
            continue;
        }
        ASSERT_TRUE(raw.has_value()) << errors::Text(raw.error());
        EXPECT_EQ(*raw, unhex(c.want));
    }
}

TEST(Base64URL, UnpaddedURLAlphabet) {
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"\xfb\xff", "-_8"},
        {R"({"alg":"ES256","typ":"JWT"})", "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(base64URL(in), want) << in;
    // Longer than one encoding chunk: no padding inside.
    std::string big(3 * 16384 + 1, 'x');
    std::string encoded = base64URL(big);
    // Unpadded length is ceil(4n/3): 49153 bytes gives (196612 + 2) / 3 = 65538 characters.
    EXPECT_EQ(encoded.size(), (big.size() * 4 + 2) / 3);
    EXPECT_EQ(encoded.find('='), std::string::npos);
}

TEST(SHA256, DigestOfEmptyInput) {
    auto digest = sha256("");
    ASSERT_TRUE(digest.has_value());
    // The well-known SHA-256 of no bytes, encoded in base64url. It returns as the "ath" claim when
    // the mint test binds an empty body.
    EXPECT_EQ(base64URL(*digest), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(ParseECDSAFromPEMBlock, BytesThatAreNoKeyFailWithTheSEC1Error) {
    // Both inputs fail the PKCS#8 attempt first, so the SEC 1 error must be the one reported.
    for (std::string_view der : {std::string_view("not a key"), std::string_view()}) {
        auto key = parseECDSAFromPEMBlock(der);
        ASSERT_FALSE(key.has_value());
        EXPECT_TRUE(errors::Text(key.error()).starts_with("failed to parse EC private key: "))
            << errors::Text(key.error());
    }
}

const std::string kP256 = unhex("06082a8648ce3d030107");
// The curve order n in hex. The n-1 and n+1 cases change only its last byte, "51", to "50" or
// "52".
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// The base point, the public key of the private key 1.
const std::string kG =
    "04"
    "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// An SEC 1 ECPrivateKey on P-256 with the given private key octets and version (hex), the
// curve named unless `params` is off, and a public key when one is given (hex).
std::string sec1Key(const std::string& scalar, std::string_view version = "01",
                    const std::string& pub = "", bool params = true) {
    std::string body = der("02", unhex(version)) + der("04", unhex(scalar));
    if (params) body += der("a0", kP256);
    // The public key goes in context tag [1] as a BIT STRING, whose first content byte (00) counts
    // the unused bits.
    if (!pub.empty()) body += der("a1", der("03", unhex("00" + pub)));
    return der("30", body);
}

// The PKCS#8 PrivateKeyInfo of an EC key whose embedded SEC 1 structure is `inner`.
std::string pkcs8Key(const std::string& inner) {
    // The version is 0, then the algorithm identifier with the curve, then the SEC 1 bytes as an
    // OCTET STRING. The inner key is built without its own curve field.
    return der("30", der("02", unhex("00")) + der("30", unhex("06072a8648ce3d0201") + kP256) +
                         der("04", inner));
}

TEST(ParseECDSAFromPEMBlock, OnlyASoundKeyOfTheCurveLoads) {
    const std::string notSEC1 =
        "failed to parse EC private key: the block is not an SEC 1 ECPrivateKey structure";
    const std::string outside =
        "failed to parse EC private key: the private key is outside 1..n-1, n the order of the "
        "curve";
    const std::string tooLong =
        "failed to parse EC private key: the private key is longer than the curve's 32 bytes";
    const std::string version = "failed to parse EC private key: the ECPrivateKey version is not 1";
    struct Case {
        const char* name;
        std::string scalar;
        std::string_view version;
        std::string pub;
        std::string error;  // of the SEC 1 form; empty: loads
    };
    // A 33-byte scalar fails on length even when its value is 1, so the length check comes before
    // the range check. A 31-byte scalar loads because shorter octets are accepted.
    const Case cases[] = {
        {"one", repeat("00", 31) + "01", "01", "", ""},
        {"n-1", kOrder.substr(0, 62) + "50", "01", "", ""},
        {"shorter than the order", repeat("00", 30) + "05", "01", "", ""},
        {"zero", repeat("00", 32), "01", "", outside},
        {"n", kOrder, "01", "", outside},
        {"n+1", kOrder.substr(0, 62) + "52", "01", "", outside},
        {"2^256-1", repeat("ff", 32), "01", "", outside},
        {"33 bytes, value 1", repeat("00", 32) + "01", "01", "", tooLong},
        {"33 bytes, above 2^256", "01" + repeat("00", 31) + "05", "01", "", tooLong},
        {"version 0", repeat("00", 31) + "05", "00", "", version},
        {"version 2", repeat("00", 31) + "05", "02", "", version},
        {"public key of the scalar", repeat("00", 31) + "01", "01", kG, ""},
        {"public key of another scalar", repeat("00", 31) + "02", "01", kG,
         "failed to parse EC private key: the public key does not match the private key"},
    };
    for (const Case& c : cases) {
        // The same key on its own and inside PKCS#8; a PKCS#8 block whose key is refused is
        // then no SEC 1 structure either.
        struct Form {
            const char* name;
            std::string block;
            std::string error;
        };
        // The PKCS#8 form expects notSEC1 for any bad inner key. Its refusal falls through to SEC
        // 1 parsing of the whole PKCS#8 block, and that block is no ECPrivateKey.
        const Form forms[] = {
            {"SEC 1", sec1Key(c.scalar, c.version, c.pub), c.error},
            {"PKCS#8", pkcs8Key(sec1Key(c.scalar, c.version, c.pub, false)),
             c.error.empty() ? "" : notSEC1},
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(c.name) + " as " + f.name);
            auto key = parseECDSAFromPEMBlock(f.block);
            if (!f.error.empty()) {
                // A Result converts to true when it holds a key.
                if (key) {
                    ADD_FAILURE() << "loaded";
                } else {
                    EXPECT_EQ(errors::Text(key.error()), f.error);
                }
                continue;
            }
            ASSERT_TRUE(key.has_value()) << errors::Text(key.error());
            // A loaded key must also sign, proving the parsed scalar is usable and not only
            // accepted.
            EXPECT_EQ(key->CurveName(), "P-256");
            auto sig = key->SignES256("header.claims");
            ASSERT_TRUE(sig.has_value()) << errors::Text(sig.error());
            EXPECT_EQ(sig->size(), 64u);
        }
    }
}

// A key block is the key's structure and nothing more, in either form.
TEST(ParseECDSAFromPEMBlock, BytesAfterTheStructureAreRefused) {
    const std::string notSEC1 =
        "failed to parse EC private key: the block is not an SEC 1 ECPrivateKey structure";
    const std::string after =
        "failed to parse EC private key: bytes follow the ECPrivateKey structure";
    const std::string sec1 = sec1Key(repeat("00", 31) + "01");
    const std::string inner = sec1Key(repeat("00", 31) + "01", "01", "", false);
    struct Case {
        const char* name;
        std::string block;
        std::string error;
    };
    // In SEC 1 form the trailing bytes give their own error. In PKCS#8 form they fail the PKCS#8
    // parse, and the fallback then reports notSEC1.
    const Case cases[] = {
        {"SEC 1, a NULL after it", sec1 + unhex("0500"), after},
        {"SEC 1, one byte after it", sec1 + unhex("00"), after},
        {"PKCS#8, a NULL after it", pkcs8Key(inner) + unhex("0500"), notSEC1},
        {"PKCS#8, a NULL after the SEC 1 key inside it", pkcs8Key(inner + unhex("0500")), notSEC1},
    };
    for (const Case& c : cases) {
        auto key = parseECDSAFromPEMBlock(c.block);
        if (key) {
            ADD_FAILURE() << c.name << ": loaded";
        } else {
            EXPECT_EQ(errors::Text(key.error()), c.error) << c.name;
        }
    }
}

class MintTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = keys_.P256("k.pem");
        // An empty path means the key could not be generated. The ASSERT ends the test before any
        // mint runs.
        ASSERT_FALSE(path.empty()) << "openssl could not make a key";
        // This exercises the file path of loading, PEM walking included, not only
        // parseECDSAFromPEMBlock.
        auto k = loadES256Key(context::Context::Background(), path);
        ASSERT_TRUE(k.has_value()) << errors::Text(k.error());
        key_ = *k;
    }
    testdata::KeyDir keys_;
    ECKey key_;
};

TEST_F(MintTest, ClaimsInKeyOrderAndWholeSeconds) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t sec, nsec;
        nanoseconds lifetime;
        bool bind;
        std::string body;
        std::string claims;
    };
    // The claims appear sorted by name. In case two, 0.7 s plus 1.5 s is 2.2 s, giving exp +2; in
    // case three, 0.2 s plus 1.5 s is 1.7 s, giving exp +1. In the last case, nanoseconds::max()
    // is about 9223372036.85 s, and adding 1700000000.7 s gives exp 10923372037, above what 64-bit
    // nanoseconds can hold.
    const Case cases[] = {
        {1700000000, 0, std::chrono::minutes(5), false, "",
         R"({"aud":"zelkora-admin","email":"ops@example.com","exp":1700000300,"iat":1700000000,)"
         R"("iss":"zelkora-demo"})"},
        // Fractions of a second carry into exp; iat is the whole second.
        {1700000000, 700'000'000, nanoseconds(1'500'000'000), true, "",
         R"({"ath":"47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU","aud":"zelkora-admin",)"
         R"("email":"ops@example.com","exp":1700000002,"iat":1700000000,"iss":"zelkora-demo"})"},
        {1700000000, 200'000'000, nanoseconds(1'500'000'000), true, R"({"a":1})",
         R"({"ath":"AVq9f1zFei3ZS3WQ8ErYCEJzkF7jPsXOvq5iJ2qX-GI","aud":"zelkora-admin",)"
         R"("email":"ops@example.com","exp":1700000001,"iat":1700000000,"iss":"zelkora-demo"})"},
        // The largest span does not overflow.
        {1700000000, 700'000'000, nanoseconds::max(), false, "",
         R"({"aud":"zelkora-admin","email":"ops@example.com","exp":10923372037,)"
         R"("iat":1700000000,"iss":"zelkora-demo"})"},
    };
    for (const Case& c : cases) {
        // The clock captures the current case by reference and is only called inside MintAdminJWT
        // during that iteration.
        Clock clock = [&] { return timefmt::Time::FromUnix(c.sec, c.nsec); };
        auto token = MintAdminJWT(key_, clock, "zelkora-demo", "zelkora-admin", "ops@example.com",
                                  "email", c.lifetime, c.body, c.bind);
        ASSERT_TRUE(token.has_value()) << errors::Text(token.error());
        std::size_t dot1 = token->find('.');
        std::size_t dot2 = token->find('.', dot1 + 1);
        ASSERT_NE(dot2, std::string::npos);
        // The fixed header is the same base64url text that the Base64URL test derives from the
        // ES256/JWT header JSON.
        EXPECT_EQ(token->substr(0, dot1), "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9");
        EXPECT_EQ(token->substr(dot1 + 1, dot2 - dot1 - 1), base64URL(c.claims)) << c.claims;
        // The signature segment is 64 raw bytes, unpadded: (64 * 4 + 2) / 3 = 86 characters.
        EXPECT_EQ(token->size() - dot2 - 1, 86u);  // 64 bytes, unpadded
    }
}

TEST_F(MintTest, ActorClaimSortsAmongTheOthersAndTextIsEscaped) {
    Clock clock = [] { return timefmt::Time::FromUnix(10); };
    auto token = MintAdminJWT(key_, clock, "i", "a<b>", "O'Brien \"ops\" & co", "Email",
                              std::chrono::seconds(1), "", false);
    ASSERT_TRUE(token.has_value()) << errors::Text(token.error());
    std::string payload = token->substr(token->find('.') + 1);
    payload = payload.substr(0, payload.find('.'));
    EXPECT_EQ(payload, base64URL(R"({"Email":"O'Brien \"ops\" \u0026 co","aud":"a\u003cb\u003e",)"
                                 R"("exp":11,"iat":10,"iss":"i"})"));
}

}  // namespace
}  // namespace zelkora::commands::admin
