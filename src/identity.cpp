// Card identity and firmware update: the information queries, the primitives
// of the configuration flash (two register sets) and the remote-update
// controller, the identity records and the online firmware update.
#include "identity.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "registers.h"
#include "sessions.h"
#include "transfer.h"

namespace xel::identity {
namespace {

using reg::BAR0;
using reg::BAR2;

// ---------------------------------------------------------------------------
// What each card type offers of this subsystem.

enum class VersionForm {
    None,
    MajorMinor,     // FPGA_VERSION: major in bits 31..16, minor in 15..0
    DecimalSplit7340  // XP_VERSION: 100 * major + minor
};

enum class IdentityStore {
    None,
    FlashFirstSet,   // records in flash, first flash register set
    FlashSecondSet,  // records in flash, second flash register set
    Registers7340    // identity values behind BAR0 registers
};

struct TypeTraits {
    VersionForm version;
    IdentityStore identity;
    bool onlineUpdate;
};

constexpr TypeTraits kNoTraits{VersionForm::None, IdentityStore::None, false};

// Index: card type 1..12 (0 is no type).
constexpr TypeTraits kTraits[13] = {
    kNoTraits,                                                              // 0
    kNoTraits,                                                              // 1 7350
    kNoTraits,                                                              // 2 7360
    kNoTraits,                                                              // 3 7361
    kNoTraits,                                                              // 4 7370K
    {VersionForm::MajorMinor, IdentityStore::FlashFirstSet, true},          // 5 7350K
    {VersionForm::MajorMinor, IdentityStore::FlashFirstSet, false},         // 6 7362
    {VersionForm::MajorMinor, IdentityStore::FlashFirstSet, false},         // 7 7363
    kNoTraits,                                                              // 8 7920
    {VersionForm::DecimalSplit7340, IdentityStore::Registers7340, false},   // 9 7340
    {VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},         // 10 7351K
    {VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},         // 11 7390
    {VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},         // 12 7351
};

const TypeTraits &traitsOf(int type) { return type >= 1 && type <= 12 ? kTraits[type] : kTraits[0]; }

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
    void (*readRecord)(ViSession, int, std::uint8_t *);
};

void readRecordFirstSet(ViSession vi, int address, std::uint8_t *bytes) {
    std::uint32_t entries[kRecordEntries] = {};
    err = flashReadData(vi, address, kRecordEntries, entries);
    for (int i = 0; i < kRecordEntries; ++i) bytes[i] = static_cast<std::uint8_t>(entries[i] & 0xFFu);
}

void readRecordSecondSet(ViSession vi, int address, std::uint8_t *bytes) {
    std::uint32_t word = 0;
    err = flashReadData7351(vi, address, kRecordEntries, &word);
    // The lowest address comes in bits 7..0.
    for (int i = 0; i < kRecordEntries; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

constexpr FlashSet kFirstSet{flashFIFOReset, flashEraseSector, flashWriteData, readRecordFirstSet};
constexpr FlashSet kSecondSet{flashFIFOReset7351, flashEraseSector7351, flashWriteData7351, readRecordSecondSet};

const FlashSet &flashSetOf(IdentityStore store) { return store == IdentityStore::FlashFirstSet ? kFirstSet : kSecondSet; }

bool isFlashStore(IdentityStore store) {
    return store == IdentityStore::FlashFirstSet || store == IdentityStore::FlashSecondSet;
}

// Rewrites one record: identification command, FIFO reset, sector erase,
// four entries programmed at the sector's start.
void writeRecord(ViSession vi, const FlashSet &set, int address, const std::uint32_t *entries) {
    write32(vi, BAR2, reg::FLASH_RDID, 1);
    err = set.fifoReset(vi);
    err = set.eraseSector(vi, address);
    err = set.writeData(vi, address, kRecordEntries, entries);
}

void readRecord(ViSession vi, const FlashSet &set, int address, std::uint8_t *bytes) {
    err = set.fifoReset(vi);
    set.readRecord(vi, address, bytes);
}

// ---------------------------------------------------------------------------
// 7340 identity registers: request value k (0 the card, 1..12 a module),
// wait until ready, read it.

constexpr int kIdentityTries = 3000;
constexpr int kModules = 12;
constexpr int kHardwareFieldSize = 10;  // bytes per text field of a 7340

struct Requested {
    int wait;         // 0, or -11 when the card stayed busy
    ViStatus status;  // VISA status of the value's read
    std::uint32_t value;
    // The first failure of the request: a negative wait or read status.
    int failure() const { return wait < 0 ? wait : (status < 0 ? status : 0); }
};

Requested requestIdentity(ViSession vi, unsigned k) {
    Requested r{0, 0, 0};
    write32(vi, BAR0, reg::XP_ID_REQ + 16u * k, 1);
    r.wait = XEL_WaitAction(vi, BAR0, static_cast<int>(reg::XP_ID_BUSY), 0, kIdentityTries);
    if (r.wait < 0) return r;
    r.status = read32(vi, BAR0, k == 0 ? reg::XP_ID_CARD : reg::XP_ID_SLOT, &r.value);
    return r;
}

// ---------------------------------------------------------------------------
// Online update.

constexpr int kImageAddress = 0x400000;
constexpr int kChunkBytes = 256;
constexpr int kUpdateProbeEntries = 256;
constexpr int kUpdateFinalEntries = 16;

// Remote-update controller accesses before the erase, in order: a
// parameter alone is a read, a parameter with a value a write.
struct RemoteUpdateStep {
    bool write;
    int parameter;
    int value;
};
constexpr RemoteUpdateStep kRemoteUpdateSteps[] = {
    {false, 0, 0}, {true, 5, 1}, {false, 5, 0}, {true, 3, 1},       {false, 3, 0},
    {true, 2, 312}, {false, 2, 0}, {true, 4, 0x40000}, {false, 4, 0},
};

// A progress line and the newline that a line-output routine adds.
void printLine(const char *line) {
    platform::writeOutput(line);
    platform::writeOutput("\n");
}

// A formatted progress line (which carries its own line end).
[[gnu::format(printf, 1, 2)]] void printFormatted(const char *format, ...) {
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    platform::writeOutput(line);
}

// The image of an update, read whole before the card is touched: process-wide
// like the rest of the library's state, so an update allocates nothing.  One
// byte more than the image area tells a longer file.
unsigned char imageBuffer[XEL_IMAGE_AREA_SIZE + 1];

// Reads the whole image file, at most XEL_IMAGE_AREA_SIZE bytes, into
// imageBuffer.  False for a read error or a longer file.
bool readImage(std::FILE *file, std::size_t *length) {
    const std::size_t got = std::fread(imageBuffer, 1, sizeof imageBuffer, file);
    if (std::ferror(file) != 0 || got > static_cast<std::size_t>(XEL_IMAGE_AREA_SIZE)) return false;
    *length = got;
    return true;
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
    const VersionForm form = traitsOf(card.type).version;
    if (form != VersionForm::None && buffer == nullptr) return XEL_ERR_SIZE_SHORT;
    switch (form) {
    case VersionForm::MajorMinor:
        read32(card.vi, BAR2, reg::FPGA_VERSION, &value);
        std::snprintf(buffer, XEL_FPGA_VERSION_SIZE, "%u.%02u", value >> 16, value & 0xFFFFu);
        return 0;
    case VersionForm::DecimalSplit7340:
        // Hexadecimal digits of a decimal split: 110 reads "1.0a".
        read32(card.vi, BAR0, reg::XP_VERSION, &value);
        std::snprintf(buffer, XEL_FPGA_VERSION_SIZE, "%x.%02x", value / 100u, value % 100u);
        return 0;
    case VersionForm::None:
        break;
    }
    return XEL_ERR_UNSUPPORTED;
}

int boardInPlaceInfo(const Card &card, std::uint32_t *presence) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    if (presence == nullptr) return XEL_ERR_SIZE_SHORT;
    std::uint32_t loops = 0;
    ViStatus status = read32(card.vi, BAR0, reg::XP_INPLACE, &loops);
    // The card reads 0 for a closed loop; callers get 1 for a present module.
    *presence = ~loops;
    return status;
}

int getTemperature(const Card &card, float *temperature) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    if (temperature == nullptr) return XEL_ERR_SIZE_SHORT;
    std::uint32_t eighths = 0;
    ViStatus status = read32(card.vi, BAR0, reg::XP_TEMP, &eighths);
    *temperature = static_cast<float>(static_cast<double>(eighths) / 8.0);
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
    const IdentityStore store = traitsOf(card.type).identity;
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
    writeRecord(card.vi, set, kSnRecordAddress, snEntries);
    writeRecord(card.vi, set, kHwRecordAddress, hwEntries);
    return 0;
}

int setSlotSN(const Card &card, std::uint32_t slot, std::uint32_t serial, std::uint32_t hardware) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    // Any other number would address some other register of the card.
    if (slot < 1 || slot > kModules) return XEL_ERR_SUBUNIT;
    std::uint32_t value = 0;
    if (!identityValue(serial, hardware, &value)) return XEL_ERR_BAD_SN;
    return write32(card.vi, BAR0, reg::XP_SN_SLOT + 16u * slot, value);
}

