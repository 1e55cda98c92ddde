// The machine-wide state of a card: where it lives, its file format, its
// robust lock, and reading and writing it so that a process killed at any
// point leaves either the state before or the state after its change.
//
// The file: a header (magic, format version, sizes, the card it describes,
// the lock, which of two records is current), then two records.  A change
// writes the record that is not current and then switches `current` to it:
// a writer killed half-way leaves the current record untouched.  Each record
// carries a generation (readers in other processes see at once whether
// anything changed) and a checksum.
#include "machine_state.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>
#include <chrono>

#include "common/secure_file.h"
#include "xelpxi/testing.hpp"
#include "visa_lookup.h"

namespace xelpxi::detail {

namespace {

// Eight bytes, so that set_up can publish the magic as one 64-bit store.
constexpr char kMagic[8] = {'X', 'E', 'L', 'P', 'A', 'T', 'H', 'S'};
// Every process that maps the file relies on the layout of the structs below, and open refuses a
// file with another number.
constexpr std::uint32_t kFormat = 1;
constexpr int kMaxOwners = 64;
constexpr int kMaxPaths = 8192;
constexpr int kMaxChannels = 256;
// Marks both a missing middle channel and a missing owner. Real values stay clear of it: channels
// are below 256 and owner indexes below 64.
constexpr std::uint16_t kNoHop = 0xFFFF;
constexpr int kLockSeconds = 10;

// Fixed widths and inline text, since the bytes are shared between processes and a pointer would
// mean nothing in another one. A program name keeps at most 31 bytes and a label 63, each with its
// terminator.
struct OwnerSlot {
    std::int32_t pid;
    std::uint32_t uid;
    std::uint64_t start_time;
    char program[32];
    char label[64];
};

// Eight bytes a path. a and b are its ends, via the channel between them or kNoHop, and owner an
// index into the owner slots of the same record.
struct PathSlot {
    std::uint16_t a, b, via, owner;
};

// kHasLastChange keeps "no change yet" apart from a change at time 0, as both leave last_change_ns
// at 0.
constexpr std::uint32_t kRelaysKnown = 1, kHasLastChange = 2;  // RecordHeader::flags

// The order of the first fields matters: checksum_of skips bytes 8 to 15, which are checksum and
// used, and resumes at power_id.
struct RecordHeader {
    std::uint64_t generation;
    std::uint32_t checksum;  // FNV-1a of the generation and of bytes 16..used
    std::uint32_t used;      // bytes of the record in use, this header included
    std::uint64_t power_id;
    std::int64_t last_change_ns;
    std::uint32_t flags;
    std::uint32_t owner_count;
    std::uint32_t path_count;
    std::uint32_t power_lost_paths;
    // One bit a channel, 32 bytes for 256 of them: channel 27 is bit 3 of byte 3.
    std::uint8_t sources[kMaxChannels / 8];
    std::uint8_t configurations[kMaxChannels / 8];
    OwnerSlot reservation;  // pid 0: none
    // then owner_count OwnerSlots, then path_count PathSlots
};

// Room for a full set of owners and paths, rounded up to a multiple of 64, so a record never
// grows. The parts come to 224 + 64 * 112 + 8192 * 8 = 72928 bytes, which becomes 72960.
constexpr std::size_t kRecordSize =
    (sizeof(RecordHeader) + kMaxOwners * sizeof(OwnerSlot) + kMaxPaths * sizeof(PathSlot) + 63) / 64 * 64;

struct FileHeader {
    // Aligned because set_up writes these bytes through a 64-bit pointer.
    alignas(8) char magic[8];
    std::uint32_t format;
    std::uint32_t header_size;
    std::uint64_t file_size;
    std::uint64_t record_size;
    std::uint16_t vendor;
    std::uint16_t model;
    std::uint32_t channels;  // the card's channel count, as a check
    char resource[64];
    pthread_mutex_t mutex;
    // Storing this index is what makes a change count; all bytes of the new record are written
    // before it.
    std::atomic<std::uint32_t> current;  // 0 or 1
    std::uint32_t resend;  // a holder died during a change: the next Card sends the paths again
};

constexpr std::size_t kHeaderSize = (sizeof(FileHeader) + 63) / 64 * 64;
constexpr std::size_t kFileSize = kHeaderSize + 2 * kRecordSize;

FileHeader &header_of(void *memory) { return *static_cast<FileHeader *>(memory); }
// index must be 0 or 1. Whoever takes it from the file checks current first, since a larger value
// would point outside the mapping.
unsigned char *record_at(void *memory, std::uint32_t index) {
    return static_cast<unsigned char *>(memory) + kHeaderSize + index * kRecordSize;
}

// Reads used bytes, so a value from the file has to be bounded by kRecordSize before it comes
// here.
std::uint32_t checksum_of(const unsigned char *record, std::uint32_t used) {
    std::uint32_t h = 2166136261u;
    auto mix = [&](const unsigned char *p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    };
    // The generation is mixed in, then everything after the checksum and used fields. The checksum
    // cannot cover itself, and read tests used against the two counts instead.
    mix(record, 8);
    if (used > 16) mix(record + 16, used - 16);
    return h;
}

void copy_text(char *out, std::size_t size, const std::string &text) {
    // Cleared first, so no old bytes stay behind the text and the last byte is a terminator even
    // when the text is cut.
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

// strnlen keeps the read inside the field when the file holds no terminator.
std::string text_of(const char *field, std::size_t size) { return std::string(field, strnlen(field, size)); }

OwnerSlot slot_of(const OwnerEntry &o) {
    OwnerSlot slot{};
    slot.pid = static_cast<std::int32_t>(o.pid);
    slot.uid = o.uid;
    slot.start_time = o.start_time;
    copy_text(slot.program, sizeof slot.program, o.program);
    copy_text(slot.label, sizeof slot.label, o.label);
    return slot;
}

OwnerEntry entry_of(const OwnerSlot &slot) {
    return OwnerEntry{slot.pid, slot.uid, slot.start_time, text_of(slot.program, sizeof slot.program),
                      text_of(slot.label, sizeof slot.label)};
}

void init_mutex(pthread_mutex_t &mutex, bool shared) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Needed when the mutex lies in a file that several processes map; for memory of one process
    // it is left out.
    if (shared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // With a robust mutex the next locker learns of a holder's death through EOWNERDEAD. With an
    // ordinary one it would wait for an unlock that never comes.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// An empty record: no path, no owner, relays as nobody knows them.
void write_empty(void *memory, std::uint32_t index, std::uint64_t power_id, std::uint64_t generation) {
    unsigned char *record = record_at(memory, index);
    RecordHeader h{};
    h.generation = generation;
    // Both counts are zero, so the header alone is in use; zero flags mean that the relays are not
    // known.
    h.used = sizeof(RecordHeader);
    h.power_id = power_id;
    std::memcpy(record, &h, sizeof h);
    // Summed from the bytes in place, so it comes after the header is copied and is then put into
    // its own field.
    const std::uint32_t sum = checksum_of(record, h.used);
    std::memcpy(record + offsetof(RecordHeader, checksum), &sum, sizeof sum);
}

void set_up(void *memory, const std::string &resource, std::uint16_t vendor, std::uint16_t model,
            std::uint32_t channels, bool shared, std::uint64_t power_id) {
    // Clears the magic along with the rest, and the first record. The second is left alone, as
    // nothing reads it before a write has filled it and made it current.
    std::memset(memory, 0, kHeaderSize + kRecordSize);
    FileHeader &h = header_of(memory);
    h.format = kFormat;
    h.header_size = kHeaderSize;
    h.file_size = kFileSize;
    h.record_size = kRecordSize;
    h.vendor = vendor;
    h.model = model;
    h.channels = channels;
    copy_text(h.resource, sizeof h.resource, resource);
    init_mutex(h.mutex, shared);
    h.current.store(0);
    // Generations start at 1 because 0 in a CardRecord means that nothing has been read into it
    // yet.
    write_empty(memory, 0, power_id, 1);
    // The magic last: a process that opens the file while it is being made
    // waits for it.
    std::uint64_t magic = 0;
    std::memcpy(&magic, kMagic, sizeof magic);
    // The release order keeps the header and record writes above from appearing after the magic.
    __atomic_store_n(reinterpret_cast<std::uint64_t *>(h.magic), magic, __ATOMIC_RELEASE);
}

std::string system_error(int error) { return std::strerror(error); }

[[noreturn]] void refuse(const std::string &resource, const std::string &file, const std::string &why,
                         const std::string &what_to_do) {
    // Throws without exception, so code after a failed check may rely on the condition it tested.
    throw Error("the machine-wide state of " + resource + " in " + file + " " + why + ": " + what_to_do);
}

const char *kRemove = "end every program that uses the card, then remove the file (its paths are then forgotten: "
                      "initialise the card)";

// The process's start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat), 0 when unknown.
std::uint64_t start_time_of(long pid) {
    // A pid alone can be given to a later process; together with the start time it tells the two
    // apart.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The last parenthesis is sought because the program name in field 2 may itself hold spaces
    // and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // Two past the parenthesis is field 3. The loop runs for fields 3 to 21 and passes one space
    // each time, 19 in all, which ends at field 22.
    std::size_t pos = close + 2;
    for (int field = 3; field < 22 && pos != std::string::npos; ++field) pos = line.find(' ', pos) + 1;
    return pos == 0 ? 0 : std::strtoull(line.c_str() + pos, nullptr, 10);
}

std::string program_name() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "program" : name;
}

// What identifies the paths' world: the simulated card's power-on, or this
// boot of the machine.
std::uint64_t boot_id() {
    // Read and hashed once per process, since the boot cannot change while the process lives.
    static const std::uint64_t id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        return h;
    }();
    return id;
}

// A safe directory name of a text: letters, digits, '.', '-', '_' kept.
std::string file_name_of(const std::string &text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        // PXI1::1::INSTR becomes PXI1..1..INSTR. Different texts can give the same name, so open
        // also compares the resource stored in the file.
        out += plain ? c : (c == ':' ? '.' : '_');
    }
    // An empty text becomes "_" and ".." becomes "_..", so the result is neither a hidden file nor
    // a step to the parent directory.
    if (out.empty() || out[0] == '.') out = "_" + out;
    return out;
}

std::string hex_hash(const std::string &text) {
    // state_place adds this to a shortened name, which keeps apart chassis names that agree in
    // their first 40 characters or differ only in replaced ones.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    char out[12];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Owners

std::uint64_t current_power_id(const std::string &resource) { return power_id_of(resource).value_or(boot_id()); }

OwnerEntry this_process(const std::string &label) {
    // Start time and program name are read once and kept; the pid, the user and the label are
    // taken afresh at each call.
    static const std::uint64_t start = start_time_of(getpid());
    static const std::string program = program_name();
    return OwnerEntry{static_cast<long>(getpid()), static_cast<unsigned>(getuid()), start, program, label};
}

bool alive(const OwnerEntry &owner) {
    // A pid of 0 marks a free slot, so no process stands behind it.
    if (owner.pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user, which counts as alive.
    if (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno != EPERM) return false;
    const std::uint64_t start = start_time_of(owner.pid);
    // A differing start time means the pid now belongs to someone else. When either time is
    // unknown the owner counts as alive, so its paths are not given up on a guess.
    return start == 0 || owner.start_time == 0 || start == owner.start_time;
}

bool same_process(const OwnerEntry &a, const OwnerEntry &b) {
    // Two free slots, both with pid 0, are not the same process.
    return a.pid == b.pid && a.pid != 0 && a.start_time == b.start_time;
}

// ---------------------------------------------------------------------------
// The place

namespace {
// A count rather than a flag, so that overlapping ProcessCardState objects keep their effect until
// the last one ends.
std::atomic<int> process_state_holders{0};
}  // namespace

StatePlace state_place() {
    StatePlace place;
    // An empty directory tells MachineState::open to keep the state in this process's own memory.
    if (process_state_holders.load() > 0) return place;  // testing::ProcessCardState
    const ChassisKind chassis = chassis_of_process();
    if (chassis.simulated && chassis.shared_name.empty()) return place;  // a private chassis: in memory
    const char *group = std::getenv("XELPXI_STATE_GROUP");
    if (group != nullptr && *group != '\0') {
        // A group's name is tried first, then a plain number. "100" passes when strtoul uses the
        // whole text; "100x" throws unless a group has that name.
        const struct group *g = getgrnam(group);
        char *end = nullptr;
        const unsigned long number = std::strtoul(group, &end, 10);
        if (g != nullptr)
            place.gid = g->gr_gid;
        else if (end != group && *end == '\0')
            place.gid = static_cast<unsigned>(number);
        else
            throw Error(std::string("XELPXI_STATE_GROUP names no group: \"") + group + "\"");
        place.group = true;
    }
    std::string base;
    // The first match wins: the named directory, the group's directory, the user's directory in
    // /dev/shm, then the runtime directory. Programs must come to the same answer to see each
    // other's paths.
    if (const char *dir = std::getenv("XELPXI_STATE_DIR"); dir != nullptr && *dir != '\0') {
        base = dir;
    } else if (place.group) {
        // The group id in the name brings programs of different users to the same directory when
        // they name the same group.
        base = "/dev/shm/xelpxi-group-" + std::to_string(place.gid);
    } else if (access("/dev/shm", W_OK) == 0) {
        // Without a group the state is shared among one user's programs: user 1000 gets
        // /dev/shm/xelpxi-1000.
        base = "/dev/shm/xelpxi-" + std::to_string(getuid());
    } else if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        base = std::string(runtime) + "/xelpxi";
    } else {
        throw Error("the machine-wide card state needs /dev/shm or XDG_RUNTIME_DIR (or XELPXI_STATE_DIR)");
    }
    // Real cards go under "visa". A simulated chassis gets "sim-", at most 40 characters of its
    // name and a hash, so its paths do not mix with those of real cards.
    const std::string chassis_dir =
        chassis.simulated ? "sim-" + file_name_of(chassis.shared_name).substr(0, 40) + "-" + hex_hash(chassis.shared_name)
                          : "visa";
    place.directory = base + "/" + chassis_dir;
    return place;
}

// ---------------------------------------------------------------------------
// Open

std::unique_ptr<MachineState> MachineState::open(const StatePlace &place, const std::string &resource,
                                                 std::uint16_t vendor, std::uint16_t model, const Topology &topology,
                                                 bool &created) {
    std::unique_ptr<MachineState> state(new MachineState());
    state->resource_ = resource;
    // Kept as a pointer and used by each later read, so the topology must outlive this object.
    state->topology_ = &topology;
    state->size_ = kFileSize;
    const std::uint64_t power = current_power_id(resource);
    const auto channels = static_cast<std::uint32_t>(topology.count());
    created = false;
    if (place.directory.empty()) {
        // Private to this process, so the mutex needs no sharing between processes and the state
        // ends with the mapping.
        void *memory = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw Error("the state of " + resource + ": no memory for it");
        // From here the destructor unmaps the memory, also when a later step throws.
        state->memory_ = memory;
        set_up(memory, resource, vendor, model, channels, false, power);
        created = true;
        return state;
    }

    // The base directory, then the chassis' directory in it, then the file:
    // made and opened by the rules of files in shared places.
    using secure_file::Sharing;
    const Sharing sharing = place.group ? Sharing::group : Sharing::user;
    const long group = place.group ? static_cast<long>(place.gid) : -1;
    // For /dev/shm/xelpxi-1000/visa the base is /dev/shm/xelpxi-1000. It comes first in the loop,
    // as the chassis' directory is made inside it.
    const std::string base = place.directory.substr(0, place.directory.rfind('/'));
    for (const std::string &dir : {base, place.directory}) {
        const std::string error = secure_file::ensure_directory(dir, sharing, group);
        if (!error.empty()) throw Error("the machine-wide card state: " + error);
    }
    state->file_ = place.directory + "/" + file_name_of(resource);
    const std::string &file = state->file_;
    int fd = -1;
    // Each round opens the file or makes it. Losing the race to make it leads to another round,
    // which should find the winner's file; four rounds bound the loop if someone keeps removing
    // it.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        secure_file::Opened found = secure_file::open_existing(file, O_RDWR, sharing, group);
        if (found) {
            fd = found.fd;
            break;
        }
        if (!found.missing) throw Error("the machine-wide state of " + resource + ": " + found.error);
        secure_file::Opened made = secure_file::create_new(file, O_RDWR, sharing, group);
        if (made.taken) continue;  // another program made it meanwhile
        if (!made) throw Error("the machine-wide state of " + resource + ": " + made.error);
        // The new file reads as zeros. Its size is the first sign others wait for, and the magic
        // the second.
        if (ftruncate(made.fd, static_cast<off_t>(kFileSize)) != 0) {
            // Saved first, because close and unlink may overwrite errno. The file is then removed
            // so that no empty one stays behind for other programs to wait on.
            const int error = errno;
            ::close(made.fd);
            unlink(file.c_str());
            refuse(resource, file, "cannot be made (" + system_error(error) + ")", "free space in its file system");
        }
        fd = made.fd;
        created = true;
    }
    if (fd < 0) refuse(resource, file, "keeps appearing and disappearing", "end the program that removes it");
    // Closes the descriptor on every way out, a throw included. The mapping stays valid without
    // it.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // A file another program is making: its size and magic come within
    // moments (a bounded wait); nothing is read before its size is right.
    struct stat st {};
    fstat(fd, &st);
    // At most 1000 rounds of 1 ms, about a second, while the size is still 0. The process that
    // made the file skips this.
    for (int waited = 0; !created && waited < 1000 && st.st_size == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fstat(fd, &st);
    }
    // Tested before mapping, because touching mapped pages beyond the end of a shorter file kills
    // the process with SIGBUS.
    if (!created && static_cast<std::uint64_t>(st.st_size) != kFileSize)
        refuse(resource, file,
               "is " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kFileSize) +
                   " (truncated, or not a state of this layer)",
               kRemove);
    void *memory = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) refuse(resource, file, "cannot be mapped (" + system_error(errno) + ")", kRemove);
    state->memory_ = memory;
    if (created) {
        set_up(memory, resource, vendor, model, channels, true, power);
        return state;
    }
    static const char kNone[8] = {};
    // The size is right but set_up may still be running in the other program, so this waits again
    // for up to about a second. A magic still zero after that is refused below.
    for (int waited = 0; waited < 1000 && std::memcmp(header_of(memory).magic, kNone, sizeof kNone) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const FileHeader &h = header_of(memory);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) refuse(resource, file, "is not a card state", kRemove);
    // Compared before the sizes, so a file of another format is reported as such and not as
    // corrupted.
    if (h.format != kFormat)
        refuse(resource, file,
               "has format " + std::to_string(h.format) + "; this layer reads format " + std::to_string(kFormat) +
                   " (another version of XelPxi made it)",
               kRemove);
    if (h.header_size != kHeaderSize || h.file_size != kFileSize || h.record_size != kRecordSize)
        refuse(resource, file, "is corrupted (its sizes)", kRemove);
    if (text_of(h.resource, sizeof h.resource) != resource)
        refuse(resource, file, "describes another card (" + text_of(h.resource, sizeof h.resource) + ")", kRemove);
    // The value serves as an index and in 1 - current, and both need 0 or 1.
    if (h.current.load() > 1) refuse(resource, file, "is corrupted (its current record)", kRemove);
    if (h.vendor != vendor || h.model != model || h.channels != channels) {
        // Another card is at this resource now: the state of the one before
        // is void.  Made afresh under the lock.
        state->lock();
        FileHeader &w = header_of(memory);
        w.vendor = vendor;
        w.model = model;
        w.channels = channels;
        const std::uint32_t spare = 1 - w.current.load();
        // Read for its generation. The empty record goes one higher, from 7 to 8 for example, so a
        // process that has read the old state sees that it changed.
        RecordHeader before;
        std::memcpy(&before, record_at(memory, w.current.load()), sizeof before);
        write_empty(memory, spare, power, before.generation + 1);
        // The same order as in write: the spare record is complete before it becomes current.
        w.current.store(spare, std::memory_order_release);
        state->unlock();
    }
    return state;
}

