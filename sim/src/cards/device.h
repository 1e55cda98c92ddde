// A simulated card: one state object with read and write handlers keyed by
// register offset.  The VISA layer finds the device of a session and
// forwards each access; a device knows nothing of sessions or searches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "card_state.h"
#include "visa_abi.h"
#include "xelsim.h"

namespace xelsim {

// What a resource is made of.  fpgaVersion, temperature and inplace are the
// values the card is made with; the live values are in its state
// (Device::properties()), read at every access, so a property change
// through the control interface takes effect at once.
struct CardConfig {
    std::string resource;  // canonical "PXI<bus>::<device>::INSTR"
    std::uint16_t vendorId = 0;
    std::uint16_t modelCode = 0;
    std::uint32_t fpgaVersion = 0;
    std::uint32_t temperature = 0;
    std::uint32_t inplace = 0;
};

// Where a card's state lives: in this process (own set) or in shared
// memory.  flash: the 8 MiB of a driver-word card's flash in shared memory,
// or nullptr to keep the flash in the process.
// Gives a card state of this process back to the states kept for reuse.
struct ReleaseCardState {
    void operator()(CardState *state) const;
};

struct CardMemory {
    CardState *state = nullptr;
    std::uint8_t *flash = nullptr;
    std::unique_ptr<CardState, ReleaseCardState> own;

    // Memory of this process, with a card made with config's properties.
    static CardMemory ownFor(const struct CardConfig &config);
};

class Device {
public:
    Device(CardConfig config, CardMemory memory)
        : config_(std::move(config)), memory_(std::move(memory)), state_(*memory_.state) {}
    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const CardConfig &config() const { return config_; }
    // The live properties (FPGA version, temperature, presence word).
    CardProperties &properties() { return state_.properties; }
    const CardProperties &properties() const { return state_.properties; }
    CardState &state() { return state_; }
    const CardState &state() const { return state_; }

    // Register accesses.  The defaults model a region whose unmodelled
    // registers read 0 and ignore writes; spaces other than BAR0 and BAR2
    // and offsets past regionSize() give the standard VISA errors.
    virtual ViStatus read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value);
    virtual ViStatus write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value);
    virtual ViStatus read8(ViUInt16 space, ViBusAddress offset, ViUInt8 &value);
    virtual ViStatus write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value);
    // Block moves: consecutive 32-bit addresses from offset.  The defaults
    // check the whole range first, then make one read32/write32 per word.
    virtual ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words);
    virtual ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViUInt32 *words);

    // Bytes of each BAR region.
    static constexpr ViBusAddress regionSize() { return 0x80000; }

    // Non-volatile memory, for the chassis state file (text lines).
    virtual std::string saveNonVolatile() const { return {}; }
    virtual void loadNonVolatile(const std::string &) {}

    // Busy faults.  A held busy register never reads idle; with a count n,
    // it reads busy for the first n reads after each start of an action.
    void setBusyFault(XelsimBusy which, bool on);
    bool busyFault(XelsimBusy which) const;
    void setBusyReads(XelsimBusy which, int reads);
    int busyReads(XelsimBusy which) const;
    // A model calls startBusy when an action begins and readBusy at each
    // read of that action's busy register (true: reads busy).
    void startBusy(XelsimBusy which);
    bool readBusy(XelsimBusy which);

    // Ends every fault of the device (models with faults of their own
    // extend it and call this one).
    virtual void clearFaults();

    // Relays of the card with a wear count (0 for devices without relays).
    virtual int relayCount() const { return 0; }
    std::uint64_t wear(int relay) const { return state_.nonVolatile.wear[relay]; }
    void resetWear();
    // Power off and on again: the closed relays drop open (each an
    // operation), the volatile state starts afresh; properties, faults and
    // non-volatile memory stay.
    void powerCycle();

protected:
    const CardMemory &memory() const { return memory_; }
    // Opens every closed relay as power goes (powerCycle); models with relays
    // override it.
    virtual void dropRelays() {}
    // A relay changed state: one operation of its wear, and a line of the
    // relay journal when one is kept.
    void relayMoved(int relay, bool closed);

    // Checks space and offset of an access of width bytes: VISA's
    // INV_SPACE, INV_OFFSET, or NSUP_OFFSET for a misaligned access.
    static ViStatus checkAccess(ViUInt16 space, ViBusAddress offset, unsigned width);
    // The same for a block of count 32-bit words.
    static ViStatus checkBlock(ViUInt16 space, ViBusAddress offset, ViBusSize count);

private:
    template <class Access>
    static ViStatus eachWord(ViUInt16 space, ViBusAddress offset, ViBusSize count, const void *words, Access access);

    BusyState &busy(XelsimBusy which);
    const BusyState &busy(XelsimBusy which) const;

    CardConfig config_;
    CardMemory memory_;
    CardState &state_;
};

}  // namespace xelsim
