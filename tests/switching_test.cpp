// Switch operations: the immediate switch of every switching type, the timed
// switch of the 7350, and staged matrix data; register by register, and end
// to end by what the simulated cards hold afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image7340.h"
#include "platform.h"
#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace xeltest {
namespace {

using Latches = std::vector<std::uint64_t>;

Seq &latchAll(Seq &seq, const Latches &latches) {
    for (std::uint64_t l : latches) seq.out32(BAR2, l, 1);
    return seq;
}

// Words as they go out on the wire: highest first, then the latch set.
Seq transfer(const std::vector<std::uint32_t> &words, const Latches &latches) {
    Seq seq = shifted(words);
    return latchAll(seq, latches);
}

std::vector<std::uint32_t> exchangedAll(std::vector<std::uint32_t> words) {
    for (std::uint32_t &w : words) w = exchanged(w);
    return words;
}

// The 7340 switch block: XP_LOAD 1, then 144 single writes to XP_DATA.
Seq switchBlock(const std::vector<std::uint32_t> &block) {
    Seq seq;
    seq.out32(BAR0, off::XP_LOAD, 1);
    for (std::uint32_t w : block) seq.out32(BAR0, off::XP_DATA, w);
    return seq;
}

std::vector<std::uint32_t> blockWith(std::initializer_list<std::pair<int, std::uint32_t>> words) {
    std::vector<std::uint32_t> block(144, 0);
    for (auto [j, w] : words) block[j] = w;
    return block;
}

bool image7340Empty() {
    for (auto &module : xel::relaystate7340)
        for (auto &driver : module)
            for (std::uint32_t e : driver)
                if (e != 0) return false;
    return true;
}

// Each test starts from empty relay images, also when the tests of this
// file share one process.
class SwitchTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        std::memset(xel::relaystate, 0, sizeof xel::relaystate);
        std::memset(xel::relaystate7340, 0, sizeof xel::relaystate7340);
    }
    // Opens the default card of a type, initialised where the type has an
    // initialisation (not the 7360 and 7361).
    XelHandle openCard(int type) { return openType(type, type != 2 && type != 3); }
};

// ---------------------------------------------------------------------------
// Immediate switch: register sequences

struct SequenceCase {
    int type, row, column;
    std::vector<Bit> entries;  // image entries the request closes
    Latches latches;
    bool exchangeHalves;
};

TEST_F(SwitchTest, SendsTheCardsWholeWordSetAndItsLatchSet) {
    const SequenceCase cases[] = {
        {1, 1, 1, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}, kL01, false},
        {1, 1, 14, {{0, 16}, {9, 16}, {0, 29}, {10, 8}, {10, 16}, {10, 24}}, kL20, false},
        {1, 8, 13, {{7, 12}, {8, 12}, {7, 14}, {10, 7}}, kL01, false},
        {3, 0, 13, {{1, 27}}, kL23, false},
        {4, 1, 1, {{0, 0}, {0, 6}, {2, 7}}, kL01, false},
        {5, 1, 1, {{0, 0}, {9, 0}, {0, 14}}, kL2, true},
        {5, 1, 14, {{0, 13}, {9, 13}, {0, 15}}, kL2, true},
        {5, 1, 15, {{0, 16}, {9, 16}, {0, 30}, {10, 0}}, kL02, true},
        {6, 0, 27, {{1, 13}}, kL01, false},
        {7, 0, 27, {{0, 5}}, kL01, false},
        {10, 2, 14, {{1, 13}, {6, 5}, {6, 7}, {5, 13}}, kL012, false},
        {12, 4, 16, {{3, 15}, {6, 7}, {4, 15}}, kL012, false},
    };
    for (const SequenceCase &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " row " + std::to_string(c.row) + " column " +
                     std::to_string(c.column));
        xelsim_reset();
        xelsim_trace_enable(1);
        const XelHandle h = openCard(c.type);
        std::vector<std::uint32_t> image(static_cast<std::size_t>(relayWords(c.type).size()), 0);
        for (const Bit &b : c.entries) image[b.word] |= 1u << b.bit;
        EXPECT_EQ(XEL_OpSwitch(h, c.row, c.column, 1), 0);
        EXPECT_ACCESSES(registerTrace(), transfer(c.exchangeHalves ? exchangedAll(image) : image, c.latches));
        // The 7350K's card takes its words with the halves exchanged back.
        EXPECT_EQ(relayWords(c.type), image);
    }
}

