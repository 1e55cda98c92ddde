// The real clock: a wait lasts at least its time.
#include <gtest/gtest.h>

#include <chrono>

#include "platform.h"

// Measured with the steady clock, which a change of the system time cannot move. Only the lower
// bound is tested, since a scheduler may wake the thread late.
TEST(PlatformClock, ARealWaitLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    xel::platform::sleepMs(20);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(20));

    // Zero and negative times must return at once; -5 taken as an unsigned 32-bit count would wait
    // for about 49 days. Both calls together have to stay under 20 ms.
    const auto before = std::chrono::steady_clock::now();
    xel::platform::sleepMs(0);
    xel::platform::sleepMs(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}
