/*
 * Keeps contexts as a tree of shared State nodes: a child holds its parent strongly and the parent
 * holds its children weakly, so finishing a node walks down to every live descendant. Deadlines go
 * to one timer thread for the whole process, which finishes a node once its time comes. Values are
 * found by walking up the parent pointers. OnDone callbacks run once when a node finishes.
 * DoneEvent turns that moment into a readable eventfd for poll loops. SignalWatcher blocks SIGINT
 * and SIGTERM, cancels a root context from its own thread and may call a late hook after a grace
 * period.
 */
#include "lib/context/context.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace zelkora::context {

// parent, deadline, key and value are written only while the node is being built; reason,
// children, callbacks and next_id are guarded by mu.
struct Context::State {
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;  // nearest of own and parents'
    std::string key;                            // value key; empty when none
    std::shared_ptr<void> value;

    std::mutex mu;
    std::condition_variable cv;
    Reason reason = Reason::None;
    // Weak, so a parent does not keep a dropped child alive; MakeChild and Finish prune the
    // expired entries.
    std::vector<std::weak_ptr<State>> children;
    // Keyed by ids from next_id so that RemoveOnDone can find an entry; the ordered map runs the
    // callbacks in the order they were registered.
    std::map<uint64_t, std::function<void()>> callbacks;
    uint64_t next_id = 1;
};

namespace {

using StatePtr = std::shared_ptr<Context::State>;

// Marks s done at most once: the first caller sets the reason and any later call returns at once,
// so a deadline after a Cancel keeps Canceled and the reverse.
void Finish(const StatePtr& s, Reason why) {
    std::vector<std::weak_ptr<Context::State>> children;
    std::map<uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(s->mu);
        if (s->reason != Reason::None) return;
        s->reason = why;
        // Children and callbacks are moved out under the lock and used after it is released, so a
        // callback may call back into this context (Err, RemoveOnDone, OnDone) without a deadlock.
        children.swap(s->children);
        callbacks.swap(s->callbacks);
    }
    s->cv.notify_all();
    // The parent's lock is taken only after this node's lock is released, so two locks are never
    // held together, not even in the recursion below.
    if (s->parent) {
        // A finished child no longer needs to hear from its parent.
        std::lock_guard lock(s->parent->mu);
        auto& siblings = s->parent->children;
        std::erase_if(siblings, [&](const std::weak_ptr<Context::State>& w) {
            auto p = w.lock();
            return !p || p == s;
        });
    }
    // Callbacks run before the children are finished, on the thread that called Finish: a
    // canceller, the timer thread or the signal watcher.
    for (auto& [id, fn] : callbacks) fn();
    for (auto& w : children) {
        if (auto c = w.lock()) Finish(c, why);
    }
}

// One timer thread per process, started with the first deadline and joined at exit. It holds
// the contexts weakly, so a dropped context costs nothing but its queue entry.
class Timers {
public:
    // A function-local static, built on first use; at exit its destructor stops and joins the
    // thread.
    static Timers& Get() {
        static Timers timers;
        return timers;
    }

    void Add(Clock::time_point at, const StatePtr& s) {
        std::lock_guard lock(mu_);
        // The thread is started under mu_, so concurrent first calls to Add make only one thread.
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        queue_.push(Entry{at, s});
        // Wakes the loop so that a new entry earlier than the current top shortens its wait.
        cv_.notify_all();
    }

    ~Timers() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Entry {
        Clock::time_point at;
        std::weak_ptr<Context::State> state;
        // With std::greater this makes the queue a min-heap, so top() is the earliest time.
        bool operator>(const Entry& o) const { return at > o.at; }
    };

