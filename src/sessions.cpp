// Card sessions and register access: the card-type table, the registry of
// open cards, status messages, the shared utilities, and the driver-word
// transfer that moves the relay image to a card.
#include "sessions.h"

#include <cstdio>
#include <cstring>

#include "card_types.h"
#include "platform.h"
#include "registers.h"
#include "transfer.h"

namespace xel {

// ---------------------------------------------------------------------------
// Card types

namespace {
// One row per card type, and the first match wins in every lookup, so type numbers and model codes
// must stay unique. N must not exceed driverPerCard, the size of the word buffers filled from it.
// A row with full-card write false makes fullCardWrite return 0 without touching the card.
constexpr CardTypeInfo kCardTypes[] = {
    // type model   name     N   full-card write  latch set    close clears
    {1, 0x001A, "7350", 11, true, kLatch0123, true},
    {2, 0x031A, "7360", 0, false, kNoLatch, false},
    {3, 0x031B, "7361", 4, false, kNoLatch, false},
    {4, 0x041A, "7370K", 13, true, kLatch01, true},
    {5, 0x001B, "7350K", 11, true, kLatch0123, true},
    {6, 0x031C, "7362", 2, true, kLatch01, true},
    {7, 0x031D, "7363", 2, true, kLatch01, false},
    {8, 0x091A, "7920", 11, true, kLatch0123, false},
    {9, 0x021A, "7340", 0, false, kNoLatch, false},  // 144-word block in BAR0
    {10, 0x011B, "7351K", 7, true, kLatch0123, true},
    {11, 0x061A, "7390", 7, true, kLatch0123, true},
    {12, 0x001C, "7351", 7, true, kLatch0123, true},
};

// Devices of the family that the search lists but that have no card type.
constexpr std::uint16_t kUntypedModels[] = {0x0007, 0x0711};
// Both untyped models share this name. findRsrc accepts them because modelNameOfCode finds it,
// while cardTypeOfModel gives 0 for them.
constexpr const char *kUntypedModelName = "683";
constexpr std::uint16_t kVendors[] = {0x002D, 0x10EE};
}  // namespace

// The result points into the constant table, so it stays valid and must not be freed. An unknown
// type gives nullptr, which callers have to test.
const CardTypeInfo *cardTypeInfo(int type) {
    for (const CardTypeInfo &info : kCardTypes)
        if (info.type == type) return &info;
    return nullptr;
}

// 0 can mean "no type" because the table's types start at 1.
int cardTypeOfModel(std::uint32_t modelCode) {
    for (const CardTypeInfo &info : kCardTypes)
        if (info.modelCode == modelCode) return info.type;
    return 0;
}

// A nullptr here is what makes findRsrc drop a device, so a new model has to be in one of the two
// tables to be listed.
const char *modelNameOfCode(std::uint32_t modelCode) {
    for (const CardTypeInfo &info : kCardTypes)
        if (info.modelCode == modelCode) return info.modelName;
    for (std::uint16_t code : kUntypedModels)
        if (code == modelCode) return kUntypedModelName;
    return nullptr;
}

bool isAcceptedVendor(std::uint32_t vendorId) {
    for (std::uint16_t vendor : kVendors)
        if (vendor == vendorId) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Register access and the driver-word transfer

ViStatus write32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t value) {
    ViStatus status = viOut32(vi, space, offset, value);
    // err holds the status of the latest recorded access, successes included, so a later good
    // access replaces an earlier failure.
    err = status;
    return status;
}

ViStatus read32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t *value) {
    // Starts at 0 so that the caller gets a defined value even if a failing access stores nothing.
    ViUInt32 read = 0;
    ViStatus status = viIn32(vi, space, offset, &read);
    *value = static_cast<std::uint32_t>(read);
    err = status;
    return status;
}

// Entry b of word w becomes bit b of words[w]: entries 0 and 3 set give 0x00000009. The mask keeps
// a stray higher bit of an entry from reaching its neighbours.
void packImage(const DriverImage &image, int n, std::uint32_t *words) {
    for (int w = 0; w < n; ++w) {
        std::uint32_t word = 0;
        for (int b = 0; b < bitsPerPCI; ++b) word |= (image[w][b] & 1u) << b;
        words[w] = word;
    }
}

