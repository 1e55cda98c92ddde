// The shared chassis: the cards' state in memory that every process of the
// machine maps, under one process-shared lock.
//
// The memory holds a header (the layout: which resource each slot holds and
// the order of the chassis), then a CardState per slot, then 8 MiB of flash
// per slot.  A slot keeps its card's state as long as the layout names the
// same resource with the same vendor and model code, so re-racking a chassis
// with the same cards changes nothing on them.  On Linux the memory is a
// file (a name: /dev/shm/xelsim-<user>-<name>; or a path) mapped shared, and
// the lock a robust process-shared mutex in the file; on Windows a named
// file mapping of the system's paging file and a named mutex.  A process
// that dies holding the lock leaves it to the next one (the dead process's
// access may be half done, as on a bus whose master stopped mid-cycle).
#pragma once

#include <cstdint>
#include <string>

#include "cards/card_state.h"
#include "cards/device.h"

namespace xelsim::shared {

constexpr int kMaxCards = 32;
constexpr int kResourceLength = 64;

struct Slot {
    char resource[kResourceLength];  // canonical name; empty: never used
    std::uint16_t vendorId;
    std::uint16_t modelCode;
    std::uint32_t reserved;
};

struct Layout {
    std::uint32_t generation;  // changes with every change of the layout
    std::uint32_t racked;      // 0 until the first process has set up the cards
    std::uint32_t cardCount;
    std::uint8_t order[kMaxCards];  // slots in chassis order
    Slot slots[kMaxCards];
};

// Attaches this process to the shared chassis of a name or path (creating
// it when no process has).  False with a message when it cannot.
bool attach(const std::string &name, std::string &error);
// Detaches (the chassis stays for the other processes and the next ones).
void detach();
bool attached();
// The name or path given to attach.
const std::string &name();

// The layout; only under the lock.
Layout &layout();
// The memory of a slot's card.
CardMemory slotMemory(int slot);

// The lock of the shared chassis (no-ops when not attached).  Not
// recursive: the chassis mutex takes it once for its outermost holder.
void lock();
void unlock();

}  // namespace xelsim::shared
