// Card set-up: XEL_Init, XEL_ClearAll, the serial clock and latch registers,
// and the 7340 test-pattern operation.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"
#include "tables/location_tables.h"

namespace xeltest {
namespace {

using InitTest = SimTest;

// The full-card write as a card sees it: RELAY_CTRL 0, n zero words, the latch set.
Seq fullCardWrite(int words, std::initializer_list<std::uint64_t> latches) {
    Seq seq;
    // The control write comes once, ahead of the first word, and is not repeated for each word.
    seq.out32(BAR2, off::RELAY_CTRL, 0);
    seq.shiftAll(std::vector<std::uint32_t>(static_cast<std::size_t>(words), 0u));
    return seq.latch(latches);
}


// Puts a pattern into the card's image words so that clearing shows.
void dirtyImage(int slot) {
    // Sets entries 0, 3, 6 up to 30, eleven in each word of the slot, including words past the end
    // of the card's own image.
    for (auto &word : xel::relaystate[slot])
        for (int b = 0; b < 32; b += 3) word[b] = 1;
}

// Looks at the first `words` words alone. What clearing does to the rest, which dirtyImage has
// also filled, is left open.
bool imageClear(int slot, int words) {
    for (int w = 0; w < words; ++w)
        for (std::uint32_t entry : xel::relaystate[slot][w])
            if (entry != 0) return false;
    return true;
}

TEST_F(InitTest, Type7350WritesTheWholeCardThenTheClockInOrder) {
    XelHandle h = openType(XEL_TYPE_7350);
    EXPECT_EQ(XEL_Init(h), 0);
    // The divider goes out after the latches, so the relay words are shifted before this call sets
    // the clock. 11 is the divider that XEL_SPI_SetClock writes for 2 MHz.
    EXPECT_ACCESSES(registerTrace(), fullCardWrite(11, kL0123).out32(BAR2, off::SPI_CLKDIV, 11));
}

// Image length and latch set of one card type. The three FullCardTypes tests derive their expected
// accesses from these two values, so supporting another type with this set-up path takes one more
// entry in the instantiation below.
struct FullCardCase {
    int type;
    int words;
    std::initializer_list<std::uint64_t> latches;
};
void PrintTo(const FullCardCase &c, std::ostream *os) { *os << "type " << c.type; }

class FullCardTypes : public SimTest, public ::testing::WithParamInterface<FullCardCase> {};

TEST_P(FullCardTypes, InitClearsImageAndCardThenSetsTheClock) {
    const FullCardCase &c = GetParam();
    XelHandle h = openType(c.type);
    // Has to come after openType, which supplies the slot, and before XEL_Init. On an image that
    // is already empty the check at the end would prove nothing.
    dirtyImage(slotOf(h));
    EXPECT_EQ(XEL_Init(h), 0);
    EXPECT_ACCESSES(registerTrace(), fullCardWrite(c.words, c.latches).out32(BAR2, off::SPI_CLKDIV, 11));
    EXPECT_TRUE(imageClear(slotOf(h), c.words));
}

TEST_P(FullCardTypes, ClearAllIsTheFullCardWriteWithoutTheClock) {
    const FullCardCase &c = GetParam();
    XelHandle h = openType(c.type, true);
    dirtyImage(slotOf(h));
    EXPECT_EQ(XEL_ClearAll(h), 0);
    EXPECT_ACCESSES(registerTrace(), fullCardWrite(c.words, c.latches));
    EXPECT_TRUE(imageClear(slotOf(h), c.words));
    // Filled with ones so that a word the simulator does not write fails the zero check below
    // instead of passing by chance. The returned count is asserted first, since the loop relies on
    // it.
    std::vector<std::uint32_t> relays(48, 0xFFFFFFFFu);
    ASSERT_EQ(xelsim_relay_words(resourceOfType(c.type).c_str(), relays.data(), 48), c.words);
    for (int w = 0; w < c.words; ++w) EXPECT_EQ(relays[w], 0u) << "word " << w;
}

TEST_P(FullCardTypes, BusyCardTimesOutWithImageCleared) {
    const FullCardCase &c = GetParam();
    XelHandle h = openType(c.type, true);
    for (auto op : {XEL_Init, XEL_ClearAll}) {
        dirtyImage(slotOf(h));
        xelsim_fault_busy(resourceOfType(c.type).c_str(), XELSIM_BUSY_SPI, 1);
        clearTrace();
        EXPECT_EQ(op(h), XEL_ERR_TIMEOUT);
        // The image is cleared although no latch was written, so after a time-out it can show
        // relays as open that the card still holds closed.
        EXPECT_TRUE(imageClear(slotOf(h), c.words));
        // One word, 99 busy reads, and neither latch nor clock.
        Seq expected;
        expected.out32(BAR2, off::RELAY_CTRL, 0).out32(BAR2, off::SPI_DATA, 0).out32(BAR2, off::SPI_START, 0);
        // The trace is exact, so 99 is part of the contract: a change to the driver's polling
        // limit has to be made here too.
        for (int i = 0; i < 99; ++i) expected.in32(BAR2, off::SPI_STATUS);
        EXPECT_ACCESSES(registerTrace(), expected);
        xelsim_fault_clear();
    }
}

// The 7920 has no relay operations, but clearing it writes its defined
// all-open state like its initialisation does.
INSTANTIATE_TEST_SUITE_P(Types, FullCardTypes,
                         ::testing::Values(FullCardCase{1, 11, kL0123}, FullCardCase{4, 13, kL01},
                                           FullCardCase{5, 11, kL0123}, FullCardCase{6, 2, kL01},
                                           FullCardCase{7, 2, kL01}, FullCardCase{8, 11, kL0123},
                                           FullCardCase{10, 7, kL0123}, FullCardCase{11, 7, kL0123},
                                           FullCardCase{12, 7, kL0123}),
                         [](const auto &param) { return "type" + std::to_string(param.param.type); });

// The records are global tables shared by the whole test program. If XEL_Init did not fill them
// again, the 99s written here would stay behind for later tests in the same process.
TEST_F(InitTest, RebuildsTheLocationTablesOfItsType) {
    // A caller may have written the exported tables: each initialisation of
    // a 7370K, 7340 or 7390 fills its own tables again.
    const struct {
        int type;
        std::initializer_list<RelayLocation *> records;
    } cases[] = {
        {4, {&xel::matrixLocation[0][0], &xel::isoLocationX[11][9], &xel::isoLocationY[5][4]}},
        {9, {&matrixLocation7340[31][10], &isoLocationY7340[0][0]}},
        {11, {&matrixLocation7390[109]}},
    };
    for (const auto &c : cases) {
        std::vector<RelayLocation> filled;
        for (RelayLocation *record : c.records) {
            // Saves the good value before the next line overwrites it. This needs tables that are
            // already filled when the test starts, as no card of the case's type has been opened
            // by this loop yet.
            filled.push_back(*record);
            *record = RelayLocation{99, 99, 0};
        }
        XelHandle h = openType(c.type);
        EXPECT_EQ(XEL_Init(h), 0) << "type " << c.type;
        std::size_t i = 0;
        for (RelayLocation *record : c.records) {
            // Compares driver and bit; the third field of the record is overwritten as well but is
            // not checked.
            EXPECT_EQ(record->driver, filled[i].driver) << "type " << c.type;
            EXPECT_EQ(record->bit, filled[i].bit) << "type " << c.type;
            ++i;
        }
    }
}

TEST_F(InitTest, Type7340ClearsItsCrosspointsThroughItsOwnRegister) {
    XelHandle h = openType(XEL_TYPE_7340);
    for (auto op : {XEL_Init, XEL_ClearAll}) {
        // Closes a crosspoint before each operation, so that array7340 has something to clear the
        // second time round too.
        ASSERT_EQ(XEL_OpCrosspointEX(h, 3, 40, 1), 0);
        clearTrace();
        EXPECT_EQ(op(h), 0);
        // The whole clearing is this one write in BAR0: no relay words, no latches and, for
        // XEL_Init, no clock divider.
        EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR0, off::XP_CLEAR, 1));
        for (std::uint32_t point : array7340) ASSERT_EQ(point, 0u);
    }
}

