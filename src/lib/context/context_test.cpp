/*
 * Tests the context tree, deadline timers, DoneEvent and SignalWatcher with real threads and
 * signals. The context tests check that cancellation flows down and not up, that the first reason
 * sticks, that deadlines keep the nearest and saturate at the ends of the clock, that values are
 * shadowed through parents, and that OnDone runs once, and at once when registered late. The
 * signal tests send SIGINT and SIGTERM to the test process, so they rely on the watcher blocking
 * both before kill is called. Each watcher is destroyed at the end of its scope, which joins its
 * thread.
 */
#include "lib/context/context.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zelkora::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesEveryDescendantButNotTheParent) {
    auto root = Context::Background();
    auto child = root.WithCancel();
    auto grandchild = child.WithValue("k", std::make_shared<int>(1));
    auto sibling = root.WithCancel();

    child.Cancel();
    EXPECT_EQ(child.Err(), Reason::Canceled);
    EXPECT_EQ(grandchild.Err(), Reason::Canceled);
    // For a context that is done, WaitFor(0s) returns true at once without blocking.
    EXPECT_TRUE(grandchild.WaitFor(0s));
    EXPECT_FALSE(root.Done());
    EXPECT_FALSE(sibling.Done());

    root.Cancel();
    EXPECT_EQ(sibling.Err(), Reason::Canceled);
    // Cancelling again keeps the first reason.
    child.Cancel();
    EXPECT_EQ(child.Err(), Reason::Canceled);
}

TEST(ContextTest, ChildOfADoneParentIsBornDone) {
    auto root = Context::Background();
    root.Cancel();
    EXPECT_EQ(root.WithCancel().Err(), Reason::Canceled);
    // Even the 1h timeout is born Canceled: the inherited reason is set before any deadline is
    // handled.
    EXPECT_EQ(root.WithTimeout(1h).Err(), Reason::Canceled);
}

TEST(ContextTest, DeadlineGivesItsReasonToChildrenAndKeepsTheNearest) {
    auto root = Context::Background();
    auto far = root.WithTimeout(1h);
    auto near = far.WithTimeout(20ms);
    auto under = near.WithTimeout(1h);  // cannot extend its parent's deadline
    ASSERT_TRUE(under.Deadline().has_value());
    // The child keeps its parent's nearer deadline, so both report the same time point.
    EXPECT_EQ(*under.Deadline(), *near.Deadline());
    EXPECT_FALSE(root.Deadline().has_value());

    // Returns once the 20ms timer finishes near and Finish reaches under through near's child
    // list.
    under.Wait();
    EXPECT_EQ(near.Err(), Reason::DeadlineExceeded);
    EXPECT_EQ(under.Err(), Reason::DeadlineExceeded);
    EXPECT_FALSE(far.Done());

    // A deadline already in the past is done on return, with no timer involved.
    EXPECT_EQ(root.WithDeadline(Clock::now() - 1s).Err(), Reason::DeadlineExceeded);
}

TEST(ContextTest, DeadlinesSaturateAtTheEndsOfTheClock) {
    EXPECT_EQ(DeadlineAfter(Clock::duration::max()), Clock::time_point::max());
    // duration::min() added to now lies far in the past or saturates at the clock's start; either
    // way it is before now.
    EXPECT_LT(DeadlineAfter(Clock::duration::min()), Clock::now());
    auto before = Clock::now();
    auto soon = DeadlineAfter(1s);
    EXPECT_GE(soon, before + 1s);
    EXPECT_LE(soon, Clock::now() + 1s);

    auto forever = Context::Background().WithTimeout(Clock::duration::max());
    EXPECT_FALSE(forever.Done());
    EXPECT_EQ(forever.Deadline(), Clock::time_point::max());
    EXPECT_FALSE(forever.WaitFor(10ms));
    // The largest nanosecond count just below the clock's end.
    auto almost = Context::Background().WithTimeout(Clock::duration::max() - 1ns);
    EXPECT_FALSE(almost.Done());
    EXPECT_TRUE(Context::Background().WithTimeout(Clock::duration::min()).Done());
}

TEST(ContextTest, CancelBeforeDeadlineKeepsCanceled) {
    auto ctx = Context::Background().WithTimeout(30ms);
    // Cancel comes first: when the timer fires later, the reason is already set and Finish changes
    // nothing.
    ctx.Cancel();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ctx.Err(), Reason::Canceled);
}

TEST(ContextTest, ValuesAreFoundThroughParentsAndShadowed) {
    auto root = Context::Background();
    auto a = root.WithValue("client", std::make_shared<std::string>("first"));
    // The WithCancel node in the middle has no key, and the lookup walks past it.
    auto b = a.WithCancel().WithValue("other", std::make_shared<int>(7));
    auto c = b.WithValue("client", std::make_shared<std::string>("second"));

    // b finds its ancestor's value; c's own "client" shadows it.
    EXPECT_EQ(*b.ValueAs<std::string>("client"), "first");
    EXPECT_EQ(*c.ValueAs<std::string>("client"), "second");
    EXPECT_EQ(*c.ValueAs<int>("other"), 7);
    EXPECT_EQ(root.Value("client"), nullptr);
    EXPECT_EQ(c.Value("missing"), nullptr);
}

