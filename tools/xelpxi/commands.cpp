/*
 * Runs the commands of the command line: runCommand looks a name up in the command table, wraps
 * the words in Args and calls the handler of that row. A handler that drives a card checks its
 * words, gets the card from the Session, calls the library, hands the status to Session::check and
 * prints a line saying what was done; its return value is the exit status. Bad arguments leave a
 * handler as a UsageError, which runCommand turns into a message and exit status. The Session
 * outlives a single command and carries the cards, their initialised marks and the forced card
 * type from one to the next. The help texts are built from the same table.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bitmap_args.h"
#include "matrix_picture.h"
#include "platform.h"
#include "update_progress.h"

namespace xelcli {

namespace {

// The width 4 is a minimum, not a limit: 0x1A prints as 0x001A, while 0x12345 keeps all five
// digits. Even a full 32-bit value needs just 11 of the 16 bytes, terminator included.
std::string hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex8(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// VISA's status of a search without matches.
constexpr int kVisaResourceNotFound = static_cast<int>(0xBFFF0011u);

// The label is padded to 16 columns so that the values of one report line up; a longer label is
// not cut but pushes its value to the right.
void line(const char *label, const std::string &value) { std::printf("  %-16s %s\n", label, value.c_str()); }

// Says so when the library has no path for an operation on this card (it
// then does nothing and reports success).
void noteNoPath(Session &s, const OpenCard &card, unsigned cap, const char *what) {
    // This adds a note and nothing more. The caller still makes its library call afterwards, so
    // the command can end with exit status 0 although no relay moved.
    if (!card.has(cap)) s.note(card.resource + ": the " + card.name() + " has no " + what + "; the library did nothing");
}

// Values other than 0 and 1 get the neutral "set", so the report does not claim a position for
// them.
const char *stateWord(int state) { return state == 0 ? "opened" : state == 1 ? "closed" : "set"; }

// "row 2, column 5" or "channel 5".
std::string pointName(const OpenCard &card, int row, int column) {
    // On channel cards the row is left out, because readPoint fills in row 1 itself when the user
    // gives just a channel. A card without a model falls through to the row and column form.
    if (card.model != nullptr && card.model->layout == Layout::Channels) return "channel " + std::to_string(column);
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// ROW COL STATE, or CH STATE on switch cards.  Fills row, column, state.
void readPoint(const OpenCard &card, const Args &a, size_t first, int &row, int &column, int &state) {
    // Callers must take their own options before this call, as cmdSwitch does with --delay; an
    // option still among the words would be refused here and would also upset the count below.
    a.noMoreOptions();
    bool channels = card.model != nullptr && card.model->layout == Layout::Channels;
    // The subtraction is unsigned, so first must not exceed a.size(). Both callers pass 1 after
    // resourceArg has made sure that there is at least one word.
    size_t given = a.size() - first;
    // A channel card takes both forms: "5 1" becomes row 1, column 5, state 1, and "1 5 1" gives
    // the same point through the three-word branch. A card without a model needs all three words.
    if (given == 2 && channels) {
        row = 1;
        column = a.integer(first, "CHANNEL");
        state = a.state(first + 1);
        return;
    }
    if (given == 3) {
        row = a.integer(first, "ROW");
        column = a.integer(first + 1, "COLUMN");
        state = a.state(first + 2);
        return;
    }
    // Two words are enough for a channel card alone, so forgetting the row or column gets a
    // message of its own; the remaining counts get the general ones.
    if (given == 2) throw UsageError{std::string("the ") + card.name() + " is a matrix card: give ROW COLUMN STATE"};
    throw UsageError{given < 2 ? "too few arguments" : "too many arguments"};
}

// For commands with a varying number of words, where Args::expect cannot do the counting. The
// result refers to the word inside the Args, so it must not outlive it.
const std::string &resourceArg(const Args &a) {
    if (a.size() < 1) throw UsageError{"RESOURCE missing (a VISA resource name such as PXI1::1::INSTR)"};
    return a[0];
}

// ---------------------------------------------------------------- cards

int cmdList(Session &s, Args &a) {
    a.expect(0);
    // The library is not told how long the array is, so its length has to stay XEL_MAX_RECORDS.
    // Starting count at 0 keeps the loop below empty if the call leaves it alone.
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    int st = XEL_FindRsrc(records, &count);
    // No single card is involved here, so "chassis" stands where other commands pass the resource
    // name. An empty search also ends with the failure status, with one extra line to explain it.
    if (!s.check("chassis", "XEL_FindRsrc", st)) {
        if (st == kVisaResourceNotFound) std::fprintf(stderr, "xelpxi: VISA found no PXI instrument\n");
        return kExitFailed;
    }
    std::printf("%-20s %-7s %-7s %-6s %s\n", "RESOURCE", "VENDOR", "MODEL", "NAME", "TYPE");
    for (int i = 0; i < count; ++i) {
        const XelCardRecord &r = records[i];
        // A code that is not in the model table gives null. The card is still listed, with "-" as
        // its type, so that cards the library cannot drive remain visible.
        const CardModel *model = modelOfCode(static_cast<std::uint32_t>(r.modelCode));
        std::printf("%-20s %-7s %-7s %-6s %s\n", r.resourceName, hex4(static_cast<unsigned>(r.vendorId)).c_str(),
                    hex4(static_cast<unsigned>(r.modelCode)).c_str(), r.modelName,
                    model != nullptr ? std::to_string(model->type).c_str() : "-");
    }
    std::printf("%d card%s\n", count, count == 1 ? "" : "s");
    return kExitOk;
}

int cmdOpen(Session &s, Args &a) {
    a.expect(1);
    // The session does the opening, here as for every other command that calls s.card, so this
    // handler has nothing left to do but report the handle and model.
    OpenCard &card = s.card(a[0]);
    std::printf("%s: opened, handle %lu, %s", card.resource.c_str(), static_cast<unsigned long>(card.handle),
                card.name());
    if (card.model != nullptr) std::printf(" (type %d)", card.model->type);
    std::printf("\n");
    return kExitOk;
}

int cmdClose(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    if (!s.check(card.resource, "XEL_CloseSpecifiedCard", XEL_CloseSpecifiedCard(card.handle))) return kExitFailed;
    std::printf("%s: card closed\n", card.resource.c_str());
    // The session forgets the card after a successful close and after the report: if the close
    // fails, the card stays known, and card refers to the session's own entry, so it must not be
    // used once that is gone.
    s.forget(card.resource);
    return kExitOk;
}

// Unset identity values are an answer, not a failure.
bool identityOk(int status) { return status >= 0 || status == XEL_ERR_SN_UNSET || status == XEL_ERR_HW_UNSET; }

// On a negative status the value is ignored and the library's message takes its place, so callers
// may pass text made from a buffer that the failed call never filled.
std::string identityText(int status, const std::string &value) {
    if (status >= 0) return value;
    return Session::describe(status);
}

}  // namespace

// Prints the identity lines for cmdInfo and cmdSn and returns false if a read failed for a reason
// other than an unset number. A failed read does not end the report at once: its message is
// printed in the value's place and the next number is still tried. Cards with kXp take the second
// branch, which also reads the numbers of twelve modules.
bool printIdentity(const OpenCard &card) {
    bool ok = true;
    if (!card.has(kXp)) {
        std::uint32_t serial = 0;
        int st = XEL_GetCardSN(card.handle, &serial);
        // Joining with the old ok makes a failure stick: once false, a later good read cannot turn
        // it back to true.
        ok = identityOk(st) && ok;
        line("serial number", identityText(st, std::to_string(serial)));
        char hw[16] = {};
        st = XEL_GetHWVersion(card.handle, hw);
        ok = identityOk(st) && ok;
        line("hardware", identityText(st, hw));
        return ok;
    }
    std::uint32_t serials[13];
    for (std::uint32_t &v : serials) v = 0xFFFFFFFFu;  // elements the library does not reach stay so
    int st = XEL_GetCardSN(card.handle, serials);
    ok = identityOk(st) && ok;
    // The call can return a negative status and still have stored the card's own number in element
    // 0. The fill value shows whether it did: if it is gone, the number is printed, while ok has
    // already taken the status into account.
    if (st >= 0 || serials[0] != 0xFFFFFFFFu) {
        line("serial number", std::to_string(serials[0]));
    } else {
        line("serial number", Session::describe(st));
    }
    char hw[130] = {};
    st = XEL_GetHWVersion(card.handle, hw);
    ok = identityOk(st) && ok;
    line("hardware", identityText(st, hw));
    std::uint32_t modules[12] = {};
    st = XEL_GetSlotSN(card.handle, modules);
    ok = identityOk(st) && ok;
    // Without a good status the array says nothing about the modules, so one message replaces the
    // twelve lines. This is the last read, so returning here skips nothing else.
    if (st < 0) {
        line("modules", Session::describe(st));
        return ok;
    }
    for (int k = 0; k < 12; ++k) {
        char label[16];
        std::snprintf(label, sizeof label, "module %d", k + 1);
        std::uint32_t v = modules[k];
        if (v == 0xFFFFFFFFu) {
            line(label, "unset");
        } else {
            char text[64];
            // One word packs both numbers, with the hardware number in the last two decimal
            // digits. For 1234567821, v / 100 gives SN 12345678, v % 100 / 10 gives 2 and v % 10
            // gives 1, printed as HW 2.1.
            std::snprintf(text, sizeof text, "%u (SN %u, HW %u.%u)", v, v / 100, v % 100 / 10, v % 10);
            line(label, text);
        }
    }
    return ok;
}

namespace {

// Modules 1..12 whose bit is set, as "1-3 5 7-12" ("none" for none).
std::string moduleList(std::uint32_t bits) {
    // Bit k stands for module k + 1, and bits 12 and up are never looked at, which lets cmdInfo
    // pass a plain complement. For 0xFD7, bits 0-2, 4 and 6-11 are set, and the text becomes "1-3
    // 5 7-12".
    std::string text;
    for (int k = 0; k < 12; ++k) {
        if ((bits >> k & 1u) == 0) continue;
        int last = k;
        while (last + 1 < 12 && (bits >> (last + 1) & 1u) != 0) ++last;
        // A run of one prints as a single number, a longer one as first-last. Setting k to the end
        // of the run then keeps its members from being listed again: after "1-3", k is 2 and the
        // loop goes on with bit 3.
        text += (text.empty() ? "" : " ") + std::to_string(k + 1) + (last > k ? "-" + std::to_string(last + 1) : "");
        k = last;
    }
    return text.empty() ? "none" : text;
}

int cmdInfo(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    bool ok = true;
    std::printf("%s\n", card.resource.c_str());
    std::uint16_t vendor = 0;
    int st = XEL_GetMANFID(card.handle, &vendor);
    // The call stands to the left of && on purpose. With ok first, an earlier failure would skip
    // the call through short-circuiting, and the rest of the report would be lost; the same order
    // is used for printIdentity below.
    ok = s.check(card.resource, "XEL_GetMANFID", st) && ok;
    line("model", card.model != nullptr ? std::string(card.name()) + " (type " + std::to_string(card.model->type) + ")"
                                        : std::string("no card type (the library has no path for it)"));
    line("model code", hex4(card.modelCode));
    line("vendor", st == 0 ? hex4(vendor) : Session::describe(st));
    if (card.has(kFpga)) {
        char version[XEL_FPGA_VERSION_SIZE] = {};
        st = XEL_GetFGPAVersion(card.handle, version);
        // The optional reads do not go through Session::check. A failure shows as the library's
        // message in the value's place, and ok carries it to the exit status.
        ok = st >= 0 && ok;
        line("FPGA version", identityText(st, version));
    }
    if (card.has(kXp)) {
        std::uint32_t presence = 0;
        st = XEL_BoardInPlaceInfo(card.handle, &presence);
        ok = st >= 0 && ok;
        if (st >= 0) {
            // The complement also sets bits 12-31, which moduleList ignores. A presence of 0xFFF
            // leaves "none" absent and prints "all (0x00000FFF)"; 0xFFE prints "2-12; absent: 1
            // (0x00000FFE)".
            std::string absent = moduleList(~presence);
            line("modules present", (absent == "none" ? "all" : moduleList(presence) + "; absent: " + absent) + " (" +
                                        hex8(presence) + ")");
        } else {
            line("modules present", Session::describe(st));
        }
        float temperature = 0;
        st = XEL_GetTemperature(card.handle, &temperature);
        ok = st >= 0 && ok;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(temperature));
        line("temperature", identityText(st, text));
    }
    if (card.has(kIdentity)) ok = printIdentity(card) && ok;
    return ok ? kExitOk : kExitFailed;
}

int cmdSn(Session &s, Args &a) {
    // The subcommand is checked before a card is opened, so a mistyped word costs no access to the
    // hardware.
    if (a.size() < 1 || (a[0] != "get" && a[0] != "set")) throw UsageError{"say \"sn get\" or \"sn set\""};
    std::string slot;
    // Taking the option out first leaves just the plain words for the counts below: "get" and the
    // resource make two, "set", the resource and the two numbers make four.
    bool haveSlot = a.takeOption("--slot", slot);
    if (a[0] == "get") {
        if (haveSlot) throw UsageError{"--slot belongs to \"sn set\""};
        a.expect(2);
        OpenCard &card = s.card(a[1]);
        noteNoPath(s, card, kIdentity, "identity records");
        std::printf("%s\n", card.resource.c_str());
        return printIdentity(card) ? kExitOk : kExitFailed;
    }
    a.expect(4);
    OpenCard &card = s.card(a[1]);
    const std::string &serial = a[2];
    const std::string &hardware = a[3];
    if (haveSlot) {
        long long module = 0;
        // The bounds are those of uint32_t, so the cast below keeps the number unchanged. A value
        // such as 13 passes here and goes to the library, whose status then decides.
        if (!parseInteger(slot, 0, 0xFFFFFFFFLL, module)) throw UsageError{"--slot must be a module number 1-12"};
        int st = XEL_SetSlotSN(card.handle, static_cast<std::uint32_t>(module), serial.c_str(), hardware.c_str());
        if (!s.check(card.resource, "XEL_SetSlotSN", st)) return kExitFailed;
        std::printf("%s: module %lld: serial number %s, hardware number %s written\n", card.resource.c_str(), module,
                    serial.c_str(), hardware.c_str());
        return kExitOk;
    }
    // The note has to come before the call, which blocks while the records are written; otherwise
    // the program would seem to hang.
    if (card.has(kSlowIdentity)) s.note("writing the flash records of the " + std::string(card.name()) + " takes about 12 s");
    int st = XEL_SetCardSN(card.handle, serial.c_str(), hardware.c_str());
    if (!s.check(card.resource, "XEL_SetCardSN", st)) return kExitFailed;
    std::printf("%s: serial number %s, hardware number %s written\n", card.resource.c_str(), serial.c_str(),
                hardware.c_str());
    return kExitOk;
}

int cmdSelfTest(Session &s, Args &a) {
    std::string module;
    // With --module the command runs the relay test of one module and prints its result words as
    // they are; without it, the card's own self test runs and gives a verdict.
    bool relayTest = a.takeOption("--module", module);
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    if (relayTest) {
        long long m = 0;
        if (!parseInteger(module, 0, 0xFFFFFFFFLL, m)) throw UsageError{"--module must be a module number 1-12"};
        std::uint32_t results[XEL_RELAY_TEST_RESULTS] = {};
        int st = XEL_RelaySelfTest(card.handle, static_cast<std::uint32_t>(m), results);
        // This status covers the running of the test alone. The result words are not judged, so
        // the command ends with success whatever they contain.
        if (!s.check(card.resource, "XEL_RelaySelfTest", st)) return kExitFailed;
        std::printf("%s: relay test of module %lld, result words:\n", card.resource.c_str(), m);
        for (int j = 0; j < XEL_RELAY_TEST_RESULTS; ++j) {
            std::printf("%s%2d: %s", j % 4 == 0 ? "  " : "   ", j, hex8(results[j]).c_str());
            // Four words go on a row: j = 3 ends the first and j = 4 starts the next with the
            // smaller indent. The second condition ends the last row even if it is not full.
            if (j % 4 == 3 || j == XEL_RELAY_TEST_RESULTS - 1) std::printf("\n");
        }
        return kExitOk;
    }
    char text[XEL_SELFTEST_TEXT_SIZE] = {};
    int st = XEL_SelfTest(card.handle, text);
    if (!s.check(card.resource, "XEL_SelfTest", st)) return kExitFailed;
    // The self test initialises the card as a side effect, so the session must know, or later
    // relay commands would warn without cause. The mark is set before the verdict is read, because
    // a card that fails its test has been initialised as well.
    if (card.has(kInit)) s.markInitialised(card.resource);
    std::printf("%s: %s\n", card.resource.c_str(), text);
    // A good status means that the test ran, not that the card passed. The verdict is in the text
    // and is compared exactly, so any other wording gives the failure status.
    return std::strcmp(text, "SelfTest Pass!") == 0 ? kExitOk : kExitFailed;
}

// Opening at the end makes the first tellg the size in bytes. A file that cannot be opened gives
// -1 rather than an error, since cmdUpdate leaves the reporting of it to the library call.
long long fileSize(const std::string &path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return -1;
    return static_cast<long long>(file.tellg());
}

// Programs an image while turning the library's own printed output into a progress display.
// captureStdout runs the blocking update in its first function, passes the printed text to the
// second and lets the third draw. The three share progress, drawn and lastBar by reference, so
// they must not be kept beyond this call.
int cmdUpdate(Session &s, Args &a) {
    bool plain = a.takeFlag("--plain");
    a.expect(2);
    OpenCard &card = s.card(a[0]);
    const std::string &image = a[1];
    UpdateProgress progress(fileSize(image));
    // Decided before the capture starts, because standard output is diverted during the update and
    // could no longer tell whether the user sits at a terminal.
    const bool bar = !plain && isTerminal(stdout);
    // Fifty columns are kept for the text beside the bar, and the rest is held between 10 and 40:
    // a terminal of 80 columns gives 30, one of 120 gives 40, and one of 55 gives 10.
    const int width = std::max(10, std::min(40, terminalWidth() - 50));
    // A steady clock keeps the elapsed time from jumping when the system time is changed during an
    // update that lasts minutes.
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int result = 0;
    bool drawn = false;
    std::string lastBar;
    bool captured = captureStdout(
        [&] { result = XEL_OnlineUpdate(card.handle, image.c_str()); },
        [&](std::FILE *out, const std::string &text) {
            // Text that progress recognises goes into its state and is not shown. Anything else is
            // passed on to the user, after a newline if a bar is on the current line, so that the
            // two do not run together.
            if (progress.feed(text)) return;
            if (drawn) std::fputs("\n", out);
            drawn = false;
            std::fprintf(out, "%s\n", text.c_str());
        },
        [&](std::FILE *out) {
            if (progress.openError() && !bar) return;  // the status says it below
            if (bar) {
                std::string text = progress.bar(elapsed(), width);
                // The carriage return goes back to the start of the line and the escape sequence
                // clears what a longer earlier bar left behind. An unchanged bar is not written
                // again.
                if (text != lastBar) std::fprintf(out, "\r%s\033[K", text.c_str());
                lastBar = text;
                drawn = true;
                return;
            }
            // Each call hands out one line that is due, and several may have become due since the
            // last round, so it is repeated until the answer is empty.
            for (std::string text = progress.plainLine(elapsed()); !text.empty(); text = progress.plainLine(elapsed())) {
                std::fprintf(out, "%s\n", text.c_str());
            }
        });
    // If the output cannot be captured, the update runs with the library's own messages going
    // straight to the screen. This relies on false meaning that the first function was not run;
    // otherwise the flash would be programmed twice.
    if (!captured) result = XEL_OnlineUpdate(card.handle, image.c_str());
    if (drawn) std::printf("\n");
    // This one status gets a longer message in place of the usual check, as its causes lie with
    // the image file, which the user can put right.
    if (result == -1) {
        std::fprintf(stderr,
                     "xelpxi: %s: XEL_OnlineUpdate: %s (the image file '%s' cannot be opened or read, or is larger "
                     "than %d bytes)\n",
                     card.resource.c_str(), Session::describe(result).c_str(), image.c_str(), XEL_IMAGE_AREA_SIZE);
        return kExitFailed;
    }
    // A result of zero or more is the number of bytes programmed, not a status, so check is given
    // 0 for it; a negative one is passed on as it is.
    if (!s.check(card.resource, "XEL_OnlineUpdate", result < 0 ? result : 0)) return kExitFailed;
    std::printf("%s: %d bytes programmed\n", card.resource.c_str(), result);
    return kExitOk;
}

// ---------------------------------------------------------------- set-up

int cmdInit(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    if (!s.check(card.resource, "XEL_Init", XEL_Init(card.handle))) return kExitFailed;
    // Set after a successful call alone, so a card whose initialisation failed still draws the
    // note of noteIfNotInitialised in later relay commands.
    s.markInitialised(card.resource);
    std::printf("%s: initialised, every relay open\n", card.resource.c_str());
    return kExitOk;
}

int cmdClear(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    noteNoPath(s, card, kClear, "clear path");
    if (!s.check(card.resource, "XEL_ClearAll", XEL_ClearAll(card.handle))) return kExitFailed;
    // A card without a clear path has just been reported as untouched, so the claim that its
    // relays are open is left out; the exit status is still success.
    if (card.has(kClear)) std::printf("%s: every relay open\n", card.resource.c_str());
    return kExitOk;
}

// clock, le, oe: one register write on the card's session.
// what names the argument in usage errors; the done text surrounds the value
// in the report of what was written.
struct Done {
    // Both texts bring their own spaces: "serial clock set to " and " Hz" around 1000000 read
    // "serial clock set to 1000000 Hz".
    const char *before;
    const char *after;
};
// The operation text must name the function passed as write, because check uses it to report a
// failure. The value goes to the library without a range check here, so the status decides whether
// it was acceptable.
int registerWrite(Session &s, Args &a, const char *operation, int (*write)(XelHandle, int), const char *what,
                  Done done) {
    a.expect(2);
    OpenCard &card = s.card(a[0]);
    int value = a.integer(1, what);
    if (!s.check(card.resource, operation, write(card.handle, value))) return kExitFailed;
    std::printf("%s: %s%d%s\n", card.resource.c_str(), done.before, value, done.after);
    return kExitOk;
}
int cmdClock(Session &s, Args &a) {
    return registerWrite(s, a, "XEL_SPI_SetClock", XEL_SPI_SetClock, "HZ", {"serial clock set to ", " Hz"});
}
int cmdLe(Session &s, Args &a) { return registerWrite(s, a, "XEL_SPI_LE", XEL_SPI_LE, "VALUE", {"LATCH0 written with ", ""}); }
int cmdOe(Session &s, Args &a) { return registerWrite(s, a, "XEL_SPI_OE", XEL_SPI_OE, "VALUE", {"LATCH1 written with ", ""}); }

// ---------------------------------------------------------------- relays

int cmdSwitch(Session &s, Args &a) {
    std::string delay;
    // The option has to go before readPoint counts the words: "RESOURCE 5 1 --delay 20" must leave
    // the two words of the channel form.
    bool delayed = a.takeOption("--delay", delay);
    OpenCard &card = s.card(resourceArg(a));
    int row = 0, column = 0, state = 0;
    readPoint(card, a, 1, row, column, state);
    s.noteIfNotInitialised(card);
    int st;
    if (delayed) {
        long long ms = 0;
        // The limits are those of int, so the cast below cannot change the number; negative values
        // are passed to the library as well. A bad number throws before any relay is touched.
        if (!parseInteger(delay, -2147483648LL, 2147483647LL, ms)) throw UsageError{"--delay must be milliseconds"};
        noteNoPath(s, card, kSwitchDelay, "timed switch path");
        st = XEL_OpSwitchDelay(card.handle, row, column, state, static_cast<int>(ms));
        if (!s.check(card.resource, "XEL_OpSwitchDelay", st)) return kExitFailed;
    } else {
        noteNoPath(s, card, kSwitch, "switch path");
        st = XEL_OpSwitch(card.handle, row, column, state);
        if (!s.check(card.resource, "XEL_OpSwitch", st)) return kExitFailed;
    }
    std::printf("%s: %s %s\n", card.resource.c_str(), stateWord(state), pointName(card, row, column).c_str());
    return kExitOk;
}

int cmdCrosspoint(Session &s, Args &a) {
    bool stage = a.takeFlag("--stage");
    a.expect(4);
    OpenCard &card = s.card(a[0]);
    int row = a.integer(1, "ROW"), column = a.integer(2, "COLUMN"), state = a.state(3);
    s.noteIfNotInitialised(card);
    // Just the 7350 has its own crosspoint function. All other cards, including those without a
    // model, go to the 7340 functions, and the library's status tells whether they fit.
    bool type1 = card.model != nullptr && card.model->type == XEL_TYPE_7350;
    if (type1 && stage) throw UsageError{"--stage is for the 7340; the 7350 has \"stage\" and \"write\""};
    // The name is chosen by the same conditions as the call that follows. The two must be changed
    // together, or a failure would be reported under the wrong function.
    const char *op = type1 ? "XEL_OpCrosspointState" : stage ? "XEL_OpCrosspointEX" : "XEL_OpCrosspoint";
    int st = type1 ? XEL_OpCrosspointState(card.handle, row, column, state)
                   : stage ? XEL_OpCrosspointEX(card.handle, row, column, state)
                           : XEL_OpCrosspoint(card.handle, row, column, state);
    if (!s.check(card.resource, op, st)) return kExitFailed;
    // A staged point has not moved yet, so its state follows as an adjective: "staged crosspoint
    // 2:14 closed", against "closed crosspoint 2:14" for one that was applied.
    std::printf("%s: %s crosspoint %d:%d%s\n", card.resource.c_str(), stage ? "staged" : stateWord(state), row, column,
                stage ? (state == 0 ? " open" : " closed") : "");
    return kExitOk;
}

// Changes the wanted state inside the library and sends nothing. That state lives in this process,
// so "stage" and the later "write" must belong to the same run.
int cmdStage(Session &s, Args &a) {
    OpenCard &card = s.card(resourceArg(a));
    int row = 0, column = 0, state = 0;
    readPoint(card, a, 1, row, column, state);
    s.noteIfNotInitialised(card);
    noteNoPath(s, card, kStage, "staging path");
    if (!s.check(card.resource, "XEL_SetMatrixData", XEL_SetMatrixData(card.handle, row, column, state))) {
        return kExitFailed;
    }
    std::printf("%s: staged %s %s (sent by \"write\")\n", card.resource.c_str(), pointName(card, row, column).c_str(),
                state == 0 ? "open" : "closed");
    return kExitOk;
}

// Sends what earlier stage commands collected. It takes no point and does not know how many relays
// were staged, so the report gives no number.
int cmdWrite(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    noteNoPath(s, card, kStage, "staging path");
    if (!s.check(card.resource, "XEL_WriteMatrixData", XEL_WriteMatrixData(card.handle))) return kExitFailed;
    std::printf("%s: staged relays written\n", card.resource.c_str());
    return kExitOk;
}

int cmdMatrix(Session &s, Args &a) {
    OpenCard &card = s.card(resourceArg(a));
    a.noMoreOptions();
    if (card.model == nullptr) throw UsageError{card.resource + " has no card type, so no bitmap layout"};
    // Skipping the first word is valid because resourceArg has already thrown if there was none.
    // An empty list of points goes to parseBitmap like any other.
    std::vector<std::string> points(a.words().begin() + 1, a.words().end());
    BitmapRequest req = parseBitmap(*card.model, points);
    // The request is refused as a whole before the library is called, so a mistake in one point
    // leaves all relays as they were.
    if (!req.error.empty()) throw UsageError{req.error};
    for (const std::string &n : req.notes) s.note(n);
    s.noteIfNotInitialised(card);
    int count = static_cast<int>(req.words.size());
    if (!s.check(card.resource, "XEL_OpMatrix", XEL_OpMatrix(card.handle, req.words.data(), count))) {
        return kExitFailed;
    }
    int closed = 0;
    // Words beyond the bitmap of this model are passed on but not counted as set. Taking the
    // smaller number also keeps the loop inside req.words when fewer words were given than the
    // card has.
    int limit = std::min(count, card.model->bitmapWords);
    for (int i = 0; i < limit; ++i) {
        // Each step clears the lowest set bit, so the loop runs once per bit: 0x2001 becomes
        // 0x2000 and then 0, which counts two.
        for (std::uint32_t w = req.words[static_cast<size_t>(i)]; w != 0; w &= w - 1) ++closed;
    }
    std::printf("%s: bitmap of %d word%s applied (%d bit%s set)\n", card.resource.c_str(), count, count == 1 ? "" : "s",
                closed, closed == 1 ? "" : "s");
    return kExitOk;
}

// row, col, lt, ma: RESOURCE SUBUNIT NUMBER STATE.
int lineRelay(Session &s, Args &a, const char *operation, int (*op)(XelHandle, int, int, int), unsigned cap,
              const char *what) {
    a.expect(4);
    OpenCard &card = s.card(a[0]);
    int sub = a.integer(1, "SUBUNIT"), number = a.integer(2, what), state = a.state(3);
    s.noteIfNotInitialised(card);
    noteNoPath(s, card, cap, (std::string(what) + " relays").c_str());
    if (!s.check(card.resource, operation, op(card.handle, sub, number, state))) return kExitFailed;
    std::printf("%s: %s sub-unit %d %s %d\n", card.resource.c_str(), stateWord(state), sub, what, number);
    return kExitOk;
}
int cmdRow(Session &s, Args &a) { return lineRelay(s, a, "XEL_SetRowState", XEL_SetRowState, kLines, "row"); }
int cmdCol(Session &s, Args &a) { return lineRelay(s, a, "XEL_SetColState", XEL_SetColState, kLines, "column"); }
int cmdLt(Session &s, Args &a) { return lineRelay(s, a, "XEL_SetLTState", XEL_SetLTState, kLines, "LT"); }
int cmdMa(Session &s, Args &a) { return lineRelay(s, a, "XEL_SetMAState", XEL_SetMAState, kMa, "MA"); }

int cmdDc(Session &s, Args &a) {
    a.expect(3);
    OpenCard &card = s.card(a[0]);
    int channel = a.integer(1, "CHANNEL"), state = a.state(2);
    s.noteIfNotInitialised(card);
    noteNoPath(s, card, kDcPower, "DC-power relays");
    if (!s.check(card.resource, "XEL_SetDCPower", XEL_SetDCPower(card.handle, channel, state))) return kExitFailed;
    std::printf("%s: %s DC-power channel %d\n", card.resource.c_str(), stateWord(state), channel);
    return kExitOk;
}

int cmdTest7340(Session &s, Args &a) {
    a.expect(1);
    OpenCard &card = s.card(a[0]);
    noteNoPath(s, card, kXp, "test-pattern register");
    int st = test7340(card.handle);
    // A return of zero or more is a result and not a status, so it counts as success here; the
    // number itself is printed, and 10000 is the one that gets the remark.
    if (!s.check(card.resource, "test7340", st < 0 ? st : 0)) return kExitFailed;
    std::printf("%s: test7340 returned %d%s\n", card.resource.c_str(), st,
                st == 10000 ? " (the card reported the pattern)" : "");
    return kExitOk;
}

// ---------------------------------------------------------------- pictures

int cmdShow(Session &s, Args &a) {
    bool words = a.takeFlag("--words");
    a.expect(1);
    const std::string &resource = a[0];
    // The command asks the simulator directly and never calls s.card, so looking at a card does
    // not open it or change anything in the session.
    const SimControl &sim = s.sim();
    if (!sim.present()) {
        std::fprintf(stderr,
                     "xelpxi: show: %s: the relays of a real card cannot be read back (the library keeps the wanted "
                     "state only inside the program that set it); show needs the simulated chassis\n",
                     resource.c_str());
        return kExitFailed;
    }
    XelsimCardSpec spec{};
    // The simulator's functions are reached through pointers, and this one may be null; that is
    // answered like an unknown resource.
    if (sim.cardSpec == nullptr || sim.cardSpec(resource.c_str(), &spec) != 0) {
        std::fprintf(stderr, "xelpxi: show: %s is not a resource of the simulated chassis\n", resource.c_str());
        return kExitFailed;
    }
    const CardModel *model = modelOfCode(spec.modelCode);
    XelsimMatrixView view{};
    // The order matters: the layout is read after the null test, and the sizes count only once
    // matrixView has returned 0 and filled view. An empty view is treated as no picture.
    bool picture = model != nullptr && model->layout != Layout::None &&
                   sim.matrixView(resource.c_str(), &view) == 0 && view.rows > 0 && view.columns > 0;
    std::printf("%s  %s", resource.c_str(), model != nullptr ? model->name : "untyped card");
    if (picture) {
        if (model->layout == Layout::Matrix) {
            std::printf("  %d rows x %d columns, as the card holds its relays\n", view.rows, view.columns);
        } else {
            std::printf("  %d %s, as the card holds its relays\n", view.columns,
                        model->layout == Layout::Relays ? "relays" : "channels");
        }
        std::fputs(matrixPicture(view, model->layout).c_str(), stdout);
    } else {
        std::printf("  (no crosspoint picture for this card)\n");
    }
    // Without a picture the words are the one thing left to show, so they are printed even if
    // --words was not given.
    if (words || !picture) {
        std::uint32_t latched[64];
        // A missing function gives -1, which prints nothing and is no failure. The loop stops at
        // 64 as well as at n, so a count larger than the array cannot lead past its end.
        int n = sim.relayWords != nullptr ? sim.relayWords(resource.c_str(), latched, 64) : -1;
        if (n > 0) {
            std::printf("latched driver words (word 0 first):");
            for (int i = 0; i < n && i < 64; ++i) std::printf("%s%s", i % 8 == 0 ? "\n  " : " ", hex8(latched[i]).c_str());
            std::printf("\n");
        }
    }
    return kExitOk;
}

// ---------------------------------------------------------------- misc

int cmdDevType(Session &s, Args &a) {
    a.expect(0);
    int type = XEL_ReadDevType();
    if (type < 0) {
        std::fprintf(stderr, "xelpxi: devtype: no card type in devtype.txt of the working directory (%s)\n",
                     Session::describe(type).c_str());
        return kExitFailed;
    }
    // The type stays in the session and affects cards opened by later commands of the same run, so
    // devtype is useful in a chain with "+" or in the shell, ahead of the commands it is meant
    // for.
    s.setForcedType(type);
    std::printf("single-card mode: every open uses slot 0 with card type %d\n", type);
    return kExitOk;
}

int cmdError(Session &, Args &a) {
    a.expect(1);
    int code = a.integer(0, "CODE");
    std::printf("%s\n", Session::describe(code).c_str());
    return kExitOk;
}

int cmdVersion(Session &, Args &a) {
    a.expect(0);
    char version[XEL_VERSION_SIZE] = {};
    XEL_GetLibVersion(version);
    std::printf("XelPxi library %s\n", version);
    return kExitOk;
}

int cmdHelp(Session &, Args &a) {
    a.noMoreOptions();
    // No word gives the overview and one gives the help of that command. An unknown name is thrown
    // as a UsageError, so it ends with the usage status like other bad arguments.
    if (a.size() == 0) {
        std::fputs(overviewHelp().c_str(), stdout);
        return kExitOk;
    }
    if (a.size() > 1) throw UsageError{"too many arguments"};
    const Command *c = findCommand(a[0]);
    if (c == nullptr) throw UsageError{"no command '" + a[0] + "'"};
    std::fputs(commandHelp(*c).c_str(), stdout);
    return kExitOk;
}

// A row holds name, usage, summary, details and handler, and the overview lists the rows in this
// order. An empty usage or details is left out of the help. The summary has no full stop because
// commandHelp adds one, while the details carry their own line breaks. Names must be unique, as
// findCommand stops at the first match.
const std::vector<Command> kCommands = {
    {"list", "", "the relay cards of the chassis", "", cmdList},
    {"info", "RESOURCE", "model, FPGA version, identity numbers, 7340 modules and temperature",
     "Unset serial or hardware numbers are shown with the library's message; only\n"
     "other failures make the exit status 1.  Reading the identity of a 7350K,\n"
     "7362 or 7363 takes about 2 s (the flash reads wait 1 s each).\n",
     cmdInfo},
    {"open", "RESOURCE", "open a card (every command opens its card itself)", "", cmdOpen},
    {"close", "RESOURCE", "close a card: the library opens every relay first",
     "xelpxi never closes a card on its own, so relays stay as they were set when\n"
     "the command ends.\n",
     cmdClose},
    {"init", "RESOURCE", "initialise: every relay open, serial clock, location tables", "", cmdInit},
    {"clear", "RESOURCE", "open every relay", "", cmdClear},
    {"switch", "RESOURCE ROW COL STATE | RESOURCE CH STATE [--delay MS]",
     "close (1) or open (0) one crosspoint, or one channel of a 7361, 7362 or 7363",
     "--delay MS uses the timed switch of the 7350 (a wait of MS after each driver\n"
     "word instead of the busy handshake).\n",
     cmdSwitch},
    {"crosspoint", "RESOURCE ROW COL STATE [--stage]", "one crosspoint of a 7350 or 7340 by row and column",
     "On a 7340 every call applies the whole crosspoint state; --stage only stores\n"
     "the crosspoint, and the next crosspoint command applies it.\n",
     cmdCrosspoint},
    {"stage", "RESOURCE ROW COL STATE | RESOURCE CH STATE", "stage a crosspoint or channel without sending it",
     "Staged relays go to the card with \"write\" (or with any later operation that\n"
     "sends the card's relays).  Types 7350, 7361, 7370K, 7350K and 7362.\n",
     cmdStage},
    {"write", "RESOURCE", "send the staged relays to the card", "", cmdWrite},
    {"matrix", "RESOURCE 0xWORD... | RESOURCE ROW:COL... | RESOURCE CH...",
     "set every relay of the card from a bitmap",
     "Give the bitmap as 32-bit words in hexadecimal (point i is bit i % 32 of word\n"
     "i / 32), or list the points to close: ROW:COL on matrix cards, channel or\n"
     "relay numbers on the 7361, 7362, 7363 and 7390.  Every relay not named opens.\n"
     "Example: xelpxi matrix PXI1::1::INSTR 1:1 2:14\n",
     cmdMatrix},
    {"row", "RESOURCE SUBUNIT ROW STATE", "a row relay of a 7350 sub-unit", "", cmdRow},
    {"col", "RESOURCE SUBUNIT COL STATE", "a column relay of a 7350 sub-unit", "", cmdCol},
    {"lt", "RESOURCE SUBUNIT N STATE", "an LT relay of a 7350", "", cmdLt},
    {"ma", "RESOURCE SUBUNIT N STATE", "an MA relay of a 7350 or 7370K", "", cmdMa},
    {"dc", "RESOURCE CHANNEL STATE", "a DC-power relay (1-5) of a 7370K", "", cmdDc},
    {"clock", "RESOURCE HZ", "set the serial clock of the driver words", "", cmdClock},
    {"le", "RESOURCE VALUE", "write the first latch register", "", cmdLe},
    {"oe", "RESOURCE VALUE", "write the second latch register", "", cmdOe},
    {"show", "RESOURCE [--words]", "picture of the closed crosspoints (simulated chassis)",
     "Draws the relays the simulated card really holds: X closed, . open.  Real\n"
     "cards cannot be read back.  --words adds the latched driver words.\n",
     cmdShow},
    {"selftest", "RESOURCE [--module N]", "the card's self test, or the relay test of a 7340 module",
     "The self test initialises the card first (every relay opens).  The exit status\n"
     "is 1 when the card reports a failure.\n",
     cmdSelfTest},
    {"test7340", "RESOURCE", "write the test pattern of a 7340 until it reports it",
     "Each cycle writes the pattern 10000 times and waits 1 s; after 10 cycles\n"
     "without the card's answer the library reports -11.\n",
     cmdTest7340},
    {"sn", "get RESOURCE | set RESOURCE SN HW [--slot N]", "read or write serial and hardware numbers",
     "SN has eight digits (10000000-99999999), HW two (10-99).  --slot N writes the\n"
     "numbers of module N of a 7340.  On flash-record cards a write takes about 12 s.\n",
     cmdSn},
    {"update", "RESOURCE IMAGE [--plain]", "load an FPGA image file into the card's flash (at least 162 s)",
     "Types 7350K, 7351K, 7390 and 7351.  Shows the erase (about 161 s) and the\n"
     "chunks written; --plain (or an output that is not a terminal) prints a few\n"
     "plain lines instead of the bar.\n",
     cmdUpdate},
    {"devtype", "", "single-card mode from devtype.txt in the working directory", "", cmdDevType},
    {"error", "CODE", "the message of a status code", "", cmdError},
    {"version", "", "the library version", "", cmdVersion},
    {"tour", "", "a tour of the simulated chassis: every card up, switched, shown, tested", "", runTour},
    {"help", "[COMMAND]", "this overview, or the help of one command", "", cmdHelp},
};

}  // namespace

const std::vector<Command> &commandTable() { return kCommands; }

// The comparison is exact, case included, and null means that there is no such command. The
// pointer refers to the constant table, so it stays valid and the caller does not own it.
const Command *findCommand(const std::string &name) {
    for (const Command &c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int runCommand(Session &session, const std::string &name, const std::vector<std::string> &words) {
    const Command *c = findCommand(name);
    if (c == nullptr) {
        std::fprintf(stderr, "xelpxi: unknown command '%s' (see \"xelpxi help\")\n", name.c_str());
        return kExitUsage;
    }
    Args args(name, words);
    try {
        return c->run(session, args);
    } catch (const UsageError &e) {
        // Standard output is buffered and standard error usually is not, so without the flush the
        // error could appear ahead of results that were printed before it.
        std::fflush(stdout);
        std::fprintf(stderr, "xelpxi: %s: %s\nusage: xelpxi %s %s\n", name.c_str(), e.message.c_str(), c->name,
                     c->usage);
        return kExitUsage;
    } catch (const Session::Failed &f) {
        // Here the exception brings its own exit status, which is passed on without printing
        // anything.
        return f.exitStatus;
    }
}

std::string commandHelp(const Command &c) {
    // The test on usage avoids a trailing blank: "list" gives "usage: xelpxi list", while "open"
    // gives "usage: xelpxi open RESOURCE".
    std::string text = std::string("usage: xelpxi ") + c.name + (c.usage[0] != '\0' ? " " : "") + c.usage + "\n\n" +
                       c.summary + ".\n";
    if (c.details[0] != '\0') text += std::string("\n") + c.details;
    return text;
}

std::string overviewHelp() {
    std::string text =
        "usage: xelpxi [--chassis FILE] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n"
        "       xelpxi [--chassis FILE] shell\n"
        "\n"
        "Drives the XelPxi relay cards of a chassis through the XelPxi library.  With\n"
        "no other VISA library installed it runs on the simulated chassis; --chassis\n"
        "FILE (or XELSIM_CHASSIS) describes another simulated chassis.\n"
        "\n"
        "A simulated card starts with every relay open in every new process, so run\n"
        "the steps of one job in one run: separate commands with \"+\", e.g.\n"
        "  xelpxi init PXI1::1::INSTR + switch PXI1::1::INSTR 1 1 1 + show PXI1::1::INSTR\n"
        "or type them into \"xelpxi shell\" (one command per line, until \"exit\").\n"
        "xelpxi never closes a card by itself, so relays stay as they were set.\n"
        "\n"
        "To see everything at work: xelpxi tour\n"
        "\n"
        "Commands:\n";
    // Taking the list from the table keeps it in step with what runCommand accepts. The shell has
    // no row there, so its entry is written by hand after the loop.
    for (const Command &c : kCommands) {
        std::string head = std::string("  ") + c.name + (c.usage[0] != '\0' ? " " : "") + c.usage;
        text += head + "\n      " + c.summary + "\n";
    }
    text +=
        "  shell\n"
        "      read commands from standard input, one per line\n"
        "\n"
        "STATE is 0 (open) or 1 (closed).  RESOURCE is a VISA resource name such as\n"
        "PXI1::1::INSTR (see \"xelpxi list\").  A failing library status is shown with\n"
        "its message.  Exit status: 0 success, 1 a failure reported by the library or\n"
        "the card, 2 bad arguments.  A chain of commands stops at the first failure.\n";
    return text;
}

}  // namespace xelcli
