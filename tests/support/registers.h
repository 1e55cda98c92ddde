// Register sequences as a test states them: small helpers that mirror the
// protocol ("shift these words, then latch these registers"), compared with
// the simulated chassis' trace.  The offsets here are the tests' own, written
// independently of the library's map (src/registers.h) on purpose, so that a
// wrong offset in one shows against the other.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "xelsim.h"

namespace xeltest {

constexpr std::uint16_t BAR0 = 11;
constexpr std::uint16_t BAR2 = 13;

// Offsets as the card documents them.
namespace off {
constexpr std::uint64_t FPGA_VERSION = 0x00000, RELAY_CTRL = 0x00004, SPI_STATUS = 0x00034,
                        SPI_DATA = 0x40000, SPI_START = 0x40040, SPI_CLKDIV = 0x40044,
                        LATCH0 = 0x40058, LATCH1 = 0x4005C, LATCH2 = 0x40060, LATCH3 = 0x40064,
                        XP_DATA = 0x0004, XP_VERSION = 0x1000, XP_BUSY = 0x1018, XP_LOAD = 0x8004,
                        XP_CLEAR = 0x8008, XP_TEST = 0x8020;
// Loop-back test of the driver chain (BAR2).
constexpr std::uint64_t LOOP_DATA0 = 0x40004, LOOP_CAPTURE = 0x40068;
// The 7340's presence, temperature, identity and relay-test registers (BAR0).
constexpr std::uint64_t XP_INPLACE = 0x1004, XP_TEMP = 0x1008, XP_ID_CARD = 0x100C, XP_TEST_RESULT = 0x1010,
                        XP_ID_SLOT = 0x1014, XP_STEP_BUSY = 0x101C, XP_ID_BUSY = 0x1020, XP_ID_REQ = 0x1000,
                        XP_SN_SLOT = 0x2000, XP_SN_CARD = 0x4000, XP_RTEST_BEGIN = 0x800C, XP_RTEST_END = 0x8010,
                        XP_STEP = 0x8014;
}  // namespace off

// Latch sets: the latch registers an operation writes 1 to, in order
// (kL20: LATCH2, then LATCH0).
inline const std::initializer_list<std::uint64_t> kL01 = {off::LATCH0, off::LATCH1},
                                                  kL02 = {off::LATCH0, off::LATCH2},
                                                  kL20 = {off::LATCH2, off::LATCH0},
                                                  kL23 = {off::LATCH2, off::LATCH3}, kL2 = {off::LATCH2},
                                                  kL012 = {off::LATCH0, off::LATCH1, off::LATCH2},
                                                  kL0123 = {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3};

// Flash registers (BAR2): the first set, then the second.
namespace fl {
constexpr std::uint64_t RD_DATA = 0x0003C, RU_RESULT = 0x00044, WREN = 0x40070, RD_START = 0x40074,
                        RD_ADDR = 0x40078, RD_COUNT = 0x4007C, WR_START = 0x40080, WR_ADDR = 0x40084,
                        WR_COUNT = 0x40088, WR_FIFO = 0x4008C, SE_START = 0x40090, SE_ADDR = 0x40094,
                        BE_START = 0x40098, RDID = 0x400A0, WRSR_START = 0x400A4, RDSR = 0x400C0,
                        WRSR_DATA = 0x400C4, FIFO_RESET = 0x400C8, FLASH_UPDATE = 0x400CC, RU_PARAM = 0x400D0,
                        RU_READ = 0x400D4, RU_WRITE = 0x400D8, RU_DATA = 0x400E0;
constexpr std::uint64_t F7351_FIFO = 0x44000, F7351_WR_START = 0x44004, F7351_ADDR = 0x44008,
                        F7351_RD_STEP = 0x44014, F7351_SE_START = 0x44018, F7351_FIFO_RESET = 0x44020,
                        F7351_RD_DATA = 0x44024, F7351_RD_START = 0x44028;
}  // namespace fl

// A driver word with its 16-bit halves exchanged (as the 7350K takes them).
inline std::uint32_t exchanged(std::uint32_t w) { return (w << 16) | (w >> 16); }

// One register access: op (IN8/OUT8/IN32/OUT32/MOVE_*), space, offset and
// value (reads: the value read; moves: the element count).
struct Access {
    XelsimOp op;
    std::uint16_t space;
    std::uint64_t offset;
    std::uint64_t value;
    bool compareValue = true;  // reads are often compared by place only
    bool operator==(const Access &other) const;
};
std::ostream &operator<<(std::ostream &os, const Access &a);

// Builds an expected sequence.
class Seq {
public:
    Seq &out32(std::uint16_t space, std::uint64_t offset, std::uint64_t value);
    Seq &out8(std::uint16_t space, std::uint64_t offset, std::uint64_t value);
    // A read whose value is not compared.
    Seq &in32(std::uint16_t space, std::uint64_t offset);
    Seq &in32(std::uint16_t space, std::uint64_t offset, std::uint64_t value);
    Seq &moveOut32(std::uint16_t space, std::uint64_t offset, std::uint64_t count);
    // One driver word with the busy handshake answered at once:
    // SPI_DATA word, SPI_START 0, one SPI_STATUS read.
    Seq &shift(std::uint32_t word);
    // Words given from the highest down (as they go out).
    Seq &shiftAll(std::initializer_list<std::uint32_t> wordsHighestFirst);
    Seq &shiftAll(const std::vector<std::uint32_t> &wordsHighestFirst);
    // 1 to each latch register in order.
    Seq &latch(std::initializer_list<std::uint64_t> latchOffsets);
    Seq &append(const Seq &other);
    const std::vector<Access> &accesses() const { return accesses_; }

private:
    std::vector<Access> accesses_;
};

// The register accesses of the trace (VISA calls other than register
// accesses left out), optionally of one session only.
std::vector<Access> registerTrace();
// All trace entries.
std::vector<XelsimTraceEntry> fullTrace();
// The words of the block move at trace entry index.
std::vector<std::uint32_t> blockOf(std::size_t traceIndex);

// gtest helper: equal sequences, or a message naming the first difference.
std::string firstDifference(const std::vector<Access> &actual, const std::vector<Access> &expected);

}  // namespace xeltest

#define EXPECT_ACCESSES(actual, expectedSeq)                                              \
    do {                                                                                  \
        const std::string xeltest_diff_ = ::xeltest::firstDifference((actual), (expectedSeq).accesses()); \
        EXPECT_TRUE(xeltest_diff_.empty()) << xeltest_diff_;                              \
    } while (0)
