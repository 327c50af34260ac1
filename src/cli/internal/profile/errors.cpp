/*
 * Builds each coded error of the profile package by wrapping a cause through one of two helpers,
 * both of which attach an error code and the component "Profile". Internal wraps through
 * errors::InternalWrap and Wrapped through errors::Wrap. Only the two ValidationError constructors
 * use Wrapped; every other one uses Internal. A few constructors also record the profile name or
 * the source as a detail, next to the message.
 */
#include "cli/internal/profile/errors.hpp"

#include "lib/text/quote.hpp"

namespace zelkora::profile {
namespace {

// The loader tests compare this component against "Profile", so renaming it changes what callers
// match on.
constexpr const char* kComponent = "Profile";

// Shared by every non-validation constructor: the cause is wrapped first, then the code and the
// component are set on the result.
ErrorPtr Internal(Err cause, std::string message, const errors::ErrorCode& code) {
    return errors::InternalWrap(std::move(cause), std::move(message))
        ->WithCode(code)
        ->WithComponent(kComponent);
}

ErrorPtr Wrapped(Err cause, std::string message, const errors::ErrorCode& code) {
    return errors::Wrap(std::move(cause), std::move(message))
        ->WithCode(code)
        ->WithComponent(kComponent);
}

}  // namespace

using namespace errors::code;

ErrorPtr ErrInvalidProfile(Err cause) {
    return Wrapped(std::move(cause), "invalid profile", ValidationError);
}

ErrorPtr ErrProfileLoadFailed(const std::string& name, Err cause) {
    // The name sits between plain single quotes here, while ErrProfileParseFailed passes it
    // through text::Quote. The loader test expects the text "failed to load profile 'ghost'".
    return Internal(std::move(cause), fmt::format("failed to load profile '{}'", name),
                    ConfigurationError)
        ->WithDetail("profile_name", name);
}

ErrorPtr ErrProfileParseFailed(const std::string& name, Err cause) {
    return Internal(std::move(cause), fmt::format("failed to parse profile {}", text::Quote(name)),
                    ConfigurationError)
        ->WithDetail("profile_name", name);
}

ErrorPtr ErrProfileSerializeFailed(Err cause) {
    return Internal(std::move(cause), "failed to serialize profile", InternalError);
}

ErrorPtr ErrProfileWriteFailed(Err cause) {
    return Internal(std::move(cause), "failed to write profile", InternalError);
}

ErrorPtr ErrProfileDeleteFailed(Err cause) {
    return Internal(std::move(cause), "failed to delete profile", InternalError);
}

ErrorPtr ErrProfilesDirectoryReadFailed(Err cause) {
    return Internal(std::move(cause), "failed to read profiles directory", InternalError);
}

ErrorPtr ErrProfilesDirectoryCreateFailed(Err cause) {
    return Internal(std::move(cause), "failed to create profiles directory", InternalError);
}

ErrorPtr ErrHomeDirectoryFailed(Err cause) {
    return Internal(std::move(cause), "failed to get home directory", InternalError);
}

ErrorPtr ErrCurrentProfileReadFailed(Err cause) {
    return Internal(std::move(cause), "failed to read current profile", InternalError);
}

ErrorPtr ErrSetCurrentProfileFailed(Err cause) {
    return Internal(std::move(cause), "failed to set current profile", InternalError);
}

// The source appears twice: in the message and in the detail "source". Load passes "defaults",
// "profile config", "environment" or "env vars".
ErrorPtr ErrConfigLoadFailed(const std::string& source, Err cause) {
    return Internal(std::move(cause), fmt::format("failed to load {}", source), ConfigurationError)
        ->WithDetail("source", source);
}

ErrorPtr ErrConfigUnmarshalFailed(Err cause) {
    return Internal(std::move(cause), "failed to unmarshal config", ConfigurationError);
}

ErrorPtr ErrConfigValidationFailed(Err cause) {
    return Wrapped(std::move(cause), "configuration validation failed", ValidationError);
}

ErrorPtr ErrProfileReadFailed(Err cause) {
    return Internal(std::move(cause), "failed to read profile", InternalError);
}

ErrorPtr ErrApplyFlagsFailed(Err cause) {
    // The code is ConfigurationError rather than InternalError, so a failing flag lookup is
    // reported as a configuration problem, as the FlagReadFailure test checks.
    return Internal(std::move(cause), "failed to apply flags", ConfigurationError);
}

ErrorPtr ErrProfileYAMLParseFailed(Err cause) {
    return Internal(std::move(cause), "failed to parse profile YAML", ConfigurationError);
}

}  // namespace zelkora::profile