int getCardSN(const Card &card, std::uint32_t *serialNumbers) {
    const IdentityStore store = traitsOf(card.type).identity;
    if (store != IdentityStore::None && serialNumbers == nullptr) return XEL_ERR_SIZE_SHORT;
    if (store == IdentityStore::Registers7340) {
        for (unsigned k = 0; k <= kModules; ++k) {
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
    readRecord(card.vi, flashSetOf(store), kSnRecordAddress, b);
    const std::uint32_t serial = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    if (serial == kUnset) return XEL_ERR_SN_UNSET;
    *serialNumbers = serial;
    return 0;
}

int getHWVersion(const Card &card, char *buffer) {
    const IdentityStore store = traitsOf(card.type).identity;
    if (store != IdentityStore::None && buffer == nullptr) return XEL_ERR_SIZE_SHORT;
    if (store == IdentityStore::Registers7340) {
        ViStatus last = 0;
        for (unsigned k = 0; k <= kModules; ++k) {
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
    readRecord(card.vi, flashSetOf(store), kHwRecordAddress, b);
    if (b[0] == 0xFF) return XEL_ERR_HW_UNSET;
    writeHardwareText(buffer, 4, b[0]);
    return 0;
}

int getSlotSN(const Card &card, std::uint32_t *identityValues) {
    if (card.type != XEL_TYPE_7340) return XEL_ERR_UNSUPPORTED;
    if (identityValues == nullptr) return XEL_ERR_SIZE_SHORT;
    ViStatus last = 0;
    for (unsigned k = 1; k <= kModules; ++k) {
        const Requested r = requestIdentity(card.vi, k);
        if (r.failure() < 0) return r.failure();
        identityValues[k - 1] = r.value;
        last = r.status;
    }
    return last;
}

// ---------------------------------------------------------------------------
// Online firmware update

int onlineUpdate(const Card &card, const char *imagePath) {
    if (!traitsOf(card.type).onlineUpdate) return XEL_ERR_UNSUPPORTED;
    std::FILE *file = imagePath != nullptr ? platform::openFile(imagePath, "rb") : nullptr;
    if (file == nullptr) {
        printLine("open error\r");
        return XEL_ERR_NO_CARD;
    }
    // The whole image is read before the card is touched, so a file that
    // cannot be read or does not fit the image area never costs the card
    // its image.
    std::size_t imageLength = 0;
    const bool readable = readImage(file, &imageLength);
    std::fclose(file);
    if (!readable) return XEL_ERR_NO_CARD;

    const ViSession vi = card.vi;
    write32(vi, BAR2, reg::FLASH_UPDATE, 1);
    std::uint32_t probe[kUpdateProbeEntries];
    flashReadData(vi, kImageAddress, kUpdateProbeEntries, probe);
    flashFIFOReset(vi);
    std::uint32_t parameterValue = 0;
    for (const RemoteUpdateStep &step : kRemoteUpdateSteps) {
        if (step.write) remoteUpdateWrite(vi, step.parameter, step.value);
        else remoteUpdateRead(vi, step.parameter, &parameterValue);
    }
    flashReadRegister(vi);
    FlashErase(vi);
    printLine("erase 1 over\r");

    // Chunks of 256 bytes.  A file read stops at its end only after a read
    // that comes up short, so a length that is a multiple of 256 (0
    // included) ends with a pass of 0 bytes just past the image.
    const int length = static_cast<int>(imageLength);
    int address = kImageAddress;
    int total = 0;
    int chunk = 0;
    for (bool atEnd = false; !atEnd;) {
        const int n = length - total < kChunkBytes ? length - total : kChunkBytes;
        atEnd = n < kChunkBytes;
        const unsigned char *bytes = imageBuffer + total;
        total += n;
        ++chunk;
        printFormatted("while %d tempLen %d len %d addr %x\r\n", chunk, total, n, static_cast<unsigned>(address));
        flashWriteData8(vi, address, n, bytes);
        address += n;
    }

    std::uint32_t last[kUpdateFinalEntries];
    flashReadData(vi, kImageAddress, kUpdateFinalEntries, last);
    printFormatted("totalLen = %d\r\n", total);
    return total;
}

}  // namespace xel::identity

// ---------------------------------------------------------------------------
// Flash primitives: fixed register sequences and waits; every VISA status is
// stored in err and none is examined.

namespace {
using xel::err;
using xel::reg::BAR2;

void out32(ViSession vi, ViBusAddress offset, int value) {
    xel::write32(vi, BAR2, offset, static_cast<std::uint32_t>(value));
}

void out8(ViSession vi, ViBusAddress offset, std::uint8_t value) { err = viOut8(vi, BAR2, offset, value); }

void in32(ViSession vi, ViBusAddress offset, std::uint32_t *value) { xel::read32(vi, BAR2, offset, value); }

constexpr int kSectorBytes = 0x10000;
constexpr int kImageSectors = 32;
constexpr int kSectorEraseMs = 5000;
}  // namespace

extern "C" {

int flashWriteEnable(ViSession vi) {
    out32(vi, xel::reg::FLASH_WREN, 1);
    SLEEP(0);
    return 0;
}

int flashReadRegister(ViSession vi) {
    out32(vi, xel::reg::FLASH_RDSR, 2);
    SLEEP(0);
    return 0;
}

int flashWriteRegister(ViSession vi, int value) {
    out32(vi, xel::reg::FLASH_WRSR_DATA, value);
    out32(vi, xel::reg::FLASH_WRSR_START, 1);
    SLEEP(15);
    return 0;
}

int flashReadID(ViSession vi) {
    out32(vi, xel::reg::FLASH_RDID, 1);
    SLEEP(0);
    return 0;
}

int flashEraseSector(ViSession vi, int address) {
    err = flashWriteEnable(vi);
    out32(vi, xel::reg::FLASH_SE_ADDR, address);
    out32(vi, xel::reg::FLASH_SE_START, 1);
    SLEEP(kSectorEraseMs);
    return 0;
}

int flashEraseSector7351(ViSession vi, int address) {
    out32(vi, xel::reg::FLASH7351_ADDR, address);
    out32(vi, xel::reg::FLASH7351_SE_START, 1);
    SLEEP(kSectorEraseMs);
    return 0;
}

int flashEraseBulk(ViSession vi) {
    err = flashWriteEnable(vi);
    out32(vi, xel::reg::FLASH_BE_START, 1);
    SLEEP(42000);
    return 0;
}

int flashWriteData(ViSession vi, int address, int count, const std::uint32_t *words) {
    out32(vi, xel::reg::FLASH_WR_ADDR, address);
    out32(vi, xel::reg::FLASH_WR_COUNT, count);
    for (int i = 0; i < count; ++i) xel::write32(vi, BAR2, xel::reg::FLASH_WR_FIFO, words[i]);
    err = flashWriteEnable(vi);
    err = flashReadRegister(vi);
    out32(vi, xel::reg::FLASH_WR_START, 1);
    SLEEP(1000);
    return 0;
}

int flashWriteData7351(ViSession vi, int address, int count, const std::uint32_t *words) {
    out32(vi, xel::reg::FLASH7351_ADDR, address);
    for (int i = 0; i < count; ++i) xel::write32(vi, BAR2, xel::reg::FLASH7351_FIFO, words[i]);
    out32(vi, xel::reg::FLASH7351_WR_START, 1);
    SLEEP(1000);
    return 0;
}

int flashReadData(ViSession vi, int address, int count, std::uint32_t *words) {
    out32(vi, xel::reg::FLASH_RD_ADDR, address);
    out32(vi, xel::reg::FLASH_RD_COUNT, count);
    out32(vi, xel::reg::FLASH_RD_START, 1);
    SLEEP(1000);
    for (int i = 0; i < count; ++i) in32(vi, xel::reg::FLASH_RD_DATA, &words[i]);
    return 0;
}

int flashReadData7351(ViSession vi, int address, int count, std::uint32_t *word) {
    out32(vi, xel::reg::FLASH7351_RD_START, 1);
    for (int i = 0; i < count; ++i) {
        out32(vi, xel::reg::FLASH7351_ADDR, address + i);
        out32(vi, xel::reg::FLASH7351_RD_STEP, 1);
    }
    out32(vi, xel::reg::FLASH7351_RD_DATA, 1);
    in32(vi, xel::reg::FLASH7351_RD_DATA, word);
    return 0;
}

int flashFIFOReset(ViSession vi) {
    out32(vi, xel::reg::FLASH_FIFO_RESET, 1);
    return 0;
}

int flashFIFOReset7351(ViSession vi) {
    out32(vi, xel::reg::FLASH7351_FIFO_RESET, 1);
    return 0;
}

int remoteUpdateWrite(ViSession vi, int parameter, int value) {
    out32(vi, xel::reg::RU_PARAM, parameter);
    out32(vi, xel::reg::RU_DATA, value);
    out32(vi, xel::reg::RU_WRITE, 1);
    return 0;
}

int remoteUpdateRead(ViSession vi, int parameter, std::uint32_t *value) {
    out32(vi, xel::reg::RU_PARAM, parameter);
    out32(vi, xel::reg::RU_READ, 1);
    SLEEP(1);
    in32(vi, xel::reg::RU_RESULT, value);
    return 0;
}

int flashWriteData8(ViSession vi, int address, int count, const std::uint8_t *bytes) {
    // Byte programming takes its address in the read-address register.
    out32(vi, xel::reg::FLASH_RD_ADDR, address);
    out32(vi, xel::reg::FLASH_WR_COUNT, count);
    for (int i = 0; i < count; ++i) out8(vi, xel::reg::FLASH_WR_FIFO, bytes[i]);
    out8(vi, xel::reg::FLASH_WR_START, 1);
    SLEEP(6);
    return 0;
}

void FlashErase(ViSession vi) {
    for (int k = 0; k < kImageSectors; ++k) err = flashEraseSector(vi, 0x400000 + k * kSectorBytes);
}

}  // extern "C"
