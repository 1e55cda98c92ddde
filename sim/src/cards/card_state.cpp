// A card's state as made, at power-on, and without faults.
#include "card_state.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace xelsim {

namespace {

// Unique across processes and power-ons: a random start, then counted.
std::uint64_t freshPowerOnId() {
    static std::atomic<std::uint64_t> next{[] {
        std::random_device random;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return ((static_cast<std::uint64_t>(random()) << 32) ^ random() ^ now) | 1u;
    }()};
    return next.fetch_add(2);
}

}  // namespace

void clearCardFaults(CardFaults &faults) {
    std::memset(&faults, 0, sizeof faults);
    faults.stuckWord = -1;
    std::memset(faults.stuckRelay, -1, sizeof faults.stuckRelay);
}

void powerOn(CardState &state) {
    std::memset(&state.power, 0, sizeof state.power);
    state.power.powerOnId = freshPowerOnId();
    for (BusyState &b : state.faults.busy) b.remaining = 0;
}

void initCardState(CardState &state, const CardProperties &properties) {
    std::memset(&state, 0, sizeof state);
    state.properties = properties;
    clearCardFaults(state.faults);
    for (std::uint32_t &value : state.nonVolatile.xpIdentity) value = 0xFFFFFFFFu;
    powerOn(state);
}

}  // namespace xelsim
