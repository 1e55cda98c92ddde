// The shared chassis: its memory and its lock, on Linux and on Windows.
#include "shared_chassis.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <pthread.h>
#  include <sys/file.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include "common/secure_file.h"
#endif

namespace xelsim::shared {

namespace {

// Fourteen letters, with the array's remaining bytes zero, so all sixteen bytes can be compared
// and copied as a block.
constexpr char kMagic[16] = "xelsim-chassis";
constexpr std::uint32_t kVersion = 1;

// Lies at offset 0 of the shared memory. On Linux the mutex must be in here, since each process
// has to lock the same object.
struct Header {
    char magic[16];
    std::uint32_t version;
    std::uint32_t cardStateSize;  // sizeof(CardState) of the process that made it
    std::uint64_t totalSize;
#if !defined(_WIN32)
    pthread_mutex_t mutex;
#endif
    Layout layout;
};

// Rounds up to a multiple of to: 5000 with 4096 gives 9095 / 4096 = 2, so 8192, while 4096 stays
// 4096.
constexpr std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
constexpr std::size_t kHeaderBytes = roundUp(sizeof(Header), 4096);
constexpr std::size_t kStateBytes = roundUp(sizeof(CardState), 4096);
// Header, all states, then all flash: the order slotMemory relies on. A change here makes existing
// chassis fail the size check.
constexpr std::size_t kTotalBytes = kHeaderBytes + kStateBytes * kMaxCards + std::size_t{kFlashSize} * kMaxCards;

// This process's one attachment. A null base means not attached, whatever the other handles hold
// after a failed open.
struct Mapping {
    std::string name;
    void *base = nullptr;
#if defined(_WIN32)
    HANDLE file = nullptr;
    HANDLE mutex = nullptr;
#else
    int fd = -1;
#endif
    Header *header() const { return static_cast<Header *>(base); }
};

Mapping &mapping() {
    static Mapping m;
    return m;
}

// The sizes are compared besides the version, so a build with a CardState of another size is
// refused even when kVersion is equal.
bool valid(const Header &h) {
    return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
           h.cardStateSize == sizeof(CardState) && h.totalSize == kTotalBytes;
}

void initialise(Header &h) {
    std::memset(&h, 0, sizeof h);
    h.version = kVersion;
    h.cardStateSize = sizeof(CardState);
    h.totalSize = kTotalBytes;
}

// What is damaged in the layout and the cards' states of a mapped chassis
// (a file another program wrote), empty when nothing is: every count,
// slot number and name in range, every card state one the models can hold.
std::string damage(const Mapping &m) {
    const Layout &l = m.header()->layout;
    if (l.racked > 1) return "its set-up flag is " + std::to_string(l.racked);
    if (l.cardCount > static_cast<std::uint32_t>(kMaxCards))
        return "it says it holds " + std::to_string(l.cardCount) + " cards (at most " + std::to_string(kMaxCards) + ")";
    std::set<int> seen;
    for (std::uint32_t i = 0; i < l.cardCount; ++i) {
        const int slot = l.order[i];
        if (slot >= kMaxCards || !seen.insert(slot).second)
            return "place " + std::to_string(i) + " of its order names slot " + std::to_string(slot) +
                   (slot >= kMaxCards ? " (there are " + std::to_string(kMaxCards) + ")" : std::string(" twice"));
        if (l.slots[slot].resource[0] == '\0') return "slot " + std::to_string(slot) + " is in the chassis without a card";
    }
    for (int slot = 0; slot < kMaxCards; ++slot) {
        const Slot &held = l.slots[slot];
        if (std::memchr(held.resource, '\0', sizeof held.resource) == nullptr)
            return "the resource name of slot " + std::to_string(slot) + " has no end";
        if (held.resource[0] == '\0') continue;
        for (const char *c = held.resource; *c != '\0'; ++c) {
            if (*c < 0x20 || *c > 0x7E) return "the resource name of slot " + std::to_string(slot) + " holds a control byte";
        }
        const std::string why = checkCardState(*slotMemory(slot).state);
        if (!why.empty()) return std::string(held.resource) + " (slot " + std::to_string(slot) + "): " + why;
    }
    return {};
}

// How long a wait for the lock may last before it is reported (seconds in
// XELSIM_SHARED_LOCK_TIMEOUT, fractions allowed; 10 s otherwise).
std::chrono::nanoseconds lockBound() {
    const char *text = std::getenv("XELSIM_SHARED_LOCK_TIMEOUT");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (*end == '\0' && seconds > 0 && seconds <= 86400)
            return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
    }
    return std::chrono::seconds(10);
}

std::string boundText(std::chrono::nanoseconds bound) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1e9);
    return text;
}

