#include "lib/context/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zelkora::context {
namespace {

using namespace std::chrono_literals;

TEST(Task, JoinsWithinTheLimitOrLeavesTheTaskGoing) {
    Task quick([] {});
    EXPECT_TRUE(quick.JoinWithin(10s));
    EXPECT_FALSE(quick.Joinable());

    // A task that outlives the limit is left going; a later join still takes it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    Task held([release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(held.JoinWithin(20ms));
    EXPECT_TRUE(held.Joinable());
    release->store(true);
    EXPECT_TRUE(held.JoinWithin(10s));
    EXPECT_TRUE(Task().JoinWithin(0s));
}

}  // namespace
}  // namespace zelkora::context
