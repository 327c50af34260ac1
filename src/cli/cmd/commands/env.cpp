#include "cli/cmd/commands/env.hpp"

#include <iostream>

namespace zelkora::commands {

Env ProcessEnv() {
    Env env;
    env.Out = &outstream::Stdout();
    env.Err = &outstream::Stderr();
    env.In = &std::cin;
    env.Now = [] { return timefmt::Time::Now(); };
    return env;
}

}  // namespace zelkora::commands