std::unique_ptr<MachineState> MachineState::open_existing(const StatePlace &place, const std::string &resource,
                                                         std::uint16_t &model) {
    // Makes nothing: a state held in memory and a file that does not exist both give nullptr.
    if (place.directory.empty()) return nullptr;
    using secure_file::Sharing;
    const std::string file = place.directory + "/" + file_name_of(resource);
    secure_file::Opened found = secure_file::open_existing(
        file, O_RDWR, place.group ? Sharing::group : Sharing::user, place.group ? static_cast<long>(place.gid) : -1);
    if (found.missing) return nullptr;
    if (!found) throw Error("the machine-wide state of " + resource + ": " + found.error);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{found.fd};
    struct stat st {};
    fstat(found.fd, &st);
    // As in open, the size is settled before anything is mapped.
    if (static_cast<std::uint64_t>(st.st_size) != kFileSize)
        refuse(resource, file, "is " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kFileSize), kRemove);
    void *memory = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, found.fd, 0);
    if (memory == MAP_FAILED) refuse(resource, file, "cannot be mapped (" + system_error(errno) + ")", kRemove);
    std::unique_ptr<MachineState> state(new MachineState());
    state->memory_ = memory;
    state->size_ = kFileSize;
    state->file_ = file;
    // topology_ is not set on this way, and read needs it to decode a record.
    state->resource_ = resource;
    const FileHeader &h = header_of(memory);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat || h.header_size != kHeaderSize ||
        h.record_size != kRecordSize)
        refuse(resource, file, "is not a card state of this format", kRemove);
    // Set only on success; on nullptr or a throw the caller's value stays as it was.
    model = h.model;
    return state;
}

