#include "cli/cmd/commands/admin/request.hpp"

namespace zelkora::commands::admin {

namespace {

// The protected header, byte for byte: keys ascending, no key identifier.
constexpr std::string_view kHeader = R"({"alg":"ES256","typ":"JWT"})";

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// `now` plus `lifetime`, floored to whole Unix seconds. Seconds and nanoseconds are added
// apart, so the largest span cannot overflow.
int64_t unixAfter(const timefmt::Time& now, std::chrono::nanoseconds lifetime) {
    int64_t span = lifetime.count();
    int64_t nanos = now.Nanosecond() + span % kNanosPerSecond;  // in (-1e9, 2e9)
    int64_t carry = nanos >= kNanosPerSecond ? 1 : (nanos < 0 ? -1 : 0);
    return now.Unix() + span / kNanosPerSecond + carry;
}

}  // namespace

Result<std::string> MintAdminJWT(const ECKey& key, const Clock& clock, const std::string& issuer,
                                 const std::string& audience, const std::string& actor,
                                 const std::string& actorClaim, std::chrono::nanoseconds lifetime,
                                 std::string_view body, bool bind) {
    const timefmt::Time now = clock ? clock() : timefmt::Time::Now();
    // A map node: the writer orders its keys ascending.
    codec::Node claims = codec::Node::Object(true);
    claims.add(actorClaim, codec::Node::String(actor));
    claims.add("iss", codec::Node::String(issuer));
    claims.add("aud", codec::Node::String(audience));
    claims.add("iat", codec::Node::Int(now.Unix()));
    claims.add("exp", codec::Node::Int(unixAfter(now, lifetime)));
    if (bind) {
        auto digest = sha256(body);
        if (!digest) return Fail(errors::Wrap(digest.error(), "sign jwt"));
        claims.add("ath", codec::Node::String(base64URL(*digest)));
    }
    auto payload = codec::WriteJSON(claims);
    if (!payload) return Fail(errors::Wrap(payload.error(), "encode jwt claims"));

    std::string signingInput = base64URL(kHeader) + "." + base64URL(*payload);
    auto signature = key.SignES256(signingInput);
    if (!signature) return Fail(errors::Wrap(signature.error(), "sign jwt"));
    return signingInput + "." + base64URL(*signature);
}

}  // namespace zelkora::commands::admin
