#include "cli/cmd/utils/input.hpp"
#include "cli/cmd/commands/admin/request.hpp"

namespace zelkora::commands::admin {

Result<std::string> readInput(const Env& env, const context::Context& ctx,
                              const std::string& path) {
    // A failed read of standard input is a failure, never an empty body.
    auto data = path == "-" ? utils::ReadAll(*env.In) : utils::ReadFile(path);
    // The read itself does not end on an interrupt (a terminal waits for its end of input);
    // what it returns afterwards must not be used.
    if (ctx.Done()) {
        return Fail(
            errors::New("canceled while reading input")->WithCode(errors::code::RequestCanceled));
    }
    return data;
}

}  // namespace zelkora::commands::admin