#if defined(_WIN32)

// "Local\\xelsim-<name><suffix>", the name's path characters made plain.
std::wstring objectName(const std::string &name, const char *suffix) {
    std::string text = "xelsim-" + name + suffix;
    // A backslash separates namespaces in a kernel object name, so name a\b with suffix -lock
    // becomes Local\xelsim-a_b-lock.
    for (char &c : text) {
        if (c == '\\' || c == '/' || c == ':') c = '_';
    }
    return L"Local\\" + std::wstring(text.begin(), text.end());
}

bool open(Mapping &m, const std::string &name, std::string &error) {
    m.mutex = CreateMutexW(nullptr, FALSE, objectName(name, "-lock").c_str());
    if (m.mutex == nullptr) {
        error = "cannot create the lock of the shared chassis " + name;
        return false;
    }
    const auto bound = lockBound();
    const DWORD wait = WaitForSingleObject(
        m.mutex, static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
    if (wait == WAIT_TIMEOUT) {
        error = "the shared chassis " + name + " is stuck: its lock has been held for more than " + boundText(bound) +
                ". End the program that holds it; XELSIM_SHARED_LOCK_TIMEOUT sets how long to wait (seconds)";
        return false;
    }
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        error = "cannot take the lock of the shared chassis " + name;
        return false;
    }
    const auto size = static_cast<unsigned long long>(kTotalBytes);
    m.file = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                static_cast<DWORD>(size), objectName(name, "").c_str());
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (m.file != nullptr) m.base = MapViewOfFile(m.file, FILE_MAP_ALL_ACCESS, 0, 0, kTotalBytes);
    bool ok = m.base != nullptr;
    if (!ok) {
        error = "cannot map the shared chassis " + name;
    } else if (!existed || std::memcmp(m.header()->magic, kMagic, sizeof kMagic) != 0) {
        initialise(*m.header());
        std::memcpy(m.header()->magic, kMagic, sizeof kMagic);
    } else if (!valid(*m.header())) {
        error = "the shared chassis " + name + " was made by another version of the simulator";
        ok = false;
    }
    if (ok) {
        const std::string why = damage(m);
        if (!why.empty()) {
            error = "the shared chassis " + name + " is damaged: " + why +
                    "; end the programs that use it (its cards then start as made) or use another name";
            ok = false;
        }
    }
    ReleaseMutex(m.mutex);
    return ok;
}

// Tests and then nulls each handle, so it copes with a partly opened mapping and with repeated
// calls.
void close(Mapping &m) {
    if (m.base != nullptr) UnmapViewOfFile(m.base);
    if (m.file != nullptr) CloseHandle(m.file);
    if (m.mutex != nullptr) CloseHandle(m.mutex);
    m.base = m.file = m.mutex = nullptr;
}

void lockMapping(Mapping &m) { WaitForSingleObject(m.mutex, INFINITE); }  // WAIT_ABANDONED: ours now
void unlockMapping(Mapping &m) { ReleaseMutex(m.mutex); }

#else

// A name with a slash is taken as a path. Otherwise user 1000 and name lab give
// /dev/shm/xelsim-1000-lab, or the same under /tmp where /dev/shm is no directory.
std::string pathOf(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    struct stat st {};
    const std::string folder = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    return folder + "/xelsim-" + std::to_string(getuid()) + "-" + name;
}

