// The card side's register map: every offset the simulated cards answer,
// named once.  Driver-word cards answer in BAR2 (VISA space 13); the 7340's
// crosspoint engine in BAR0 (VISA space 11).
#pragma once

#include "visa_abi.h"

namespace xelsim::reg {

constexpr ViUInt16 BAR0 = 11;
constexpr ViUInt16 BAR2 = 13;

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

}  // namespace xelsim::reg
