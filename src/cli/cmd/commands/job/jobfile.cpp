#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/utils/input.hpp"
#include "lib/codec/codec.hpp"
#include "lib/input/input.hpp"

namespace zelkora::commands::job {

namespace {

// A read failure of standard input is a failure too, never an empty job. An interrupt and
// the size limit are reported as they are.
Result<std::string> readBytes(const context::Context& ctx, const Env& env,
                              const std::string& file) {
    auto data = utils::ReadPath(ctx, *env.In, file, input::kJobFile);
    if (!data) {
        if (input::Canceled(data.error()) || ctx.Done()) return Fail(input::Done(ctx));
        if (errors::FindCoded(data.error())) return Fail(data.error());
        return Fail(errors::Wrap(data.error(), "failed to read job specification file")
                        ->WithCode(errors::code::BadRequest)
                        ->WithHint("Ensure the file exists and you have permission to read it"));
    }
    return data;
}

template <class T>
Result<T> decode(const context::Context& ctx, const std::string& data, ParseFailure style) {
    // An interrupt stops a long parse between items.
    input::StopFlag stop(ctx);
    codec::DecodeOptions yamlOpts;
    yamlOpts.stop = stop.get();
    // A config value counts its levels from itself, as the JSON reader counts them.
    yamlOpts.yaml_own_levels = true;
    auto fromYAML = codec::FromYAML<T>(data, yamlOpts);
    if (fromYAML) return fromYAML;
    if (ctx.Done()) return Fail(input::Done(ctx));
    codec::DecodeOptions opts;
    opts.case_insensitive_keys = true;
    opts.stop = stop.get();
    auto fromJSON = codec::FromJSON<T>(data, opts);
    if (fromJSON) return fromJSON;
    if (ctx.Done()) return Fail(input::Done(ctx));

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
Result<T> readAs(const context::Context& ctx, const Env& env, const std::string& file,
                 ParseFailure style) {
    auto data = readBytes(ctx, env, file);
    if (!data) return Fail(data.error());
    auto decoded = decode<T>(ctx, *data, style);
    // Whatever the parse gave, an interrupt during it ends the run.
    if (ctx.Done()) return Fail(input::Done(ctx));
    return decoded;
}

}  // namespace

Result<types::JobSpec> readJobSpec(const context::Context& ctx, const Env& env,
                                   const std::string& file, ParseFailure style) {
    return readAs<types::JobSpec>(ctx, env, file, style);
}

Result<types::Job> readJob(const context::Context& ctx, const Env& env, const std::string& file,
                           ParseFailure style) {
    return readAs<types::Job>(ctx, env, file, style);
}

}  // namespace zelkora::commands::job
