#pragma once

// The coded errors of the profile store and the layered loader, all of component "Profile".
// Each wraps its cause: the text is the message, ": " and the cause's text, and the hint,
// details, status and request ID of a coded cause carry over.

#include <string>

#include "lib/errors/errors.hpp"

namespace zelkora::profile {

using errors::ErrorPtr;

ErrorPtr ErrInvalidProfile(Err cause);
ErrorPtr ErrProfileLoadFailed(const std::string& name, Err cause);
ErrorPtr ErrProfileParseFailed(const std::string& name, Err cause);
ErrorPtr ErrProfileSerializeFailed(Err cause);
ErrorPtr ErrProfileWriteFailed(Err cause);
ErrorPtr ErrProfileDeleteFailed(Err cause);
ErrorPtr ErrProfilesDirectoryReadFailed(Err cause);
ErrorPtr ErrProfilesDirectoryCreateFailed(Err cause);
ErrorPtr ErrHomeDirectoryFailed(Err cause);
ErrorPtr ErrCurrentProfileReadFailed(Err cause);
ErrorPtr ErrSetCurrentProfileFailed(Err cause);
ErrorPtr ErrConfigLoadFailed(const std::string& source, Err cause);
ErrorPtr ErrConfigUnmarshalFailed(Err cause);
ErrorPtr ErrConfigValidationFailed(Err cause);
ErrorPtr ErrProfileReadFailed(Err cause);
ErrorPtr ErrApplyFlagsFailed(Err cause);
ErrorPtr ErrProfileYAMLParseFailed(Err cause);

}  // namespace zelkora::profile
