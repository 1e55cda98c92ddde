// The part of the platform seam that is the same on every system: the time
// seam of the tests in front of the system's own sleep.
#include "platform.h"

namespace xel::platform {
namespace {
SleepHook sleepHook = nullptr;
void *sleepContext = nullptr;
}  // namespace

void setSleepHook(SleepHook hook, void *context) {
    sleepHook = hook;
    sleepContext = context;
}

void sleepMs(int ms) {
    if (sleepHook != nullptr) {
        sleepHook(ms, sleepContext);
        return;
    }
    // The simulated chassis keeps time of its own (it may run faster); the
    // VISA library is asked once whether it does.
    static const ClockSleep visaClock = findVisaClockSleep();
    if (ms <= 0) return;
    if (visaClock != nullptr) {
        visaClock(ms);
    } else {
        systemSleepMs(ms);
    }
}

}  // namespace xel::platform
