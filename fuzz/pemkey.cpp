// The admin signing key as `admin mint-jwt` and the admin requests load it: a PEM file (held
// in memory and named by its /proc path), its blocks walked, the key's DER parsed as PKCS#8 or
// SEC 1. Properties: a loaded key names its curve, and a P-256 key signs with a 64-byte
// signature (any other curve refuses to sign).

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "cli/cmd/commands/admin/es256.hpp"
#include "fuzz/fuzz.hpp"

namespace {

using namespace zelkora;

int keyFile = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keyFile = ::memfd_create("key.pem", 0);
    if (keyFile < 0) {
        std::perror("memfd for the key file");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(::ftruncate(keyFile, 0) == 0);
    FUZZ_CHECK(::pwrite(keyFile, data, size, 0) == static_cast<ssize_t>(size));
    auto key = commands::admin::loadES256Key(context::Context::Background(),
                                             "/proc/self/fd/" + std::to_string(keyFile));
    if (key) {
        FUZZ_CHECK(!key->empty());
        std::string curve = key->CurveName();
        FUZZ_CHECK(!curve.empty());
        auto sig = key->SignES256("header.claims");
        FUZZ_CHECK(sig.has_value() == (curve == "P-256"));
        if (sig) FUZZ_CHECK(sig->size() == 64);
    }
    // The same bytes taken as one block's DER.
    if (auto direct = commands::admin::parseECDSAFromPEMBlock(fuzz::Text(data, size))) {
        FUZZ_CHECK(!direct->CurveName().empty());
    }
    return 0;
}
