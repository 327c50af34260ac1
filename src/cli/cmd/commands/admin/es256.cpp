/*
 * Loads an ECDSA P-256 private key from a PEM file and signs with it in the ES256 form, with
 * SHA-256 and unpadded base64url helpers beside it. loadES256Key passes the first key block to
 * parseECDSAFromPEMBlock, which tries PKCS#8 and then SEC 1. Both paths run checkECPrivateKey
 * before the key is wrapped in an ECKey, whose shared immutable Impl frees the EVP_PKEY once.
 * SignES256 makes a DER signature, and derSignatureToRaw turns it into 64 bytes of r then s. Most
 * entry points bracket their OpenSSL calls with an ErrorQueueScope.
 */
#include "cli/cmd/commands/admin/es256.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "lib/input/input.hpp"

namespace zelkora::commands::admin {

// Sole owner of the EVP_PKEY: copying is deleted so the key is freed only once, and ECKey shares
// it through a shared_ptr to const.
struct ECKey::Impl {
    EVP_PKEY* pkey = nullptr;
    explicit Impl(EVP_PKEY* k) : pkey(k) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { EVP_PKEY_free(pkey); }
};

namespace {

// OpenSSL reports failures on a per-thread queue; every entry point starts and ends with it
// empty, so that no failure of one call shows up in the text of a later one.
class ErrorQueueScope {
public:
    ErrorQueueScope() { ERR_clear_error(); }
    ~ErrorQueueScope() { ERR_clear_error(); }
    ErrorQueueScope(const ErrorQueueScope&) = delete;
    ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// The reason of the most recent queued failure, or `fallback` when the queue holds none.
std::string queuedReason(const char* fallback) {
    unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

// Turns an OpenSSL free function into a unique_ptr deleter, so each handle below is released by
// its matching function on every return path.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using P8Ptr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using DecoderPtr =
    std::unique_ptr<OSSL_DECODER_CTX, Freer<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;
using MDCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
using BNPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// OPENSSL_free is a macro, so these real functions stand in where a function is needed as a
// template argument.
void freeText(char* p) {
    OPENSSL_free(p);
}
void freeBytes(unsigned char* p) {
    OPENSSL_free(p);
}
using TextPtr = std::unique_ptr<char, Freer<char, freeText>>;
using BytesPtr = std::unique_ptr<unsigned char, Freer<unsigned char, freeBytes>>;

ECKey wrap(PKeyPtr key) {
    return ECKey(std::make_shared<const ECKey::Impl>(key.release()));
}

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

Err sec1Error(std::string_view why) {
    return errors::Plain("failed to parse EC private key: " + std::string(why));
}

// Takes the DER element at the start of `in` off it: its tag byte and content. False when `in`
// does not start with a whole element of a low tag number and definite length.
bool takeDER(std::string_view& in, unsigned char& tag, std::string_view& content) {
    if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return false;
    tag = static_cast<unsigned char>(in[0]);
    std::size_t len = static_cast<unsigned char>(in[1]);
    std::size_t at = 2;
    if (len & 0x80) {
        std::size_t n = len & 0x7f;
        if (n == 0 || n > sizeof(std::size_t) || in.size() - at < n) return false;
        len = 0;
        for (; n > 0; --n) len = (len << 8) | static_cast<unsigned char>(in[at++]);
    }
    if (in.size() - at < len) return false;
    content = in.substr(at, len);
    in.remove_prefix(at + len);
    return true;
}

// Checks what the decoders take from an SEC 1 ECPrivateKey unchecked. The structure is
// SEQUENCE { INTEGER version, OCTET STRING privateKey, [0] parameters, [1] publicKey } and
// nothing after it; the version must be 1, the private key a number in 1..n-1 (n the order of
// the curve) of no more bytes than n, and the public key, when present, the one that number
// gives.
Err checkECPrivateKey(std::string_view sec1, EVP_PKEY* key) {
    // The [0] and [1] fields left in body are not walked here; the pairwise check below covers the
    // public key.
    unsigned char tag = 0;
    std::string_view body, version, scalar;
    if (!takeDER(sec1, tag, body) || tag != 0x30 || !takeDER(body, tag, version) || tag != 0x02 ||
        !takeDER(body, tag, scalar) || tag != 0x04) {
        return sec1Error("the block is not an SEC 1 ECPrivateKey structure");
    }
    if (!sec1.empty()) return sec1Error("bytes follow the ECPrivateKey structure");
    // The INTEGER's content must be the single byte 01, so a padded form such as 00 01 is refused
    // too.
    if (version != "\x01") return sec1Error("the ECPrivateKey version is not 1");

    BIGNUM* order_raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_ORDER, &order_raw) != 1) {
        return sec1Error("the curve has no order");
    }
    BNPtr order(order_raw);
    int width = BN_num_bytes(order.get());
    // Length is tested before value, so a scalar with extra leading zero bytes is refused even
    // when its value is in range; for P-256 the width is 32.
    if (scalar.size() > static_cast<std::size_t>(width)) {
        return sec1Error(fmt::format("the private key is longer than the curve's {} bytes", width));
    }
    // BN_bin2bn reads the bytes as an unsigned big-endian number, and empty content gives zero,
    // which falls into the range error.
    BNPtr d(BN_bin2bn(bytesOf(scalar), static_cast<int>(scalar.size()), nullptr));
    if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), order.get()) >= 0) {
        return sec1Error("the private key is outside 1..n-1, n the order of the curve");
    }
    PKeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // The pairwise check compares the key's public point with the one the private scalar gives.
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
        return sec1Error("the public key does not match the private key");
    }
    return nullptr;
}

