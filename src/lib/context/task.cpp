/*
 * Runs a body on its own thread and lets callers wait for its end without bound (Join, also run on
 * destruction and on move assignment) or within a limit, using a flag and condition variable that
 * the thread sets after the body returns.
 */
#include "lib/context/task.hpp"

#include <condition_variable>
#include <mutex>

namespace zelkora::context {

struct Task::Ended {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
};

Task::Task(std::function<void()> body) : ended_(std::make_shared<Ended>()) {
    // The thread holds its own share of the Ended state, so the flag stays valid while the Task's
    // handle is moved elsewhere.
    thread_ = std::thread([body = std::move(body), ended = ended_] {
        body();
        std::lock_guard lock(ended->mu);
        ended->ended = true;
        ended->cv.notify_all();
    });
}

Task& Task::operator=(Task&& other) {
    Join();
    ended_ = std::move(other.ended_);
    thread_ = std::move(other.thread_);
    return *this;
}

Task::~Task() {
    Join();
}

void Task::Join() {
    if (thread_.joinable()) thread_.join();
}

bool Task::JoinWithin(std::chrono::steady_clock::duration limit) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock lock(ended_->mu);
        // The predicate also covers a flag set before the wait began and spurious wakeups.
        if (!ended_->cv.wait_for(lock, limit, [&] { return ended_->ended; })) return false;
    }
    thread_.join();
    return true;
}

}  // namespace zelkora::context
