// The library's process-wide state, zero at load, and the card lookup that
// turns a handle into its card context.
#include "state.h"

extern "C" {
char rsName[xel::kSlotCount][xel::kSlotNameSize];
unsigned int xelVi[xel::kSlotCount];
int devType[xel::kSlotCount];
}

namespace xel {
int rsNum;
int _Index;
ViSession slotRM[kSlotCount];
RelayWord relaystate[kSlotCount][driverPerCard];

namespace {
std::mutex slotMutexes[kSlotCount];
std::mutex image7340Mutex;
std::shared_mutex locationTablesMutex;
std::mutex tableMutex;
}  // namespace

std::mutex &slotLock(int slot) { return slotMutexes[slot]; }
std::mutex &image7340Lock() { return image7340Mutex; }
std::shared_mutex &locationTablesLock() { return locationTablesMutex; }
std::mutex &tableLock() { return tableMutex; }

namespace {
// The first slot holding handle, or -1.  Called with the table lock held.
int slotOf(ViSession handle) {
    // 0 is never a VISA session: it is what the slots not yet opened, a
    // closed card's slot and a failed open hold.
    for (int i = 0; i < kSlotCount && handle != 0; ++i)
        if (xelVi[i] == handle) return i;
    return -1;
}

Card cardOf(ViSession handle, int slot) { return Card{handle, slot, devType[slot], cardType(devType[slot])}; }
}  // namespace

bool lookupCard(ViSession handle, Card &card) {
    std::lock_guard<std::mutex> lock(tableMutex);
    const int slot = slotOf(handle);
    if (slot < 0) return false;
    card = cardOf(handle, slot);
    return true;
}

bool holdCard(ViSession handle, Card &card, std::unique_lock<std::mutex> &held) {
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        slot = slotOf(handle);
        if (slot < 0) return false;
        // A free card is taken here, with the table as it was read: no
        // second lookup.  (A try under the table lock never waits, so the
        // lock order slot, table still holds.)
        held = std::unique_lock<std::mutex>(slotMutexes[slot], std::try_to_lock);
        if (held.owns_lock()) {
            card = cardOf(handle, slot);
            return true;
        }
    }
    // The card is busy: wait for it, then look the handle up again, as the
    // card may have been closed or opened anew meanwhile.
    for (;;) {
        held = std::unique_lock<std::mutex>(slotMutexes[slot]);
        std::lock_guard<std::mutex> lock(tableMutex);
        const int now = slotOf(handle);
        if (now < 0) {
            held.unlock();
            return false;
        }
        if (now == slot) {
            card = cardOf(handle, slot);
            return true;
        }
        held.unlock();
        slot = now;
    }
}
}  // namespace xel
