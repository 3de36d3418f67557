#include "platform/handoff.h"
#include "run_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace {

TEST(SpscRing, KeepsOrderAndItsBound) {
    TSpscRing<std::unique_ptr<int>> ring(3);
    EXPECT_EQ(ring.Capacity(), 3u);
    std::unique_ptr<int> item;
    EXPECT_FALSE(ring.TryPop(item)); // empty
    for (int n = 1; n <= 3; ++n) {
        item = std::make_unique<int>(n);
        ASSERT_TRUE(ring.TryPush(item));
        EXPECT_EQ(item, nullptr); // moved in
    }
    EXPECT_EQ(ring.Size(), 3u);
    item = std::make_unique<int>(4);
    EXPECT_FALSE(ring.TryPush(item)); // full: the item stays with the caller
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(*item, 4);
    std::unique_ptr<int> out;
    ASSERT_TRUE(ring.TryPop(out));
    EXPECT_EQ(*out, 1);
    ASSERT_TRUE(ring.TryPush(item)); // round the end of the slots
    for (const int expected : {2, 3, 4}) {
        ASSERT_TRUE(ring.TryPop(out));
        EXPECT_EQ(*out, expected);
    }
    EXPECT_FALSE(ring.TryPop(out));
    EXPECT_EQ(ring.Size(), 0u);
}

// One thread pushes, another pops: every item arrives once, in order.
TEST(SpscRing, OneProducerAndOneConsumerOnTwoThreads) {
    constexpr std::uint32_t Items = 200000;
    TSpscRing<std::uint32_t> ring(16);
    std::atomic<bool> inOrder{true};
    ScopedThread consumer([&] {
        std::uint32_t next = 0;
        while (next < Items) {
            std::uint32_t item = 0;
            if (ring.TryPop(item)) {
                if (item != next) {
                    inOrder = false;
                }
                ++next;
            }
        }
    });
    for (std::uint32_t n = 0; n < Items;) {
        std::uint32_t item = n;
        if (ring.TryPush(item)) {
            ++n;
        }
    }
    consumer.Join();
    EXPECT_TRUE(inOrder.load());
    EXPECT_EQ(ring.Size(), 0u);
}

TEST(WaitWord, WaitEndsOnAChangeOrWhenItsTimeRunsOut) {
    TWaitWord word;
    const std::uint32_t seen = word.Value();
    EXPECT_FALSE(word.WaitWhile(seen, 20)); // nothing changed it
    word.Advance();                         // no waiter: nothing to wake
    EXPECT_TRUE(word.WaitWhile(seen, 0));   // already changed
    const std::uint32_t now = word.Value();
    std::atomic<bool> woken{false};
    ScopedThread waiter([&] { woken = word.WaitWhile(now, INFINITE); });
    Sleep(20); // most likely asleep by now; either way the change ends the wait
    word.Advance();
    waiter.Join();
    EXPECT_TRUE(woken.load());
}

} // namespace
