// Everything a simulated card holds, as one plain structure without
// pointers, so that it can live in a process's memory (the private chassis)
// or in memory that several processes map (the shared chassis).  The card
// models (driver_card, flash_model, xp_card, ...) are views over it.
//
// The parts differ in what survives a power cycle: the properties and the
// card faults are the card's make-up and stay; the non-volatile part (flash
// sectors in use, 7340 identity values, relay wear) stays; the volatile part
// (relays, chain, registers, FIFOs) starts from its power-on state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xelsim {

// A ring of at most N items: push_back drops the oldest when full (or, with
// dropNewest, refuses the new item), pop_front takes the oldest.
template <class T, std::uint32_t N> struct Ring {
    T items[N];
    std::uint32_t head;   // index of the oldest item
    std::uint32_t count;

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T &operator[](std::size_t i) const { return items[(head + i) % N]; }  // 0: the oldest
    const T &front() const { return items[head]; }
    void clear() { head = count = 0; }
    void push_back(T item, bool dropNewest = false) {
        if (count == N) {
            if (dropNewest) return;
            head = (head + 1) % N;
            --count;
        }
        items[(head + count) % N] = item;
        ++count;
    }
    void pop_front() {
        head = (head + 1) % N;
        --count;
    }
};

constexpr int kMaxDriverWords = 16;
constexpr int kXpModules = 12;
constexpr int kXpDrivers = 48;
constexpr int kXpBits = 8;
using XpRelays = std::uint8_t[kXpModules][kXpDrivers][kXpBits];
// Relays with a wear count: the 7340's, or driver words of 32 bits.
constexpr int kMaxRelays = kXpModules * kXpDrivers * kXpBits;
static_assert(kMaxRelays >= kMaxDriverWords * 32, "wear counts for every driver bit");

constexpr std::uint32_t kFlashSize = 0x800000;
constexpr std::uint32_t kSectorSize = 0x10000;
constexpr std::uint32_t kSectors = kFlashSize / kSectorSize;

struct CardProperties {
    std::uint32_t fpgaVersion;  // FPGA_VERSION / XP_VERSION
    std::uint32_t temperature;  // XP_TEMP
    std::uint32_t inplace;      // XP_INPLACE
};

struct BusyState {
    std::int32_t held;       // the register never reads idle
    std::int32_t reads;      // configured busy reads after each start
    std::int32_t remaining;  // busy reads left of the current action
};
constexpr int kBusyKinds = 5;  // XelsimBusy values 1..4

// The card's faults (its make-up: they outlive power cycles).
struct CardFaults {
    BusyState busy[kBusyKinds];
    std::int32_t stuckWord;  // driver chain: position of the stuck bit, -1 none
    std::int32_t stuckBit;
    std::int32_t stuckValue;
    std::int8_t stuckRelay[kXpModules][kXpDrivers][kXpBits];  // 7340: -1 none, else 0 or 1
};

struct NonVolatileState {
    std::uint8_t sectorUsed[kSectors];  // the sector holds bytes (else all 0xFF)
    std::uint32_t xpIdentity[13];       // 7340: card, then modules 1..12
    std::uint64_t wear[kMaxRelays];     // operations of each relay
};

struct FlashRegisters {
    std::uint8_t sectorErased[kSectors];  // erased since power-on
    std::int32_t eraseCount;
    std::uint32_t readAddress, readCount, writeAddress, writeCount, sectorAddress, statusData, statusRegister;
    Ring<std::uint8_t, 65536> programFifo;
    Ring<std::uint8_t, 4096> readFifo;
    std::uint32_t updateStarted;
    std::uint32_t address7351;
    Ring<std::uint8_t, 65536> fifo7351;
    Ring<std::uint8_t, 4> fetched7351;
    std::uint32_t presented7351;
    std::uint32_t ruParameter, ruData, ruResult;
    struct RuParameter {
        std::uint32_t used, parameter, value;
    } ruParameters[32];
};

struct DriverRegisters {
    std::uint32_t chain[kMaxDriverWords];   // position 0 (near end) first
    std::uint32_t relays[kMaxDriverWords];  // as the drivers see them
    Ring<std::uint32_t, 64> farEnd;
    std::uint32_t spiData, relayCtrl, clkDiv;
    std::uint32_t latch[4];
    std::uint32_t loopData[12];
    FlashRegisters flash;
};

struct XpRegisters {
    XpRelays relays;  // as switched last
    std::uint32_t armed, layout;
    std::int32_t received;
    std::uint32_t pending[144];
    std::int64_t testWrites, loadsApplied;
    std::uint32_t idCardResult, idSlotResult;
    std::uint32_t testRunning, testPhaseRead;
    std::int32_t testSteps;
    std::uint32_t testWord;
};

struct VolatileState {
    DriverRegisters driver;
    XpRegisters xp;
    std::uint64_t powerOnId;  // new at every power-on: tells programs the relays dropped since
};

struct CardState {
    CardProperties properties;
    CardFaults faults;
    NonVolatileState nonVolatile;
    VolatileState power;  // reset at every power-on
};

// A card as made: properties given, no faults, erased flash, unset identity,
// no wear, and powered on.
void initCardState(CardState &state, const CardProperties &properties);
// Power-on: the volatile part as the card starts.
void powerOn(CardState &state);
// Ends the card's faults.
void clearCardFaults(CardFaults &faults);
// What is out of range in a state read from a file another program wrote
// (ring positions, counts, flags, fault positions): the first such field
// with its value, empty when every field is one the card models can hold.
std::string checkCardState(const CardState &state);

}  // namespace xelsim