TEST(ContextTest, OnDoneCallbacks) {
    auto root = Context::Background();
    auto child = root.WithCancel();
    int calls = 0, removed_calls = 0;
    child.OnDone([&] { ++calls; });
    auto id = child.OnDone([&] { ++removed_calls; });
    child.RemoveOnDone(id);

    root.Cancel();
    // The second Cancel does nothing, so the kept callback has run exactly once.
    root.Cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removed_calls, 0);

    // Registered after the end: called at once on this thread.
    int late = 0;
    child.OnDone([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(ContextTest, DeadlineCallbackRunsOnTheTimerThread) {
    auto ctx = Context::Background().WithTimeout(10ms);
    std::atomic<bool> called{false};
    std::thread::id where;
    ctx.OnDone([&] {
        where = std::this_thread::get_id();
        called = true;
    });
    ctx.Wait();
    while (!called) std::this_thread::yield();
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(ContextTest, WaitForTimesOutWhileNotDone) {
    auto ctx = Context::Background().WithCancel();
    EXPECT_FALSE(ctx.WaitFor(5ms));
    std::thread t([&] { ctx.Cancel(); });
    ctx.Wait();
    t.join();
    EXPECT_TRUE(ctx.Done());
}

TEST(DoneEventTest, ReadableOnceTheContextIsDone) {
    auto readable = [](const DoneEvent& e) {
        pollfd p{e.fd(), POLLIN, 0};
        // A poll with a zero time-out tests readiness without waiting.
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    };
    auto ctx = Context::Background().WithCancel();
    DoneEvent before(ctx);
    ASSERT_GE(before.fd(), 0);
    EXPECT_FALSE(readable(before));
    ctx.Cancel();
    EXPECT_TRUE(readable(before));
    DoneEvent after(ctx);  // made when it already was
    // OnDone calls the callback during construction, so the descriptor is readable at once.
    EXPECT_TRUE(readable(after));
}

TEST(SignalWatcherTest, FirstSignalCancelsLaterOnesAreSwallowed) {
    auto root = Context::Background();
    auto run = root.WithCancel();
    {
        SignalWatcher watcher(root);
        ASSERT_EQ(kill(getpid(), SIGINT), 0);
        // run is a child of root, so the cancellation of root reaches it through the tree.
        ASSERT_TRUE(run.WaitFor(10s));
        EXPECT_EQ(run.Err(), Reason::Canceled);
        // A second interrupt and a termination request must not end the process.
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        ASSERT_EQ(kill(getpid(), SIGINT), 0);
        // A closed pipe is an error value, not a signal.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        // With SIGPIPE ignored, a write to a pipe whose read end is closed returns -1 instead of
        // ending the test.
        EXPECT_EQ(write(fds[1], "x", 1), -1);
        close(fds[1]);
    }  // the destructor stops and joins the thread
    SUCCEED();
}

// The late call comes once, its grace after the first signal, and never for a watcher
// stopped before (a run that ended in time).
TEST(SignalWatcherTest, LateCallOnceAfterTheGraceUnlessStoppedFirst) {
    for (bool stopEarly : {false, true}) {
        auto root = Context::Background().WithCancel();
        auto calls = std::make_shared<std::atomic<int>>(0);
        {
            SignalWatcher watcher(
                root, [calls] { ++*calls; }, 100ms);
            ASSERT_EQ(kill(getpid(), SIGINT), 0);
            ASSERT_TRUE(root.WaitFor(10s));
            // Right after the cancellation the 100ms grace has not passed, so no late call has
            // come yet.
            EXPECT_EQ(calls->load(), 0);
            if (!stopEarly) {
                ASSERT_EQ(kill(getpid(), SIGTERM), 0);  // does not put it off
                // Waits up to about 10s for the late call, then 200ms more to check that no second
                // call comes.
                for (int i = 0; i < 1000 && calls->load() == 0; ++i) {
                    std::this_thread::sleep_for(10ms);
                }
                std::this_thread::sleep_for(200ms);
            }
        }
        // With stopEarly the watcher is destroyed within the grace, so stopping prevents the call.
        EXPECT_EQ(calls->load(), stopEarly ? 0 : 1);
    }
}

// A signal sent before a moment is seen at that moment, as pending or as the cancellation,
// however the watcher thread is scheduled: a question answered right after an interrupt
// depends on it.
TEST(SignalWatcherTest, AnInterruptIsNeverInFlightUnseen) {
    for (int i = 0; i < 200; ++i) {
        auto root = Context::Background().WithCancel();
        SignalWatcher watcher(root);
        // Checks that nothing is left pending from the previous trial.
        ASSERT_FALSE(InterruptPending());
        ASSERT_EQ(kill(getpid(), i % 2 ? SIGINT : SIGTERM), 0);
        // Right after kill, the signal is either still pending or root is already cancelled.
        ASSERT_TRUE(InterruptPending() || root.Done()) << "trial " << i;
        ASSERT_TRUE(root.WaitFor(10s));
    }
}

}  // namespace
}  // namespace zelkora::context
