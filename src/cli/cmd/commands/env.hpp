#pragma once

// What a command's run function works with besides its options: the output and error
// streams, standard input, the clock and the orchestrator client. The entry builds one for
// the process; a test builds its own with streams in memory, a fixed clock and a client of
// its choosing, and calls the run function or the command tree with it.
//
// Command constructors take `const Env&` and keep a copy (it is small: pointers and two
// functions), so that the tree does not depend on the caller's lifetime for it. The writers
// and the input stream must outlive the tree.

#include <functional>
#include <istream>
#include <memory>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::client {
class Client;
}  // namespace zelkora::client

namespace zelkora::commands {

using ClientPtr = std::shared_ptr<client::Client>;

// The orchestrator client of a run, found from the run's context.
using ClientSource = std::function<Result<ClientPtr>(const context::Context& ctx)>;

// Standard input of a run: the stream a test sets (`env.In = &in`), else the process's own,
// made only when a command reads it.
class Input {
public:
    Input() = default;
    Input(std::istream* in) : in_(in) {}  // NOLINT: set like the stream pointer it holds
    std::istream& operator*() const { return in_ ? *in_ : outstream::Stdin(); }
    std::istream* operator->() const { return &**this; }
    // The stream set, or none for the process's own.
    std::istream* get() const { return in_; }

private:
    std::istream* in_ = nullptr;
};

struct Env {
    outstream::Writer* Out = nullptr;  // standard output: every line a command prints
    outstream::Writer* Err = nullptr;  // standard error: notices and the fatal report
    Input In;                          // standard input: answers to confirmations, job files
    std::function<timefmt::Time()> Now;
    // Set by the entry to the client that the pre-run hook stored in the context; commands
    // that reach the orchestrator call it with their command's context.
    ClientSource Client;
    // Takes a large answer the command is done with, to keep it until the process ends: the
    // entry ends with _exit, so ten thousand records are not freed one by one for nothing.
    // Unset (tests), such answers are freed at once.
    std::function<void(std::shared_ptr<const void>)> KeepUntilExit{};
};

// The process's standard output, standard error and standard input and the system clock;
// `Client` is left empty for the entry to fill.
Env ProcessEnv();

}  // namespace zelkora::commands