namespace {
// The polls have no pause between them, so this limits the number of reads and not a fixed time.
constexpr int kStatusPolls = 99;  // SPI_STATUS reads per driver word

// With recordErr false the access bypasses write32 and leaves err as it was; fullCardWrite sends
// its words this way.
ViStatus out32(ViSession vi, ViBusAddress offset, std::uint32_t value, bool recordErr) {
    return recordErr ? write32(vi, reg::BAR2, offset, value) : viOut32(vi, reg::BAR2, offset, value);
}
}  // namespace

// Loads one word, starts the shift and polls until bit 0 of SPI_STATUS is clear. The data must be
// written before the start, and the next word may follow only after a return of 0. Nothing is
// latched here, which lets the loop-back test shift patterns without switching relays.
int shiftWord(ViSession vi, std::uint32_t word, bool recordErr) {
    out32(vi, reg::SPI_DATA, word, recordErr);
    out32(vi, reg::SPI_START, 0, recordErr);
    for (int i = 0; i < kStatusPolls; ++i) {
        ViUInt32 status = 0;
        ViStatus s = viIn32(vi, reg::BAR2, reg::SPI_STATUS, &status);
        if (recordErr) err = s;
        if ((status & 1u) == 0) return 0;
    }
    return XEL_ERR_TIMEOUT;
}

namespace {
// Shifts words n-1 down to 0, then latches.  Returns the status of the last
// latch write (or, with no latch, the last recorded status) or -11.
int sendWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches, bool recordErr) {
    // Highest word first, so word 0 is the last into the chain. A timeout returns before the latch
    // writes, and the relays then keep their previous state.
    for (int w = n - 1; w >= 0; --w)
        if (shiftWord(vi, words[w], recordErr) != 0) return XEL_ERR_TIMEOUT;
    // Without recording, err belongs to some earlier access, so an empty latch set gives 0
    // instead.
    ViStatus last = recordErr ? err : 0;
    for (int i = 0; i < latches.count; ++i) last = out32(vi, latches.reg[i], 1, recordErr);
    return last;
}
}  // namespace

int sendDriverWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches) {
    return sendWords(vi, words, n, latches, true);
}

// Sends the first n words of the slot's image; n may be at most driverPerCard, the size of the
// local buffer. Exchanging the halves changes only this local copy, so the image keeps its normal
// bit order.
int transferImage(const Card &card, int n, const LatchSet &latches, bool exchangeWordHalves) {
    std::uint32_t words[driverPerCard];
    packImage(relaystate[card.slot], n, words);
    if (exchangeWordHalves)
        for (int w = 0; w < n; ++w) words[w] = exchangeHalves(words[w]);
    return sendDriverWords(card.vi, words, n, latches);
}

// Opens all relays of a driver-word card: the slot's image is zeroed and zero words are shifted
// and latched with the type's own latch set. The result is the last latch status or
// XEL_ERR_TIMEOUT, and err is not changed.
int fullCardWrite(const Card &card) {
    const CardTypeInfo *info = cardTypeInfo(card.type);
    if (info == nullptr || !info->hasFullCardWrite) return 0;
    const int n = info->driverWords;
    viOut32(card.vi, reg::BAR2, reg::RELAY_CTRL, 0);
    for (int w = n - 1; w >= 0; --w)
        for (int b = 0; b < bitsPerPCI; ++b) relaystate[card.slot][w][b] = 0;
    const std::uint32_t zeros[driverPerCard] = {};
    return sendWords(card.vi, zeros, n, info->fullCardLatches, false);
}

