/*
 * Checks how a context's end travels: deadlines and cancellation pass from parent to derived
 * contexts, never back up, and hooks run once, unless their handle has been released before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"

using namespace std::chrono_literals;

namespace {

TEST(Context, DerivedContextTakesTheEarlierDeadline) {
    auto root = nod::Context::background();
    EXPECT_FALSE(root->done());
    EXPECT_EQ(root->deadline(), nod::Clock::time_point::max());
    auto outer = nod::Context::withTimeout(root, 1s);
    // Asking for an hour under a one-second parent gives the parent's deadline unchanged.
    auto later = nod::Context::withTimeout(outer, 1h);
    auto sooner = nod::Context::withTimeout(outer, 10ms);
    EXPECT_EQ(later->deadline(), outer->deadline());
    EXPECT_LT(sooner->deadline(), outer->deadline());
    // Returns true because the context ends, after about 10 ms, well within the wait. Running out
    // of time counts as expired, not as cancelled.
    EXPECT_TRUE(sooner->waitFor(1s));
    EXPECT_TRUE(sooner->done());
    EXPECT_TRUE(sooner->expired());
    EXPECT_FALSE(sooner->cancelled());
    EXPECT_FALSE(outer->done());
}

TEST(Context, CancellationReachesDerivedContextsAndHooksOnce) {
    auto root = nod::Context::withCancel(nod::Context::background());
    auto child = nod::Context::withTimeout(root, 1h);
    auto grandchild = nod::Context::withCancel(child);
    std::atomic<int> fired{0};
    // The handle must be kept: dropping it takes the hook off again.
    auto hook = grandchild->onCancel([&] { ++fired; });
    std::thread waiter([&] { EXPECT_TRUE(grandchild->waitFor(10s)); });
    // Gives the waiter time to block, so that the cancellation has to wake it.
    std::this_thread::sleep_for(20ms);
    root->cancel();
    // The second call must change nothing, so fired stays at 1.
    root->cancel();
    waiter.join();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(child->cancelled());
    EXPECT_TRUE(grandchild->cancelled());
    // A hook on an ended context runs at once.
    auto late = grandchild->onCancel([&] { ++fired; });
    EXPECT_EQ(fired, 2);
}

TEST(Context, ReleasedHookAndScopeLeaveTheParentAlone) {
    auto root = nod::Context::withCancel(nod::Context::background());
    int fired = 0;
    {
        // The handle dies with this block, so the later cancel finds no hook and fired stays 0.
        auto hook = root->onCancel([&] { ++fired; });
    }
    nod::Ctx derived;
    {
        nod::Scope scope(nod::Context::withTimeout(root, 1h));
        derived = scope.ctx();
        EXPECT_FALSE(derived->done());
    }
    EXPECT_TRUE(derived->cancelled());  // released with its scope
    EXPECT_FALSE(root->done());
    root->cancel();
    EXPECT_EQ(fired, 0);
}

}  // namespace
