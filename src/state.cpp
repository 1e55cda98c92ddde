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

bool lookupCard(ViSession handle, Card &card) {
    std::lock_guard<std::mutex> lock(tableMutex);
    // 0 is never a VISA session: it is what the slots not yet opened, a
    // closed card's slot and a failed open hold.
    for (int i = 0; i < kSlotCount && handle != 0; ++i) {
        if (xelVi[i] == handle) {
            card = Card{handle, i, devType[i], cardType(devType[i])};
            return true;
        }
    }
    return false;
}
}  // namespace xel
