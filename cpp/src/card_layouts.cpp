// The card types as the layer sees them: one row per type, holding only what
// the C interface cannot tell (rows and columns of the bitmap, the channels
// of switch cards and their bitmap points), plus the layer's clock.
// The 7362's "bitmap" is the layer's own (point i is channel i + 1): the
// card gets it by channel operations (Card::State::transfer).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <numeric>
#include <thread>

#include "XelPxi.h"
#include "layer.h"
#include "xelpxi/testing.hpp"

namespace xelpxi::detail {

namespace {

std::vector<int> counting(int first, int last) {
    std::vector<int> numbers(static_cast<std::size_t>(last - first + 1));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

const std::vector<CardLayout> &layouts() {
    // Matrix cards: bitmap point (r - 1) * columns + (c - 1) is row r, column c.
    // Switch cards: bitmap point i is channel channel_numbers[i].
    static const std::vector<CardLayout> table = {
        // type            code    model   rows cols prefix   channels
        {XEL_TYPE_7350, 0x001A, "7350", 8, 26, nullptr, {}},
        {XEL_TYPE_7360, 0x031A, "7360", 0, 0, nullptr, {}},
        {XEL_TYPE_7361, 0x031B, "7361", 0, 0, "ch", counting(1, 48)},
        {XEL_TYPE_7370K, 0x041A, "7370K", 12, 10, nullptr, {}},
        {XEL_TYPE_7350K, 0x001B, "7350K", 8, 28, nullptr, {}},
        {XEL_TYPE_7362, 0x031C, "7362", 0, 0, "ch", counting(1, 28)},
        {XEL_TYPE_7363, 0x031D, "7363", 0, 0, "ch", counting(1, 28)},
        {XEL_TYPE_7920, 0x091A, "7920", 0, 0, nullptr, {}},
        {XEL_TYPE_7340, 0x021A, "7340", 32, 132, nullptr, {}},
        {XEL_TYPE_7351K, 0x011B, "7351K", 4, 16, nullptr, {}},
        {XEL_TYPE_7390, 0x061A, "7390", 0, 0, "p", counting(1, 110)},
        {XEL_TYPE_7351, 0x001C, "7351", 4, 16, nullptr, {}},
    };
    return table;
}

}  // namespace

const CardLayout *layout_of_type(int type) {
    for (const CardLayout &layout : layouts())
        if (layout.type == type) return &layout;
    return nullptr;
}

const CardLayout *layout_of_model_code(std::uint32_t model_code) {
    for (const CardLayout &layout : layouts())
        if (layout.model_code == model_code) return &layout;
    return nullptr;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

// ---------------------------------------------------------------------------
// The clock seam

namespace {

std::atomic<testing::Clock *> installed_clock{nullptr};

}  // namespace

std::chrono::steady_clock::time_point clock_now() {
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

ManualClock::ManualClock() : previous_(set_clock(this)) {}
ManualClock::~ManualClock() { set_clock(previous_); }

Clock::time_point ManualClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::sleep_for(duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(d);
    if (d > d.zero()) now_ += d;
}

void ManualClock::advance(duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
}

std::vector<Clock::duration> ManualClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace xelpxi::testing