// A PKCS#8 PrivateKeyInfo that fills the block exactly; null when the bytes are not one. The
// SEC 1 key inside an EC one must pass its checks.
PKeyPtr parsePKCS8(std::string_view der) {
    // d2i takes a long length, so larger blocks are refused before the cast.
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const unsigned char* p = bytesOf(der);
    P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    // d2i moves p past what it parsed, so p must land on the end; trailing bytes make the block
    // not PKCS#8.
    if (!info || p != bytesOf(der) + der.size()) return nullptr;
    PKeyPtr key(EVP_PKCS82PKEY(info.get()));
    // A non-EC key goes back unchecked, and parseECDSAFromPEMBlock refuses it with its own
    // message; a null key goes back as null.
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return key;
    const unsigned char* inner = nullptr;
    int innerLen = 0;
    if (PKCS8_pkey_get0(nullptr, &inner, &innerLen, nullptr, info.get()) != 1 ||
        checkECPrivateKey(std::string_view(reinterpret_cast<const char*>(inner),
                                           static_cast<std::size_t>(innerLen)),
                          key.get())) {
        return nullptr;
    }
    return key;
}

// An SEC 1 ECPrivateKey.
Result<PKeyPtr> parseSEC1(std::string_view der) {
    EVP_PKEY* raw = nullptr;
    DecoderPtr dctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "EC",
                                                  EVP_PKEY_KEYPAIR, nullptr, nullptr));
    const unsigned char* p = bytesOf(der);
    std::size_t left = der.size();
    bool ok = dctx && OSSL_DECODER_from_data(dctx.get(), &p, &left) == 1 && raw != nullptr;
    // The key is adopted before the success test, so a partly built key is freed on failure too.
    PKeyPtr key(raw);
    if (!ok) {
        // The decoder's own reasons ("unsupported") say nothing about the bytes.
        return Fail(sec1Error("the block is not an SEC 1 ECPrivateKey structure"));
    }
    // Here the whole block is the ECPrivateKey, so it goes to the check as it is, while the PKCS#8
    // path passes the inner octets.
    if (Err err = checkECPrivateKey(der, key.get())) return Fail(err);
    return key;
}

// Compares the name exactly, with case, against the text before the first colon of each line, so a
// DEK-Info line anywhere in the headers counts.
bool hasHeader(std::string_view headers, std::string_view name) {
    while (!headers.empty()) {
        std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && line.substr(0, colon) == name) return true;
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::string ECKey::CurveName() const {
    if (!impl_) return "none";
    ErrorQueueScope scope;
    char group[80] = {};
    std::size_t len = 0;
    // The group name comes back as text that fits the 80-byte buffer. A known curve is then
    // reported by its NIST name, so prime256v1 becomes P-256, and any other curve by the group
    // name.
    if (EVP_PKEY_get_utf8_string_param(impl_->pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) != 1) {
        return "unknown";
    }
    int nid = OBJ_txt2nid(group);
    const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
    return nist ? nist : group;
}

Result<std::string> ECKey::SignES256(std::string_view data) const {
    if (!impl_) return Fail(errors::Plain("no signing key"));
    if (CurveName() != "P-256") return Fail(errors::Plain("ES256 needs a P-256 key"));
    ErrorQueueScope scope;
    MDCtxPtr md(EVP_MD_CTX_new());
    std::size_t len = 0;
    // The first EVP_DigestSign, with no output buffer, reports only the largest size a signature
    // can take. The second one signs, and resize trims the string to the DER length actually
    // written, which varies between signatures.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, bytesOf(data), data.size()) != 1) {
        return Fail(errors::Plain("ECDSA signing failed: " + queuedReason("unknown failure")));
    }
    std::string der(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len, bytesOf(data),
                       data.size()) != 1) {
        return Fail(errors::Plain("ECDSA signing failed: " + queuedReason("unknown failure")));
    }
    der.resize(len);
    return derSignatureToRaw(der);
}

