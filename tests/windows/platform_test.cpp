// The Windows side of the platform seam, compiled into this program: the
// real sleep, the unnamed mutex and file opening.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform.h"

namespace {
namespace platform = xel::platform;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, so a sleep that ends even slightly early fails the lower
// bound.
long long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WindowsPlatform, ARealSleepLastsAtLeastItsTime) {
    for (int ms : {1, 15, 40}) {
        const Clock::time_point start = Clock::now();
        platform::sleepMs(ms);
        EXPECT_GE(elapsedMs(start), ms) << ms << " ms";
    }
}

// Without a clock, so that a busy machine cannot fail it: a negative time
// taken as an unsigned one would wait for weeks, and the test would not end.
TEST(WindowsPlatform, NoWaitForZeroOrLess) {
    platform::sleepMs(0);
    platform::sleepMs(-5000);
    platform::sleepMs(-2000000000);
}

TEST(WindowsPlatform, TheSleepHookReceivesEveryWait) {
    std::vector<int> waits;
    // The lambda captures nothing so that it can serve as a plain function pointer; the vector
    // travels through the context argument.
    platform::setSleepHook([](int ms, void *context) { static_cast<std::vector<int> *>(context)->push_back(ms); },
                           &waits);
    platform::sleepMs(160000);
    platform::sleepMs(0);
    // The hook holds the address of a local vector, so it must be removed before the test returns.
    platform::setSleepHook(nullptr, nullptr);
    EXPECT_EQ(waits, (std::vector<int>{160000, 0}));
}

// The first expectation needs a process in which the mutex has not been created yet. This test
// must therefore run before the next one, which creates it as well.
TEST(WindowsPlatform, TheMutexExistsOnlyAfterItsCreation) {
    EXPECT_FALSE(platform::libraryMutexExists());
    platform::lockLibraryMutex();  // nothing to lock yet: returns at once
    platform::unlockLibraryMutex();
    platform::createLibraryMutex();
    EXPECT_TRUE(platform::libraryMutexExists());
    platform::createLibraryMutex();  // a second open keeps the same mutex
    EXPECT_TRUE(platform::libraryMutexExists());
}

TEST(WindowsPlatform, TheMutexKeepsOutAnotherThreadUntilReleased) {
    platform::createLibraryMutex();
    platform::lockLibraryMutex();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        platform::lockLibraryMutex();
        entered = true;
        platform::unlockLibraryMutex();
    });
    // Gives the other thread time to reach the lock. If it is slower than this, the check below
    // passes without having tested anything, but it never fails wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // EXPECT, not ASSERT: leaving the test here would destroy a joinable thread and end the
    // program.
    EXPECT_FALSE(entered.load()) << "the other thread got in while the mutex was held";
    // The release must come before the join, or both threads would wait for each other.
    platform::unlockLibraryMutex();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(WindowsPlatform, OpensFilesByTheirPathAsGiven) {
    const char *path = "xelpxi-platform-test.bin";
    std::FILE *out = platform::openFile(path, "wb");
    ASSERT_NE(out, nullptr);
    // Text mode would add a CR before the LF on writing, and on reading would join CR LF and take
    // 0x1A as the end of the file.
    const unsigned char bytes[] = {0x0D, 0x0A, 0x1A, 0x00, 0xFF};  // no text-mode translation
    std::fwrite(bytes, 1, sizeof bytes, out);
    std::fclose(out);
    std::FILE *in = platform::openFile(path, "rb");
    ASSERT_NE(in, nullptr);
    unsigned char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, in), sizeof bytes);
    std::fclose(in);
    EXPECT_EQ(0, std::memcmp(back, bytes, sizeof bytes));
    std::remove(path);
    EXPECT_EQ(platform::openFile("no-such-folder\\no-such-file.txt", "r"), nullptr);
}

}  // namespace
