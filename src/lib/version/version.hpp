#pragma once

// The build's identity, fixed when the program is built.
namespace zelkora::version {
extern const char* const Version;
extern const char* const Commit;
extern const char* const BuildDate;
}  // namespace zelkora::version
