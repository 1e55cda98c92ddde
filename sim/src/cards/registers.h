// The card side's register map: every offset the simulated cards answer,
// named once, and the flash addresses of the cards' identity records.
// Driver-word cards answer in BAR2 (VISA space 13); the 7340's crosspoint
// engine in BAR0 (VISA space 11).
//
// This map is the hardware's, written independently of the library's
// register map on purpose (and of the tests' own): each checks the others,
// so a wrong offset in one shows up as a failing test.
#pragma once

#include <cstdint>

#include "visa_abi.h"

namespace xelsim::reg {

constexpr ViUInt16 BAR0 = visa::kPxiBar0Space;
constexpr ViUInt16 BAR2 = visa::kPxiBar2Space;

// Writing 1 to a start or command register starts its action.
constexpr std::uint32_t kStart = 1;

// BAR2: driver-word interface.
constexpr ViBusAddress FPGA_VERSION = 0x00000;  // read: the card's FPGA version
constexpr ViBusAddress RELAY_CTRL = 0x00004;    // stored
constexpr ViBusAddress SPI_STATUS = 0x00034;    // bit 0: still shifting
constexpr ViBusAddress SPI_DATA = 0x40000;      // the next driver word
constexpr ViBusAddress SPI_START = 0x40040;     // write 0: shift SPI_DATA in
constexpr ViBusAddress SPI_CLKDIV = 0x40044;    // serial clock divider, stored
constexpr ViBusAddress LATCH0 = 0x40058;        // write 1: chain to relays
constexpr ViBusAddress LATCH1 = 0x4005C;
constexpr ViBusAddress LATCH2 = 0x40060;
constexpr ViBusAddress LATCH3 = 0x40064;
constexpr int kLatchCount = 4;
constexpr ViBusAddress kLatchStride = 4;

// BAR2: loop-back capture.
constexpr ViBusAddress LOOP_DATA0 = 0x40004;  // LOOP_DATA0..11 at +4 each
constexpr ViBusAddress LOOP_CAPTURE = 0x40068;

// BAR2: the first flash register set.
constexpr ViBusAddress FLASH_RD_DATA = 0x0003C;
constexpr ViBusAddress FLASH_WREN = 0x40070;
constexpr ViBusAddress FLASH_RD_START = 0x40074;
constexpr ViBusAddress FLASH_RD_ADDR = 0x40078;
constexpr ViBusAddress FLASH_RD_COUNT = 0x4007C;
constexpr ViBusAddress FLASH_WR_START = 0x40080;
constexpr ViBusAddress FLASH_WR_ADDR = 0x40084;
constexpr ViBusAddress FLASH_WR_COUNT = 0x40088;
constexpr ViBusAddress FLASH_WR_FIFO = 0x4008C;
constexpr ViBusAddress FLASH_SE_START = 0x40090;
constexpr ViBusAddress FLASH_SE_ADDR = 0x40094;
constexpr ViBusAddress FLASH_BE_START = 0x40098;
constexpr ViBusAddress FLASH_RDID = 0x400A0;
constexpr ViBusAddress FLASH_WRSR_START = 0x400A4;
constexpr ViBusAddress FLASH_RDSR = 0x400C0;
constexpr ViBusAddress FLASH_WRSR_DATA = 0x400C4;
constexpr ViBusAddress FLASH_FIFO_RESET = 0x400C8;
constexpr ViBusAddress FLASH_UPDATE = 0x400CC;

// BAR2: the remote-update controller.
constexpr ViBusAddress RU_RESULT = 0x00044;
constexpr ViBusAddress RU_PARAM = 0x400D0;
constexpr ViBusAddress RU_READ = 0x400D4;
constexpr ViBusAddress RU_WRITE = 0x400D8;
constexpr ViBusAddress RU_DATA = 0x400E0;

// BAR2: the second flash register set.
constexpr ViBusAddress FLASH7351_FIFO = 0x44000;
constexpr ViBusAddress FLASH7351_WR_START = 0x44004;
constexpr ViBusAddress FLASH7351_ADDR = 0x44008;
constexpr ViBusAddress FLASH7351_RD_STEP = 0x44014;
constexpr ViBusAddress FLASH7351_SE_START = 0x44018;
constexpr ViBusAddress FLASH7351_FIFO_RESET = 0x44020;
constexpr ViBusAddress FLASH7351_RD_DATA = 0x44024;
constexpr ViBusAddress FLASH7351_RD_START = 0x44028;

// Flash addresses of the identity records of the cards that keep them.
constexpr std::uint32_t SN_RECORD = 0x1F0000;  // serial number, 4 bytes big-endian
constexpr std::uint32_t HW_RECORD = 0x1E0000;  // hardware number, in each of 4 bytes

// BAR0: the 7340's crosspoint engine.
constexpr ViBusAddress XP_DATA = 0x0004;     // load data (block: from here on)
constexpr ViBusAddress XP_VERSION = 0x1000;  // read: FPGA version
constexpr ViBusAddress XP_INPLACE = 0x1004;  // read: module presence word
constexpr ViBusAddress XP_TEMP = 0x1008;     // read: temperature count
constexpr ViBusAddress XP_BUSY = 0x1018;     // read: 1 while an action runs
constexpr ViBusAddress XP_LOAD = 0x8004;     // write 1: arm a load
constexpr ViBusAddress XP_CLEAR = 0x8008;    // write 1: open every relay
constexpr ViBusAddress XP_TEST = 0x8020;     // write: test pattern (counted)

// BAR0: the 7340's identity registers.
constexpr ViBusAddress XP_ID_REQ = 0x1000;  // + 16 k, k 0..12 (write)
constexpr ViBusAddress XP_ID_CARD = 0x100C;
constexpr ViBusAddress XP_ID_SLOT = 0x1014;
constexpr ViBusAddress XP_ID_BUSY = 0x1020;  // read; also the k = 2 request
constexpr ViBusAddress XP_SN_SLOT = 0x2000;  // + 16 k, k 1..12
constexpr ViBusAddress XP_SN_CARD = 0x4000;
constexpr ViBusAddress kXpIdStride = 16;

// BAR0: the 7340's relay test logic.
constexpr ViBusAddress XP_TEST_RESULT = 0x1010;
constexpr ViBusAddress XP_STEP_BUSY = 0x101C;
constexpr ViBusAddress XP_RTEST_BEGIN = 0x800C;
constexpr ViBusAddress XP_RTEST_END = 0x8010;
constexpr ViBusAddress XP_STEP = 0x8014;

}  // namespace xelsim::reg
