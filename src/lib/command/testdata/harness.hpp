#pragma once

// Runs a command tree in the tests with its streams in memory.

#include <string>
#include <vector>

#include "lib/command/command.hpp"

namespace zelkora::command::testing {

struct RunResult {
    std::string out;
    std::string err;
    Err error;
};

inline RunResult RunTree(Command& root, const std::vector<std::string>& words) {
    outstream::StringWriter out;
    outstream::StringWriter err;
    root.SetOut(out);
    root.SetErr(err);
    RunResult r;
    r.error = root.Execute(context::Context::Background(), words);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace zelkora::command::testing