TEST_F(SwitchTest, Type7350FirstRequestSendsTheDocumentedWords) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0);
    EXPECT_ACCESSES(registerTrace(),
                    Seq().shiftAll({0x1, 0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0x2001}).latch({off::LATCH0, off::LATCH1}));
}

TEST_F(SwitchTest, Type7350KWordsGoOutWithTheirHalvesExchanged) {
    const XelHandle h = openType(XEL_TYPE_7350K, true);
    EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0);
    EXPECT_ACCESSES(registerTrace(),
                    Seq().shiftAll({0, 0x00010000, 0, 0, 0, 0, 0, 0, 0, 0, 0x40010000}).latch({off::LATCH2}));
}

TEST_F(SwitchTest, Type7361OpeningAChannelResendsAllFourWords) {
    const XelHandle h = openCard(3);
    ASSERT_EQ(XEL_OpSwitch(h, 0, 1, 1), 0);
    ASSERT_EQ(XEL_OpSwitch(h, 0, 2, 1), 0);
    clearTrace();
    EXPECT_EQ(XEL_OpSwitch(h, 0, 1, 0), 0);
    EXPECT_ACCESSES(registerTrace(), transfer(wordsWith(4, {{0, 26}}), kL23));
}

TEST_F(SwitchTest, Type7340SendsTheSwitchBlockWithoutWaiting) {
    const XelHandle h = openType(XEL_TYPE_7340, true);
    EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0);
    EXPECT_ACCESSES(registerTrace(), switchBlock(blockWith({{6, 0x00000200}, {11, 0x80000000}})));
    EXPECT_XP_CARD(xpStateWith({{1, 1}}, {{0, 1}}));

    clearTrace();
    EXPECT_EQ(XEL_OpSwitch(h, 32, 132, 1), 0);
    EXPECT_ACCESSES(registerTrace(), switchBlock(blockWith({{137, 0x00008400}})));
    EXPECT_XP_CARD(xpStateWith({{32, 132}}, {{11, 32}}));

    clearTrace();
    EXPECT_EQ(XEL_OpSwitch(h, 32, 132, 0), 0);
    EXPECT_ACCESSES(registerTrace(), switchBlock(blockWith({})));
    EXPECT_XP_CARD(xpStateWith({}, {}));
}

// A state-0 request on the 7340 sends an empty block: every crosspoint of
// the card opens, also those closed by the crosspoint operation.
TEST_F(SwitchTest, Type7340OpenRequestOpensTheWholeCard) {
    const XelHandle h = openType(XEL_TYPE_7340, true);
    ASSERT_EQ(XEL_OpCrosspointEX(h, 5, 20, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(h, 7, 100, 1), 0);
    EXPECT_EQ(cellsOf(9, 1).size(), 2u);
    EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 0), 0);
    EXPECT_XP_CARD(xpStateWith({}, {}));
}

TEST_F(SwitchTest, RejectedRequestsWriteNothing) {
    struct Rejected {
        int type, row, column, state, status;
    };
    const Rejected cases[] = {
        {1, 0, 0, 2, XEL_ERR_ROW_RANGE}, {1, 1, 27, 1, XEL_ERR_COLUMN_RANGE}, {1, 1, 1, 2, XEL_ERR_STATE_RANGE},
        {9, 1, 133, 1, XEL_ERR_COLUMN_RANGE}, {9, 33, 1, 1, XEL_ERR_ROW_RANGE}, {10, 5, 1, 1, XEL_ERR_ROW_RANGE},
        {12, 1, 1, -1, XEL_ERR_STATE_RANGE}, {6, 0, 29, 1, XEL_ERR_COLUMN_RANGE},
    };
    for (const Rejected &c : cases) {
        const XelHandle h = openCard(c.type);
        EXPECT_EQ(XEL_OpSwitch(h, c.row, c.column, c.state), c.status) << "type " << c.type;
        EXPECT_TRUE(registerTrace().empty()) << "type " << c.type;
    }
}

