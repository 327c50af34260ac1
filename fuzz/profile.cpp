// Profile files as a run loads them: the file is written to a configuration directory of the
// target's own, read by the profile store and resolved through the layered loader (defaults,
// the profile, the environment); then what the commands do with a profile: its check, the
// redacted copy that `profile show` prints, its time-out, merging and its YAML form.
// Properties: a profile read writes as YAML, and that reads back (and clones) as a profile
// that writes the same text; the store reads what the file reader reads; a loaded profile's
// endpoint is normalised.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/internal/profile/loader.hpp"
#include "cli/internal/profile/manager.hpp"
#include "cli/internal/profile/profile.hpp"
#include "client/endpoint.hpp"
#include "fuzz/fuzz.hpp"

namespace {

using namespace zelkora;
namespace fs = std::filesystem;

fs::path configDir;

void RemoveConfigDir() {
    std::error_code ec;
    fs::remove_all(configDir, ec);
}

void CheckProfile(const profile::Profile& p) {
    auto yaml = p.ToYAML();
    FUZZ_CHECK(yaml.has_value());
    auto back = profile::FromYAML(*yaml);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK_SAME(*back->ToYAML(), *yaml);

    (void)p.Validate();
    (void)p.GetTimeout();
    (void)p.GetAuthType();
    auto redacted = p.RedactedCopy();
    FUZZ_CHECK(redacted.has_value());
    FUZZ_CHECK(redacted->ToYAML().has_value());
    auto clone = p.Clone();
    FUZZ_CHECK(clone.has_value());
    FUZZ_CHECK_SAME(*clone->ToYAML(), *yaml);
    profile::Profile merged = profile::NewProfile();
    merged.Merge(&p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/zelkora-fuzz-profile.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("configuration directory");
        std::abort();
    }
    configDir = tmpl;
    fs::create_directories(configDir / "profiles");
    ::setenv("ZELKORA_CLI_CONFIG_DIR", tmpl, 1);
    std::atexit(RemoveConfigDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::Text(data, size);
    auto p = profile::FromYAML(text);
    if (p) CheckProfile(*p);

    std::ofstream(configDir / "profiles" / "fuzz.yaml", std::ios::binary | std::ios::trunc) << text;
    profile::Manager store(configDir.string(), context::Context::Background());
    auto stored = store.GetProfile("fuzz");
    FUZZ_CHECK(stored.has_value() == p.has_value());
    if (stored) FUZZ_CHECK(*stored == *p);
    (void)store.ExportProfileRedacted("fuzz");

    auto loader = profile::NewLoader({profile::WithProfileName("fuzz")});
    FUZZ_CHECK(loader.has_value());
    if (auto loaded = loader->Load()) {
        FUZZ_CHECK(p.has_value());
        if (!loaded->Endpoint.empty()) {
            auto again = client::NormalizeEndpoint(loaded->Endpoint);
            FUZZ_CHECK(again && *again == loaded->Endpoint);
        }
    }
    return 0;
}
