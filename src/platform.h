// The library's only window on the operating system: sleeping, the library
// mutex and opening files.  platform_posix.cpp and platform_win32.cpp are the
// only units that know which system they run on.
#pragma once

#include <cstdio>

namespace xel::platform {

// Suspends the calling thread for ms milliseconds; 0 or less returns at once.
// Every wait of the library goes through here.
void sleepMs(int ms);

// Time seam for tests: while a hook is set, sleepMs calls it instead of
// sleeping.  Pass nullptr to restore the real clock.
using SleepHook = void (*)(int ms, void *context);
void setSleepHook(SleepHook hook, void *context);

// The system's own sleep, for ms > 0 (what sleepMs does without a hook
// when the VISA library keeps no time of its own).
void systemSleepMs(int ms);

// The VISA library's own clock, xelsim_clock_sleep of the simulated chassis,
// or nullptr when the VISA library in the process has none (a vendor's).
using ClockSleep = void (*)(int ms);
ClockSleep findVisaClockSleep();

// The library mutex (an unnamed mutex object on Windows).  Created once by
// the first open; lock and unlock do nothing before it exists.
void createLibraryMutex();
bool libraryMutexExists();
void lockLibraryMutex();
void unlockLibraryMutex();

// Opens a file by its path as given (no search path), like std::fopen.
std::FILE *openFile(const char *path, const char *mode);

// Writes text to standard output as exactly these bytes (on Windows without
// the text mode's LF to CR LF translation) and flushes it.
void writeOutput(const char *text);

}  // namespace xel::platform