// Three consecutive words carry one driver for all 12 modules, highest driver first, and each word
// holds four modules of 8 bits. For j = 4, the driver is kDrivers7340 - 2 and the first module is
// 4, so bit 13 comes from module 5, entry 5.
void buildBlock7340(std::uint32_t *block) {
    for (int j = 0; j < kBlockWords7340; ++j) {
        const int driver = kDrivers7340 - 1 - j / 3;
        const int firstModule = 4 * (j % 3);
        std::uint32_t word = 0;
        for (int b = 0; b < 32; ++b)
            word |= (relaystate7340[firstModule + b / 8][driver][b % 8] & 1u) << b;
        block[j] = word;
    }
}

int sendBlock7340(ViSession vi, const std::uint32_t *block) {
    // XEL_WaitAction spends its last try on the timeout, so this allows 499 reads of XP_BUSY.
    constexpr int kBusyTries = 500;
    write32(vi, reg::BAR0, reg::XP_LOAD, 1);
    ViUInt32 words[kBlockWords7340];
    // Copied element by element because ViUInt32 need not be the same type as std::uint32_t, and
    // viMoveOut32 takes the VISA type.
    for (int j = 0; j < kBlockWords7340; ++j) words[j] = block[j];
    err = viMoveOut32(vi, reg::BAR0, reg::XP_DATA, kBlockWords7340, words);
    int waited = XEL_WaitAction(vi, reg::BAR0, static_cast<int>(reg::XP_BUSY), 0, kBusyTries);
    return waited < 0 ? waited : 0;
}

// relaystate7340 has no slot index, so the block is built from whatever was loaded last. The
// card's own state must be loaded first, as opCrosspoint does with loadImage7340.
int blockTransfer7340(const Card &card) {
    std::uint32_t block[kBlockWords7340];
    buildBlock7340(block);
    return sendBlock7340(card.vi, block);
}

}  // namespace xel

// Polls a register until it equals expected. The last try returns the timeout without reading, so
// 200 tries make at most 199 reads, and a single try times out at once.
int XEL_WaitAction(unsigned int session, int space, int offset, int expected, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (i == tries - 1) return XEL_ERR_TIMEOUT;
        ViUInt32 value = 0;
        // The offset passes through 32 unsigned bits so that a negative int is not sign-extended
        // where ViBusAddress is wider.
        xel::err = viIn32(session, static_cast<ViUInt16>(space),
                          static_cast<ViBusAddress>(static_cast<std::uint32_t>(offset)), &value);
        if (value == static_cast<ViUInt32>(static_cast<std::uint32_t>(expected))) return 0;
    }
    // Reached only when tries is zero or negative; the register has not been read then.
    return 0;
}

// ---------------------------------------------------------------------------
// Shared utilities

