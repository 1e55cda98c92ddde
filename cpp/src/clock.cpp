// The layer's clock (with its seam for tests) and its text helpers.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "layer.h"
#include "xelpxi/testing.hpp"

namespace xelpxi::detail {

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const char *space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    // Empty or blank text ends here; substr would throw on a start of npos.
    if (first == std::string_view::npos) return {};
    // The result points into the caller's text and lives no longer than it. For " ab " first is 1
    // and the last kept position 2, so the length is 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// ---------------------------------------------------------------------------
// The clock seam

namespace {

// Not owned; null means the real steady clock.
std::atomic<testing::Clock *> installed_clock{nullptr};

}  // namespace

std::chrono::steady_clock::time_point clock_now() {
    // Loaded once, so the test and the call see the same clock even if another is installed in
    // between.
    testing::Clock *clock = installed_clock.load();
    return clock != nullptr ? clock->now() : std::chrono::steady_clock::now();
}

bool clock_is_real() { return installed_clock.load() == nullptr; }

void clock_sleep(std::chrono::steady_clock::duration d) {
    testing::Clock *clock = installed_clock.load();
    if (clock != nullptr)
        clock->sleep_for(d);
    else if (d > d.zero())
        std::this_thread::sleep_for(d);
}

}  // namespace xelpxi::detail

namespace xelpxi::testing {

Clock::~Clock() = default;

Clock *set_clock(Clock *clock) { return detail::installed_clock.exchange(clock); }

// The clock found here comes back in the destructor, so nested manual clocks must end in reverse
// order.
ManualClock::ManualClock() : previous_(set_clock(this)) {}
ManualClock::~ManualClock() { set_clock(previous_); }

Clock::time_point ManualClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::sleep_for(duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is recorded, zero and negative ones too, but only a positive one moves the
    // time.
    sleeps_.push_back(d);
    if (d > d.zero()) now_ += d;
}

void ManualClock::advance(duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the time without an entry in sleeps_.
    now_ += d;
}

std::vector<Clock::duration> ManualClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace xelpxi::testing
