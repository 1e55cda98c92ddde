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

constexpr std::uint32_t kSectors = FlashModel::kFlashSize / FlashModel::kSectorSize;
constexpr std::uint32_t kBytesPerLine = 64;
constexpr std::uint8_t kErased = 0xFF;

// Takes up to count entries from the front of a FIFO.
std::vector<std::uint8_t> take(std::deque<std::uint8_t> &fifo, std::uint32_t count) {
    const std::size_t n = std::min<std::size_t>(count, fifo.size());
    std::vector<std::uint8_t> out(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::uint8_t FlashModel::byteAt(std::uint32_t address) const {
    if (address >= kFlashSize) return kErased;
    auto it = sectors_.find(address / kSectorSize);
    return it == sectors_.end() ? kErased : it->second[address % kSectorSize];
}

void FlashModel::setByte(std::uint32_t address, std::uint8_t value) {
    auto &sector = sectors_[address / kSectorSize];
    if (sector.empty()) sector.assign(kSectorSize, kErased);
    sector[address % kSectorSize] = value;
}

void FlashModel::changeByte(std::uint32_t address, std::uint8_t value) {
    setByte(address, value);
    linesChanged_.insert(address / kBytesPerLine);
}

bool FlashModel::program(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
    bool any = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint64_t a = std::uint64_t{address} + i;
        if (a >= kFlashSize) break;  // nothing past the end of the flash
        const std::uint8_t old = byteAt(static_cast<std::uint32_t>(a));
        const std::uint8_t now = static_cast<std::uint8_t>(old & bytes[i]);
        if (now == old) continue;
        changeByte(static_cast<std::uint32_t>(a), now);
        any = true;
    }
    return any;
}

void FlashModel::eraseSector(std::uint32_t address) {
    if (address >= kFlashSize) return;
    const std::uint32_t index = address / kSectorSize;
    sectors_.erase(index);
    erased_.insert(index);
    erasedSinceTaken_.insert(index);
    // The erase stands for the sector's earlier changes.
    constexpr std::uint32_t kLinesPerSector = kSectorSize / kBytesPerLine;
    linesChanged_.erase(linesChanged_.lower_bound(index * kLinesPerSector),
                        linesChanged_.lower_bound((index + 1) * kLinesPerSector));
    ++eraseCount_;
}

void FlashModel::eraseCommand(std::uint32_t address, std::uint32_t sectors) {
    for (std::uint32_t i = 0; i < sectors; ++i) eraseSector(address + i * kSectorSize);
    changed();
}

void FlashModel::changed() {
    if (onChange) onChange();
}

bool FlashModel::write32(ViBusAddress offset, std::uint32_t value) {
    switch (offset) {
    // First register set.
    case FLASH_WREN:
    case FLASH_RDID:
    case FLASH_RDSR:
        return true;  // commands without state the card shows
    case FLASH_RD_ADDR: readAddress_ = value; return true;
    case FLASH_RD_COUNT: readCount_ = value; return true;
    case FLASH_RD_START:
        if (value == kStart) {
            for (std::uint32_t i = 0; i < readCount_ && readFifo_.size() < kReadFifoDepth; ++i)
                readFifo_.push_back(byteAt(readAddress_ + i));
        }
        return true;
    case FLASH_WR_ADDR: writeAddress_ = value; return true;
    case FLASH_WR_COUNT: writeCount_ = value; return true;
    case FLASH_WR_FIFO: programFifo_.push_back(static_cast<std::uint8_t>(value)); return true;
    case FLASH_WR_START:
        // Word programming: at the write address.
        if (value == kStart && program(writeAddress_, take(programFifo_, writeCount_))) changed();
        return true;
    case FLASH_SE_ADDR: sectorAddress_ = value; return true;
    case FLASH_SE_START:
        if (value == kStart) eraseCommand(sectorAddress_, 1);
        return true;
    case FLASH_BE_START:
        if (value == kStart) eraseCommand(0, kSectors);
        return true;
    case FLASH_WRSR_DATA: statusData_ = value; return true;
    case FLASH_WRSR_START:
        if (value == kStart) statusRegister_ = statusData_;
        return true;
    case FLASH_FIFO_RESET:
        if (value == kStart) {
            programFifo_.clear();
            readFifo_.clear();
        }
        return true;
    case FLASH_UPDATE:
        if (value == kStart) updateStarted_ = true;
        return true;
    // Remote-update controller.
    case RU_PARAM: ruParameter_ = value; return true;
    case RU_DATA: ruData_ = value; return true;
    case RU_WRITE:
        if (value == kStart) ruParameters_[ruParameter_] = ruData_;
        return true;
    case RU_READ:
        if (value == kStart) {
            auto it = ruParameters_.find(ruParameter_);
            ruResult_ = it == ruParameters_.end() ? 0 : it->second;
        }
        return true;
    // Second register set.
    case FLASH7351_FIFO: fifo7351_.push_back(static_cast<std::uint8_t>(value)); return true;
    case FLASH7351_WR_START:
        if (value == kStart) {
            const bool any = program(address7351_, fifo7351_);
            fifo7351_.clear();
            if (any) changed();
        }
        return true;
    case FLASH7351_ADDR: address7351_ = value; return true;
    case FLASH7351_RD_STEP:
        if (value == kStart) {
            if (fetched7351_.size() == 4) fetched7351_.erase(fetched7351_.begin());
            fetched7351_.push_back(byteAt(address7351_));
        }
        return true;
    case FLASH7351_SE_START:
        if (value == kStart) eraseCommand(address7351_, 1);
        return true;
    case FLASH7351_FIFO_RESET:
        if (value == kStart) fifo7351_.clear();
        return true;
    case FLASH7351_RD_DATA:
        if (value == kStart) {
            // The first fetched byte (lowest address) in bits 7..0.
            presented7351_ = 0;
            for (std::size_t i = 0; i < fetched7351_.size(); ++i)
                presented7351_ |= std::uint32_t{fetched7351_[i]} << (8 * i);
        }
        return true;
    case FLASH7351_RD_START:
        if (value == kStart) fetched7351_.clear();
        return true;
    default:
        return false;
    }
}

bool FlashModel::write8(ViBusAddress offset, std::uint8_t value) {
    switch (offset) {
    case FLASH_WR_FIFO: programFifo_.push_back(value); return true;
    case FLASH_WR_START:
        // Byte programming: at the read address.
        if (value == kStart && program(readAddress_, take(programFifo_, writeCount_))) changed();
        return true;
    default:
        // Any other register takes the byte as its value.
        return write32(offset, value);
    }
}

bool FlashModel::read32(ViBusAddress offset, std::uint32_t &value) {
    switch (offset) {
    case FLASH_RD_DATA:
        // An empty read FIFO reads 0.
        value = 0;
        if (!readFifo_.empty()) {
            value = readFifo_.front();
            readFifo_.pop_front();
        }
        return true;
    case RU_RESULT: value = ruResult_; return true;
    case FLASH7351_RD_DATA: value = presented7351_; return true;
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

void FlashModel::presetBytes(std::uint32_t address, const std::uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = std::uint64_t{address} + i;
        if (a >= kFlashSize) break;
        changeByte(static_cast<std::uint32_t>(a), bytes[i]);
    }
    changed();
}

bool FlashModel::remoteUpdateParameter(std::uint32_t parameter, std::uint32_t &value) const {
    auto it = ruParameters_.find(parameter);
    if (it == ruParameters_.end()) return false;
    value = it->second;
    return true;
}

namespace {
// "flash <address> <hex>\n" of the 64-byte line at address.
void appendFlashLine(std::string &out, std::uint32_t address, const std::uint8_t *bytes) {
    static const char kHex[] = "0123456789abcdef";
    char head[32];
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
    if (text.empty() || *end != '\0' || value >= FlashModel::kFlashSize) return false;
    address = static_cast<std::uint32_t>(value);
    return true;
}
}  // namespace

std::string FlashModel::save() const {
    std::string out;
    for (const auto &[index, bytes] : sectors_) {
        for (std::uint32_t line = 0; line < kSectorSize; line += kBytesPerLine) {
            const std::uint8_t *first = bytes.data() + line;
            if (std::all_of(first, first + kBytesPerLine, [](std::uint8_t b) { return b == kErased; })) continue;
            appendFlashLine(out, index * kSectorSize + line, first);
        }
    }
    return out;
}

std::string FlashModel::takeChanges() {
    std::string out;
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

void FlashModel::load(const std::string &text) {
    sectors_.clear();
    erasedSinceTaken_.clear();
    linesChanged_.clear();
    std::istringstream in(text);
    std::string line;
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string keyword, addressText, hex;
        std::uint32_t address = 0;
        if (!(fields >> keyword >> addressText) || !parseAddress(addressText, address)) continue;
        if (keyword == "erase") {
            sectors_.erase(address / kSectorSize);
        } else if (keyword == "flash" && fields >> hex && parseHex(hex, bytes)) {
            // A damaged line is left out, not half-applied.
            for (std::size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i)
                setByte(static_cast<std::uint32_t>(address + i), bytes[i]);
        }
    }
}

}  // namespace xelsim
