// POSIX side of the platform seam.
#include "platform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace xel::platform {
namespace {
// The mutex itself exists from load, so a lock and its unlock always pair,
// even when an open in another thread creates the library mutex between them.
pthread_mutex_t libraryMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> libraryMutexCreated{false};
}  // namespace

void systemSleepMs(int ms) {
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // Resume after signals until the whole time has passed.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

ClockSleep findVisaClockSleep() { return reinterpret_cast<ClockSleep>(dlsym(RTLD_DEFAULT, "xelsim_clock_sleep")); }

void createLibraryMutex() { libraryMutexCreated = true; }
bool libraryMutexExists() { return libraryMutexCreated; }
void lockLibraryMutex() { pthread_mutex_lock(&libraryMutex); }
void unlockLibraryMutex() { pthread_mutex_unlock(&libraryMutex); }

std::FILE *openFile(const char *path, const char *mode) { return std::fopen(path, mode); }

void writeOutput(const char *text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace xel::platform
