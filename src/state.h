// Process-wide state of the library and the card context of a call.
// All state is created zero-filled at load and lives until unload.
#pragma once

#include <cstdint>

#include "XelPxi.h"
#include "export.h"
#include "visa_abi.h"

namespace xel {
constexpr int kSlotCount = 16;
constexpr int kSlotNameSize = 50;   // rsName entries: at most 49 characters
constexpr int driverPerCard = 48;   // driver words per slot of the relay image
constexpr int bitsPerPCI = 32;      // bits per driver word
constexpr int kModules7340 = 12;    // modules of a 7340 card
constexpr int kDrivers7340 = 48;    // drivers per module
constexpr int kBits7340 = 8;        // bits per driver
constexpr int kPoints7340 = 4224;   // 32 rows x 132 columns
}  // namespace xel

// Slot table and type-9 crosspoint state, exported by their plain names on
// Linux for callers that inspect them.
extern "C" {
XEL_LINUX_EXPORT extern char rsName[xel::kSlotCount][xel::kSlotNameSize];
XEL_LINUX_EXPORT extern unsigned int xelVi[xel::kSlotCount];
XEL_LINUX_EXPORT extern int devType[xel::kSlotCount];
XEL_LINUX_EXPORT extern std::uint32_t array7340[xel::kPoints7340];
}

namespace xel {

// The VISA status an operation last recorded.  Internal only: the name is
// also the C library's err(3), so it never leaves the library.
extern int err;

extern int _DevType;          // type of the card of the running call
extern int arFlag;            // slot of the card of the running call
extern int rsNum;             // 1-based slot of the most recent open
extern int _Index;            // 1 after a successful XEL_ReadDevType
extern ViSession defaultRM1;  // most recent resource-manager session
// The resource-manager session each open created, kept with its slot so
// that closing one card never closes another card's sessions.
extern ViSession slotRM[kSlotCount];

// Relay image: [slot][driver word][bit], every entry 0 or 1.
extern std::uint32_t relaystate[kSlotCount][driverPerCard][bitsPerPCI];
// Type-9 image, shared by all 7340 cards: [module][driver][bit].
extern std::uint32_t relaystate7340[kModules7340][kDrivers7340][kBits7340];

// The card a call works on, from one lookup at the entry point.
struct Card {
    ViSession vi;  // the card handle (VISA session)
    int slot;      // 0..15
    int type;      // 1..12, or 0 when the slot has no type
};

// Finds the slot holding handle (first match wins), sets _DevType and
// arFlag, and fills card.  A handle no slot holds, and handle 0 (which VISA
// never gives out), set _DevType to 0 and return false.
bool lookupCard(ViSession handle, Card &card);

}  // namespace xel
