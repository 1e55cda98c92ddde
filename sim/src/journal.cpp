// The relay journal: every relay change of this process's accesses as one
// JSON line, appended to the file XELSIM_JOURNAL, a chassis file's
// "journal" or xelsim_set_journal names.
//
//   {"time":"2026-12-18T18:30:00.123456Z","pid":4242,"resource":"PXI1::1::INSTR",
//    "relay":"0.0","word":0,"bit":0,"crosspoint":{"row":1,"column":1},"from":0,"to":1,
//    "access":{"op":"out32","space":13,"offset":"0x40058","value":"0x00000001"}}
//
// The 7340's relays are "module.driver.bit" with "module", "driver" and
// "bit"; switch cards name a "channel"; relays that serve no crosspoint
// (segment, bus and row relays) have neither.  Changes a control function
// makes have an access of that name ({"op":"powerCycle"}).
#include "journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

#include "chassis.h"
#include "driver_card.h"
#include "named_files.h"
#include "trace.h"
#include "wiring.h"
#include "xp_card.h"
#include "xp_wiring.h"

namespace xelsim::journal {

namespace {

// Appends a JSON line to a file for each relay change reported to it. use opens the file and
// registers write as the relay listener; write then joins the time, the process, the relay from
// relayText and the reason from accessText into one line. The one Journal object holds the open
// file, where null means no journal, and the cause named for changes outside a register access. A
// journal named in the environment is opened during static initialisation.
struct Journal {
    std::FILE *file = nullptr;
    const char *cause = nullptr;
};

// A local static exists from the first call on, so the start-up code below and callers in other
// files do not depend on the order of static initialisation.
Journal &journal() {
    static Journal j;
    return j;
}

// Row and column of the crosspoint each relay of a wiring makes (0, 0: none).
struct Served {
    int row = 0;
    int column = 0;
};

// Turns the wiring round: path() gives the relays of a crosspoint, this table the crosspoint of a
// relay. It is built once per wiring and kept by address, so a wiring must stay in place and
// unchanged. The returned reference stays valid because a std::map does not move its entries.
const std::vector<Served> &servedBy(const MatrixWiring &wiring) {
    static std::map<const MatrixWiring *, std::vector<Served>> cache;
    auto found = cache.find(&wiring);
    if (found != cache.end()) return found->second;
    std::vector<Served> served(kMaxDriverWords * 32);
    for (int row = 1; row <= wiring.rows; ++row)
        for (int column = 1; column <= wiring.columns; ++column) {
            SignalPath path;
            wiring.path(row, column, path);
            if (path.count == 0) continue;
            // Only the first relay of a path stands for the crosspoint. Relays that come later in
            // paths and first in none keep 0, 0 and are logged without a crosspoint.
            const RelayBit &relay = path.relay[0];
            // Relays are numbered across the words: word 2, bit 5 is relay 69.
            served[static_cast<std::size_t>(relay.word * 32 + relay.bit)] = {row, column};
        }
    return cache.emplace(&wiring, std::move(served)).first->second;
}

std::string now() {
    using namespace std::chrono;
    const auto time = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(time);
    // Taken from the same clock reading as the seconds, so both parts belong together. The
    // six-digit padding below matters: 42 microseconds must read .000042, not .42.
    const long micros = static_cast<long>(duration_cast<microseconds>(time.time_since_epoch()).count() % 1000000);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
    char full[64];
    std::snprintf(full, sizeof full, "%s.%06ldZ", text, micros);
    return full;
}

int processId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

std::string relayText(Device &device, int relay) {
    char text[160];
    // The card's class decides how the relay number is split. A device that is no DriverCard is
    // taken to number its relays by module, driver and bit.
    if (auto *card = dynamic_cast<DriverCard *>(&device)) {
        const int word = relay / 32, bit = relay % 32;
        // n is the length written so far; the optional part is appended there with the space that
        // is left.
        int n = std::snprintf(text, sizeof text, "\"relay\":\"%d.%d\",\"word\":%d,\"bit\":%d", word, bit, word, bit);
        if (const MatrixWiring *wiring = card->model().wiring) {
            const Served &s = servedBy(*wiring)[static_cast<std::size_t>(relay)];
            // A wiring with a single row is a switch card, where the column alone names the
            // channel.
            if (s.column != 0 && wiring->rows == 1) {
                std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",\"channel\":%d", s.column);
            } else if (s.column != 0) {
                std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                              ",\"crosspoint\":{\"row\":%d,\"column\":%d}", s.row, s.column);
            }
        }
        return text;
    }
    // The number counts bits within drivers within modules: (module * kXpDrivers + driver) *
    // kXpBits + bit. The divisions undo that.
    const int module = relay / (kXpDrivers * kXpBits), driver = relay / kXpBits % kXpDrivers, bit = relay % kXpBits;
    int n = std::snprintf(text, sizeof text, "\"relay\":\"%d.%d.%d\",\"module\":%d,\"driver\":%d,\"bit\":%d", module,
                          driver, bit, module, driver, bit);
    // The role depends on driver and bit alone, so it is the same in every module; the module is
    // added when the text is made.
    const XpRelayRole &role = xpRelayRole(driver, bit);
    if (role.isolation) {
        // Modules count from 1 here, while the "module" field before it counts from 0.
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",\"isolation\":{\"module\":%d,\"row\":%d}",
                      module + 1, role.row);
    } else {
        // Columns run on across the modules, so module 1 starts after the kXpModuleColumns columns
        // of module 0.
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",\"crosspoint\":{\"row\":%d,\"column\":%d}",
                      role.row, kXpModuleColumns * module + role.column);
    }
    return text;
}

