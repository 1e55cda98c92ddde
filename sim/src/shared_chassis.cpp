// The shared chassis: its memory and its lock, on Linux and on Windows.
#include "shared_chassis.h"

#include <cstdio>
#include <cstring>
#include <new>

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

// Leaves the magic zero for the caller to write last, so a setup cut short is seen as not done.
// The zeroing also wipes the Linux mutex, so initialiseMutex must come afterwards.
void initialise(Header &h) {
    std::memset(&h, 0, sizeof h);
    h.version = kVersion;
    h.cardStateSize = sizeof(CardState);
    h.totalSize = kTotalBytes;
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

// Takes the named mutex before creating the mapping, so two processes cannot both set it up. On
// failure, whatever was opened stays in m for attach to close.
bool open(Mapping &m, const std::string &name, std::string &error) {
    m.mutex = CreateMutexW(nullptr, FALSE, objectName(name, "-lock").c_str());
    if (m.mutex == nullptr) {
        error = "cannot create the lock of the shared chassis " + name;
        return false;
    }
    const DWORD wait = WaitForSingleObject(m.mutex, INFINITE);
    // WAIT_ABANDONED also grants ownership: a process that died holding the mutex does not stop
    // others from attaching.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        error = "cannot take the lock of the shared chassis " + name;
        return false;
    }
    const auto size = static_cast<unsigned long long>(kTotalBytes);
    m.file = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                static_cast<DWORD>(size), objectName(name, "").c_str());
    // Read before MapViewOfFile, which may replace the last error.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (m.file != nullptr) m.base = MapViewOfFile(m.file, FILE_MAP_ALL_ACCESS, 0, 0, kTotalBytes);
    bool ok = m.base != nullptr;
    if (!ok) {
        error = "cannot map the shared chassis " + name;
    } else if (!existed || std::memcmp(m.header()->magic, kMagic, sizeof kMagic) != 0) {
        // Also reached for an existing mapping without the magic, whose creator stopped before
        // finishing.
        initialise(*m.header());
        std::memcpy(m.header()->magic, kMagic, sizeof kMagic);
    } else if (!valid(*m.header())) {
        error = "the shared chassis " + name + " was made by another version of the simulator";
        ok = false;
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

// The file lock guards the setup because the mutex inside the file cannot be used until it has
// been initialised.
bool open(Mapping &m, const std::string &name, std::string &error) {
    const std::string path = pathOf(name);
    m.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m.fd < 0) {
        error = "cannot open the shared chassis " + path + ": " + std::strerror(errno);
        return false;
    }
    // Whoever finds the file new sets it up, under a file lock that the
    // system drops when its holder dies.
    flock(m.fd, LOCK_EX);
    struct stat st {};
    bool ok = fstat(m.fd, &st) == 0;
    const bool fresh = ok && st.st_size == 0;
    if (ok && fresh) ok = ftruncate(m.fd, static_cast<off_t>(kTotalBytes)) == 0;  // sparse: pages come when used
    // st was read before ftruncate, so a fresh file still shows size 0 here and kTotalBytes stands
    // in. A shorter file must be refused, as touching mapped pages past its end raises SIGBUS.
    if (ok && static_cast<std::size_t>(fresh ? kTotalBytes : st.st_size) != kTotalBytes) {
        error = path + " is not a shared chassis of this version of the simulator";
        ok = false;
    } else if (!ok) {
        error = "cannot size the shared chassis " + path + ": " + std::strerror(errno);
    }
    if (ok) {
        m.base = mmap(nullptr, kTotalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
        if (m.base == MAP_FAILED) {
            // attached and close test for null, not MAP_FAILED.
            m.base = nullptr;
            error = "cannot map the shared chassis " + path + ": " + std::strerror(errno);
            ok = false;
        }
    }
    // A full-sized file without the magic is new, or its creator died after ftruncate; either way
    // it is set up from the start.
    if (ok && std::memcmp(m.header()->magic, kMagic, sizeof kMagic) != 0) {
        initialise(*m.header());
        initialiseMutex(*m.header());
        std::memcpy(m.header()->magic, kMagic, sizeof kMagic);  // last: the file is set up
    } else if (ok && !valid(*m.header())) {
        error = path + " was made by another version of the simulator";
        ok = false;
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

void lockMapping(Mapping &m) {
    const int result = pthread_mutex_lock(&m.header()->mutex);
    // The holder died: the lock is ours, and the chassis goes on.
    if (result == EOWNERDEAD) pthread_mutex_consistent(&m.header()->mutex);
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