MachineState::~MachineState() {
    // Ends this process's view alone. A state in a file stays there, with its paths, for the next
    // program.
    if (memory_ != nullptr) munmap(memory_, size_);
}

// ---------------------------------------------------------------------------
// The lock

bool MachineState::lock() {
    pthread_mutex_t &mutex = header_of(memory_).mutex;
    // A free lock is taken at once; the clock is read only when someone else holds it.
    int status = pthread_mutex_trylock(&mutex);
    if (status == EBUSY) {
        timespec deadline{};
        // pthread_mutex_timedlock takes an absolute time of the realtime clock, so the ten seconds
        // are added to now.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kLockSeconds;
        status = pthread_mutex_timedlock(&mutex, &deadline);
    }
    if (status == EOWNERDEAD) {
        // EOWNERDEAD already gives this caller the lock. Without this call the next unlock would
        // leave the mutex unusable for everyone.
        pthread_mutex_consistent(&mutex);
        // Kept in the shared header and not in this object, so the request survives if this
        // process dies too before it has sent the paths.
        header_of(memory_).resend = 1;
        status = 0;
    }
    // The result does not say whether the lock was taken, since a failure throws. True means the
    // paths must be sent to the card again, followed by resent.
    if (status == 0) return header_of(memory_).resend != 0;
    if (status == ETIMEDOUT)
        refuse(resource_, file_.empty() ? "this process" : file_,
               "stayed locked for " + std::to_string(kLockSeconds) + " s",
               "another program may be in a long change of the card; if none is, the file is stuck: " +
                   std::string(kRemove));
    refuse(resource_, file_.empty() ? "this process" : file_, "cannot be locked (" + system_error(status) + ")", kRemove);
}

