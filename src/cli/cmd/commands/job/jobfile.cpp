#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "cli/cmd/commands/job/internal.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands::job {

namespace {

std::string errnoText(int e) {
    std::string s = std::strerror(e);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Result<std::string> readPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(errors::Plainf("open {}: {}", path, errnoText(errno)));
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Fail(errors::Plainf("read {}: {}", path, errnoText(e)));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<std::string> readStdin(const Env& env) {
    std::istream& in = *env.In;
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Fail(errors::Plain("read standard input: input/output error"));
    return data;
}

Result<std::string> readBytes(const Env& env, const std::string& file) {
    auto data = file == "-" ? readStdin(env) : readPath(file);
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