// Types 9, 10 and 12 clear their image before the checks: a rejected request
// leaves the image empty while the card keeps its relays.
TEST_F(SwitchTest, ReplacingTypesClearTheImageEvenForARejectedRequest) {
    const XelHandle h9 = openType(XEL_TYPE_7340, true);
    ASSERT_EQ(XEL_OpSwitch(h9, 1, 1, 1), 0);
    EXPECT_EQ(XEL_OpSwitch(h9, 1, 133, 1), XEL_ERR_COLUMN_RANGE);
    EXPECT_TRUE(image7340Empty());
    EXPECT_EQ(cellsOf(9, 1), (std::set<std::pair<int, int>>{{1, 1}}));

    const XelHandle h12 = openType(XEL_TYPE_7351, true);
    ASSERT_EQ(XEL_OpSwitch(h12, 1, 1, 1), 0);
    const int slot = slotOf(h12);
    EXPECT_EQ(XEL_OpSwitch(h12, 5, 1, 1), XEL_ERR_ROW_RANGE);
    for (int w = 0; w < 48; ++w)
        for (int b = 0; b < 32; ++b) EXPECT_EQ(xel::relaystate[slot][w][b], 0u);
    EXPECT_EQ(cellsOf(12, 1), (std::set<std::pair<int, int>>{{1, 1}}));
}

TEST_F(SwitchTest, TypesWithoutASwitchPathDoNothing) {
    for (int type : {2, 8, 11}) {
        const XelHandle h = openType(type);
        const int slot = slotOf(h);
        xel::relaystate[slot][0][0] = 1;
        EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0) << type;
        EXPECT_EQ(XEL_OpSwitch(h, 99, -3, 7), 0) << type;
        EXPECT_TRUE(registerTrace().empty()) << type;
        EXPECT_EQ(xel::relaystate[slot][0][0], 1u) << type;
        EXPECT_EQ(xel::relaystate[slot][0][1], 0u) << type;
    }
}

// The result is the VISA status of the last latch write (or of the last
// block write), unless an earlier access failed: the first failure is the
// result.  Warnings of earlier writes are not returned.
TEST_F(SwitchTest, ReturnsTheFirstFailureElseTheStatusOfTheLastWrite) {
    const XelHandle h1 = openType(XEL_TYPE_7350, true);
    const std::string r1 = resourceOfType(XEL_TYPE_7350);
    xelsim_fault_status(r1.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, visa::kErrorTimeout, 0, 0);
    EXPECT_EQ(XEL_OpSwitch(h1, 1, 1, 1), visa::kErrorTimeout);  // LATCH0, then LATCH1 last
    EXPECT_EQ(XEL_OpSwitch(h1, 1, 14, 1), visa::kErrorTimeout);  // LATCH2, then LATCH0 last
    xelsim_fault_clear();
    xelsim_fault_status(r1.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_OpSwitch(h1, 1, 1, 1), 0);
    xelsim_fault_clear();
    xelsim_fault_status(r1.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_OpSwitch(h1, 2, 2, 1), visa::kWarnConfigNotLoaded);

    const XelHandle h9 = openType(XEL_TYPE_7340, true);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_OUT32, BAR0, off::XP_DATA, visa::kWarnConfigNotLoaded,
                        143, 1);
    EXPECT_EQ(XEL_OpSwitch(h9, 1, 1, 1), visa::kWarnConfigNotLoaded);
    EXPECT_EQ(XEL_OpSwitch(h9, 1, 1, 1), 0);
}

TEST_F(SwitchTest, ABusyCardTimesOutWithoutLatchingAndTheImageKeepsTheRequest) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 1);
    EXPECT_EQ(XEL_OpSwitch(h, 2, 3, 1), XEL_ERR_TIMEOUT);
    Seq expected;
    expected.out32(BAR2, off::SPI_DATA, 0x2).out32(BAR2, off::SPI_START, 0);
    for (int i = 0; i < 99; ++i) expected.in32(BAR2, off::SPI_STATUS);
    EXPECT_ACCESSES(registerTrace(), expected);
    EXPECT_EQ(xel::relaystate[slotOf(h)][1][2], 1u);
    EXPECT_EQ(relayWords(1), std::vector<std::uint32_t>(11, 0));  // nothing latched

    // Once the card is idle again, the next request sends the kept state too.
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 0);
    EXPECT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0);
    EXPECT_EQ(cellsOf(1, 1), (std::set<std::pair<int, int>>{{1, 1}, {2, 3}}));
}

