/*
 * Builds the Env for the process. Out and Err point at the standard writers and Now reads the
 * system clock. In, Client and KeepUntilExit are left unset; with In unset, it falls back to the
 * process's standard input.
 */
#include "cli/cmd/commands/env.hpp"

namespace zelkora::commands {

Env ProcessEnv() {
    Env env;
    env.Out = &outstream::Stdout();
    env.Err = &outstream::Stderr();
    env.Now = [] { return timefmt::Time::Now(); };
    return env;
}

}  // namespace zelkora::commands