    void Loop() {
        // Signals belong to the signal watcher.
        sigset_t all;
        sigfillset(&all);
        // No signal is delivered to this thread; SIGINT and SIGTERM stay for the watcher to take.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mu_);
        while (!stop_) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto next = queue_.top();
            // A wake-up from a new entry or a spurious one only rechecks the top, which by then
            // may be an earlier entry.
            if (Clock::now() < next.at) {
                cv_.wait_until(lock, next.at);
                continue;
            }
            queue_.pop();
            // The lock is dropped around Finish because callbacks run there and may create
            // deadlines, and Add would lock mu_ again.
            lock.unlock();
            // A context dropped before its deadline has an expired weak pointer and is skipped.
            if (auto s = next.state.lock()) Finish(s, Reason::DeadlineExceeded);
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
    std::thread thread_;
    bool stop_ = false;
};

StatePtr MakeChild(const StatePtr& parent) {
    auto child = std::make_shared<Context::State>();
    child->parent = parent;
    // The deadline is copied from the parent, so Deadline() gives the nearest one without walking
    // up.
    child->deadline = parent->deadline;
    Reason inherited;
    {
        std::lock_guard lock(parent->mu);
        inherited = parent->reason;
        // A child of a live parent is linked so that it will be cancelled with it; a child of a
        // done parent is not linked and takes the parent's reason.
        if (inherited == Reason::None) {
            std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
            parent->children.push_back(child);
        }
    }
    if (inherited != Reason::None) child->reason = inherited;
    return child;
}

}  // namespace

Context Context::Background() {
    return Context(std::make_shared<State>());
}

// Saturates instead of overflowing: with timeout = duration::max() and a positive time since the
// epoch, timeout > max - since holds and the result is time_point::max(). The second test is the
// mirror case below the clock's start.
Clock::time_point DeadlineAfter(Clock::duration timeout) {
    const auto now = Clock::now();
    const auto since = now.time_since_epoch();
    if (timeout > Clock::duration::zero() && timeout > Clock::duration::max() - since) {
        return Clock::time_point::max();
    }
    if (timeout < Clock::duration::zero() && since < Clock::duration::zero() &&
        timeout < Clock::duration::min() - since) {
        return Clock::time_point::min();
    }
    return now + timeout;
}

Context Context::WithCancel() const {
    return Context(MakeChild(state_));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
    auto child = MakeChild(state_);
    // An inherited deadline that is no later wins and no timer is added: a 1h timeout under a 20ms
    // one still ends at the 20ms mark, through its parent.
    if (child->deadline && *child->deadline <= deadline) return Context(child);
    child->deadline = deadline;
    // A deadline already past finishes the child now, so Err() is DeadlineExceeded on return. A
    // child born done keeps its inherited reason, because Finish does nothing on a node that is
    // done.
    if (deadline <= Clock::now()) {
        Finish(child, Reason::DeadlineExceeded);
    } else {
        Timers::Get().Add(deadline, child);
    }
    return Context(child);
}

Context Context::WithTimeout(Clock::duration timeout) const {
    return WithDeadline(DeadlineAfter(timeout));
}

Context Context::WithValue(const std::string& key, std::shared_ptr<void> value) const {
    auto child = MakeChild(state_);
    // Value skips nodes whose key is empty, so a child made with an empty key carries nothing that
    // can be found.
    child->key = key;
    child->value = std::move(value);
    return Context(child);
}

void Context::Cancel() const {
    Finish(state_, Reason::Canceled);
}

bool Context::Done() const {
    return Err() != Reason::None;
}

Reason Context::Err() const {
    std::lock_guard lock(state_->mu);
    return state_->reason;
}

std::optional<Clock::time_point> Context::Deadline() const {
    return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
    std::unique_lock lock(state_->mu);
    // The predicate covers spurious wake-ups; the result is false only when the time-out ran out
    // while the context was still not done.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->reason != Reason::None; });
}

void Context::Wait() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->reason != Reason::None; });
}