// The tables hold their content from load: a 7340 or 7370K switched before
// its first initialisation closes the right relays.
TEST_F(SwitchTest, WorksBeforeAnyInitialisation) {
    const XelHandle h9 = openType(XEL_TYPE_7340, false);
    EXPECT_EQ(XEL_OpSwitch(h9, 1, 1, 1), 0);
    EXPECT_ACCESSES(registerTrace(), switchBlock(blockWith({{6, 0x00000200}, {11, 0x80000000}})));
    EXPECT_EQ(cellsOf(9, 1), (std::set<std::pair<int, int>>{{1, 1}}));

    const XelHandle h4 = openType(XEL_TYPE_7370K, false);
    EXPECT_EQ(XEL_OpSwitch(h4, 7, 6, 1), 0);
    EXPECT_EQ(relayWords(4), wordsWith(13, {{9, 7}, {9, 6}, {9, 0}}));
}

// ---------------------------------------------------------------------------
// Immediate switch end to end: what the card holds after a sequence.

struct Step {
    int row, column, state;
};

struct EndToEndCase {
    int type;
    std::vector<Step> steps;
    std::set<std::pair<int, int>> connected;  // view 1
    std::set<std::pair<int, int>> pathOpen;   // view 2
};

TEST_F(SwitchTest, CardsHoldWhatTheRequestsAskedFor) {
    const EndToEndCase cases[] = {
        // Accumulating types: every closed crosspoint stays closed until opened;
        // opening one opens the relays it shares with its neighbours.
        {1, {{1, 1, 1}, {3, 14, 1}, {8, 26, 1}, {1, 2, 1}, {1, 1, 0}}, {{3, 14}, {8, 26}}, {{1, 2}}},
        {5, {{1, 1, 1}, {8, 28, 1}, {2, 15, 1}, {2, 16, 1}, {2, 16, 0}}, {{1, 1}, {8, 28}}, {{2, 15}}},
        {4, {{1, 1, 1}, {7, 6, 1}, {12, 10, 1}, {1, 2, 1}, {1, 1, 0}}, {{7, 6}, {12, 10}}, {{1, 2}}},
        {3, {{-5, 1, 1}, {0, 48, 1}, {1, 13, 1}, {1, 13, 0}}, {{1, 1}, {1, 48}}, {}},
        {6, {{0, 15, 1}, {0, 28, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 15}, {1, 28}}, {}},
        {7, {{0, 27, 1}, {0, 28, 1}, {0, 14, 1}}, {{1, 14}, {1, 27}, {1, 28}}, {}},
        // Replacing types: the card ends with the last request's path only.
        {10, {{1, 1, 1}, {2, 14, 1}}, {{2, 14}}, {}},
        {10, {{1, 1, 1}, {3, 6, 0}}, {}, {}},
        {12, {{1, 1, 1}, {2, 2, 1}, {4, 16, 1}}, {{4, 16}}, {}},
        {9, {{1, 1, 1}, {32, 132, 1}}, {{32, 132}}, {}},
    };
    for (const EndToEndCase &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        xelsim_reset();
        const XelHandle h = openCard(c.type);
        for (const Step &s : c.steps) EXPECT_EQ(XEL_OpSwitch(h, s.row, s.column, s.state), 0);
        EXPECT_EQ(cellsOf(c.type, 1), c.connected);
        EXPECT_EQ(cellsOf(c.type, 2), c.pathOpen);
    }
}

// Every crosspoint of every driver-word switching type, closed on its own,
// connects exactly its own cell of the card; opening it again opens the card.
TEST_F(SwitchTest, EveryCrosspointConnectsExactlyItsOwnCell) {
    struct Geometry {
        int type, rows, columns;
        bool replaces;
    };
    const Geometry types[] = {{1, 8, 26, false}, {3, 1, 48, false}, {4, 12, 10, false}, {5, 8, 28, false},
                              {6, 1, 28, false}, {7, 1, 28, false}, {10, 4, 16, true},  {12, 4, 16, true}};
    xelsim_trace_enable(0);
    for (const Geometry &g : types) {
        const XelHandle h = openCard(g.type);
        for (int row = 1; row <= g.rows; ++row)
            for (int column = 1; column <= g.columns; ++column) {
                ASSERT_EQ(XEL_OpSwitch(h, row, column, 1), 0);
                ASSERT_EQ(cellsOf(g.type, 1), (std::set<std::pair<int, int>>{{row, column}}))
                    << "type " << g.type << " row " << row << " column " << column;
                ASSERT_EQ(XEL_OpSwitch(h, row, column, 0), 0);
                ASSERT_EQ(relayWords(g.type), std::vector<std::uint32_t>(relayWords(g.type).size(), 0))
                    << "type " << g.type << " row " << row << " column " << column;
            }
    }
}

