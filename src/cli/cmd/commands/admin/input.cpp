#include "cli/cmd/utils/input.hpp"
#include "cli/cmd/commands/admin/request.hpp"

namespace zelkora::commands::admin {

Result<std::string> readInput(const Env& env, const context::Context& ctx, const std::string& path,
                              const input::Kind& kind) {
    // A failed read of standard input is a failure, never an empty body.
    return utils::ReadPath(ctx, *env.In, path, kind);
}

}  // namespace zelkora::commands::admin