extern "C" {

void SLEEP(int ms) { xel::platform::sleepMs(ms); }

namespace {
// A leading decimal integer as atoi reads one (blanks, a sign, digits),
// with 32-bit wrapping arithmetic.
std::uint32_t leadingInteger(const char *text, const char *end) {
    while (text < end && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    std::uint32_t value = 0;
    while (text < end && *text >= '0' && *text <= '9') value = value * 10u + static_cast<std::uint32_t>(*text++ - '0');
    // Negation in unsigned arithmetic avoids signed overflow: "-5" gives 0xFFFFFFFB, which the
    // callers' cast to int turns back into -5. Text without digits gives 0.
    return negative ? 0u - value : value;
}
}  // namespace

// Reads dotted text as base-256 digits: "1.2.3" becomes (1 * 256 + 2) * 256 + 3 = 66051. Text
// without a dot is just its leading integer, and null gives 0.
int toInt(const char *text) {
    // Only the first 19 characters of the text take part.
    constexpr std::size_t kMaxLength = 19;
    if (text == nullptr) return 0;
    // strnlen stops at the limit, so longer text is cut there even in the middle of a field.
    const char *end = text + strnlen(text, kMaxLength);
    std::uint32_t value = 0;
    for (const char *field = text; field < end;) {
        const char *dot = field;
        while (dot < end && *dot != '.') ++dot;
        // An empty field is skipped without a shift, so "1..2" gives 258 like "1.2". A field
        // without digits still shifts: "1.x" gives 256.
        if (dot > field) value = value * 256u + leadingInteger(field, dot);
        field = dot + 1;
    }
    return static_cast<int>(value);
}

// Copies at most length characters and returns how many, without the terminator. The destination
// needs room for length + 1 characters, and for one even when nothing is copied.
int substring(char *destination, const char *source, int start, int length) {
    if (destination == nullptr) return 0;
    int copied = 0;
    if (source != nullptr && start >= 0 && length > 0) {
        const std::size_t available = std::strlen(source);
        // Checked before source + start is formed, so the pointer never goes past the end of the
        // source.
        if (static_cast<std::size_t>(start) < available) {
            const char *from = source + start;
            while (copied < length && from[copied] != '\0') {
                destination[copied] = from[copied];
                ++copied;
            }
        }
    }
    // Also reached for a null source, a negative start or a start past the end: the result is then
    // an empty string.
    destination[copied] = '\0';
    return copied;
}

// Mirrors the 16 bits, bit 0 to bit 15 and so on: 0x1234 becomes 0x2C48. The loop-back test
// applies it to each captured half before comparing with the expected value.
unsigned short reserve(unsigned short value) {
    unsigned short reversed = 0;
    for (int b = 0; b < 16; ++b)
        if (value & (1u << b)) reversed = static_cast<unsigned short>(reversed | (1u << (15 - b)));
    return reversed;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Registry and sessions

namespace xel::sessions {

namespace {
constexpr const char *kSearchExpression = "PXI[0-9]+::[0-9]+::INSTR";
constexpr std::size_t kRecordNameSize = sizeof(XelCardRecord::resourceName);

bool attribute16(ViSession vi, ViAttr attribute, ViUInt16 *value, ViStatus *status) {
    *value = 0;
    *status = viGetAttribute(vi, attribute, value);
    // Only plain success counts; a positive VISA completion code is treated as not read.
    return *status == visa::kSuccess;
}

// The slot for a resource name: the slot already holding it, else the
// first never-assigned slot, else -1.
int slotForName(const char *name) {
    // The whole table is searched for the name before a free slot is taken, so a name cannot
    // occupy two slots. Closing a card leaves its name here, so reopening it gives the same slot.
    for (int i = 0; i < kSlotCount; ++i)
        if (std::strcmp(rsName[i], name) == 0 && rsName[i][0] != '\0') return i;
    for (int i = 0; i < kSlotCount; ++i)
        if (rsName[i][0] == '\0') return i;
    return -1;
}

// Gives the slot its new session.  A VISA may give a closed session's number
// to a new open: a closed slot that still holds it must not be found for the
// new card.
void assignSession(int slot, ViSession vi) {
    for (int other = 0; other < kSlotCount; ++other)
        if (other != slot && xelVi[other] == vi) xelVi[other] = 0;
    xelVi[slot] = static_cast<unsigned int>(vi);
}

// Releases the resource-manager session an earlier open of the slot made
// (and with it that open's card session).
void releaseSlotSessions(int slot) {
    if (slotRM[slot] != 0) {
        viClose(slotRM[slot]);
        slotRM[slot] = 0;
    }
}
}  // namespace

// Switches to single-card mode: the type is stored for slot 0 and _Index makes openSpecifiedCard
// use that slot. The globals change only after a usable line was read. The first 8 characters are
// skipped unchecked, so "abcdefgh4" gives type 4.
int readDevType() {
    constexpr int kPrefix = 8;
    std::FILE *file = platform::openFile("devtype.txt", "r");
    if (file == nullptr) return XEL_ERR_NO_CARD;
    char line[1024];
    bool haveLine = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!haveLine) return XEL_ERR_NO_CARD;
    std::size_t length = std::strcspn(line, "\r\n");
    // An empty line, or one too short to hold a type after its prefix.
    if (length < static_cast<std::size_t>(kPrefix) || length == 0) return XEL_ERR_NO_CARD;
    line[length] = '\0';
    const char *rest = line + kPrefix;
    int type = static_cast<int>(leadingInteger(rest, rest + std::strlen(rest)));
    rsNum = 1;
    devType[0] = type;
    _Index = 1;
    return type;
}

int findRsrc(XelCardRecord *records, int *count) {
    if (records == nullptr || count == nullptr) return XEL_ERR_SIZE_SHORT;
    ViSession rm = 0;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < visa::kSuccess) return status;
    defaultRM1 = rm;

    ViFindList list = 0;
    ViUInt32 matches = 0;
    char name[visa::kFindBufferLength] = {};
    status = viFindRsrc(rm, kSearchExpression, &list, &matches, name);
    // VISA reports an empty search as an error too, so with no match that status is returned and
    // *count is not written.
    if (status < visa::kSuccess) {
        viClose(rm);
        return status;
    }

    int written = 0;
    for (ViUInt32 i = 0; i < matches; ++i) {
        name[sizeof name - 1] = '\0';
        ViSession vi = 0;
        // A device that cannot be opened is passed over and the search goes on.
        if (viOpen(rm, name, 0, 0, &vi) >= visa::kSuccess) {
            ViUInt16 vendor = 0, model = 0;
            ViStatus s = 0;
            // The model is read only after the vendor was accepted, and a failed attribute read
            // rejects the device.
            bool accepted = attribute16(vi, visa::kAttrManufacturerId, &vendor, &s) && isAcceptedVendor(vendor) &&
                            attribute16(vi, visa::kAttrModelCode, &model, &s) && modelNameOfCode(model) != nullptr;
            // Room for the name in its field, and at most XEL_MAX_RECORDS records.
            if (accepted && std::strlen(name) < kRecordNameSize && written < XEL_MAX_RECORDS) {
                XelCardRecord &record = records[written++];
                std::memset(&record, 0, sizeof record);
                std::memcpy(record.resourceName, name, std::strlen(name) + 1);
                record.modelCode = model;
                record.vendorId = vendor;
                // Counts the matches still to be examined, including ones that may be rejected
                // later: with 5 matches, the second gets 3.
                record.remaining = static_cast<std::int32_t>(matches - i - 1);
            }
            viClose(vi);
        }
        // Outside the test of viOpen, so that rejected and unopenable devices also advance the
        // search.
        if (i + 1 < matches) viFindNext(list, name);
    }
    viClose(rm);  // closes the search with it

    for (int k = 0; k < written; ++k) {
        const char *model = modelNameOfCode(static_cast<std::uint32_t>(records[k].modelCode));
        std::snprintf(records[k].modelName, sizeof records[k].modelName, "%s", model != nullptr ? model : "");
    }
    *count = written;
    return XEL_SUCCESS;
}

// Opens a card in its slot through a resource-manager session of its own, kept in slotRM, so
// closing one card does not end another's session. Normal mode finds the slot by name and takes
// the type from the model code; single-card mode uses slot 0 and the type readDevType stored.
int openSpecifiedCard(const char *resourceName, XelHandle *handle) {
    if (resourceName == nullptr || handle == nullptr) return XEL_ERR_CARD_NUMBER;
    // The bounded length reads no further than a slot name can hold; the name and its terminator
    // must fit in kSlotNameSize.
    const std::size_t length = strnlen(resourceName, kSlotNameSize);
    if (length >= static_cast<std::size_t>(kSlotNameSize)) return XEL_ERR_NO_CARD;

    const int slot = _Index ? 0 : slotForName(resourceName);
    if (slot < 0) return XEL_ERR_NO_CARD;  // all 16 slots hold other names
    if (!_Index) rsNum = slot + 1;
    std::memcpy(rsName[slot], resourceName, length + 1);
    // An earlier open of the same slot is ended before the new one, since slotRM has room for one
    // session per slot.
    releaseSlotSessions(slot);

    ViSession rm = 0;
    if (viOpenDefaultRM(&rm) < visa::kSuccess) return XEL_ERR_NO_CARD;
    defaultRM1 = rm;
    slotRM[slot] = rm;

    ViSession vi = 0;
    ViStatus status = viOpen(rm, resourceName, 0, 0, &vi);
    if (_Index) {
        // Single-card mode: no vendor or model check, the type from the file.
        *handle = vi;
        assignSession(0, vi);
        platform::createLibraryMutex();
        // The viOpen status is passed on unchanged here, where normal mode turns a failure into
        // XEL_ERR_CARD_NUMBER.
        return status;
    }
    if (status < visa::kSuccess) {
        releaseSlotSessions(slot);
        return XEL_ERR_CARD_NUMBER;
    }
    *handle = vi;
    assignSession(slot, vi);

    // 0 is not an accepted vendor, so a read that stores nothing leads to XEL_ERR_UNSUPPORTED.
    ViUInt16 vendor = 0;
    viGetAttribute(vi, visa::kAttrManufacturerId, &vendor);
    if (!isAcceptedVendor(vendor)) return XEL_ERR_UNSUPPORTED;

    ViUInt16 model = 0;
    status = viGetAttribute(vi, visa::kAttrModelCode, &model);
    const int type = cardTypeOfModel(model);
    // A model without a type, such as 0x0711, leaves devType[slot] unchanged.
    if (type != 0) devType[slot] = type;
    platform::createLibraryMutex();
    return status;
}

// Relays are cleared first, while the session still works. The slot's xelVi and rsName entries
// stay after the close, which is why assignSession looks for reused session numbers.
int closeSpecifiedCard(const Card &card) {
    const CardTypeInfo *info = cardTypeInfo(card.type);
    if (info != nullptr && info->clearsOnClose) {
        int cleared = fullCardWrite(card);
        // Only a timeout stops the close; with another failing status the sessions are still
        // released.
        if (cleared == XEL_ERR_TIMEOUT) return XEL_ERR_TIMEOUT;  // the card stays open
    }
    // Every type releases its sessions: the card's, then the resource
    // manager its open created (never another card's).
    ViStatus status = viClose(card.vi);
    if (slotRM[card.slot] != 0) {
        // The resource manager goes last, since closing it would also end the card's session. Its
        // status replaces that of the card's close.
        status = viClose(slotRM[card.slot]);
        slotRM[card.slot] = 0;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Messages and version

namespace {
constexpr const char *kVersion = "1.0.1344";
constexpr const char *kUnknownMessage = "Unknown Error by VISA API";
// Indexed by the negated code, so the order is fixed: XEL_ERR_TIMEOUT is -11 and entry 11 is "Time
// Out.". A new message goes at the end, and kLastCode must move with it.
constexpr const char *kMessages[] = {
    "Success!",
    "No card present with specified number.",
    "Card has no number with specified number.",
    "Matrix row value out of range.",
    "Card has no sub-unit with specified number.",
    "Matrix state value out of range.",
    "Matrix column value out of range.",
    "The Session is invalid.",
    "Bad Input SN_Number.",
    "This Device Type is Not Supported.",
    "Size Too Short.",
    "Time Out.",
    "Bad Input HW_Number.",
    "SN Unset.",
    "HW_Number Unset.",
    "Relay Closure Limit Exceeded.",
    "Current FPGA Version is not Supported.",
};
constexpr int kLastCode = -16;
}  // namespace

const char *messageOf(int code) {
    // The range is tested before the negation, so even the lowest int is never negated. VISA
    // errors lie far below kLastCode and get the unknown text.
    if (code > 0 || code < kLastCode) return kUnknownMessage;
    return kMessages[-code];
}

int getErrorMessage(int code, char *buffer, int length) {
    const char *message = messageOf(code);
    // Includes the terminator: "Time Out." has 9 characters and needs a length of at least 10.
    const std::size_t needed = std::strlen(message) + 1;
    // Too small: nothing is written.
    if (buffer == nullptr || length <= 0 || needed > static_cast<std::size_t>(length)) return XEL_ERR_SIZE_SHORT;
    std::memcpy(buffer, message, needed);
    return XEL_SUCCESS;
}

// No length is passed, so the caller's buffer must hold at least 9 bytes: the 8 characters of the
// version and the terminator.
void getLibVersion(char *buffer) {
    if (buffer != nullptr) std::memcpy(buffer, kVersion, std::strlen(kVersion) + 1);
}

}  // namespace xel::sessions