TEST_F(SwitchTest, Every7340CrosspointConnectsExactlyItsOwnCell) {
    xelsim_trace_enable(0);
    const XelHandle h = openType(XEL_TYPE_7340, true);
    std::vector<std::uint8_t> crosspoints(32 * 132), isolation(12 * 32);
    for (int row = 1; row <= 32; ++row)
        for (int column = 1; column <= 132; ++column) {
            ASSERT_EQ(XEL_OpSwitch(h, row, column, 1), 0);
            ASSERT_EQ(xelsim_xp_crosspoints(resourceOfType(XEL_TYPE_7340).c_str(), crosspoints.data(), isolation.data()), 0);
            int closedCrosspoints = 0, closedIsolation = 0;
            for (std::uint8_t x : crosspoints) closedCrosspoints += x;
            for (std::uint8_t x : isolation) closedIsolation += x;
            ASSERT_EQ(closedCrosspoints, 1);
            ASSERT_EQ(closedIsolation, 1);
            ASSERT_EQ(crosspoints[(row - 1) * 132 + column - 1], 1) << "row " << row << " column " << column;
            ASSERT_EQ(isolation[((column - 1) / 11) * 32 + row - 1], 1) << "row " << row << " column " << column;
        }
}

// ---------------------------------------------------------------------------
// Timed switch (7350)

TEST_F(SwitchTest, TimedSwitchWaitsAfterEveryWordAndNeverReadsStatus) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    clock.clear();
    EXPECT_EQ(XEL_OpSwitchDelay(h, 1, 1, 1, 100), 0);
    Seq expected;
    for (std::uint32_t w : {0x1u, 0x1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x2001u})
        expected.out32(BAR2, off::SPI_DATA, w).out32(BAR2, off::SPI_START, 0);
    expected.latch({off::LATCH0, off::LATCH1});
    EXPECT_ACCESSES(registerTrace(), expected);
    EXPECT_EQ(clock.waits(), std::vector<int>(11, 100));
    EXPECT_EQ(cellsOf(1, 1), (std::set<std::pair<int, int>>{{1, 1}}));
}

// Each wait follows the start write of its word, the last one too: the
// register accesses made before each wait are 2, 4, ... 22.
TEST_F(SwitchTest, TimedSwitchWaitsAfterEachStartWriteAndBeforeTheLatches) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    clearTrace();
    std::vector<std::size_t> accessesAtWait;
    xel::platform::setSleepHook(
        [](int, void *seen) { static_cast<std::vector<std::size_t> *>(seen)->push_back(registerTrace().size()); },
        &accessesAtWait);
    EXPECT_EQ(XEL_OpSwitchDelay(h, 5, 14, 1, 7), 0);
    xel::platform::setSleepHook([](int, void *) {}, nullptr);  // still no real waits
    std::vector<std::size_t> expected;
    for (std::size_t k = 1; k <= 11; ++k) expected.push_back(2 * k);
    EXPECT_EQ(accessesAtWait, expected);
    EXPECT_EQ(registerTrace().size(), 24u);
}

TEST_F(SwitchTest, TimedSwitchLatchOrderFollowsRowAndColumn) {
    struct LatchCase {
        int row, column;
        Latches latches;
    };
    const LatchCase cases[] = {{1, 13, kL01}, {8, 1, kL01}, {4, 14, kL20}, {1, 26, kL20}, {5, 14, kL02},
                               {8, 26, kL02}};
    const XelHandle h = openType(XEL_TYPE_7350, true);
    for (const LatchCase &c : cases) {
        clearTrace();
        EXPECT_EQ(XEL_OpSwitchDelay(h, c.row, c.column, 1, 0), 0);
        std::vector<Access> trace = registerTrace();
        ASSERT_EQ(trace.size(), 22 + c.latches.size());
        Seq expected;
        latchAll(expected, c.latches);
        SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
        EXPECT_ACCESSES(std::vector<Access>(trace.begin() + 22, trace.end()), expected);
    }
}

