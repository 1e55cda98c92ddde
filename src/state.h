// Process-wide state of the library (the slot table and the relay image of
// the driver-word cards) and the card context of a call.  All state is
// created zero-filled at load and lives until unload; the 7340's own state is
// in image7340.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "XelPxi.h"
#include "card_types.h"
#include "export.h"
#include "relay_image.h"
#include "visa_abi.h"

namespace xel {
constexpr int kSlotCount = 16;
constexpr int kSlotNameSize = 50;   // rsName entries: at most 49 characters
constexpr int driverPerCard = 48;   // driver words per slot of the relay image
constexpr int bitsPerPCI = 32;      // bits per driver word
}  // namespace xel

// Slot table, exported by its plain names on Linux for callers that inspect
// it.
extern "C" {
XEL_LINUX_EXPORT extern char rsName[xel::kSlotCount][xel::kSlotNameSize];
XEL_LINUX_EXPORT extern unsigned int xelVi[xel::kSlotCount];
XEL_LINUX_EXPORT extern int devType[xel::kSlotCount];
}

namespace xel {

// 1-based slot of the most recent open.  No operation reads it; it stays as
// the one record of which slot an open chose, which the registry's tests read.
extern int rsNum;
extern int singleCardMode;  // 1 after a successful XEL_ReadDevType
// The resource-manager session each open created, kept with its slot so
// that closing one card never closes another card's sessions.
extern ViSession slotRM[kSlotCount];

// Relay image: [slot][driver word][bit], every entry 0 or 1, stored as the
// packed driver words the card takes (relay_image.h).
extern RelayWord relaystate[kSlotCount][driverPerCard];

// The relays each card holds as this process last latched them (what the
// card's relays are after its last completed transfer from this process):
// driver word w in entry w, or on the 7340 the module image, relay
// (module * 48 + driver) * 8 + bit as bit r % 32 of entry r / 32.  Read by
// XEL_GetRelayImage; written only where words reach the card's relays.
constexpr int kHeldWords = 144;
extern std::uint32_t heldRelays[kSlotCount][kHeldWords];
// Records words 0..n-1 as the relays the card of slot holds.
void holdRelays(int slot, const std::uint32_t *words, int n);

// The card a call works on, from one lookup at the entry point.
struct Card {
    ViSession vi;          // the card handle (VISA session)
    int slot;              // 0..15
    int type;              // 1..12, or 0 when the slot has no type
    const CardType *info;  // the type's row (never null)
};

// Finds the slot holding handle (first match wins) and fills card.  A
// handle no slot holds, and handle 0 (which VISA never gives out), return
// false.  Takes the table lock.
bool lookupCard(ViSession handle, Card &card);

// Finds the slot holding handle, as lookupCard, and holds that card: on
// return true, held owns the slot's lock and the slot held handle when the
// lock was taken (a card closed or opened anew while the call waited for it
// is looked up again).  False, with nothing held, when no slot holds handle.
// A free card is found and taken without the table lock: its entries are
// read atomically, and checked again once its lock is held.
bool holdCard(ViSession handle, Card &card, std::unique_lock<std::mutex> &held);

// Writes of the slot table's xelVi and devType entries, made with the table
// lock held; they are atomic stores, as holdCard reads a free card's entries
// without the table lock.
inline void storeSlotSession(int slot, unsigned int vi) { __atomic_store_n(&xelVi[slot], vi, __ATOMIC_RELEASE); }
inline void storeSlotType(int slot, int type) { __atomic_store_n(&devType[slot], type, __ATOMIC_RELEASE); }

// Locks for calls from several threads, always taken in this order:
//  - slotLock(slot): the card of a slot, held for a whole operation on it
//    (its relay image and every register access of the operation), so
//    operations on one card never interleave and those on different cards
//    run in parallel;
//  - image7340Lock(): the crosspoint state and module image that all 7340
//    cards share, held with the slot lock by every 7340 operation;
//  - locationTablesLock(): the location tables, shared by the operations of
//    the types that use them, exclusive while XEL_Init refills them;
//  - tableLock(): the slot table (rsName, xelVi, devType, slotRM, rsNum,
//    singleCardMode), held only for short reads and writes of it, never while
//    waiting for another lock or for a card.
std::mutex &slotLock(int slot);
std::mutex &image7340Lock();
std::shared_mutex &locationTablesLock();
std::mutex &tableLock();

}  // namespace xel