uint64_t Context::OnDone(std::function<void()> fn) const {
    uint64_t id;
    {
        std::lock_guard lock(state_->mu);
        // An id is drawn even when fn runs at once, so each call returns a distinct id;
        // RemoveOnDone with such an id finds nothing.
        id = state_->next_id++;
        if (state_->reason == Reason::None) {
            state_->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    // Called outside the lock, so fn may use this context.
    fn();
    return id;
}

void Context::RemoveOnDone(uint64_t id) const {
    // Declared before the lock_guard, so it is destroyed after the lock is released.
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mu);
    auto it = state_->callbacks.find(id);
    if (it != state_->callbacks.end()) {
        dropped = std::move(it->second);
        state_->callbacks.erase(it);
    }
}

std::shared_ptr<void> Context::Value(const std::string& key) const {
    for (auto s = state_.get(); s; s = s->parent.get()) {
        if (!s->key.empty() && s->key == key) return s->value;
    }
    return nullptr;
}

// --- DoneEvent ------------------------------------------------------------------------------

// The callback may run on the signal watcher's or a timer's thread while the owner closes the
// descriptor, hence the lock.
struct DoneEvent::Wake {
    std::mutex mu;
    int fd = -1;

    void Signal() {
        std::lock_guard lock(mu);
        // After Close has set fd to -1, a callback that comes late writes nothing.
        if (fd < 0) return;
        // Each write adds 1 to the eventfd counter, so the descriptor stays readable until the
        // counter is read.
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    void Close() {
        std::lock_guard lock(mu);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

DoneEvent::DoneEvent(const Context& ctx) : ctx_(ctx), wake_(std::make_shared<Wake>()) {
    // Nonblocking, so a reader that drains it never hangs. On failure errno is kept and no
    // callback is registered, so fd() stays -1.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    wake_->fd = fd_;
    // The callback holds the shared Wake and not this object, so it stays valid if it runs during
    // or after destruction. If ctx is already done, OnDone calls it at once and the descriptor is
    // readable on return.
    id_ = ctx_.OnDone([wake = wake_] { wake->Signal(); });
}

DoneEvent::~DoneEvent() {
    if (fd_ < 0) return;
    // The callback is removed before the descriptor is closed; a callback already running takes
    // the Wake lock and finds fd at -1 after Close.
    ctx_.RemoveOnDone(id_);
    wake_->Close();
}

// --- SignalWatcher --------------------------------------------------------------------------

namespace {
// Sent to the watcher thread by its own destructor; any other SIGUSR2 is ignored.
constexpr int kStopSignal = SIGUSR2;
}  // namespace

struct SignalWatcher::Impl {
    Impl(Context r, std::function<void()> l, Clock::duration g)
        : root(std::move(r)), late(std::move(l)), grace(g) {}
    ~Impl() {
        if (interrupts >= 0) ::close(interrupts);
        if (stops >= 0) ::close(stops);
    }
    void Loop();
    void WaitLoop();

    // The time-out of the next wait, in milliseconds (-1: none), and once it is over, `late`
    // called if it is due.
    int LateTimeout() const;
    void CallLateIfDue();
    // On the first signal: `late` is due `grace` after it.
    void Arm() {
        // Only the first signal sets lateAt, so later signals never put the late call off; without
        // `late` it stays unset and the waits have no time-out.
        if (late && !armed) lateAt = DeadlineAfter(grace);
        armed = true;
    }

    Context root;
    std::function<void()> late;
    Clock::duration grace;
    std::optional<Clock::time_point> lateAt;  // set by the first signal
    bool armed = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
    sigset_t set{};
    int interrupts = -1;  // signalfd of SIGINT and SIGTERM
    int stops = -1;       // signalfd of kStopSignal
};

// An interrupt is read from its signalfd only after the root is canceled, so whoever finds
// none pending finds the root canceled (see InterruptPending).
int SignalWatcher::Impl::LateTimeout() const {
    if (!lateAt) return -1;
    // Rounded up so a wait never ends before lateAt, and capped at 60 s. For example, 1.2 ms left
    // gives 2, and a lateAt already past gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*lateAt - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

void SignalWatcher::Impl::CallLateIfDue() {
    if (!lateAt || Clock::now() < *lateAt) return;
    lateAt.reset();
    // lateAt is cleared first, so late runs at most once, and not at all once the destructor has
    // set stopping.
    if (!stopping.load()) late();
}

void SignalWatcher::Impl::Loop() {
    for (;;) {
        pollfd fds[2] = {{interrupts, POLLIN, 0}, {stops, POLLIN, 0}};
        // poll returns 0 on a time-out and -1 on an interruption or an error; in both cases the
        // loop goes round again after the late check.
        int ready = ::poll(fds, 2, LateTimeout());
        CallLateIfDue();
        if (ready <= 0) continue;
        signalfd_siginfo info{};
        if (fds[0].revents != 0) {
            // The first interrupt cancels the run; later ones are swallowed so that the
            // command can finish its clean-up.
            Arm();
            // The root is cancelled before the read that clears the pending signal;
            // InterruptPending relies on this order.
            root.Cancel();
            // Reads every queued siginfo; the descriptor is nonblocking, so the loop ends when
            // nothing is left.
            while (::read(interrupts, &info, sizeof info) > 0) {
            }
        }
        if (fds[1].revents != 0) {
            while (::read(stops, &info, sizeof info) > 0) {
            }
            // A stop signal that arrives while stopping is false is read and ignored.
            if (stopping.load()) return;
        }
    }
}

// Without descriptors for the signalfds: wait for the signals themselves.
void SignalWatcher::Impl::WaitLoop() {
    for (;;) {
        int sig = 0;
        int timeout = LateTimeout();
        if (timeout < 0) {
            // With no late call waiting, sigwait blocks with no time-out.
            if (sigwait(&set, &sig) != 0) continue;
        } else {
            // Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}.
            timespec ts{timeout / 1000, (timeout % 1000) * 1'000'000L};
            // Returns -1 on a time-out or an interruption, which loops again after the late check.
            sig = sigtimedwait(&set, nullptr, &ts);
            CallLateIfDue();
            if (sig < 0) continue;
        }
        if (sig != kStopSignal) {
            Arm();
            root.Cancel();
        } else if (stopping.load()) {
            return;
        }
    }
}

SignalWatcher::SignalWatcher(Context root, std::function<void()> late, Clock::duration grace)
    : impl_(std::make_unique<Impl>(std::move(root), std::move(late), grace)) {
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t interrupts, stops;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigemptyset(&stops);
    sigaddset(&stops, kStopSignal);
    impl_->set = interrupts;
    sigaddset(&impl_->set, kStopSignal);
    // Blocked before the signalfds are made and the thread starts, so these signals stay pending
    // for the watcher instead of running their default action; threads that this thread starts
    // later inherit the mask.
    pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
    impl_->interrupts = signalfd(-1, &interrupts, SFD_CLOEXEC | SFD_NONBLOCK);
    impl_->stops = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    // If either signalfd could not be made, the thread waits with sigwait on the same set instead.
    bool fds = impl_->interrupts >= 0 && impl_->stops >= 0;
    impl_->thread =
        std::thread([impl = impl_.get(), fds] { fds ? impl->Loop() : impl->WaitLoop(); });
}

SignalWatcher::~SignalWatcher() {
    // stopping is set before the signal is sent, so the loop returns when it sees kStopSignal, and
    // a late call that is not yet made is skipped.
    impl_->stopping.store(true);
    pthread_kill(impl_->thread.native_handle(), kStopSignal);
    impl_->thread.join();
}

bool InterruptPending() {
    sigset_t pending;
    // If sigpending fails, the result is false.
    if (sigpending(&pending) != 0) return false;
    // The signals are blocked, so a signal sent to the process stays in this set until the watcher
    // takes it.
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

}  // namespace zelkora::context
