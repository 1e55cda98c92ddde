// The flash primitives: each one's register sequence and waits, and the VISA
// statuses they record.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "flash.h"
#include "state.h"
#include "support/sim_fixture.h"

namespace {

using xeltest::BAR2;
using xeltest::registerTrace;
using xeltest::Seq;

namespace fl = xeltest::fl;

// Sector erase through the first set: write enable, address, start.
Seq eraseSectorSeq(std::uint64_t address) {
    // The order is part of the expectation: the write enable has to come before the start, or the
    // flash would ignore the erase.
    return Seq().out32(BAR2, fl::WREN, 1).out32(BAR2, fl::SE_ADDR, address).out32(BAR2, fl::SE_START, 1);
}

// Word programming through the first set: address, count, entries, write
// enable, status command, start.
Seq wordProgramSeq(std::uint64_t address, std::vector<std::uint32_t> entries) {
    // The count register takes the number of entries and all entries go to the same FIFO offset.
    // An empty list therefore gives a count of 0 and no FIFO write, but the enable, status and
    // start writes remain.
    Seq s;
    s.out32(BAR2, fl::WR_ADDR, address).out32(BAR2, fl::WR_COUNT, entries.size());
    for (std::uint32_t e : entries) s.out32(BAR2, fl::WR_FIFO, e);
    return s.out32(BAR2, fl::WREN, 1).out32(BAR2, fl::RDSR, 2).out32(BAR2, fl::WR_START, 1);
}

// One primitive with the accesses and waits it must produce. A wait of 0 ms is still an entry in
// waits, so {0} and {} are different expectations.
struct PrimitiveCase {
    const char *name;
    std::function<void(ViSession)> call;
    Seq expected;
    std::vector<int> waits;
};

class FlashPrimitives : public xeltest::SimTest {};

TEST_F(FlashPrimitives, EachIssuesItsRegisterSequenceAndWaits) {
    const std::uint32_t words[4] = {0x11, 0x22, 0x33, 0x44};
    const std::uint8_t bytes[3] = {0xA1, 0xB2, 0xC3};
    // Destination for the read primitives. Its contents are not looked at here;
    // ReadsFillTheirDestinations covers the values.
    std::uint32_t sink[4] = {};

    // Some primitives are built from others, and their waits show it: a sector erase has the 0 of
    // the write enable and then its own 5000, and a word write has two zeros, for enable and
    // status command, before 1000. The second read set steps through four addresses but reads its
    // data register once. The lambdas hold references to the arrays above, which outlive the loop.
    std::vector<PrimitiveCase> cases = {
        {"flashWriteEnable", [](ViSession vi) { flashWriteEnable(vi); }, Seq().out32(BAR2, fl::WREN, 1), {0}},
        {"flashReadRegister", [](ViSession vi) { flashReadRegister(vi); }, Seq().out32(BAR2, fl::RDSR, 2), {0}},
        {"flashWriteRegister", [](ViSession vi) { flashWriteRegister(vi, 0x1C); },
         Seq().out32(BAR2, fl::WRSR_DATA, 0x1C).out32(BAR2, fl::WRSR_START, 1), {15}},
        {"flashReadID", [](ViSession vi) { flashReadID(vi); }, Seq().out32(BAR2, fl::RDID, 1), {0}},
        {"flashEraseSector", [](ViSession vi) { flashEraseSector(vi, 0x1E0000); }, eraseSectorSeq(0x1E0000),
         {0, 5000}},
        {"flashEraseSector7351", [](ViSession vi) { flashEraseSector7351(vi, 0x1F0000); },
         Seq().out32(BAR2, fl::F7351_ADDR, 0x1F0000).out32(BAR2, fl::F7351_SE_START, 1), {5000}},
        {"flashEraseBulk", [](ViSession vi) { flashEraseBulk(vi); },
         Seq().out32(BAR2, fl::WREN, 1).out32(BAR2, fl::BE_START, 1), {0, 42000}},
        {"flashWriteData", [&](ViSession vi) { flashWriteData(vi, 0x1F0000, 4, words); },
         wordProgramSeq(0x1F0000, {0x11, 0x22, 0x33, 0x44}), {0, 0, 1000}},
        {"flashWriteData of no words", [&](ViSession vi) { flashWriteData(vi, 0x1F0000, 0, words); },
         wordProgramSeq(0x1F0000, {}), {0, 0, 1000}},
        {"flashWriteData7351", [&](ViSession vi) { flashWriteData7351(vi, 0x1E0000, 2, words); },
         Seq()
             .out32(BAR2, fl::F7351_ADDR, 0x1E0000)
             .out32(BAR2, fl::F7351_FIFO, 0x11)
             .out32(BAR2, fl::F7351_FIFO, 0x22)
             .out32(BAR2, fl::F7351_WR_START, 1),
         {1000}},
        {"flashReadData", [&](ViSession vi) { flashReadData(vi, 0x400000, 3, sink); },
         Seq()
             .out32(BAR2, fl::RD_ADDR, 0x400000)
             .out32(BAR2, fl::RD_COUNT, 3)
             .out32(BAR2, fl::RD_START, 1)
             .in32(BAR2, fl::RD_DATA)
             .in32(BAR2, fl::RD_DATA)
             .in32(BAR2, fl::RD_DATA),
         {1000}},
        {"flashReadData7351", [&](ViSession vi) { flashReadData7351(vi, 0x1F0000, 4, sink); },
         Seq()
             .out32(BAR2, fl::F7351_RD_START, 1)
             .out32(BAR2, fl::F7351_ADDR, 0x1F0000)
             .out32(BAR2, fl::F7351_RD_STEP, 1)
             .out32(BAR2, fl::F7351_ADDR, 0x1F0001)
             .out32(BAR2, fl::F7351_RD_STEP, 1)
             .out32(BAR2, fl::F7351_ADDR, 0x1F0002)
             .out32(BAR2, fl::F7351_RD_STEP, 1)
             .out32(BAR2, fl::F7351_ADDR, 0x1F0003)
             .out32(BAR2, fl::F7351_RD_STEP, 1)
             .out32(BAR2, fl::F7351_RD_DATA, 1)
             .in32(BAR2, fl::F7351_RD_DATA),
         {}},
        {"flashFIFOReset", [](ViSession vi) { flashFIFOReset(vi); }, Seq().out32(BAR2, fl::FIFO_RESET, 1), {}},
        {"flashFIFOReset7351", [](ViSession vi) { flashFIFOReset7351(vi); },
         Seq().out32(BAR2, fl::F7351_FIFO_RESET, 1), {}},
        {"remoteUpdateWrite", [](ViSession vi) { remoteUpdateWrite(vi, 2, 312); },
         Seq().out32(BAR2, fl::RU_PARAM, 2).out32(BAR2, fl::RU_DATA, 312).out32(BAR2, fl::RU_WRITE, 1), {}},
        {"remoteUpdateRead", [&](ViSession vi) { remoteUpdateRead(vi, 5, sink); },
         Seq().out32(BAR2, fl::RU_PARAM, 5).out32(BAR2, fl::RU_READ, 1).in32(BAR2, fl::RU_RESULT), {1}},
        {"flashWriteData8", [&](ViSession vi) { flashWriteData8(vi, 0x400100, 3, bytes); },
         Seq()
             .out32(BAR2, fl::RD_ADDR, 0x400100)
             .out32(BAR2, fl::WR_COUNT, 3)
             .out8(BAR2, fl::WR_FIFO, 0xA1)
             .out8(BAR2, fl::WR_FIFO, 0xB2)
             .out8(BAR2, fl::WR_FIFO, 0xC3)
             .out8(BAR2, fl::WR_START, 1),
         {6}},
    };

    // One card serves both register sets: the primitives are given just a session, so the choice
    // between the sets lies with their caller.
    const XelHandle vi = openType(XEL_TYPE_7350K);
    for (const PrimitiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Trace and clock are emptied right before the call, so accesses and waits of the open or
        // of the previous case are not counted against this one.
        clearTrace();
        clock.clear();
        c.call(vi);
        EXPECT_ACCESSES(registerTrace(), c.expected);
        EXPECT_EQ(clock.waits(), c.waits);
    }
}

TEST_F(FlashPrimitives, FlashEraseErasesTheImageAreaSectorBySector) {
    const XelHandle vi = openType(XEL_TYPE_7351);
    FlashErase(vi);
    Seq expected;
    std::vector<int> waits;
    // The end address is included: from 0x400000 to 0x5F0000 in steps of 0x10000 makes 32 sectors.
    for (std::uint64_t sector = 0x400000; sector <= 0x5F0000; sector += 0x10000) {
        expected.append(eraseSectorSeq(sector));
        waits.insert(waits.end(), {0, 5000});
    }
    EXPECT_ACCESSES(registerTrace(), expected);
    EXPECT_EQ(clock.waits(), waits);
    // 32 sectors at 5000 ms each. The clock is simulated, so the test does not really spend these
    // 160 seconds.
    EXPECT_EQ(clock.totalMs(), 160000);
}

TEST_F(FlashPrimitives, ReadsFillTheirDestinations) {
    const XelHandle vi = openType(XEL_TYPE_7351K);
    const std::uint8_t record[4] = {0x00, 0xBC, 0x61, 0x4E};
    // The bytes are put into the simulated flash directly, not through a write primitive, so a
    // mistake in writing cannot cancel out one in reading. Four different values make a wrong
    // order visible.
    ASSERT_EQ(xelsim_flash_write(xeltest::resourceOfType(XEL_TYPE_7351K).c_str(), 0x1F0000, record, 4), 0);

    // First set: one entry per word, the byte in bits 7..0.
    std::uint32_t entries[4] = {};
    EXPECT_EQ(flashReadData(vi, 0x1F0000, 4, entries), 0);
    EXPECT_EQ(std::vector<std::uint32_t>(entries, entries + 4), (std::vector<std::uint32_t>{0x00, 0xBC, 0x61, 0x4E}));

    // Second set: four bytes in one word, the lowest address in bits 7..0;
    // only the one destination word is written.
    std::uint32_t word[2] = {0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(flashReadData7351(vi, 0x1F0000, 4, word), 0);
    // The bytes 00 BC 61 4E land at shifts 0, 8, 16 and 24, so the last one read becomes the top
    // byte, 0x4E.
    EXPECT_EQ(word[0], 0x4E61BC00u);
    // The length of 4 counts bytes in this set and not words. A primitive that stored one word per
    // byte would overwrite this marker.
    EXPECT_EQ(word[1], 0xDEADBEEFu);
}

// A primitive returns the VISA status of its last access, 8-bit writes
// included; no status stops the sequence.
TEST_F(FlashPrimitives, ReturnTheStatusOfTheirLastAccess) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    const std::string resource = xeltest::resourceOfType(XEL_TYPE_7350K);
    const std::int32_t failure = visa::kErrorInvalidOffset;
    const std::uint8_t bytes[2] = {1, 2};

    // Data bytes go to the FIFO offset and succeed; the start write is the last access of the
    // sequence, so its status has to be the one returned.
    xelsim_fault_status(resource.c_str(), XELSIM_OP_OUT8, BAR2, fl::WR_START, failure, 0, 0);
    EXPECT_EQ(flashWriteData8(vi, 0x400000, 2, bytes), failure);

    xelsim_fault_clear();
    // The same call after the clear must give 0, which shows that the earlier failure is not
    // remembered between calls.
    EXPECT_EQ(flashWriteData8(vi, 0x400000, 2, bytes), 0);

    // The result read comes last, after two writes that succeed, so the error has to come from it.
    xelsim_fault_status(resource.c_str(), XELSIM_OP_IN32, BAR2, fl::RU_RESULT, failure, 0, 0);
    std::uint32_t value = 0;
    EXPECT_EQ(remoteUpdateRead(vi, 0, &value), failure);

    // A failing access in the middle ends the primitive with its status.
    xelsim_fault_clear();
    // The write enable is the first of the three writes of a sector erase.
    xelsim_fault_status(resource.c_str(), XELSIM_OP_OUT32, BAR2, fl::WREN, failure, 0, 0);
    clearTrace();
    EXPECT_EQ(flashEraseSector(vi, 0x400000), failure);
    // The failed write is recorded as the single access: the address and start writes are not
    // issued, so no erase begins after a failed enable.
    EXPECT_EQ(xeltest::registerTrace().size(), 1u);
}

}  // namespace
