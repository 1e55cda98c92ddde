// Configuration flash model: the registers of both flash register sets and
// the remote-update controller, over a sparse 8 MiB flash.
#include "flash_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "registers.h"

namespace xelsim {
namespace {

using namespace reg;

// The unit of both the saved text and the change tracking: a line number is address / 64, and a 64
// KiB sector has 1024 lines.
constexpr std::uint32_t kBytesPerLine = 64;
constexpr std::uint8_t kErased = 0xFF;

// Takes up to count entries from the front of a FIFO.
template <class Fifo> std::vector<std::uint8_t> take(Fifo &fifo, std::uint32_t count) {
    // A count larger than the FIFO's content takes what is there, so front() is not called on an
    // empty FIFO.
    const std::size_t n = std::min<std::size_t>(count, fifo.size());
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = fifo.front();
        fifo.pop_front();
    }
    return out;
}

// All entries of a FIFO, which is left empty.
template <class Fifo> std::vector<std::uint8_t> takeAll(Fifo &fifo) {
    return take(fifo, static_cast<std::uint32_t>(fifo.size()));
}

// Remembers a remote-update parameter (the controller keeps 32; a 33rd
// distinct one is not kept).
void setRemoteUpdateParameter(FlashRegisters &r, std::uint32_t parameter, std::uint32_t value) {
    for (auto &p : r.ruParameters) {
        // Slots fill from the front, so a free slot reached before a match means the parameter is
        // not stored yet.
        if (!p.used || p.parameter == parameter) {
            p = {1, parameter, value};
            return;
        }
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The used marks are part of the card's state, while the bytes are in shared memory or in
// ownSectors_. Callers take nullptr to mean that the sector reads as erased.
std::uint8_t *FlashModel::sector(std::uint32_t index) const {
    if (index >= kSectors || !nv_.sectorUsed[index]) return nullptr;
    return sharedBytes_ != nullptr ? sharedBytes_ + std::size_t{index} * kSectorSize : ownSectors_[index].get();
}

std::uint8_t FlashModel::byteAt(std::uint32_t address) const {
    if (address >= kFlashSize) return kErased;
    const std::uint8_t *bytes = sector(address / kSectorSize);
    return bytes == nullptr ? kErased : bytes[address % kSectorSize];
}

void FlashModel::setByte(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t index = address / kSectorSize;
    std::uint8_t *bytes = sector(index);
    if (bytes == nullptr) {
        if (sharedBytes_ != nullptr) {
            bytes = sharedBytes_ + std::size_t{index} * kSectorSize;
        } else {
            ownSectors_[index].reset(new std::uint8_t[kSectorSize]);
            bytes = ownSectors_[index].get();
        }
        // The fill must come before the single byte is stored: new memory is uninitialised, and a
        // dropped shared sector still holds its old bytes.
        std::fill(bytes, bytes + kSectorSize, kErased);
        nv_.sectorUsed[index] = 1;
    }
    bytes[address % kSectorSize] = value;
}

// In shared memory only the mark is cleared; the old bytes stay there unread until setByte fills
// the sector again.
void FlashModel::dropSector(std::uint32_t index) {
    nv_.sectorUsed[index] = 0;
    if (sharedBytes_ == nullptr) ownSectors_[index].reset();
}

void FlashModel::changeByte(std::uint32_t address, std::uint8_t value) {
    setByte(address, value);
    linesChanged_.insert(address / kBytesPerLine);
}

// Clears bits only: old 0xF0 with data 0x3C gives 0x30. The caller uses the result to decide
// whether to report a change.
bool FlashModel::program(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
    bool any = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The sum is made in 64 bits, so an address near the top of the 32-bit range cannot wrap
        // round to the start of the flash.
        const std::uint64_t a = std::uint64_t{address} + i;
        if (a >= kFlashSize) break;  // nothing past the end of the flash
        const std::uint8_t old = byteAt(static_cast<std::uint32_t>(a));
        const std::uint8_t now = static_cast<std::uint8_t>(old & bytes[i]);
        // Skipping equal bytes keeps data of 0xFF from taking an erased sector into use or marking
        // its line as changed.
        if (now == old) continue;
        changeByte(static_cast<std::uint32_t>(a), now);
        any = true;
    }
    return any;
}

void FlashModel::eraseSector(std::uint32_t address) {
    if (address >= kFlashSize) return;
    const std::uint32_t index = address / kSectorSize;
    dropSector(index);
    r_.sectorErased[index] = 1;
    erasedSinceTaken_.insert(index);
    // The erase stands for the sector's earlier changes.
    constexpr std::uint32_t kLinesPerSector = kSectorSize / kBytesPerLine;
    linesChanged_.erase(linesChanged_.lower_bound(index * kLinesPerSector),
                        linesChanged_.lower_bound((index + 1) * kLinesPerSector));
    ++r_.eraseCount;
}

// Reports once for the whole command, so a bulk erase makes one onChange call and not one per
// sector. Sectors past the end are passed over by eraseSector.
void FlashModel::eraseCommand(std::uint32_t address, std::uint32_t sectors) {
    for (std::uint32_t i = 0; i < sectors; ++i) eraseSector(address + i * kSectorSize);
    changed();
}

void FlashModel::changed() {
    // Calling an empty std::function would throw, so a model without a listener must be checked
    // for.
    if (onChange) onChange();
}

// Address, count and data registers only store their value; a start register acts on kStart alone.
// Other values written to a start register do nothing but still return true, because the offset
// belongs to this model.
bool FlashModel::write32(ViBusAddress offset, std::uint32_t value) {
    switch (offset) {
    // First register set.
    case FLASH_WREN:
    case FLASH_RDID:
    case FLASH_RDSR:
        return true;  // commands without state the card shows
    case FLASH_RD_ADDR: r_.readAddress = value; return true;
    case FLASH_RD_COUNT: r_.readCount = value; return true;
    case FLASH_RD_START:
        if (value == kStart) {
            // Bytes are added behind those not yet read, up to kReadFifoDepth in all; the rest of
            // the count is dropped. The read address register itself does not advance.
            for (std::uint32_t i = 0; i < r_.readCount && r_.readFifo.size() < kReadFifoDepth; ++i)
                r_.readFifo.push_back(byteAt(r_.readAddress + i));
        }
        return true;
    case FLASH_WR_ADDR: r_.writeAddress = value; return true;
    case FLASH_WR_COUNT: r_.writeCount = value; return true;
    case FLASH_WR_FIFO: r_.programFifo.push_back(static_cast<std::uint8_t>(value), true); return true;
    case FLASH_WR_START:
        // Word programming: at the write address.
        if (value == kStart && program(r_.writeAddress, take(r_.programFifo, r_.writeCount))) changed();
        return true;
    case FLASH_SE_ADDR: r_.sectorAddress = value; return true;
    case FLASH_SE_START:
        if (value == kStart) eraseCommand(r_.sectorAddress, 1);
        return true;
    case FLASH_BE_START:
        if (value == kStart) eraseCommand(0, kSectors);
        return true;
    case FLASH_WRSR_DATA: r_.statusData = value; return true;
    case FLASH_WRSR_START:
        if (value == kStart) r_.statusRegister = r_.statusData;
        return true;
    case FLASH_FIFO_RESET:
        if (value == kStart) {
            r_.programFifo.clear();
            r_.readFifo.clear();
        }
        return true;
    case FLASH_UPDATE:
        if (value == kStart) r_.updateStarted = 1;
        return true;
    // Remote-update controller.
    case RU_PARAM: r_.ruParameter = value; return true;
    case RU_DATA: r_.ruData = value; return true;
    case RU_WRITE:
        if (value == kStart) setRemoteUpdateParameter(r_, r_.ruParameter, r_.ruData);
        return true;
    case RU_READ:
        // A failed lookup leaves ruResult as it was, so it is set to 0 here to keep an earlier
        // result from showing.
        if (value == kStart && !remoteUpdateParameter(r_.ruParameter, r_.ruResult)) r_.ruResult = 0;
        return true;
    // Second register set.
    case FLASH7351_FIFO: r_.fifo7351.push_back(static_cast<std::uint8_t>(value), true); return true;
    case FLASH7351_WR_START:
        if (value == kStart) {
            // This set has no count register: a start programs everything in the FIFO. The same
            // address register serves programming, fetching and erasing.
            if (program(r_.address7351, takeAll(r_.fifo7351))) changed();
        }
        return true;
    case FLASH7351_ADDR: r_.address7351 = value; return true;
    case FLASH7351_RD_STEP:
        if (value == kStart) {
            // The address does not advance with a fetch, so a new address must be written before
            // each step to collect consecutive bytes.
            r_.fetched7351.push_back(byteAt(r_.address7351));  // the oldest of four drops out
        }
        return true;
    case FLASH7351_SE_START:
        if (value == kStart) eraseCommand(r_.address7351, 1);
        return true;
    case FLASH7351_FIFO_RESET:
        if (value == kStart) r_.fifo7351.clear();
        return true;
    case FLASH7351_RD_DATA:
        if (value == kStart) {
            // The first fetched byte (lowest address) in bits 7..0.
            r_.presented7351 = 0;
            // Fetched bytes 11, 22, 33, 44 (hex) give 0x44332211; with fewer than four, the upper
            // bytes stay 0.
            for (std::size_t i = 0; i < r_.fetched7351.size(); ++i)
                r_.presented7351 |= std::uint32_t{r_.fetched7351[i]} << (8 * i);
        }
        return true;
    case FLASH7351_RD_START:
        // Forgets the fetched bytes only; the presented word keeps its value until the next kStart
        // to FLASH7351_RD_DATA.
        if (value == kStart) r_.fetched7351.clear();
        return true;
    default:
        return false;
    }
}

// The width of the access selects the programming mode: the same start register uses the write
// address for a 32-bit write and the read address for a byte write.
bool FlashModel::write8(ViBusAddress offset, std::uint8_t value) {
    switch (offset) {
    case FLASH_WR_FIFO: r_.programFifo.push_back(value, true); return true;
    case FLASH_WR_START:
        // Byte programming: at the read address.
        if (value == kStart && program(r_.readAddress, take(r_.programFifo, r_.writeCount))) changed();
        return true;
    default:
        // Any other register takes the byte as its value.
        return write32(offset, value);
    }
}

// Reading FLASH_RD_DATA takes one byte out of the FIFO, so a repeated read gives the next byte.
// For an offset that is not handled, value is left alone.
bool FlashModel::read32(ViBusAddress offset, std::uint32_t &value) {
    switch (offset) {
    case FLASH_RD_DATA:
        // An empty read FIFO reads 0.
        value = 0;
        if (!r_.readFifo.empty()) {
            value = r_.readFifo.front();
            r_.readFifo.pop_front();
        }
        return true;
    case RU_RESULT: value = r_.ruResult; return true;
    case FLASH7351_RD_DATA: value = r_.presented7351; return true;
    default:
        return false;
    }
}

void FlashModel::readBytes(std::uint32_t address, std::uint8_t *bytes, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = std::uint64_t{address} + i;
        bytes[i] = a < kFlashSize ? byteAt(static_cast<std::uint32_t>(a)) : kErased;
    }
}

// Goes through changeByte, so preset bytes also appear in takeChanges. It can set bits that
// programming could not, and reports once after the last byte.
void FlashModel::presetBytes(std::uint32_t address, const std::uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = std::uint64_t{address} + i;
        if (a >= kFlashSize) break;
        changeByte(static_cast<std::uint32_t>(a), bytes[i]);
    }
    changed();
}

