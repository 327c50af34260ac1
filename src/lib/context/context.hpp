#pragma once

// Cancellation and deadlines for one command run. A `Context` is a cheap shared handle; a
// child is done when its parent is done, when it is cancelled, or when its deadline passes.
// Values carry per-run data (typed, by key) from the pre-run hook to the run functions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelkora::context {

using Clock = std::chrono::steady_clock;

// The moment `timeout` from now, held at the clock's first or last moment when the sum lies
// beyond them: a very long time-out is a limit in the future, never one wrapped into the past.
Clock::time_point DeadlineAfter(Clock::duration timeout);

enum class Reason {
    None,              // not done
    Canceled,          // cancelled (by a caller or a signal)
    DeadlineExceeded,  // its deadline passed
};

class Context {
public:
    // The root context: never done unless cancelled through `Cancel`.
    static Context Background();

    // A child that can be cancelled on its own.
    Context WithCancel() const;
    // A child that is done at `deadline` (or earlier when its parent is).
    Context WithDeadline(Clock::time_point deadline) const;
    Context WithTimeout(Clock::duration timeout) const;
    // A child that carries one more value under `key`.
    Context WithValue(const std::string& key, std::shared_ptr<void> value) const;

    // Cancels this context and its children (reason Canceled). Idempotent.
    void Cancel() const;

    bool Done() const;
    // Why it is done; Reason::None while it is not.
    Reason Err() const;
    // The nearest deadline of this context and its parents.
    std::optional<Clock::time_point> Deadline() const;

    // Blocks until done or until `timeout` passed; true when done.
    bool WaitFor(Clock::duration timeout) const;
    void Wait() const;

    // Calls `fn` once when the context becomes done (at once, on this thread, when it already
    // is). For a deadline the call comes from a timer thread. Returns an id for `RemoveOnDone`.
    uint64_t OnDone(std::function<void()> fn) const;
    void RemoveOnDone(uint64_t id) const;

    // The value stored under `key` by this context or a parent, or null.
    std::shared_ptr<void> Value(const std::string& key) const;
    template <class T>
    std::shared_ptr<T> ValueAs(const std::string& key) const {
        return std::static_pointer_cast<T>(Value(key));
    }

    struct State;  // shared between handles

private:
    explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// A descriptor that becomes readable once `ctx` is done (at once when it already is), so that
// a poll on another descriptor also wakes up then. Made for the thread that polls; the done
// callback may come from any thread.
class DoneEvent {
public:
    explicit DoneEvent(const Context& ctx);
    ~DoneEvent();
    DoneEvent(const DoneEvent&) = delete;
    DoneEvent& operator=(const DoneEvent&) = delete;

    // The descriptor to poll for input, or -1 when none could be made.
    int fd() const { return fd_; }
    // The errno of the failure to make it, when fd() is -1.
    int error() const { return error_; }

    struct Wake;  // shared with the done callback

private:
    Context ctx_;
    std::shared_ptr<Wake> wake_;
    uint64_t id_ = 0;
    int fd_ = -1;
    int error_ = 0;
};

// Blocks SIGINT and SIGTERM in the calling thread (call before any thread starts, so every
// later thread inherits the mask) and starts one thread that waits for them and cancels
// `root` on the first. Later signals do not kill the process. SIGPIPE is ignored. When
// `late` is given, the watcher's thread calls it once, `grace` after the first signal, unless
// the watcher has been stopped by then (for a run that something holds past its end).
class SignalWatcher {
public:
    explicit SignalWatcher(Context root, std::function<void()> late = {},
                           Clock::duration grace = {});
    ~SignalWatcher();  // stops and joins the watcher thread
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a SIGINT or SIGTERM has reached the process and the watcher has not yet taken it.
// It takes one only after canceling its root, so a signal sent before a moment is seen at
// that moment either here or as the root's cancellation.
bool InterruptPending();

}  // namespace zelkora::context