// To be called with the lock held and after the paths have reached the card; until then each lock
// returns true.
void MachineState::resent() { header_of(memory_).resend = 0; }

void MachineState::unlock() { pthread_mutex_unlock(&header_of(memory_).mutex); }

// ---------------------------------------------------------------------------
// Read and write

void MachineState::read(CardRecord &record) {
    const FileHeader &h = header_of(memory_);
    // Acquire pairs with the release store in write: whoever sees the new index also sees the
    // record behind it.
    const std::uint32_t current = h.current.load(std::memory_order_acquire);
    const std::string where = file_.empty() ? "this process" : file_;
    if (current > 1) refuse(resource_, where, "is corrupted (its current record)", kRemove);
    const unsigned char *raw = record_at(memory_, current);
    RecordHeader rh;
    std::memcpy(&rh, raw, sizeof rh);
    // The caller's record is already this one and stays untouched. Generation 0 marks one that was
    // never filled, which is decoded in any case.
    if (rh.generation == record.generation && record.generation != 0) return;
    // The order counts: used and the counts are bounded before checksum_of reads that many bytes.
    // used must also match the counts exactly: one owner and three paths give 224 + 112 + 3 * 8 =
    // 360.
    if (rh.used < sizeof(RecordHeader) || rh.used > kRecordSize || rh.owner_count > kMaxOwners ||
        rh.path_count > kMaxPaths ||
        rh.used != sizeof(RecordHeader) + rh.owner_count * sizeof(OwnerSlot) + rh.path_count * sizeof(PathSlot) ||
        checksum_of(raw, rh.used) != rh.checksum)
        refuse(resource_, where, "is corrupted (its record does not check)", kRemove);
    // Decoded into a record of its own and moved over at the end, so a refusal half-way leaves the
    // caller's record as it was.
    CardRecord next;
    next.generation = rh.generation;
    next.power_id = rh.power_id;
    next.relays_known = (rh.flags & kRelaysKnown) != 0;
    if ((rh.flags & kHasLastChange) != 0) next.last_change_ns = rh.last_change_ns;
    next.power_lost_paths = rh.power_lost_paths;
    if (rh.reservation.pid != 0) next.reservation = entry_of(rh.reservation);
    const int channels = topology_->count();
    for (int c = 0; c < channels; ++c) {
        // The reverse of write's packing; bits beyond the card's channel count are ignored.
        if ((rh.sources[c / 8] >> (c % 8)) & 1) next.paths.sources.insert(c);
        if ((rh.configurations[c / 8] >> (c % 8)) & 1) next.paths.configurations.insert(c);
    }
    const unsigned char *p = raw + sizeof(RecordHeader);
    for (std::uint32_t i = 0; i < rh.owner_count; ++i, p += sizeof(OwnerSlot)) {
        OwnerSlot slot;
        std::memcpy(&slot, p, sizeof slot);
        // Free slots in the middle are kept as entries with pid 0, because paths name their owner
        // by position.
        next.owners.push_back(entry_of(slot));
    }
    for (std::uint32_t i = 0; i < rh.path_count; ++i, p += sizeof(PathSlot)) {
        PathSlot slot;
        std::memcpy(&slot, p, sizeof slot);
        // The hops are rebuilt from the ends and the middle channel: a 3, via 40 and b 9 give 3,
        // 40, 9. An owner of kNoHop becomes -1.
        Path path{slot.a, slot.b, {slot.a}, slot.owner == kNoHop ? -1 : slot.owner};
        if (slot.via != kNoHop) path.hops.push_back(slot.via);
        path.hops.push_back(slot.b);
        // Ids are checked before the hops are looked up, so the topology is not asked about a
        // channel the card lacks. After that, each neighbouring pair of hops must be a point of
        // the card.
        bool whole = slot.a < channels && slot.b < channels && (slot.via == kNoHop || slot.via < channels) &&
                     (slot.owner == kNoHop || slot.owner < rh.owner_count);
        for (std::size_t k = 1; whole && k < path.hops.size(); ++k)
            whole = topology_->point(path.hops[k - 1], path.hops[k]) >= 0;
        if (!whole) refuse(resource_, where, "is corrupted (a path the card cannot hold)", kRemove);
        next.paths.paths.push_back(path);
    }
    record = std::move(next);
}

