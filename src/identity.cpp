// Card identity: the information queries and the identity records, through
// the flash primitives of the type's register set or the 7340's identity
// registers.
#include "identity.h"

#include <cstdio>
#include <cstring>

#include "flash.h"
#include "image7340.h"
#include "messages.h"
#include "registers.h"
#include "transfer.h"

namespace xel::identity {
namespace {

using reg::BAR0;
using reg::BAR2;

// ---------------------------------------------------------------------------
// Identity numbers.

constexpr int kSerialMin = 10000000;
constexpr int kSerialMax = 99999999;
constexpr int kHardwareMin = 10;
constexpr int kHardwareMax = 99;
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

// The identity value of a 7340 card or module: serial * 100 + hardware.
// Returns false when it does not fit 32 bits (serial numbers above
// 42949672, or 42949672 with a hardware number above 95) or is 0xFFFFFFFF
// (42949672 and 95), which the card reads back as never set.
bool identityValue(std::uint32_t serial, std::uint32_t hardware, std::uint32_t *value) {
    const std::uint64_t wide = std::uint64_t{serial} * 100u + hardware;
    if (wide >= kUnset) return false;
    *value = static_cast<std::uint32_t>(wide);
    return true;
}

// "%x.%x" of a hardware number's tens and units digits.  Card values hold
// digits only, but a flash byte that no library wrote may be anything up to
// 254 (a two-digit tens part): the text is then cut to fit size bytes.
void writeHardwareText(char *buffer, std::size_t size, unsigned hardware) {
    char text[24];
    std::snprintf(text, sizeof text, "%x.%x", hardware / 10u, hardware % 10u);
    std::size_t length = std::strlen(text);
    if (size == 0) return;
    if (length >= size) length = size - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// ---------------------------------------------------------------------------
// Flash records (types 5, 6, 7 through the first register set; 10, 11, 12
// through the second).

constexpr int kSnRecordAddress = 0x1F0000;
constexpr int kHwRecordAddress = 0x1E0000;
constexpr int kRecordEntries = 4;

// The primitives of one flash register set, as the records use them.
struct FlashSet {
    int (*fifoReset)(ViSession);
    int (*eraseSector)(ViSession, int);
    int (*writeData)(ViSession, int, int, const std::uint32_t *);
    // Reads the record at address: its four bytes in increasing address.
    // Returns the status of the reads (a failure: the bytes are not read).
    ViStatus (*readRecord)(ViSession, int, std::uint8_t *);
};

ViStatus readRecordFirstSet(ViSession vi, int address, std::uint8_t *bytes) {
    std::uint32_t entries[kRecordEntries] = {};
    const ViStatus status = flashReadData(vi, address, kRecordEntries, entries);
    for (int i = 0; i < kRecordEntries; ++i) bytes[i] = static_cast<std::uint8_t>(entries[i] & 0xFFu);
    return status;
}

ViStatus readRecordSecondSet(ViSession vi, int address, std::uint8_t *bytes) {
    std::uint32_t word = 0;
    const ViStatus status = flashReadData7351(vi, address, kRecordEntries, &word);
    // The lowest address comes in bits 7..0.
    for (int i = 0; i < kRecordEntries; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    return status;
}

constexpr FlashSet kFirstSet{flashFIFOReset, flashEraseSector, flashWriteData, readRecordFirstSet};
constexpr FlashSet kSecondSet{flashFIFOReset7351, flashEraseSector7351, flashWriteData7351, readRecordSecondSet};

const FlashSet &flashSetOf(IdentityStore store) { return store == IdentityStore::FlashFirstSet ? kFirstSet : kSecondSet; }

bool isFlashStore(IdentityStore store) {
    return store == IdentityStore::FlashFirstSet || store == IdentityStore::FlashSecondSet;
}

// Rewrites one record: identification command, FIFO reset, sector erase,
// four entries programmed at the sector's start.  A failing access ends it:
// its status, else that of the programming.
ViStatus writeRecord(ViSession vi, const FlashSet &set, int address, const std::uint32_t *entries) {
    ViStatus status = write32(vi, BAR2, reg::FLASH_RDID, 1);
    if (status >= 0) status = set.fifoReset(vi);
    if (status >= 0) status = set.eraseSector(vi, address);
    if (status >= 0) status = set.writeData(vi, address, kRecordEntries, entries);
    return status;
}

ViStatus readRecord(ViSession vi, const FlashSet &set, int address, std::uint8_t *bytes) {
    const ViStatus reset = set.fifoReset(vi);
    return reset < 0 ? reset : set.readRecord(vi, address, bytes);
}

// ---------------------------------------------------------------------------
// 7340 identity registers: request value k (0 the card, 1..12 a module),
// wait until ready, read it.

constexpr int kIdentityTries = 3000;
constexpr int kHardwareFieldSize = 10;  // bytes per text field of a 7340

struct Requested {
    int wait;         // 0, -11 when the card stayed busy, or a failing access's status
    ViStatus status;  // VISA status of the value's read
    std::uint32_t value;
    // The first failure of the request: a negative wait or read status.
    int failure() const { return wait < 0 ? wait : (status < 0 ? status : 0); }
};

Requested requestIdentity(ViSession vi, unsigned k) {
    Requested r{0, 0, 0};
    r.wait = write32(vi, BAR0, reg::XP_ID_REQ + 16u * k, 1);
    if (r.wait < 0) return r;
    r.wait = waitFor(vi, BAR0, reg::XP_ID_BUSY, 0, kIdentityTries);
    if (r.wait < 0) return r;
    r.status = read32(vi, BAR0, k == 0 ? reg::XP_ID_CARD : reg::XP_ID_SLOT, &r.value);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Information queries

int getManfId(ViSession vi, std::uint16_t *vendorId) {
    return viGetAttribute(vi, visa::kAttrManufacturerId, vendorId) == visa::kSuccess ? 0 : XEL_ERR_INVALID_SESSION;
}

int getModeId(ViSession vi, std::uint16_t *modelCode) {
    return viGetAttribute(vi, visa::kAttrModelCode, modelCode) == visa::kSuccess ? 0 : XEL_ERR_INVALID_SESSION;
}

int getFpgaVersion(const Card &card, char *buffer) {
    std::uint32_t value = 0;
    const VersionForm form = card.info->version;
    if (form != VersionForm::None && buffer == nullptr) return XEL_ERR_SIZE_SHORT;
    switch (form) {
    // A failing read gives its status and leaves the buffer as it was.
    case VersionForm::MajorMinor:
        if (const ViStatus s = read32(card.vi, BAR2, reg::FPGA_VERSION, &value); s < 0) return s;
        std::snprintf(buffer, XEL_FPGA_VERSION_SIZE, "%u.%02u", value >> 16, value & 0xFFFFu);
        return 0;
    case VersionForm::DecimalSplit7340:
        // Hexadecimal digits of a decimal split: 110 reads "1.0a".
        if (const ViStatus s = read32(card.vi, BAR0, reg::XP_VERSION, &value); s < 0) return s;
        std::snprintf(buffer, XEL_FPGA_VERSION_SIZE, "%x.%02x", value / 100u, value % 100u);
        return 0;
    case VersionForm::None:
        break;
    }
    return XEL_ERR_UNSUPPORTED;
}

int boardInPlaceInfo(const Card &card, std::uint32_t *presence) {
    if (card.info->engine == nullptr) return XEL_ERR_UNSUPPORTED;
    if (presence == nullptr) return XEL_ERR_SIZE_SHORT;
    std::uint32_t loops = 0;
    ViStatus status = read32(card.vi, BAR0, reg::XP_INPLACE, &loops);
    // The card reads 0 for a closed loop; callers get 1 for a present module.
    if (status >= 0) *presence = ~loops;
    return status;
}

int getTemperature(const Card &card, float *temperature) {
    if (card.info->engine == nullptr) return XEL_ERR_UNSUPPORTED;
    if (temperature == nullptr) return XEL_ERR_SIZE_SHORT;
    std::uint32_t eighths = 0;
    ViStatus status = read32(card.vi, BAR0, reg::XP_TEMP, &eighths);
    if (status >= 0) *temperature = static_cast<float>(static_cast<double>(eighths) / 8.0);
    return status;
}

// ---------------------------------------------------------------------------
// Identity records

int checkIdentityInput(const char *serialNumber, const char *hardwareNumber, std::uint32_t *serial,
                       std::uint32_t *hardware) {
    const int sn = toInt(serialNumber);
    if (sn < kSerialMin || sn > kSerialMax) return XEL_ERR_BAD_SN;
    const int hw = toInt(hardwareNumber);
    if (hw < kHardwareMin || hw > kHardwareMax) return XEL_ERR_BAD_HW;
    *serial = static_cast<std::uint32_t>(sn);
    *hardware = static_cast<std::uint32_t>(hw);
    return 0;
}

int setCardSN(const Card &card, std::uint32_t serial, std::uint32_t hardware) {
    const IdentityStore store = card.info->identity;
    if (store == IdentityStore::Registers7340) {
        std::uint32_t value = 0;
        if (!identityValue(serial, hardware, &value)) return XEL_ERR_BAD_SN;
        return write32(card.vi, BAR0, reg::XP_SN_CARD, value);
    }
    if (!isFlashStore(store)) return XEL_ERR_UNSUPPORTED;
    const FlashSet &set = flashSetOf(store);
    // One byte per entry: the serial number big-endian, the hardware number
    // four times.
    const std::uint32_t snEntries[kRecordEntries] = {(serial >> 24) & 0xFFu, (serial >> 16) & 0xFFu,
                                                     (serial >> 8) & 0xFFu, serial & 0xFFu};
    const std::uint32_t hwEntries[kRecordEntries] = {hardware, hardware, hardware, hardware};
    // A failing access ends the rewrite with its status.
    if (const ViStatus s = writeRecord(card.vi, set, kSnRecordAddress, snEntries); s < 0) return s;
    return failureOnly(writeRecord(card.vi, set, kHwRecordAddress, hwEntries));
}

int setSlotSN(const Card &card, std::uint32_t slot, std::uint32_t serial, std::uint32_t hardware) {
    // The modules' own identity values sit beside the card's, behind BAR0.
    if (card.info->identity != IdentityStore::Registers7340) return XEL_ERR_UNSUPPORTED;
    // Any other number would address some other register of the card.
    if (slot < 1 || slot > kModules7340) return XEL_ERR_SUBUNIT;
    std::uint32_t value = 0;
    if (!identityValue(serial, hardware, &value)) return XEL_ERR_BAD_SN;
    return write32(card.vi, BAR0, reg::XP_SN_SLOT + 16u * slot, value);
}

int getCardSN(const Card &card, std::uint32_t *serialNumbers) {
    const IdentityStore store = card.info->identity;
    if (store != IdentityStore::None && serialNumbers == nullptr) return XEL_ERR_SIZE_SHORT;
    if (store == IdentityStore::Registers7340) {
        for (unsigned k = 0; k <= kModules7340; ++k) {
            const Requested r = requestIdentity(card.vi, k);
            if (r.failure() < 0) return r.failure();
            if (r.value == kUnset) return XEL_ERR_SN_UNSET;
            const bool serialOnly = r.value >= static_cast<std::uint32_t>(kSerialMin) &&
                                    r.value <= static_cast<std::uint32_t>(kSerialMax);
            serialNumbers[k] = serialOnly ? r.value : r.value / 100u;
        }
        return 0;
    }
    if (!isFlashStore(store)) return XEL_ERR_UNSUPPORTED;
    std::uint8_t b[kRecordEntries] = {};
    if (const ViStatus s = readRecord(card.vi, flashSetOf(store), kSnRecordAddress, b); s < 0) return s;
    const std::uint32_t serial = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    if (serial == kUnset) return XEL_ERR_SN_UNSET;
    *serialNumbers = serial;
    return 0;
}

int getHWVersion(const Card &card, char *buffer) {
    const IdentityStore store = card.info->identity;
    if (store != IdentityStore::None && buffer == nullptr) return XEL_ERR_SIZE_SHORT;
    if (store == IdentityStore::Registers7340) {
        ViStatus last = 0;
        for (unsigned k = 0; k <= kModules7340; ++k) {
            const Requested r = requestIdentity(card.vi, k);
            if (r.failure() < 0) return r.failure();
            // Only the card is tested for unset; a module's 0xFFFFFFFF reads "9.5".
            if (k == 0 && (r.value == kUnset || r.value <= static_cast<std::uint32_t>(kSerialMax)))
                return XEL_ERR_HW_UNSET;
            writeHardwareText(buffer + kHardwareFieldSize * k, kHardwareFieldSize, r.value % 100u);
            last = r.status;
        }
        return last;
    }
    if (!isFlashStore(store)) return XEL_ERR_UNSUPPORTED;
    std::uint8_t b[kRecordEntries] = {};
    if (const ViStatus s = readRecord(card.vi, flashSetOf(store), kHwRecordAddress, b); s < 0) return s;
    if (b[0] == 0xFF) return XEL_ERR_HW_UNSET;
    writeHardwareText(buffer, 4, b[0]);
    return 0;
}

int getSlotSN(const Card &card, std::uint32_t *identityValues) {
    if (card.info->identity != IdentityStore::Registers7340) return XEL_ERR_UNSUPPORTED;
    if (identityValues == nullptr) return XEL_ERR_SIZE_SHORT;
    ViStatus last = 0;
    for (unsigned k = 1; k <= kModules7340; ++k) {
        const Requested r = requestIdentity(card.vi, k);
        if (r.failure() < 0) return r.failure();
        identityValues[k - 1] = r.value;
        last = r.status;
    }
    return last;
}

}  // namespace xel::identity
