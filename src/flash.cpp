// Flash primitives: fixed register sequences and waits on BAR2.  A failing
// access ends a primitive with its status (no later access, no wait);
// otherwise each returns the status of its last access.
#include "flash.h"

#include "messages.h"
#include "registers.h"
#include "transfer.h"

namespace {
namespace reg = xel::reg;

// Takes int so the exported int parameters pass straight through; the cast keeps the bit pattern,
// so -1 is written as 0xFFFFFFFF.
ViStatus out32(ViSession vi, ViBusAddress offset, int value) {
    return xel::write32(vi, reg::BAR2, offset, static_cast<std::uint32_t>(value));
}

ViStatus out8(ViSession vi, ViBusAddress offset, std::uint8_t value) { return viOut8(vi, reg::BAR2, offset, value); }

ViStatus in32(ViSession vi, ViBusAddress offset, std::uint32_t *value) {
    return xel::read32(vi, reg::BAR2, offset, value);
}

// Writes one command register, then waits the command's time.
ViStatus command(ViSession vi, ViBusAddress offset, int value, int waitMs) {
    // The wait is a fixed time, with no busy register polled, so the next primitive relies on it
    // having been long enough.
    const ViStatus status = out32(vi, offset, value);
    if (status >= 0) SLEEP(waitMs);
    return status;
}


// 32 sectors of 0x10000 bytes make 0x200000, so the image area runs from 0x400000 to 0x5FFFFF.
constexpr int kSectorBytes = 0x10000;
constexpr int kImageSectors = 32;
// A full image erase waits this once per sector: 32 * 5000 ms, about 160 s in the calling thread.
constexpr int kSectorEraseMs = 5000;
constexpr int kBulkEraseMs = 42000;
constexpr int kProgramMs = 1000;
}  // namespace

extern "C" {

int flashWriteEnable(ViSession vi) { return command(vi, reg::FLASH_WREN, 1, 0); }

// Only issues the command; the register's value is not fetched or returned.
int flashReadRegister(ViSession vi) { return command(vi, reg::FLASH_RDSR, 2, 0); }

// The value must be in the data register before the start command is written.
int flashWriteRegister(ViSession vi, int value) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_WRSR_DATA, value));
    return command(vi, reg::FLASH_WRSR_START, 1, 15);
}

int flashReadID(ViSession vi) { return command(vi, reg::FLASH_RDID, 1, 0); }

// Write enable is issued again for every sector, so callers looping over sectors need not do it
// themselves.
int flashEraseSector(ViSession vi, int address) {
    XEL_RETURN_ON_FAILURE(flashWriteEnable(vi));
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_SE_ADDR, address));
    return command(vi, reg::FLASH_SE_START, 1, kSectorEraseMs);
}

// This register set gets no write enable here, and its address register also serves programming
// and reading.
int flashEraseSector7351(ViSession vi, int address) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_ADDR, address));
    return command(vi, reg::FLASH7351_SE_START, 1, kSectorEraseMs);
}

int flashEraseBulk(ViSession vi) {
    XEL_RETURN_ON_FAILURE(flashWriteEnable(vi));
    return command(vi, reg::FLASH_BE_START, 1, kBulkEraseMs);
}

// The FIFO is not reset here; a caller resets it first, as writeRecord in identity.cpp does.
int flashWriteData(ViSession vi, int address, int count, const std::uint32_t *words) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_WR_ADDR, address));
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_WR_COUNT, count));
    // Every word goes to the same offset, so the order of writes is the order of the data. A
    // failure here returns before programming starts, leaving the earlier words queued.
    for (int i = 0; i < count; ++i) XEL_RETURN_ON_FAILURE(xel::write32(vi, reg::BAR2, reg::FLASH_WR_FIFO, words[i]));
    XEL_RETURN_ON_FAILURE(flashWriteEnable(vi));
    XEL_RETURN_ON_FAILURE(flashReadRegister(vi));
    return command(vi, reg::FLASH_WR_START, 1, kProgramMs);
}

// No count register is written: count only sets how many words are queued.
int flashWriteData7351(ViSession vi, int address, int count, const std::uint32_t *words) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_ADDR, address));
    for (int i = 0; i < count; ++i) XEL_RETURN_ON_FAILURE(xel::write32(vi, reg::BAR2, reg::FLASH7351_FIFO, words[i]));
    return command(vi, reg::FLASH7351_WR_START, 1, kProgramMs);
}

int flashReadData(ViSession vi, int address, int count, std::uint32_t *words) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_RD_ADDR, address));
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_RD_COUNT, count));
    ViStatus status = command(vi, reg::FLASH_RD_START, 1, kProgramMs);
    // After a failure the remaining words keep what the caller had in them.
    for (int i = 0; i < count && status >= 0; ++i) status = in32(vi, reg::FLASH_RD_DATA, &words[i]);
    return status;
}

// Steps through count addresses but returns a single word. With count 4 it holds the bytes of
// address to address + 3, the lowest in bits 7..0.
int flashReadData7351(ViSession vi, int address, int count, std::uint32_t *word) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_RD_START, 1));
    for (int i = 0; i < count; ++i) {
        XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_ADDR, address + i));
        XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_RD_STEP, 1));
    }
    // The data register is written before it is read.
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH7351_RD_DATA, 1));
    return in32(vi, reg::FLASH7351_RD_DATA, word);
}

int flashFIFOReset(ViSession vi) { return out32(vi, reg::FLASH_FIFO_RESET, 1); }

int flashFIFOReset7351(ViSession vi) { return out32(vi, reg::FLASH7351_FIFO_RESET, 1); }

int remoteUpdateWrite(ViSession vi, int parameter, int value) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::RU_PARAM, parameter));
    XEL_RETURN_ON_FAILURE(out32(vi, reg::RU_DATA, value));
    return out32(vi, reg::RU_WRITE, 1);
}

// The request needs its 1 ms wait before the result register is read.
int remoteUpdateRead(ViSession vi, int parameter, std::uint32_t *value) {
    XEL_RETURN_ON_FAILURE(out32(vi, reg::RU_PARAM, parameter));
    XEL_RETURN_ON_FAILURE(command(vi, reg::RU_READ, 1, 1));
    return in32(vi, reg::RU_RESULT, value);
}

int flashWriteData8(ViSession vi, int address, int count, const std::uint8_t *bytes) {
    // Byte programming takes its address in the read-address register.
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_RD_ADDR, address));
    XEL_RETURN_ON_FAILURE(out32(vi, reg::FLASH_WR_COUNT, count));
    for (int i = 0; i < count; ++i) XEL_RETURN_ON_FAILURE(out8(vi, reg::FLASH_WR_FIFO, bytes[i]));
    // An 8-bit start write, so command(), which writes 32 bits, cannot be used and the wait is
    // repeated here.
    const ViStatus status = out8(vi, reg::FLASH_WR_START, 1);
    if (status >= 0) SLEEP(6);
    return status;
}

// Drops the status; code that must know whether the erase succeeded calls eraseImageArea.
void FlashErase(ViSession vi) { xel::eraseImageArea(vi); }

}  // extern "C"

namespace xel {
// The last pass, k = 31, erases at 0x5F0000. The identity records at 0x1E0000 and 0x1F0000 lie
// below the area and survive.
int eraseImageArea(ViSession vi) {
    ViStatus status = 0;
    for (int k = 0; k < kImageSectors && status >= 0; ++k)
        status = flashEraseSector(vi, kFlashImageAddress + k * kSectorBytes);
    return status;
}
}  // namespace xel