Result<std::string> derSignatureToRaw(std::string_view der) {
    ErrorQueueScope scope;
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return Fail(errors::Plain("malformed ECDSA signature"));
    }
    const unsigned char* p = bytesOf(der);
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig || p != bytesOf(der) + der.size()) {
        return Fail(errors::Plain("malformed ECDSA signature"));
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // r and s take 32 bytes each, padded on the left, so an r of 31 bytes gets one leading zero.
    // BN_bn2binpad returns -1 when a value needs more than 32 bytes, and negative values are
    // refused because only magnitudes would be written.
    std::string raw(64, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_is_negative(r) || BN_is_negative(s) || BN_bn2binpad(r, out, 32) != 32 ||
        BN_bn2binpad(s, out + 32, 32) != 32) {
        return Fail(errors::Plain("ECDSA signature values do not fit 32 bytes"));
    }
    return raw;
}

Result<ECKey> parseECDSAFromPEMBlock(std::string_view der) {
    ErrorQueueScope scope;
    // PKCS#8 is tried first, and its leftover errors are cleared before the SEC 1 attempt, whose
    // error is the one returned.
    if (PKeyPtr key = parsePKCS8(der)) {
        if (EVP_PKEY_is_a(key.get(), "EC") != 1) {
            return Fail(errors::Plain("PKCS#8 key is not ECDSA"));
        }
        return wrap(std::move(key));
    }
    ERR_clear_error();
    auto key = parseSEC1(der);
    if (!key) return Fail(key.error());
    return wrap(std::move(*key));
}

Result<ECKey> loadES256Key(const context::Context& ctx, const std::string& path) {
    auto data = input::ReadFile(ctx, path, input::kKeyFile);
    if (!data) return Fail(data.error());

    ErrorQueueScope scope;
    // Larger files are walked only as far as a memory buffer reaches.
    int size = static_cast<int>(std::min<std::size_t>(data->size(), INT_MAX));
    BioPtr bio(BIO_new_mem_buf(data->data(), size));
    if (!bio) return Fail(errors::Plain("out of memory reading " + path));
    // Each pass reads one block and skips EC PARAMETERS. The first block of any other type ends
    // the loop with a key or an error, so later blocks are never read. Running out of blocks or
    // bad framing gives the no-usable-block error.
    while (true) {
        char* name_raw = nullptr;
        char* header_raw = nullptr;
        unsigned char* der_raw = nullptr;
        long len = 0;
        // Only the framing and base64: no decryption, so nothing can ask for a password.
        int ok = PEM_read_bio(bio.get(), &name_raw, &header_raw, &der_raw, &len);
        // The buffers are owned as soon as the read returns, so every return and the continue free
        // them.
        TextPtr name(name_raw);
        TextPtr header(header_raw);
        BytesPtr der(der_raw);
        if (ok != 1) return Fail(errors::Plainf("no usable key PEM block in {}", path));

        std::string_view type = name ? name.get() : "";
        // A DEK-Info header marks a legacy encrypted PEM block, and ENCRYPTED PRIVATE KEY marks an
        // encrypted PKCS#8 one.
        if (hasHeader(header ? header.get() : "", "DEK-Info") || type == "ENCRYPTED PRIVATE KEY") {
            return Fail(errors::Plainf(
                "encrypted PEM in {} is not supported; decrypt with `openssl pkcs8 -in "
                "<encrypted.pem> -out <plain.pem>` first",
                path));
        }
        if (type == "EC PARAMETERS") continue;

        auto key = parseECDSAFromPEMBlock(std::string_view(reinterpret_cast<const char*>(der.get()),
                                                           static_cast<std::size_t>(len)));
        if (!key) return Fail(key.error());
        // The curve is also checked at load time, so a key on the wrong curve fails here with the
        // file named.
        std::string curve = key->CurveName();
        if (curve != "P-256") {
            return Fail(errors::Plainf(
                "admin signing key in {} must use curve P-256 (got {}); ES256 admin JWTs are "
                "pinned to P-256",
                path, curve));
        }
        return key;
    }
}

Result<std::string> sha256(std::string_view data) {
    ErrorQueueScope scope;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        return Fail(errors::Plain("SHA-256 failed: " + queuedReason("unknown failure")));
    }
    return std::string(reinterpret_cast<const char*>(md), len);
}

std::string base64URL(std::string_view data) {
    // Whole groups of three bytes per call, so that only the last chunk is padded.
    constexpr std::size_t kChunk = 3 * 16384;
    std::string out;
    // Room for one full chunk's output plus the NUL that EVP_EncodeBlock writes after it.
    std::vector<unsigned char> buf(4 * (kChunk / 3) + 1);
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        std::size_t n = std::min(kChunk, data.size() - at);
        int written = EVP_EncodeBlock(buf.data(), bytesOf(data) + at, static_cast<int>(n));
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(written));
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

}  // namespace zelkora::commands::admin
