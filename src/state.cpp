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
int singleCardMode;
ViSession slotRM[kSlotCount];
RelayWord relaystate[kSlotCount][driverPerCard];
std::uint32_t heldRelays[kSlotCount][kHeldWords];

void holdRelays(int slot, const std::uint32_t *words, int n) {
    for (int w = 0; w < n && w < kHeldWords; ++w) heldRelays[slot][w] = words[w];
}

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
    // A free card: its slot found and its lock taken with no table lock.
    // The entries are read atomically (their writers store them atomically,
    // with the table lock held), the try never waits, and the handle is
    // read again once the card's lock is held: an open or close of the slot
    // holds that lock.
    int slot = -1;
    for (int i = 0; i < kSlotCount && handle != 0; ++i) {
        if (__atomic_load_n(&xelVi[i], __ATOMIC_ACQUIRE) == handle) {
            slot = i;
            break;
        }
    }
    if (slot >= 0) {
        held = std::unique_lock<std::mutex>(slotMutexes[slot], std::try_to_lock);
        if (held.owns_lock()) {
            if (__atomic_load_n(&xelVi[slot], __ATOMIC_ACQUIRE) == handle) {
                const int type = __atomic_load_n(&devType[slot], __ATOMIC_ACQUIRE);
                card = Card{handle, slot, type, cardType(type)};
                return true;
            }
            held.unlock();
        }
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        slot = slotOf(handle);
        if (slot < 0) return false;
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
