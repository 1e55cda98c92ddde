// The base of every card model: access checks, block moves word by word, busy faults.
#include "device.h"

#include <mutex>
#include <vector>

#include "chassis.h"
#include "registers.h"

namespace xelsim {

ViStatus Device::checkAccess(ViUInt16 space, ViBusAddress offset, unsigned width) {
    if (space != reg::BAR0 && space != reg::BAR2) return visa::kErrorInvalidSpace;
    // Subtracting from the constant region size keeps a huge offset from wrapping, as offset +
    // width could. For width 4 the limit is 0x7FFFC, so 0x7FFFD is reported as out of range and
    // not as misaligned.
    if (offset > regionSize() - width) return visa::kErrorInvalidOffset;
    // The mask needs a power of two: width 4 gives 3, so offset 0x12 is refused, while width 1
    // gives 0 and accepts every offset.
    if ((offset & (width - 1)) != 0) return visa::kErrorOffsetNotSupported;  // width is 1 or 4
    return visa::kSuccess;
}

ViStatus Device::checkBlock(ViUInt16 space, ViBusAddress offset, ViBusSize count) {
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0) return status;
    // Dividing the room left avoids an overflow of count * 4. At offset 0x7FFF8 two words fit, so
    // a count of 3 is refused.
    if (count > (regionSize() - offset) / 4) return visa::kErrorInvalidOffset;
    return visa::kSuccess;
}

ViStatus Device::read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) {
    value = 0;
    return checkAccess(space, offset, 4);
}

ViStatus Device::write32(ViUInt16 space, ViBusAddress offset, ViUInt32) {
    return checkAccess(space, offset, 4);
}

ViStatus Device::read8(ViUInt16 space, ViBusAddress offset, ViUInt8 &value) {
    value = 0;
    return checkAccess(space, offset, 1);
}

ViStatus Device::write8(ViUInt16 space, ViBusAddress offset, ViUInt8) {
    return checkAccess(space, offset, 1);
}

// Checks a block, then hands each word's offset and index to access.
template <class Access>
ViStatus Device::eachWord(ViUInt16 space, ViBusAddress offset, ViBusSize count, const void *words, Access access) {
    ViStatus status = checkBlock(space, offset, count);
    if (status < 0) return status;
    if (count > 0 && words == nullptr) return visa::kErrorUserBuffer;
    for (ViBusSize i = 0; i < count; ++i) {
        // The first failing word ends the move; the words before it stay moved.
        ViStatus s = access(offset + 4 * i, i);
        if (s < 0) return s;
    }
    return visa::kSuccess;
}

ViStatus Device::moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words) {
    // write32 is virtual, so a derived card's register handlers see each word, in ascending order.
    return eachWord(space, offset, count, words,
                    [&](ViBusAddress at, ViBusSize i) { return write32(space, at, words[i]); });
}

ViStatus Device::moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViUInt32 *words) {
    return eachWord(space, offset, count, words,
                    [&](ViBusAddress at, ViBusSize i) { return read32(space, at, words[i]); });
}

namespace {

// Card states of removed cards, kept for the next ones.  A chassis is racked
// again and again (every xelsim_reset, every chassis file), and a fresh
// block of this size costs its pages each time, more than all the rest of a
// card's set-up.  Never destroyed: cards may outlive every other static.
struct KeptStates {
    std::mutex mutex;
    std::vector<CardState *> states;
};
KeptStates &keptStates() {
    static auto *kept = new KeptStates;
    return *kept;
}
constexpr std::size_t kStatesKept = 64;

CardState *takeCardState() {
    KeptStates &kept = keptStates();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.states.empty()) return new CardState;  // set up by initCardState
    CardState *state = kept.states.back();
    kept.states.pop_back();
    return state;
}

}  // namespace

void ReleaseCardState::operator()(CardState *state) const {
    KeptStates &kept = keptStates();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // The block goes back as the card left it, uncleared; once 64 are waiting, further ones are
    // freed.
    if (kept.states.size() < kStatesKept) {
        kept.states.push_back(state);
    } else {
        delete state;
    }
}

CardMemory CardMemory::ownFor(const CardConfig &config) {
    CardMemory memory;
    memory.own.reset(takeCardState());
    memory.state = memory.own.get();
    // A reused block still holds the previous card's faults, wear and registers, so it must be set
    // up in full before a card sees it.
    initCardState(*memory.state, {config.fpgaVersion, config.temperature, config.inplace});
    return memory;
}

BusyState &Device::busy(XelsimBusy which) {
    const auto index = static_cast<std::size_t>(which);
    // Slot 0 takes values past the last kind; a negative one becomes a huge index in the cast and
    // lands there too.
    return state_.faults.busy[index < kBusyKinds ? index : 0];
}

const BusyState &Device::busy(XelsimBusy which) const {
    const auto index = static_cast<std::size_t>(which);
    return state_.faults.busy[index < kBusyKinds ? index : 0];
}

void Device::setBusyFault(XelsimBusy which, bool on) { busy(which).held = on ? 1 : 0; }
bool Device::busyFault(XelsimBusy which) const { return busy(which).held != 0; }

void Device::setBusyReads(XelsimBusy which, int reads) {
    BusyState &b = busy(which);
    b.reads = reads > 0 ? reads : 0;
    // A new count applies from the next startBusy; an action already running reads idle at once
    // unless the register is held.
    b.remaining = 0;
}

int Device::busyReads(XelsimBusy which) const { return busy(which).reads; }

void Device::startBusy(XelsimBusy which) {
    BusyState &b = busy(which);
    // With reads at 3, the next three readBusy calls return true and the fourth false; a restart
    // before that begins again at 3.
    b.remaining = b.reads;
}

bool Device::readBusy(XelsimBusy which) {
    BusyState &b = busy(which);
    // A held register leaves remaining untouched, so the countdown resumes where it stood when the
    // hold ends.
    if (b.held) return true;
    if (b.remaining > 0) {
        --b.remaining;
        return true;
    }
    return false;
}

void Device::clearFaults() { clearCardFaults(state_.faults); }

void Device::resetWear() {
    for (std::uint64_t &count : state_.nonVolatile.wear) count = 0;
}

void Device::powerCycle() {
    // Must come before powerOn, which zeroes the relay states that tell which relays are closed.
    // The wear counted here survives, being non-volatile.
    dropRelays();
    powerOn(state_);
}

void Device::relayMoved(int relay, bool closed) {
    // Opening and closing each count as one operation. relay indexes the wear table unchecked, so
    // callers must pass 0 to kMaxRelays - 1.
    ++state_.nonVolatile.wear[relay];
    relayChanged(*this, relay, closed);
}

}  // namespace xelsim
