// The virtual clock: the library's waits recorded instead of slept.
#include "support/virtual_clock.h"

#include "platform.h"

namespace xeltest {

VirtualClock::VirtualClock() { xel::platform::setSleepHook(&VirtualClock::record, this); }
VirtualClock::~VirtualClock() { xel::platform::setSleepHook(nullptr, nullptr); }

void VirtualClock::record(int ms, void *self) { static_cast<VirtualClock *>(self)->waits_.push_back(ms); }

long long VirtualClock::totalMs() const {
    long long total = 0;
    for (int ms : waits_) total += ms > 0 ? ms : 0;
    return total;
}

}  // namespace xeltest
