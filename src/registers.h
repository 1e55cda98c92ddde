// The card's register map as the library uses it: every offset named once.
// Driver-word cards answer in BAR2; the crosspoint engine of the 7340 in BAR0.
// Written independently of the simulator's map and of the tests' map
// (tests/support/registers.h) on purpose, so that each checks the others.
#pragma once

#include "visa_abi.h"

namespace xel::reg {

constexpr ViUInt16 BAR0 = visa::kPxiBar0Space;  // VISA space 11
constexpr ViUInt16 BAR2 = visa::kPxiBar2Space;  // VISA space 13

// BAR2: driver-word interface.
constexpr ViBusAddress FPGA_VERSION = 0x00000;
constexpr ViBusAddress RELAY_CTRL = 0x00004;
constexpr ViBusAddress SPI_STATUS = 0x00034;  // bit 0 set while shifting
constexpr ViBusAddress SPI_DATA = 0x40000;
constexpr ViBusAddress SPI_START = 0x40040;
constexpr ViBusAddress SPI_CLKDIV = 0x40044;
constexpr ViBusAddress LATCH0 = 0x40058;
constexpr ViBusAddress LATCH1 = 0x4005C;
constexpr ViBusAddress LATCH2 = 0x40060;
constexpr ViBusAddress LATCH3 = 0x40064;

// BAR2: loop-back test of the driver chain.
constexpr ViBusAddress LOOP_DATA0 = 0x40004;  // LOOP_DATA0..11 at +4 each
constexpr ViBusAddress LOOP_CAPTURE = 0x40068;

// BAR2: first flash register set.
constexpr ViBusAddress FLASH_RD_DATA = 0x0003C;
constexpr ViBusAddress RU_RESULT = 0x00044;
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
constexpr ViBusAddress RU_PARAM = 0x400D0;
constexpr ViBusAddress RU_READ = 0x400D4;
constexpr ViBusAddress RU_WRITE = 0x400D8;
constexpr ViBusAddress RU_DATA = 0x400E0;

// BAR2: second flash register set.
constexpr ViBusAddress FLASH7351_FIFO = 0x44000;
constexpr ViBusAddress FLASH7351_WR_START = 0x44004;
constexpr ViBusAddress FLASH7351_ADDR = 0x44008;
constexpr ViBusAddress FLASH7351_RD_STEP = 0x44014;
constexpr ViBusAddress FLASH7351_SE_START = 0x44018;
constexpr ViBusAddress FLASH7351_FIFO_RESET = 0x44020;
constexpr ViBusAddress FLASH7351_RD_DATA = 0x44024;
constexpr ViBusAddress FLASH7351_RD_START = 0x44028;

// BAR0: crosspoint engine of the 7340.
constexpr ViBusAddress XP_DATA = 0x0004;
constexpr ViBusAddress XP_VERSION = 0x1000;
constexpr ViBusAddress XP_INPLACE = 0x1004;
constexpr ViBusAddress XP_TEMP = 0x1008;
constexpr ViBusAddress XP_ID_CARD = 0x100C;
constexpr ViBusAddress XP_TEST_RESULT = 0x1010;
constexpr ViBusAddress XP_ID_SLOT = 0x1014;
constexpr ViBusAddress XP_BUSY = 0x1018;
constexpr ViBusAddress XP_STEP_BUSY = 0x101C;
constexpr ViBusAddress XP_ID_BUSY = 0x1020;
constexpr ViBusAddress XP_ID_REQ = 0x1000;   // + 16 * k, k 0..12
constexpr ViBusAddress XP_SN_SLOT = 0x2000;  // + 16 * module
constexpr ViBusAddress XP_SN_CARD = 0x4000;
constexpr ViBusAddress XP_LOAD = 0x8004;
constexpr ViBusAddress XP_CLEAR = 0x8008;
constexpr ViBusAddress XP_RTEST_BEGIN = 0x800C;
constexpr ViBusAddress XP_RTEST_END = 0x8010;
constexpr ViBusAddress XP_STEP = 0x8014;
constexpr ViBusAddress XP_TEST = 0x8020;

}  // namespace xel::reg