void MachineState::write(CardRecord &record) {
    // Both limits are checked before any byte is written, so a refusal leaves the file as it was.
    if (record.owners.size() > kMaxOwners) throw Error("the state of " + resource_ + ": more than 64 programs on one card");
    if (record.paths.paths.size() > kMaxPaths) throw Error("the state of " + resource_ + ": more than 8192 paths");
    FileHeader &h = header_of(memory_);
    // Caller holds the lock. Relaxed order is enough, since current is switched under that same
    // lock.
    const std::uint32_t spare = 1 - h.current.load(std::memory_order_relaxed);
    unsigned char *raw = record_at(memory_, spare);
    RecordHeader rh{};
    // Counts on from the record the caller holds, which therefore has to be the latest one, read
    // under the same lock.
    rh.generation = record.generation + 1;
    rh.power_id = record.power_id;
    rh.flags = (record.relays_known ? kRelaysKnown : 0) | (record.last_change_ns ? kHasLastChange : 0);
    rh.last_change_ns = record.last_change_ns.value_or(0);
    rh.power_lost_paths = record.power_lost_paths;
    if (record.reservation) rh.reservation = slot_of(*record.reservation);
    // Channel 27 sets bit 3, value 8, in byte 3.
    for (int c : record.paths.sources) rh.sources[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    for (int c : record.paths.configurations) rh.configurations[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    // Free slots at the end are not written.
    std::size_t owners = record.owners.size();
    while (owners > 0 && record.owners[owners - 1].pid == 0) --owners;
    // Only free slots at the end go; one in the middle stays, or the owner indexes in the paths
    // would shift. Pids 5, 0, 9, 0 leave three slots. The caller's record is shortened as well.
    record.owners.resize(owners);
    rh.owner_count = static_cast<std::uint32_t>(owners);
    rh.path_count = static_cast<std::uint32_t>(record.paths.paths.size());
    rh.used = static_cast<std::uint32_t>(sizeof(RecordHeader) + owners * sizeof(OwnerSlot) +
                                         record.paths.paths.size() * sizeof(PathSlot));
    unsigned char *p = raw + sizeof(RecordHeader);
    for (const OwnerEntry &o : record.owners) {
        const OwnerSlot slot = slot_of(o);
        std::memcpy(p, &slot, sizeof slot);
        p += sizeof slot;
    }
    for (const Path &path : record.paths.paths) {
        // The slot has room for one channel between the ends: hops 3, 40, 9 store via 40, and hops
        // 3, 9 store kNoHop.
        const PathSlot slot{static_cast<std::uint16_t>(path.a), static_cast<std::uint16_t>(path.b),
                            path.hops.size() > 2 ? static_cast<std::uint16_t>(path.hops[1]) : kNoHop,
                            path.owner < 0 ? kNoHop : static_cast<std::uint16_t>(path.owner)};
        std::memcpy(p, &slot, sizeof slot);
        p += sizeof slot;
    }
    // The header goes in before the sum is taken, because checksum_of reads the bytes in place.
    // The checksum field is still 0 at that point, which does not matter as it is skipped.
    std::memcpy(raw, &rh, sizeof rh);
    rh.checksum = checksum_of(raw, rh.used);
    std::memcpy(raw + offsetof(RecordHeader, checksum), &rh.checksum, sizeof rh.checksum);
    // The record is whole before it becomes the current one.
    h.current.store(spare, std::memory_order_release);
    // The caller's record now equals the stored one, so its next read returns early unless another
    // program has written since.
    record.generation = rh.generation;
}

}  // namespace xelpxi::detail

namespace xelpxi::testing {

// The count is consulted in state_place alone, so a state opened before this object was made stays
// where it is.
ProcessCardState::ProcessCardState() { ++detail::process_state_holders; }
ProcessCardState::~ProcessCardState() { --detail::process_state_holders; }

}  // namespace xelpxi::testing
