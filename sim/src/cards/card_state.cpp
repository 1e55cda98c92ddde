// A card's state as made, at power-on, and without faults.
#include "card_state.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

namespace xelsim {

namespace {

// Unique across processes and power-ons: a random start, then counted.
std::uint64_t freshPowerOnId() {
    // The start value is computed once, at the first call; the atomic counter then lets several
    // threads power cards on without drawing the same id.
    static std::atomic<std::uint64_t> next{[] {
        std::random_device random;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // Setting the low bit makes the start odd and steps of 2 keep it odd, so an id is never 0,
        // even after the counter wraps.
        return ((static_cast<std::uint64_t>(random()) << 32) ^ random() ^ now) | 1u;
    }()};
    return next.fetch_add(2);
}

}  // namespace

void clearCardFaults(CardFaults &faults) {
    std::memset(&faults, 0, sizeof faults);
    // 0 is a valid chain position and a valid stuck state, so the absence of a fault has to be
    // written as -1. The byte fill below works because each entry is a one-byte signed integer,
    // where 0xFF is -1.
    faults.stuckWord = -1;
    std::memset(faults.stuckRelay, -1, sizeof faults.stuckRelay);
}

void powerOn(CardState &state) {
    std::memset(&state.power, 0, sizeof state.power);
    // Drawn after the memset, which would otherwise wipe it.
    state.power.powerOnId = freshPowerOnId();
    // The faults outlive the power cycle, but a running count belongs to an action that power-off
    // ended; held and reads stay as configured.
    for (BusyState &b : state.faults.busy) b.remaining = 0;
}

void initCardState(CardState &state, const CardProperties &properties) {
    // One pass over the whole state: zero is the power-on state of the
    // volatile part too (powerOn would clear it a second time).
    std::memset(&state, 0, sizeof state);
    state.properties = properties;
    clearCardFaults(state.faults);
    for (std::uint32_t &value : state.nonVolatile.xpIdentity) value = 0xFFFFFFFFu;
}

namespace {

// front() indexes items[head] without a modulo, so head must lie below N; count may equal N, which
// is a full ring.
template <class T, std::uint32_t N> bool ringFits(const Ring<T, N> &ring) { return ring.head < N && ring.count <= N; }

// The first byte of a table outside lo..hi, or -1.
template <class T> long outside(const T *values, std::size_t n, int lo, int hi) {
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i] < lo || values[i] > hi) return static_cast<long>(i);
    }
    return -1;
}

std::string bad(const char *field, long long value) { return std::string(field) + " is " + std::to_string(value); }

}  // namespace

std::string checkCardState(const CardState &state) {
    const CardFaults &f = state.faults;
    for (const BusyState &b : f.busy) {
        if (b.held < 0 || b.held > 1) return bad("a busy fault's flag", b.held);
        if (b.reads < 0 || b.remaining < 0) return bad("a busy fault's count of reads", b.reads < 0 ? b.reads : b.remaining);
    }
    if (f.stuckWord < -1 || f.stuckWord >= kMaxDriverWords) return bad("the stuck chain bit's word", f.stuckWord);
    if (f.stuckWord >= 0 && (f.stuckBit < 0 || f.stuckBit > 31)) return bad("the stuck chain bit's bit", f.stuckBit);
    if (f.stuckWord >= 0 && (f.stuckValue < 0 || f.stuckValue > 1)) return bad("the stuck chain bit's value", f.stuckValue);
    // sizeof serves as the element count because the entries are single bytes: 12 * 48 * 8 = 4608.
    if (outside(&f.stuckRelay[0][0][0], sizeof f.stuckRelay, -1, 1) >= 0) return "a stuck relay's state is not -1, 0 or 1";
    const NonVolatileState &nv = state.nonVolatile;
    if (outside(nv.sectorUsed, kSectors, 0, 1) >= 0) return "a flash sector's in-use flag is not 0 or 1";
    const DriverRegisters &d = state.power.driver;
    if (!ringFits(d.farEnd)) return bad("the far-end ring's position", d.farEnd.head);
    const FlashRegisters &fl = d.flash;
    if (outside(fl.sectorErased, kSectors, 0, 1) >= 0) return "a flash sector's erased flag is not 0 or 1";
    if (!ringFits(fl.programFifo) || !ringFits(fl.readFifo) || !ringFits(fl.fifo7351) || !ringFits(fl.fetched7351))
        return "a flash FIFO's position or count is past its size";
    for (const auto &p : fl.ruParameters) {
        if (p.used > 1) return bad("a remote-update parameter's in-use flag", p.used);
    }
    const XpRegisters &xp = state.power.xp;
    if (outside(&xp.relays[0][0][0], sizeof xp.relays, 0, 1) >= 0) return "a 7340 relay's state is not 0 or 1";
    // pending has 144 entries, so 0 to 143 pass and 144 is refused: an accepted state has at least
    // one free slot.
    if (xp.received < 0 || xp.received >= static_cast<std::int32_t>(sizeof xp.pending / sizeof xp.pending[0])) return bad("the 7340's count of load words received", xp.received);
    if (xp.testSteps < 0) return bad("the 7340 relay test's step", xp.testSteps);
    return {};
}

}  // namespace xelsim
