// Control interface: the shared chassis, the chassis lock, power cycles,
// relay wear and the relay journal.
#include <cstdio>
#include <cstring>
#include <string>

#include "chassis.h"
#include "journal.h"
#include "xelsim.h"
#include "xp_card.h"

using namespace xelsim;

namespace {
using Lock = std::lock_guard<ChassisMutex>;
}

extern "C" {

// A null name is passed on as an empty one. On failure the reason goes to stderr and the caller
// sees only -1.
int xelsim_use_shared_chassis(const char *name) {
    Lock lock(chassisMutex());
    std::string error;
    if (useSharedChassis(name != nullptr ? name : "", true, error)) return 0;
    std::fprintf(stderr, "xelsim: %s; using a chassis of this process\n", error.c_str());
    return -1;
}

// Returns 1 on a shared chassis and 0 otherwise; on 0 the buffer is left untouched, so read it
// only after a 1.
int xelsim_chassis_shared(char *name, int nameSize) {
    Lock lock(chassisMutex());
    const std::string shared = sharedChassisName();
    if (shared.empty()) return 0;
    if (name != nullptr && nameSize > 0) {
        // One byte is kept for the terminator: a nameSize of 8 takes at most 7 characters. A cut
        // name still returns 1.
        const std::size_t n = std::min(shared.size(), static_cast<std::size_t>(nameSize) - 1);
        std::memcpy(name, shared.data(), n);
        name[n] = '\0';
    }
    return 1;
}

// The lock stays held on return, so each call needs its own xelsim_chassis_unlock. The chassis is
// ensured after locking, so that setup runs under the lock.
void xelsim_chassis_lock(void) {
    chassisMutex().lock();
    ensureChassis();
}

void xelsim_chassis_unlock(void) { chassisMutex().unlock(); }

void xelsim_power_cycle(void) {
    Lock lock(chassisMutex());
    // The cause is set before the first card cycles and cleared after the last, all under one
    // lock, so it spans the whole chassis.
    journal::setCause("powerCycle");
    forEachDevice([](Device &device) { device.powerCycle(); });
    journal::setCause(nullptr);
}

// On -1 nothing is written to id.
int xelsim_power_on_id(const char *resource, uint64_t *id) {
    Lock lock(chassisMutex());
    Device *device = resource != nullptr ? findDevice(resource) : nullptr;
    if (device == nullptr || id == nullptr) return -1;
    *id = device->state().power.powerOnId;
    return 0;
}

int64_t xelsim_relay_wear(const char *resource, int word, int bit) {
    Lock lock(chassisMutex());
    Device *device = resource != nullptr ? findDevice(resource) : nullptr;
    if (device == nullptr || word < 0 || bit < 0) return -1;
    const bool xp = dynamic_cast<XpCard *>(device) != nullptr;
    const int bits = xp ? kXpBits : 32;
    const int relay = word * bits + bit;
    // The bit is checked against the word's width as well, because with 32 bits word 0 bit 32
    // would otherwise count as relay 32, which is word 1 bit 0.
    if (bit >= bits || relay >= device->relayCount()) return -1;
    return static_cast<int64_t>(device->wear(relay));
}

// Returns the card's full relay count even when max is smaller, so a call with null counts gives
// the size to allocate.
int xelsim_wear_counts(const char *resource, uint64_t *counts, int max) {
    Lock lock(chassisMutex());
    Device *device = resource != nullptr ? findDevice(resource) : nullptr;
    if (device == nullptr) return -1;
    for (int i = 0; counts != nullptr && i < max && i < device->relayCount(); ++i) counts[i] = device->wear(i);
    return device->relayCount();
}

int xelsim_reset_wear(const char *resource) {
    Lock lock(chassisMutex());
    // Null means every card here, whereas the wear queries answer it with -1.
    if (resource == nullptr) {
        forEachDevice([](Device &device) { device.resetWear(); });
        return 0;
    }
    Device *device = findDevice(resource);
    if (device == nullptr) return -1;
    device->resetWear();
    return 0;
}

// A null path is passed to the journal as an empty one.
int xelsim_set_journal(const char *path) {
    std::string error;
    if (journal::use(path != nullptr ? path : "", &error)) return 0;
    std::fprintf(stderr, "xelsim: cannot open the relay journal: %s\n", error.c_str());
    return -1;
}

}  // extern "C"