TEST_F(InitTest, Type7340ResultIsTheStatusOfTheClearWrite) {
    XelHandle h = openType(XEL_TYPE_7340);
    constexpr int kVisaError = -1073807298;  // an I/O error of the bus
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_OUT32, BAR0, off::XP_CLEAR, kVisaError, 0, 0);
    EXPECT_EQ(XEL_Init(h), kVisaError);
    EXPECT_EQ(XEL_ClearAll(h), kVisaError);
}

TEST_F(InitTest, TypesWithoutASetUpPath) {
    // Init refuses them, ClearAll has nothing to do; neither touches the card.
    for (int type : {2, 3, 13}) {
        XelHandle h = openType(type);
        EXPECT_EQ(XEL_Init(h), XEL_ERR_UNSUPPORTED) << "type " << type;
        EXPECT_EQ(XEL_ClearAll(h), 0) << "type " << type;
        EXPECT_TRUE(registerTrace().empty()) << "type " << type;
    }
}

TEST_F(InitTest, ResultIsTheStatusOfTheLastLatchWrite) {
    XelHandle h = openType(XEL_TYPE_7350);
    constexpr int kWarning = visa::kWarnConfigNotLoaded;
    const std::string res = resourceOfType(XEL_TYPE_7350);
    // LATCH3 is the last latch of the 7350's full-card write, so a warning there is not covered by
    // the status of a later latch.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH3, kWarning, 0, 0);
    EXPECT_EQ(XEL_Init(h), kWarning);
    EXPECT_EQ(XEL_ClearAll(h), kWarning);
    xelsim_fault_clear();
    // An error of an earlier latch is the result; the later latches are
    // still written.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, -1073807298, 0, 0);
    clearTrace();
    EXPECT_EQ(XEL_Init(h), -1073807298);
    // This also shows that a failed latch keeps XEL_Init from setting the clock: had the divider
    // been written, SPI_CLKDIV would be the last access instead of LATCH3.
    EXPECT_EQ(registerTrace().back().offset, off::LATCH3);
}

