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

// The text with every number written "-0" as "0": negative zero is written "-0", which reads
// back as the integer 0 (known, and compared as zero).
std::string ZeroSigned(std::string text) {
    auto before = [](char c) { return c == ' ' || c == ':' || c == '[' || c == ','; };
    auto after = [](char c) { return c == '\n' || c == ',' || c == ']' || c == '}'; };
    for (size_t at = text.find("-0"); at != std::string::npos; at = text.find("-0", at + 1)) {
        if (at > 0 && before(text[at - 1]) && (at + 2 == text.size() || after(text[at + 2]))) {
            text.erase(at, 1);
        }
    }
    return text;
}

void CheckRoundTrips(const types::JobSpec& spec) {
    auto yaml = codec::ToYAML(spec);
    FUZZ_CHECK(yaml.has_value());
    auto fromYAML = codec::FromYAML<types::JobSpec>(*yaml);
    FUZZ_CHECK(fromYAML.has_value());
    FUZZ_CHECK_SAME(ZeroSigned(*codec::ToYAML(*fromYAML)), ZeroSigned(*yaml));

    auto json = codec::ToJSON(spec);
    FUZZ_CHECK(json.has_value());
    auto fromJSON = codec::FromJSON<types::JobSpec>(*json);
    FUZZ_CHECK(fromJSON.has_value());
    FUZZ_CHECK_SAME(ZeroSigned(*codec::ToJSON(*fromJSON)), ZeroSigned(*json));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in{std::string(fuzz::Text(data, size))};
    outstream::StringWriter out;
    commands::Env env{.Out = &out, .Err = &out, .In = &in, .Now = {}, .Client = {}};

    auto spec = commands::job::readJobSpec(context::Context::Background(), env, "-",
                                           commands::job::ParseFailure::InMessage);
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
