#pragma once

// The cryptography of admin tokens: the EC private key read from a PEM file, ES256 signing,
// SHA-256 and base64url. Every OpenSSL call lives in es256.cpp; nothing here names an
// OpenSSL type.

#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::commands::admin {

// An EC private key. Copies share the key; a default-constructed key holds none.
class ECKey {
public:
    struct Impl;
    ECKey() = default;
    explicit ECKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    bool empty() const { return impl_ == nullptr; }
    // The NIST name of the key's curve ("P-256", "P-384"), else the group's own name.
    std::string CurveName() const;
    // The ES256 signature of `data`: ECDSA over SHA-256, r then s as 32-byte big-endian
    // numbers (64 bytes). Fails for a key that is not on P-256.
    Result<std::string> SignES256(std::string_view data) const;

    const Impl* impl() const { return impl_.get(); }

private:
    std::shared_ptr<const Impl> impl_;
};

// The P-256 private key of the PEM file at `path`, used as given (no "~" expansion, no
// trimming). Blocks are walked from the start: an encrypted block fails, "EC PARAMETERS" is
// skipped, and the first other block is the key, whatever its label says.
Result<ECKey> loadES256Key(const context::Context& ctx, const std::string& path);

// Parses the DER bytes of one PEM block: PKCS#8 first (an EC key only), else SEC 1, whose
// error is then returned as it is. Any curve, but a sound key of it: an SEC 1 structure of
// version 1 (inside PKCS#8 too) whose private key is in 1..n-1 and whose public key, when
// given, is that private key's.
Result<ECKey> parseECDSAFromPEMBlock(std::string_view der);

// The 64-byte r||s form of a DER-encoded ECDSA signature, each number left-padded to 32 bytes.
Result<std::string> derSignatureToRaw(std::string_view der);

// The SHA-256 digest of `data` (32 bytes).
Result<std::string> sha256(std::string_view data);

// Base64url without padding.
std::string base64URL(std::string_view data);

}  // namespace zelkora::commands::admin
