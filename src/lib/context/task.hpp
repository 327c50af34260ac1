#pragma once

// A task on a thread of its own whose end can be waited for within a limit.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zelkora::context {

class Task {
public:
    Task() = default;
    explicit Task(std::function<void()> body);
    Task(Task&&) = default;
    Task& operator=(Task&&);
    ~Task();  // joins

    bool Joinable() const { return thread_.joinable(); }
    void Join();
    // Joins the task when it ends within `limit` (true). Otherwise false, and the task goes on:
    // what it uses must then outlive it.
    bool JoinWithin(std::chrono::steady_clock::duration limit);

private:
    struct Ended;
    std::shared_ptr<Ended> ended_;
    std::thread thread_;
};

}  // namespace zelkora::context