TEST_F(SwitchTest, TimedSwitchWithNoOrNegativeDelayWaitsNothing) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    for (int delay : {0, -5, -2147483647 - 1}) {
        clock.clear();
        EXPECT_EQ(XEL_OpSwitchDelay(h, 2, 2, 1, delay), 0);
        EXPECT_EQ(clock.totalMs(), 0) << delay;
        for (int w : clock.waits()) EXPECT_EQ(w, 0) << delay;
    }
}

TEST_F(SwitchTest, TimedSwitchChecksAndTypes) {
    const XelHandle h1 = openType(XEL_TYPE_7350, true);
    const XelHandle others[] = {openType(XEL_TYPE_7350K, true), openType(XEL_TYPE_7340, true), openType(XEL_TYPE_7351, true)};
    clearTrace();
    clock.clear();
    EXPECT_EQ(XEL_OpSwitchDelay(h1, 9, 1, 1, 10), XEL_ERR_ROW_RANGE);
    EXPECT_EQ(XEL_OpSwitchDelay(h1, 1, 27, 1, 10), XEL_ERR_COLUMN_RANGE);
    EXPECT_EQ(XEL_OpSwitchDelay(h1, 1, 1, 2, 10), XEL_ERR_STATE_RANGE);
    for (XelHandle h : others) EXPECT_EQ(XEL_OpSwitchDelay(h, 1, 1, 1, 10), 0);
    EXPECT_TRUE(registerTrace().empty());
    EXPECT_TRUE(clock.waits().empty());
}

// The card's busy state is never looked at: no time-out, and the result is
// the status of the last latch write.
TEST_F(SwitchTest, TimedSwitchIgnoresABusyCardAndReturnsTheLastLatchStatus) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 1);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH2, visa::kWarnConfigNotLoaded, 0,
                        0);
    EXPECT_EQ(XEL_OpSwitchDelay(h, 5, 14, 1, 1), visa::kWarnConfigNotLoaded);
    EXPECT_EQ(XEL_OpSwitchDelay(h, 4, 14, 1, 1), 0);
    EXPECT_EQ(cellsOf(1, 1), (std::set<std::pair<int, int>>{{5, 14}, {4, 14}}));
}

// ---------------------------------------------------------------------------
// Staged matrix data

TEST_F(SwitchTest, StagingTouchesNoRegister) {
    for (int type : {1, 3, 4, 5, 6}) {
        const XelHandle h = openCard(type);
        EXPECT_EQ(XEL_SetMatrixData(h, 1, 1, 1), 0) << type;
        EXPECT_EQ(XEL_SetMatrixData(h, 99, 1, 1), type == 3 || type == 6 ? 0 : XEL_ERR_ROW_RANGE) << type;
        EXPECT_TRUE(registerTrace().empty()) << type;
    }
}

TEST_F(SwitchTest, StagedCrosspointsGoToTheCardInOneTransfer) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    ASSERT_EQ(XEL_SetMatrixData(h, 1, 1, 1), 0);
    ASSERT_EQ(XEL_SetMatrixData(h, 8, 26, 1), 0);
    EXPECT_TRUE(cellsOf(1, 1).empty());
    EXPECT_EQ(XEL_WriteMatrixData(h), 0);
    const std::vector<std::uint32_t> words =
        wordsWith(11, {{0, 0}, {9, 0}, {0, 13}, {10, 0}, {7, 28}, {8, 28}, {7, 30}, {10, 15}, {10, 23}, {10, 31}});
    EXPECT_ACCESSES(registerTrace(), transfer(words, kL012));
    EXPECT_EQ(cellsOf(1, 1), (std::set<std::pair<int, int>>{{1, 1}, {8, 26}}));
}

