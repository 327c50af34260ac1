// The job file as `job validate` and `job deploy` read it from standard input: YAML, else
// JSON with keys in any case; then the client-side submission check and its report, the
// submission clean-up and the defaults. Property: a job read writes as YAML and as JSON, and
// what is written reads back as a job that writes the same text. (The records need not be
// equal: an empty section is written as absent, and JSON reads every number as a float.)

#include <sstream>
#include <string>

#include "cli/cmd/commands/job/internal.hpp"
#include "fuzz/fuzz.hpp"
#include "lib/codec/codec.hpp"
#include "lib/outstream/outstream.hpp"

namespace {

using namespace zelkora;

void CheckRoundTrips(const types::JobSpec& spec) {
    auto yaml = codec::ToYAML(spec);
    FUZZ_CHECK(yaml.has_value());
    auto fromYAML = codec::FromYAML<types::JobSpec>(*yaml);
    FUZZ_CHECK(fromYAML.has_value());
    FUZZ_CHECK_SAME(*codec::ToYAML(*fromYAML), *yaml);

    auto json = codec::ToJSON(spec);
    FUZZ_CHECK(json.has_value());
    auto fromJSON = codec::FromJSON<types::JobSpec>(*json);
    FUZZ_CHECK(fromJSON.has_value());
    FUZZ_CHECK_SAME(*codec::ToJSON(*fromJSON), *json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in{std::string(fuzz::Text(data, size))};
    outstream::StringWriter out;
    commands::Env env{.Out = &out, .Err = &out, .In = &in, .Now = {}, .Client = {}};

    auto spec = commands::job::readJobSpec(env, "-", commands::job::ParseFailure::InMessage);
    if (!spec) {
        FUZZ_CHECK(!errors::Text(spec.error()).empty());
        return 0;
    }
    CheckRoundTrips(*spec);

    commands::job::Output report(env);
    if (Err invalid = spec->ValidateSubmission()) {
        commands::job::printValidationErrors(report, invalid);
    }
    types::JobSpec submitted = spec->Copy();
    (void)submitted.SanitizeSubmission();
    submitted.Normalize();
    (void)submitted.Validate();
    (void)submitted.GetRestartPolicy();
    return 0;
}
