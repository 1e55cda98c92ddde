// xelpxi/testing.hpp - the clock seam of the signal layer.
//
// The layer reads time (debounce: Card::is_debounced, Card::wait_for_debounce)
// from one process-wide clock.  A test replaces it with a ManualClock, whose
// time moves only when the test advances it or when the layer waits on it,
// so no test waits in real time.
//
//     xelpxi::testing::ManualClock clock;       // installed while it lives
//     card.connect("r1", "c1");
//     EXPECT_FALSE(card.is_debounced());
//     clock.advance(card.settling_time());
//     EXPECT_TRUE(card.is_debounced());
//
// The library's own waits (firmware update, flash writes) are not on this
// clock: tests that link the library's objects replace those through the
// library's sleep hook.
#ifndef XELPXI_TESTING_HPP
#define XELPXI_TESTING_HPP

#include <chrono>
#include <mutex>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace xelpxi::testing {

class XELPXI_CPP_API Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    virtual ~Clock();
    virtual time_point now() = 0;
    // Suspends the caller for d (d <= 0: returns at once).
    virtual void sleep_for(duration d) = 0;
};

// Installs a clock (nullptr: the real steady clock) and returns the one it
// replaces.  The clock must outlive its use.
XELPXI_CPP_API Clock *set_clock(Clock *clock);

// A clock whose time moves only by advance() and by the waits asked of it
// (a wait advances the time by the wait and returns at once).  Installed by
// its constructor, the previous clock restored by its destructor.
class XELPXI_CPP_API ManualClock : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    time_point now() override;
    void sleep_for(duration d) override;
    void advance(duration d);
    // Every wait asked of it, in order.
    std::vector<duration> sleeps() const;

private:
    mutable std::mutex mutex_;
    time_point now_{};
    std::vector<duration> sleeps_;
    Clock *previous_;
};

// How long a write of relay counts waits for a store another process holds
// locked (2 s unless set; a test that locks the store sets it short).
// Returns the previous wait.
XELPXI_CPP_API std::chrono::milliseconds set_relay_store_busy_timeout(std::chrono::milliseconds timeout);

// How long the writer thread of relay counts waits between batches (1 s
// unless set; a concurrency test sets it short to have the thread write
// while cards switch).  Wakes the thread; returns the previous interval.
XELPXI_CPP_API std::chrono::milliseconds set_relay_batch_interval(std::chrono::milliseconds interval);

// While one lives, Cards opened in this process count no relay operations
// (for the benchmark that sets counting beside no counting).
class XELPXI_CPP_API RelayCountingOff {
public:
    RelayCountingOff();
    ~RelayCountingOff();
    RelayCountingOff(const RelayCountingOff &) = delete;
    RelayCountingOff &operator=(const RelayCountingOff &) = delete;
};

// While one lives, Cards opened in this process keep their card's state in
// the process's memory, as on a private simulated chassis, whatever the
// chassis: other programs do not see their paths.  For benchmarks that set
// the machine-wide state beside a process's own, and tests.
class XELPXI_CPP_API ProcessCardState {
public:
    ProcessCardState();
    ~ProcessCardState();
    ProcessCardState(const ProcessCardState &) = delete;
    ProcessCardState &operator=(const ProcessCardState &) = delete;
};

}  // namespace xelpxi::testing

#endif  // XELPXI_TESTING_HPP