TEST_F(SwitchTest, StagedWriteSequences) {
    struct StagedCase {
        int type;
        std::vector<Step> steps;
        std::vector<std::uint32_t> words;  // word 0 first, as sent
        Latches latches;
    };
    const StagedCase cases[] = {
        {1, {{1, 1, 1}}, {0x2001, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, 0x1}, kL012},
        {3, {{-1, 1, 1}}, {0x08000000, 0, 0, 0}, kL23},
        {4, {{1, 1, 1}}, {0x41, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kL01},
        // 7350K: sent as packed (no exchange of halves), one row relay more.
        {5, {{1, 1, 1}}, {0x00004001, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, 0}, kL012},
        {5, {{1, 15, 1}}, {0x40010000, 0, 0, 0, 0, 0, 0, 0, 0, 0x00010000, 0x00010001}, kL012},
        {6, {{0, 26, 1}}, {0, 0x20}, kL01},
    };
    for (const StagedCase &c : cases) {
        xelsim_reset();
        xelsim_trace_enable(1);
        const XelHandle h = openCard(c.type);
        for (const Step &s : c.steps) ASSERT_EQ(XEL_SetMatrixData(h, s.row, s.column, s.state), 0);
        EXPECT_EQ(XEL_WriteMatrixData(h), 0) << "type " << c.type;
        EXPECT_ACCESSES(registerTrace(), transfer(c.words, c.latches));
    }
}

// The 7350K's card expects its words with the halves exchanged; the staged
// write sends them as packed, so on the card the halves land swapped: a
// crosspoint staged in columns 1..14 closes the relays of column + 14 (and
// the other way round), with no row relay for the upper half.
TEST_F(SwitchTest, Type7350KStagedWriteLandsWithTheHalvesSwapped) {
    const XelHandle h = openType(XEL_TYPE_7350K, true);
    ASSERT_EQ(XEL_SetMatrixData(h, 1, 1, 1), 0);
    EXPECT_EQ(XEL_WriteMatrixData(h), 0);
    EXPECT_EQ(relayWords(5), exchangedAll(wordsWith(11, {{0, 0}, {9, 0}, {0, 14}})));
    EXPECT_TRUE(cellsOf(5, 1).empty());
    EXPECT_EQ(cellsOf(5, 2), (std::set<std::pair<int, int>>{{1, 15}}));

    // The immediate switch sends the same image the right way round.
    EXPECT_EQ(XEL_OpSwitch(h, 2, 2, 1), 0);
    EXPECT_EQ(cellsOf(5, 1), (std::set<std::pair<int, int>>{{1, 1}, {2, 2}}));
}

TEST_F(SwitchTest, StagedOperationsIgnoreOtherTypes) {
    for (int type : {2, 7, 8, 9, 10, 11, 12}) {
        const XelHandle h = openCard(type);
        EXPECT_EQ(XEL_SetMatrixData(h, 1, 1, 1), 0) << type;
        EXPECT_EQ(XEL_WriteMatrixData(h), 0) << type;
        EXPECT_TRUE(registerTrace().empty()) << type;
    }
    EXPECT_TRUE(image7340Empty());
}

TEST_F(SwitchTest, StagedWriteReturnsZeroWhateverVisaSaysAndMinus11WhenBusy) {
    const XelHandle h = openType(XEL_TYPE_7370K, true);
    const std::string r = resourceOfType(XEL_TYPE_7370K);
    ASSERT_EQ(XEL_SetMatrixData(h, 12, 10, 1), 0);
    xelsim_fault_status(r.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_WriteMatrixData(h), 0);
    xelsim_fault_clear();

    ASSERT_EQ(XEL_SetMatrixData(h, 1, 1, 1), 0);
    xelsim_fault_busy(r.c_str(), XELSIM_BUSY_SPI, 1);
    clearTrace();
    EXPECT_EQ(XEL_WriteMatrixData(h), XEL_ERR_TIMEOUT);
    for (const Access &a : registerTrace()) EXPECT_NE(a.offset, off::LATCH0);
    EXPECT_EQ(cellsOf(4, 1), (std::set<std::pair<int, int>>{{12, 10}}));

    // The image kept every staged entry: a second write sends them all.
    xelsim_fault_busy(r.c_str(), XELSIM_BUSY_SPI, 0);
    EXPECT_EQ(XEL_WriteMatrixData(h), 0);
    EXPECT_EQ(cellsOf(4, 1), (std::set<std::pair<int, int>>{{1, 1}, {12, 10}}));
}

// Staged entries live in the card's image: the next immediate switch sends
// them with its own request.
TEST_F(SwitchTest, TheImmediateSwitchSendsStagedEntriesToo) {
    const XelHandle h = openType(XEL_TYPE_7350, true);
    ASSERT_EQ(XEL_SetMatrixData(h, 3, 3, 1), 0);
    EXPECT_EQ(XEL_OpSwitch(h, 6, 20, 1), 0);
    EXPECT_EQ(cellsOf(1, 1), (std::set<std::pair<int, int>>{{3, 3}, {6, 20}}));
}

}  // namespace
}  // namespace xeltest