bool FlashModel::remoteUpdateParameter(std::uint32_t parameter, std::uint32_t &value) const {
    for (const auto &p : r_.ruParameters) {
        if (p.used && p.parameter == parameter) {
            value = p.value;
            return true;
        }
    }
    return false;
}

namespace {
// "flash <address> <hex>\n" of the 64-byte line at address.
void appendFlashLine(std::string &out, std::uint32_t address, const std::uint8_t *bytes) {
    static const char kHex[] = "0123456789abcdef";
    char head[32];
    // Six digits are enough for every address below 8 MiB, the highest line being 7fffc0.
    std::snprintf(head, sizeof head, "flash %06x ", static_cast<unsigned>(address));
    out += head;
    for (std::uint32_t i = 0; i < kBytesPerLine; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    out += '\n';
}

// Bytes of a hexadecimal text; false when it is not one.
bool parseHex(const std::string &hex, std::vector<std::uint8_t> &bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.resize(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// A flash address in hexadecimal; false when it is none.
bool parseAddress(const std::string &text, std::uint32_t &address) {
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // Empty text needs its own test, since strtoul gives 0 and stops at the terminator as for a
    // valid number. Trailing characters are refused by *end, and an overflowing number by the
    // range check.
    if (text.empty() || *end != '\0' || value >= FlashModel::kFlashSize) return false;
    address = static_cast<std::uint32_t>(value);
    return true;
}
}  // namespace

// Writes no erase lines, because load starts from an erased flash. Sectors and lines go out in
// ascending address order.
std::string FlashModel::save() const {
    std::string out;
    for (std::uint32_t index = 0; index < kSectors; ++index) {
        const std::uint8_t *bytes = sector(index);
        if (bytes == nullptr) continue;
        for (std::uint32_t line = 0; line < kSectorSize; line += kBytesPerLine) {
            const std::uint8_t *first = bytes + line;
            if (std::all_of(first, first + kBytesPerLine, [](std::uint8_t b) { return b == kErased; })) continue;
            appendFlashLine(out, index * kSectorSize + line, first);
        }
    }
    return out;
}

std::string FlashModel::takeChanges() {
    std::string out;
    // Erases must come first: the lines still noted were changed after their sector's erase, and
    // an erase applied later would wipe them.
    for (std::uint32_t sector : erasedSinceTaken_) {
        char line[32];
        std::snprintf(line, sizeof line, "erase %06x\n", static_cast<unsigned>(sector * kSectorSize));
        out += line;
    }
    std::uint8_t bytes[kBytesPerLine];
    for (std::uint32_t line : linesChanged_) {
        readBytes(line * kBytesPerLine, bytes, kBytesPerLine);
        appendFlashLine(out, line * kBytesPerLine, bytes);
    }
    erasedSinceTaken_.clear();
    linesChanged_.clear();
    return out;
}

// Uses setByte and not changeByte, and does not call changed(), so loaded content is not taken for
// a new change to save. The erase count and the sectorErased marks are left as they are.
void FlashModel::load(const std::string &text) {
    for (std::uint32_t index = 0; index < kSectors; ++index) dropSector(index);
    erasedSinceTaken_.clear();
    linesChanged_.clear();
    std::istringstream in(text);
    std::string line;
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string keyword, addressText, hex;
        std::uint32_t address = 0;
        // Blank lines, lines with a missing field and addresses outside the flash are skipped, and
        // loading goes on with the next line.
        if (!(fields >> keyword >> addressText) || !parseAddress(addressText, address)) continue;
        if (keyword == "erase") {
            // Lines apply in order, so an erase removes what earlier lines put in the sector and
            // later flash lines fill it again.
            dropSector(address / kSectorSize);
        } else if (keyword == "flash" && fields >> hex && parseHex(hex, bytes)) {
            // A damaged line is left out, not half-applied.
            for (std::size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i)
                setByte(static_cast<std::uint32_t>(address + i), bytes[i]);
        }
    }
}

}  // namespace xelsim