// ---------------------------------------------------------------------------
// Serial clock and latch registers

using DirectRegisterTest = SimTest;

// The divider is 25000000 / hz in whole numbers, minus one. 3 MHz gives 8 - 1 = 7; 12500001 Hz
// gives 1 - 1 = 0, the same as the full 25 MHz; 1 Hz gives 24999999.
TEST_F(DirectRegisterTest, ClockDividerFromTwentyFiveMegahertz) {
    XelHandle h = openType(XEL_TYPE_7350);
    const struct {
        int hz;
        std::uint32_t divider;
    } cases[] = {{2000000, 11}, {1000000, 24}, {3000000, 7}, {25000000, 0}, {12500001, 0}, {1, 24999999}};
    for (const auto &c : cases) {
        clearTrace();
        EXPECT_EQ(XEL_SPI_SetClock(h, c.hz), 0) << c.hz;
        EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR2, off::SPI_CLKDIV, c.divider));
    }
}

TEST_F(DirectRegisterTest, ClockWithoutADividerWritesNothing) {
    XelHandle h = openType(XEL_TYPE_7350);
    // 0 would divide by zero, and 25000001 gives a quotient of 0 and so a divider of -1. Both ends
    // of int are here as well, and the refusal borrows the row-range code.
    for (int hz : {0, -1, INT_MIN, 25000001, INT_MAX}) {
        EXPECT_EQ(XEL_SPI_SetClock(h, hz), XEL_ERR_ROW_RANGE) << hz;
    }
    EXPECT_TRUE(registerTrace().empty());
}

