#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/utils/input.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands::job {

namespace {

// A read failure of standard input is a failure too, never an empty job.
Result<std::string> readBytes(const Env& env, const std::string& file) {
    auto data = file == "-" ? utils::ReadAll(*env.In) : utils::ReadFile(file);
    if (!data) {
        return Fail(errors::Wrap(data.error(), "failed to read job specification file")
                        ->WithCode(errors::code::BadRequest)
                        ->WithHint("Ensure the file exists and you have permission to read it"));
    }
    return data;
}

template <class T>
Result<T> decode(const std::string& data, ParseFailure style) {
    auto fromYAML = codec::FromYAML<T>(data);
    if (fromYAML) return fromYAML;
    codec::DecodeOptions opts;
    opts.case_insensitive_keys = true;
    auto fromJSON = codec::FromJSON<T>(data, opts);
    if (fromJSON) return fromJSON;

    const std::string yamlText = errors::Text(fromYAML.error());
    const std::string jsonText = errors::Text(fromJSON.error());
    constexpr const char* hint = "Check that your file contains valid YAML or JSON syntax";
    if (style == ParseFailure::InMessage) {
        return Fail(errors::BadRequestf(
                        "failed to parse job specification as YAML or JSON: YAML error: {}, JSON "
                        "error: {}",
                        yamlText, jsonText)
                        ->WithHint(hint));
    }
    return Fail(errors::BadRequest("failed to parse job specification as YAML or JSON")
                    ->WithHint(hint)
                    ->WithDetail("yaml_error", yamlText)
                    ->WithDetail("json_error", jsonText));
}

template <class T>
Result<T> readAs(const Env& env, const std::string& file, ParseFailure style) {
    auto data = readBytes(env, file);
    if (!data) return Fail(data.error());
    return decode<T>(*data, style);
}

}  // namespace

Result<types::JobSpec> readJobSpec(const Env& env, const std::string& file, ParseFailure style) {
    return readAs<types::JobSpec>(env, file, style);
}

Result<types::Job> readJob(const Env& env, const std::string& file, ParseFailure style) {
    return readAs<types::Job>(env, file, style);
}

}  // namespace zelkora::commands::job