// Process-shared lets every process mapping the file use the mutex; robust makes a dead holder
// show as EOWNERDEAD instead of blocking the next one forever.
void initialiseMutex(Header &h) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// The thread a robust mutex's lock word names (glibc keeps the owner's
// thread id there), 0 when it is free or not known.
long lockOwner(const pthread_mutex_t &mutex) {
#  if defined(__GLIBC__)
    const auto word = reinterpret_cast<const volatile std::uint32_t *>(&mutex)[0];
    return static_cast<long>(word & 0x3FFFFFFFu);  // without the waiters and owner-died bits
#  else
    (void)mutex;
    return 0;
#  endif
}

// The lock could not be had within the bound: which file, who holds it,
// what to do.
std::string stuckMessage(const std::string &path, const pthread_mutex_t &mutex, std::chrono::nanoseconds bound) {
    std::string holder;
    if (const long owner = lockOwner(mutex); owner != 0) {
        struct stat st {};
        const bool runs = stat(("/proc/" + std::to_string(owner)).c_str(), &st) == 0;
        holder = runs ? " by thread " + std::to_string(owner) + " (a program that holds the chassis, or is stopped)"
                      : " in the name of thread " + std::to_string(owner) + ", which does not run: the file is damaged";
    }
    return "the shared chassis " + path + " is stuck: its lock has been held for more than " + boundText(bound) +
           holder + ". End the program that holds it; if none does, remove the file (rm " + path +
           "; its cards start as made) or use another name. XELSIM_SHARED_LOCK_TIMEOUT sets how long to wait "
           "(seconds)";
}

// The lock within the bound; a holder that died leaves it to us.
bool timedLock(pthread_mutex_t &mutex, std::chrono::nanoseconds bound) {
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long end = deadline.tv_nsec + bound.count() % 1000000000;
    deadline.tv_sec += static_cast<time_t>(bound.count() / 1000000000 + end / 1000000000);
    deadline.tv_nsec = static_cast<long>(end % 1000000000);
    const int result = pthread_mutex_timedlock(&mutex, &deadline);
    if (result == EOWNERDEAD) pthread_mutex_consistent(&mutex);
    return result == 0 || result == EOWNERDEAD;
}