TEST_F(DirectRegisterTest, LatchRegistersTakeTheValueOnAnySession) {
    // No lookup and no type check: a 7340 session and an untyped device
    // get the write like any driver-word card.
    for (int type : {1, 9, 13}) {
        XelHandle h = openType(type);
        EXPECT_EQ(XEL_SPI_LE(h, 0), 0);
        EXPECT_EQ(XEL_SPI_OE(h, 0x5A5A), 0);
        // Negative values are not refused: -1 goes out as its 32-bit pattern, 0xFFFFFFFF.
        EXPECT_EQ(XEL_SPI_LE(h, -1), 0);
        EXPECT_ACCESSES(registerTrace(), Seq()
                                             .out32(BAR2, off::LATCH0, 0)
                                             .out32(BAR2, off::LATCH1, 0x5A5A)
                                             .out32(BAR2, off::LATCH0, 0xFFFFFFFF));
    }
}

TEST_F(DirectRegisterTest, DirectWritesReturnTheVisaStatus) {
    XelHandle h = openType(XEL_TYPE_7350);
    constexpr int kVisaError = -1073807298;
    const char *res = "PXI1::1::INSTR";
    // One fault for any offset in BAR2 serves all three calls, which write LATCH0, LATCH1 and the
    // clock divider.
    xelsim_fault_status(res, XELSIM_OP_OUT32, BAR2, XELSIM_ANY_OFFSET, kVisaError, 0, 0);
    EXPECT_EQ(XEL_SPI_LE(h, 1), kVisaError);
    EXPECT_EQ(XEL_SPI_OE(h, 1), kVisaError);
    EXPECT_EQ(XEL_SPI_SetClock(h, 2000000), kVisaError);
    // A handle that is no session at all gets VISA's own error.
    EXPECT_LT(XEL_SPI_LE(0xDEAD, 1), 0);
    EXPECT_LT(XEL_SPI_OE(0xDEAD, 1), 0);
}

// ---------------------------------------------------------------------------
// 7340 test pattern

using Test7340 = SimTest;

// One cycle: 10000 pattern writes, then (after the wait) one version read.
Seq testCycle() {
    Seq seq;
    for (int i = 0; i < 10000; ++i) seq.out32(BAR0, off::XP_TEST, 0x12345678);
    // The wait is no register access and so cannot appear in this sequence; the tests check it
    // through clock.waits().
    return seq.in32(BAR0, off::XP_VERSION);
}

TEST_F(Test7340, EndsWhenTheCardReportsOne) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    xelsim_set_property(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_PROP_FPGA_VERSION, 1);
    // Forgets waits recorded while the card was opened, so that the list below holds those of
    // test7340 alone.
    clock.clear();
    // 10000 is also the number of pattern writes in the single cycle that the trace below expects.
    EXPECT_EQ(test7340(h), 10000);
    EXPECT_ACCESSES(registerTrace(), testCycle());
    EXPECT_EQ(clock.waits(), std::vector<int>{1000});
}

TEST_F(Test7340, CardThatNeverReportsOneEndsAfterTheLastCycle) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // Anything but 1 would do: the operation goes on until the version register reads exactly 1 or
    // the cycles run out.
    xelsim_set_property(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_PROP_FPGA_VERSION, 0x0A);
    clock.clear();
    EXPECT_EQ(test7340(h), XEL_ERR_TIMEOUT);
    // The parentheses matter: they build XEL_TEST7340_MAX_CYCLES elements of 1000, where braces
    // would build a list of two numbers. The last cycle waits and reads like the others before the
    // time-out is returned.
    EXPECT_EQ(clock.waits(), std::vector<int>(XEL_TEST7340_MAX_CYCLES, 1000));
    Seq expected;
    // Each cycle adds 10001 accesses to both the expected and the recorded trace, so raising the
    // cycle limit makes this test grow in step.
    for (int cycle = 0; cycle < XEL_TEST7340_MAX_CYCLES; ++cycle) expected.append(testCycle());
    EXPECT_ACCESSES(registerTrace(), expected);
}

TEST_F(Test7340, OtherTypesGetZeroWithoutAccess) {
    for (int type : {1, 4, 11}) {
        XelHandle h = openType(type, true);
        EXPECT_EQ(test7340(h), 0);
        EXPECT_TRUE(registerTrace().empty());
    }
    // Checked once after the loop, so a wait made for any of the three types would show.
    EXPECT_TRUE(clock.waits().empty());
}

}  // namespace
}  // namespace xeltest
