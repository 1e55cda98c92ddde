// The real clock: a wait lasts at least its time, and none is made for
// zero or less.
#include <gtest/gtest.h>

#include <chrono>

#include "platform.h"

TEST(PlatformClock, ARealWaitLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    xel::platform::sleepMs(20);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(20));
}

// No wait for zero or less.  Asserted without a clock, so that a busy
// machine cannot fail it: a negative time taken as an unsigned one would
// wait for weeks, and the test would not end.
TEST(PlatformClock, ZeroOrANegativeTimeIsNoWait) {
    xel::platform::sleepMs(0);
    xel::platform::sleepMs(-5);
    xel::platform::sleepMs(-2000000000);
}