std::string accessText() {
    char text[160];
    const Journal &j = journal();
    if (const AccessNote *a = currentAccess()) {
        int n = std::snprintf(text, sizeof text, "{\"op\":\"%s\",\"space\":%u,\"offset\":\"0x%05llX\"",
                              trace::opName(a->op), static_cast<unsigned>(a->space),
                              static_cast<unsigned long long>(a->offset));
        // A block move carries many values, so its line gives the count instead of one value.
        if (a->op == XELSIM_OP_MOVE_OUT32 || a->op == XELSIM_OP_MOVE_IN32) {
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",\"count\":%llu}",
                          static_cast<unsigned long long>(a->count));
        } else {
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ",\"value\":\"0x%08X\"}",
                          static_cast<unsigned>(a->value));
        }
        return text;
    }
    // Without a register access the change comes from a control function, named by setCause or
    // else just "control".
    std::snprintf(text, sizeof text, "{\"op\":\"%s\"}", j.cause != nullptr ? j.cause : "control");
    return text;
}

void write(Device &device, int relay, bool closed) {
    Journal &j = journal();
    if (j.file == nullptr) return;
    // The listener gets only the new state; "from" is written as its opposite, which holds because
    // it is called for changes.
    const std::string line = "{\"time\":\"" + now() + "\",\"pid\":" + std::to_string(processId()) +
                             ",\"resource\":\"" + device.config().resource + "\"," + relayText(device, relay) +
                             ",\"from\":" + (closed ? "0" : "1") + ",\"to\":" + (closed ? "1" : "0") +
                             ",\"access\":" + accessText() + "}\n";
    // One write per line, so that lines of several processes do not mix.
    std::fwrite(line.data(), 1, line.size(), j.file);
    // The stream is fully buffered, so without this the line would stay in memory and be lost if
    // the process were killed.
    std::fflush(j.file);
}

}  // namespace

bool use(const std::string &path, std::string *error) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    Journal &j = journal();
    // The old journal ends before the new one is opened. If opening then fails, there is no
    // journal at all, not the former one.
    if (j.file != nullptr) std::fclose(j.file);
    j.file = nullptr;
    setRelayListener(nullptr);
    if (path.empty()) return true;
    std::string why;
    j.file = openNamedFile(path, "ab", why);
    if (j.file == nullptr) {
        if (error != nullptr) *error = why;
        return false;
    }
    // setvbuf has to come before any other operation on the stream. The 16384 bytes hold a whole
    // line until the flush sends it.
    std::setvbuf(j.file, nullptr, _IOFBF, 1 << 14);
    // Registered last, when the file and its buffer are ready for write.
    setRelayListener(write);
    return true;
}

// Only the pointer is kept, so the text must live until another cause or nullptr is set.
void setCause(const char *cause) { journal().cause = cause; }

namespace {
// XELSIM_JOURNAL names a journal at start-up.
const bool kStarted = [] {
    const char *path = std::getenv("XELSIM_JOURNAL");
    std::string error;
    // An empty variable counts as unset. A journal that cannot be opened is only reported on
    // stderr, and the program starts without it.
    if (path != nullptr && *path != '\0' && !use(path, &error)) {
        std::fprintf(stderr, "xelsim: cannot open the relay journal: %s\n", error.c_str());
    }
    // The value has no meaning; the constant exists so that its initialiser runs at start-up.
    return true;
}();
}  // namespace

}  // namespace xelsim::journal