// The file lock of the set-up within the bound (the system drops it when
// its holder dies, so only a live program can keep it).
bool timedFileLock(int fd, std::chrono::nanoseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool open(Mapping &m, const std::string &name, std::string &error) {
    const std::string path = pathOf(name);
    // Its name is predictable and its folder open to every user: never
    // through a link, never a file another user made or may reach.
    xelpxi::secure_file::Opened file = xelpxi::secure_file::open_or_create(path, O_RDWR);
    if (!file) {
        error = "shared chassis " + file.error;
        return false;
    }
    m.fd = file.fd;
    // Whoever finds the file new sets it up, under a file lock that the
    // system drops when its holder dies.
    const auto bound = lockBound();
    if (!timedFileLock(m.fd, bound)) {
        error = "the shared chassis " + path + " is stuck: another program has been setting it up for more than " +
                boundText(bound) + "; end that program or use another name";
        return false;
    }
    struct stat st {};
    bool ok = fstat(m.fd, &st) == 0;
    const bool fresh = ok && st.st_size == 0;
    if (ok && fresh) ok = ftruncate(m.fd, static_cast<off_t>(kTotalBytes)) == 0;  // sparse: pages come when used
    if (ok && static_cast<std::size_t>(fresh ? kTotalBytes : st.st_size) != kTotalBytes) {
        error = path + " is not a shared chassis of this version of the simulator";
        ok = false;
    } else if (!ok) {
        error = "cannot size the shared chassis " + path + ": " + std::strerror(errno);
    }
    if (ok) {
        m.base = mmap(nullptr, kTotalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
        if (m.base == MAP_FAILED) {
            m.base = nullptr;
            error = "cannot map the shared chassis " + path + ": " + std::strerror(errno);
            ok = false;
        }
    }
    // A file whose set-up never finished (its magic, written last, is not
    // there) is set up again; one with another magic is no chassis of ours.
    static const char kNone[sizeof kMagic] = {};
    if (ok && std::memcmp(m.header()->magic, kNone, sizeof kMagic) != 0 &&
        std::memcmp(m.header()->magic, kMagic, sizeof kMagic) != 0) {
        error = path + " is not a shared chassis of the simulator (its first bytes say otherwise); remove it or use "
                       "another name";
        ok = false;
    } else if (ok && std::memcmp(m.header()->magic, kMagic, sizeof kMagic) != 0) {
        initialise(*m.header());
        initialiseMutex(*m.header());
        std::memcpy(m.header()->magic, kMagic, sizeof kMagic);  // last: the file is set up
    } else if (ok && !valid(*m.header())) {
        error = path + " was made by another version of the simulator; once no program of that version uses it, "
                       "remove it (rm " + path + ")";
        ok = false;
    }
    // Attaching waits for the chassis lock at most the bound, and takes
    // only a chassis whose layout and cards are whole.
    if (ok && !timedLock(m.header()->mutex, bound)) {
        error = stuckMessage(path, m.header()->mutex, bound);
        ok = false;
    } else if (ok) {
        const std::string why = damage(m);
        pthread_mutex_unlock(&m.header()->mutex);
        if (!why.empty()) {
            error = "the shared chassis " + path + " is damaged: " + why + "; remove it (rm " + path +
                    "; its cards start as made) or use another name";
            ok = false;
        }
    }
    flock(m.fd, LOCK_UN);
    return ok;
}

// The file is not unlinked, so the cards' state outlives its last process.
void close(Mapping &m) {
    if (m.base != nullptr) munmap(m.base, kTotalBytes);
    if (m.fd >= 0) ::close(m.fd);
    m.base = nullptr;
    m.fd = -1;
}

// An attached process waits on past the bound (another program may hold
// the chassis on purpose, or be stopped in a debugger), and says so once.
void lockMapping(Mapping &m) {
    pthread_mutex_t &mutex = m.header()->mutex;
    const auto bound = lockBound();
    if (timedLock(mutex, bound)) return;
    std::fprintf(stderr, "xelsim: %s; waiting on\n", stuckMessage(pathOf(m.name), mutex, bound).c_str());
    const int result = pthread_mutex_lock(&mutex);
    // The holder died: the lock is ours, and the chassis goes on.
    if (result == EOWNERDEAD) pthread_mutex_consistent(&mutex);
}

void unlockMapping(Mapping &m) { pthread_mutex_unlock(&m.header()->mutex); }

#endif

}  // namespace

// The previous chassis is dropped first, so a failed attach leaves the process detached, with an
// empty name.
bool attach(const std::string &name, std::string &error) {
    detach();
    Mapping &m = mapping();
    if (!open(m, name, error)) {
        close(m);
        return false;
    }
    m.name = name;
    return true;
}

// Harmless when not attached. References from layout and pointers from slotMemory are invalid
// afterwards.
void detach() {
    close(mapping());
    mapping().name.clear();
}

bool attached() { return mapping().base != nullptr; }
const std::string &name() { return mapping().name; }

// Needs an attached chassis, since base is not tested.
Layout &layout() { return mapping().header()->layout; }

// The caller keeps slot within 0 to kMaxCards - 1. Slot 2 has its state two kStateBytes past the
// header, and its flash two kFlashSize past the end of all 32 states.
CardMemory slotMemory(int slot) {
    auto *base = static_cast<std::uint8_t *>(mapping().base);
    CardMemory memory;
    memory.state = reinterpret_cast<CardState *>(base + kHeaderBytes + kStateBytes * static_cast<std::size_t>(slot));
    memory.flash = base + kHeaderBytes + kStateBytes * kMaxCards + std::size_t{kFlashSize} * static_cast<std::size_t>(slot);
    return memory;
}

// Attachment is tested separately here and in unlock, so the two pair up only if it stays the same
// between them.
void lock() {
    if (attached()) lockMapping(mapping());
}

void unlock() {
    if (attached()) unlockMapping(mapping());
}

}  // namespace xelsim::shared
