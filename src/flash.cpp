// Flash primitives: fixed register sequences and waits on BAR2.  No status
// is examined on the way; each primitive returns that of its last access.
#include "flash.h"

#include "messages.h"
#include "registers.h"
#include "transfer.h"

namespace {
namespace reg = xel::reg;

ViStatus out32(ViSession vi, ViBusAddress offset, int value) {
    return xel::write32(vi, reg::BAR2, offset, static_cast<std::uint32_t>(value));
}

ViStatus out8(ViSession vi, ViBusAddress offset, std::uint8_t value) { return viOut8(vi, reg::BAR2, offset, value); }

ViStatus in32(ViSession vi, ViBusAddress offset, std::uint32_t *value) {
    return xel::read32(vi, reg::BAR2, offset, value);
}

// Writes one command register, then waits the command's time.
ViStatus command(ViSession vi, ViBusAddress offset, int value, int waitMs) {
    const ViStatus status = out32(vi, offset, value);
    SLEEP(waitMs);
    return status;
}

constexpr int kSectorBytes = 0x10000;
constexpr int kImageSectors = 32;
constexpr int kSectorEraseMs = 5000;
constexpr int kBulkEraseMs = 42000;
constexpr int kProgramMs = 1000;
}  // namespace

extern "C" {

int flashWriteEnable(ViSession vi) { return command(vi, reg::FLASH_WREN, 1, 0); }

int flashReadRegister(ViSession vi) { return command(vi, reg::FLASH_RDSR, 2, 0); }

int flashWriteRegister(ViSession vi, int value) {
    out32(vi, reg::FLASH_WRSR_DATA, value);
    return command(vi, reg::FLASH_WRSR_START, 1, 15);
}

int flashReadID(ViSession vi) { return command(vi, reg::FLASH_RDID, 1, 0); }

int flashEraseSector(ViSession vi, int address) {
    flashWriteEnable(vi);
    out32(vi, reg::FLASH_SE_ADDR, address);
    return command(vi, reg::FLASH_SE_START, 1, kSectorEraseMs);
}

int flashEraseSector7351(ViSession vi, int address) {
    out32(vi, reg::FLASH7351_ADDR, address);
    return command(vi, reg::FLASH7351_SE_START, 1, kSectorEraseMs);
}

int flashEraseBulk(ViSession vi) {
    flashWriteEnable(vi);
    return command(vi, reg::FLASH_BE_START, 1, kBulkEraseMs);
}

int flashWriteData(ViSession vi, int address, int count, const std::uint32_t *words) {
    out32(vi, reg::FLASH_WR_ADDR, address);
    out32(vi, reg::FLASH_WR_COUNT, count);
    for (int i = 0; i < count; ++i) xel::write32(vi, reg::BAR2, reg::FLASH_WR_FIFO, words[i]);
    flashWriteEnable(vi);
    flashReadRegister(vi);
    return command(vi, reg::FLASH_WR_START, 1, kProgramMs);
}

int flashWriteData7351(ViSession vi, int address, int count, const std::uint32_t *words) {
    out32(vi, reg::FLASH7351_ADDR, address);
    for (int i = 0; i < count; ++i) xel::write32(vi, reg::BAR2, reg::FLASH7351_FIFO, words[i]);
    return command(vi, reg::FLASH7351_WR_START, 1, kProgramMs);
}

int flashReadData(ViSession vi, int address, int count, std::uint32_t *words) {
    out32(vi, reg::FLASH_RD_ADDR, address);
    out32(vi, reg::FLASH_RD_COUNT, count);
    ViStatus status = out32(vi, reg::FLASH_RD_START, 1);
    SLEEP(kProgramMs);
    for (int i = 0; i < count; ++i) status = in32(vi, reg::FLASH_RD_DATA, &words[i]);
    return status;
}

int flashReadData7351(ViSession vi, int address, int count, std::uint32_t *word) {
    out32(vi, reg::FLASH7351_RD_START, 1);
    for (int i = 0; i < count; ++i) {
        out32(vi, reg::FLASH7351_ADDR, address + i);
        out32(vi, reg::FLASH7351_RD_STEP, 1);
    }
    out32(vi, reg::FLASH7351_RD_DATA, 1);
    return in32(vi, reg::FLASH7351_RD_DATA, word);
}

int flashFIFOReset(ViSession vi) { return out32(vi, reg::FLASH_FIFO_RESET, 1); }

int flashFIFOReset7351(ViSession vi) { return out32(vi, reg::FLASH7351_FIFO_RESET, 1); }

int remoteUpdateWrite(ViSession vi, int parameter, int value) {
    out32(vi, reg::RU_PARAM, parameter);
    out32(vi, reg::RU_DATA, value);
    return out32(vi, reg::RU_WRITE, 1);
}

int remoteUpdateRead(ViSession vi, int parameter, std::uint32_t *value) {
    out32(vi, reg::RU_PARAM, parameter);
    out32(vi, reg::RU_READ, 1);
    SLEEP(1);
    return in32(vi, reg::RU_RESULT, value);
}

int flashWriteData8(ViSession vi, int address, int count, const std::uint8_t *bytes) {
    // Byte programming takes its address in the read-address register.
    out32(vi, reg::FLASH_RD_ADDR, address);
    out32(vi, reg::FLASH_WR_COUNT, count);
    for (int i = 0; i < count; ++i) out8(vi, reg::FLASH_WR_FIFO, bytes[i]);
    const ViStatus status = out8(vi, reg::FLASH_WR_START, 1);
    SLEEP(6);
    return status;
}

void FlashErase(ViSession vi) {
    for (int k = 0; k < kImageSectors; ++k) flashEraseSector(vi, xel::kFlashImageAddress + k * kSectorBytes);
}

}  // extern "C"
