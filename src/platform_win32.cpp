// Windows side of the platform seam.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace xel::platform {
namespace {
// The library mutex: an unnamed Windows mutex object, created by the first
// open and kept (like all of the library's state) until the process ends.
HANDLE libraryMutex = nullptr;

long long performanceCount() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
}  // namespace

void systemSleepMs(int ms) {
    // Sleep() may wake up to one clock tick early; keep sleeping until the
    // performance counter shows that the whole time has passed.
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const long long start = performanceCount();
    const long long wanted = static_cast<long long>(ms) * frequency.QuadPart / 1000;
    for (;;) {
        const long long elapsed = performanceCount() - start;
        if (elapsed >= wanted) return;
        const long long leftMs = (wanted - elapsed) * 1000 / frequency.QuadPart;
        Sleep(leftMs > 0 ? static_cast<DWORD>(leftMs) : 1);
    }
}

ClockSleep findVisaClockSleep() {
    HMODULE visa = GetModuleHandleA("VISA64.dll");
    if (visa == nullptr) return nullptr;
    return reinterpret_cast<ClockSleep>(reinterpret_cast<void (*)()>(GetProcAddress(visa, "xelsim_clock_sleep")));
}

void createLibraryMutex() {
    if (libraryMutex != nullptr) return;
    HANDLE created = CreateMutexW(nullptr, FALSE, nullptr);
    if (created == nullptr) return;  // stays absent: lock and unlock do nothing
    // Keep the first mutex should two opens ever race here.
    if (InterlockedCompareExchangePointer(&libraryMutex, created, nullptr) != nullptr)
        CloseHandle(created);
}

bool libraryMutexExists() { return libraryMutex != nullptr; }

void lockLibraryMutex() {
    // An abandoned mutex (its owner thread ended while holding it) is owned
    // by the caller all the same.
    if (libraryMutex != nullptr) WaitForSingleObject(libraryMutex, INFINITE);
}

void unlockLibraryMutex() {
    if (libraryMutex != nullptr) ReleaseMutex(libraryMutex);
}

// Paths are taken in the process's ANSI code page, as by every narrow-string
// Windows interface.
std::FILE *openFile(const char *path, const char *mode) { return std::fopen(path, mode); }

// Standard output is in text mode by default, which would turn each "\r\n"
// of the progress lines into "\r\r\n": write them in binary mode and give
// the caller back the mode it had.
void writeOutput(const char *text) {
    std::fflush(stdout);
    const int fd = _fileno(stdout);
    const int previous = fd >= 0 ? _setmode(fd, _O_BINARY) : -1;
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (previous != -1) _setmode(fd, previous);
}

}  // namespace xel::platform
