#include "cli/internal/profile/profile.hpp"

#include <time.h>

#include <algorithm>
#include <vector>

#include "cli/internal/profile/errors.hpp"
#include "lib/text/duration.hpp"
#include "lib/text/urlmask.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::profile {
namespace {

// Masks of `RedactedCopy`.
constexpr const char* kRedacted = "[redacted]";
constexpr const char* kShortKeyMask = "tok_****";
constexpr size_t kShortKeyMax = 10;

std::string MaskKey(const std::string& key) {
    if (key.size() > kShortKeyMax) {
        return key.substr(0, 4) + "****..." + key.substr(key.size() - 3);
    }
    return kShortKeyMask;
}

}  // namespace

std::string RedactedEndpoint(std::string_view endpoint) {
    return text::MaskURLPassword(endpoint);
}

timefmt::Time Now() {
    timefmt::Time now = timefmt::Time::Now();
    time_t sec = static_cast<time_t>(now.Unix());
    struct tm local {};
    if (localtime_r(&sec, &local) == nullptr) return now;
    return now.In(static_cast<int32_t>(local.tm_gmtoff));
}

Profile NewProfile() {
    Profile p;
    p.Endpoint = DefaultEndpoint;
    p.Timeout = DefaultTimeout;
    p.Auth = AuthConfig{};
    p.AdminAuth = AdminAuthConfig{};
    p.TLS = TLSConfig{};
    p.CreatedAt = Now();
    p.UpdatedAt = Now();
    return p;
}

Err Profile::Validate() const {
    std::vector<Err> errs;
    errs.push_back(validate::IsValidURL(Endpoint, "endpoint must be a valid URL"));
    if (!Timeout.empty()) {
        errs.push_back(validate::IsValidDurationString(
            Timeout, "timeout must be a valid duration string (e.g., '30s', '1m')"));
    }
    return validate::JoinWithMessage("invalid profile configuration", std::move(errs));
}

void Profile::Merge(const Profile* other) {
    if (other == nullptr) return;
    if (!other->Description.empty()) Description = other->Description;
    if (!other->Endpoint.empty()) Endpoint = other->Endpoint;
    if (!other->Timeout.empty()) Timeout = other->Timeout;
    if (other->Auth) {
        if (!Auth) Auth = AuthConfig{};
        if (!other->Auth->APIKey.empty()) Auth->APIKey = other->Auth->APIKey;
    }
    if (other->AdminAuth) {
        if (!AdminAuth) AdminAuth = AdminAuthConfig{};
        const AdminAuthConfig& o = *other->AdminAuth;
        if (!o.KeyPath.empty()) AdminAuth->KeyPath = o.KeyPath;
        if (!o.Issuer.empty()) AdminAuth->Issuer = o.Issuer;
        if (!o.Audience.empty()) AdminAuth->Audience = o.Audience;
        if (!o.Actor.empty()) AdminAuth->Actor = o.Actor;
        if (!o.ActorClaim.empty()) AdminAuth->ActorClaim = o.ActorClaim;
    }
    if (other->TLS) {
        if (!TLS) TLS = TLSConfig{};
        TLS->Insecure = other->TLS->Insecure;
    }
    UpdatedAt = Now();
}

Result<Profile> Profile::Clone() const {
    // A write failure is reported too: reading back nothing would give an empty profile.
    auto yaml = ToYAML();
    if (!yaml) return Fail(yaml.error());
    return FromYAML(*yaml);
}

Result<Profile> Profile::RedactedCopy() const {
    auto copy = Clone();
    if (!copy) return copy;
    copy->Endpoint = RedactedEndpoint(copy->Endpoint);
    if (copy->Auth && !copy->Auth->APIKey.empty()) copy->Auth->APIKey = MaskKey(copy->Auth->APIKey);
    if (copy->AdminAuth) {
        if (!copy->AdminAuth->KeyPath.empty()) copy->AdminAuth->KeyPath = kRedacted;
        if (!copy->AdminAuth->Actor.empty()) copy->AdminAuth->Actor = kRedacted;
    }
    return copy;
}

Result<std::string> Profile::ToYAML() const {
    return codec::ToYAML(*this);
}

Result<Profile> FromYAML(std::string_view yaml) {
    auto p = codec::FromYAML<Profile>(yaml);
    if (!p) return Fail(ErrProfileYAMLParseFailed(p.error()));
    return p;
}

std::chrono::nanoseconds Profile::GetTimeout() const {
    if (Timeout.empty()) return std::chrono::seconds(30);
    auto ns = text::ParseDuration(Timeout);
    return std::chrono::nanoseconds(ns ? *ns : 0);
}

std::string Profile::GetAuthType() const {
    return Auth && !Auth->APIKey.empty() ? "api-key" : "none";
}

}  // namespace zelkora::profile
