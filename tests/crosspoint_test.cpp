// Single crosspoints: the 7350 by driver word, the 7340 by its whole
// crosspoint state in one block.
#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

#include "image7340.h"
#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"
#include "tables/location_tables.h"

namespace xeltest {
namespace {

using CrosspointOp = int (*)(XelHandle, int, int, int);

// ---------------------------------------------------------------------------
// 7350

struct Crosspoint7350 {
    // Rows and columns count from 1, words and bits from 0. In the cases below the word is row -
    // 1, so row 8 is word 7.
    int row;
    int column;
    int word;
    int bit;
    bool upperLatches;  // columns 14..26 latch LATCH2, LATCH0
};
// googletest finds this by argument lookup and names a failing case by its row and column instead
// of dumping the struct's bytes.
void PrintTo(const Crosspoint7350 &c, std::ostream *os) { *os << "row " << c.row << " column " << c.column; }

class Crosspoint7350Position : public SimTest, public ::testing::WithParamInterface<Crosspoint7350> {};

// Closes one crosspoint and compares the register accesses and the words the card holds with a
// picture built by hand, then opens it again and looks at the image only.
TEST_P(Crosspoint7350Position, SetsOneBitAndLatchesItsHalf) {
    const Crosspoint7350 &c = GetParam();
    XelHandle h = openType(XEL_TYPE_7350, true);
    EXPECT_EQ(XEL_OpCrosspointState(h, c.row, c.column, 1), 0);
    // The whole set of eleven words is compared, so a stray bit in another word fails the test as
    // surely as a missing one.
    std::vector<std::uint32_t> expected(11, 0);
    expected[c.word] = 1u << c.bit;
    Seq seq = shifted(expected);
    if (c.upperLatches)
        seq.latch({off::LATCH2, off::LATCH0});
    else
        seq.latch({off::LATCH0, off::LATCH1});
    EXPECT_ACCESSES(registerTrace(), seq);
    EXPECT_EQ(relayWords(1), expected);

    clearTrace();
    EXPECT_EQ(XEL_OpCrosspointState(h, c.row, c.column, 0), 0);
    // The image keeps one entry per relay, indexed by slot, word and bit, so the entry itself is 0
    // or 1 and needs no mask.
    EXPECT_EQ(xel::relaystate[slotOf(h)][c.word][c.bit], 0u);
}

// The cases sit at the edges of the two halves. Columns 1 and 13 are bits 0 and 12 (column - 1),
// while columns 14, 20 and 26 are bits 16, 22 and 28 (column + 2). The bit number jumps by four
// from column 13 to 14, and the latch pair changes at the same place.
INSTANTIATE_TEST_SUITE_P(Positions, Crosspoint7350Position,
                         ::testing::Values(Crosspoint7350{1, 1, 0, 0, false}, Crosspoint7350{1, 13, 0, 12, false},
                                           Crosspoint7350{2, 14, 1, 16, true}, Crosspoint7350{5, 20, 4, 22, true},
                                           Crosspoint7350{8, 26, 7, 28, true}));

using CrosspointTest = SimTest;

TEST_F(CrosspointTest, Type7350ReportsAFailingLatchButNoWarning) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    // The signed form of 0xBFFF003E, an I/O error. VISA errors are negative and warnings positive,
    // which is the difference this test turns on.
    constexpr int kVisaError = -1073807298;
    // LATCH0 is the register both halves write: second for columns 14 to 26, first for the lower
    // ones. One fault therefore reaches both calls below, at column 14 and at column 1, and it
    // stays in force until it is cleared.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, kVisaError, 0, 0);
    EXPECT_EQ(XEL_OpCrosspointState(h, 2, 14, 1), kVisaError);
    EXPECT_EQ(XEL_OpCrosspointState(h, 2, 1, 1), kVisaError);
    xelsim_fault_clear();
    // The same register now answers with a warning. The call must return 0 and not hand the
    // positive status on to its caller.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_OpCrosspointState(h, 2, 1, 1), 0);
}

TEST_F(CrosspointTest, Type7350BusyCardTimesOut) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 1);
    EXPECT_EQ(XEL_OpCrosspointState(h, 3, 3, 1), XEL_ERR_TIMEOUT);
    // Row 3 column 3 is word 2 bit 2.
    EXPECT_EQ(xel::relaystate[slotOf(h)][2][2], 1u);  // the image keeps the new state
}

// ---------------------------------------------------------------------------
// Checks, in the order row, column, state; nothing changes on a failure.

struct CrosspointCheck {
    int row;
    int column;
    int state;
    // The error of the first check that fails, even where later arguments are out of range too.
    int status;
};

TEST_F(CrosspointTest, Type7350Checks) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    // Several cases break more than one rule, to pin the order: 0, 0, 2 is wrong in all three
    // arguments and must report the row, and 1, 0, 2 must report the column. Row 8 and column 26
    // pass their own checks and 9 and 27 do not, which fixes the upper limits.
    const CrosspointCheck cases[] = {{0, 0, 2, XEL_ERR_ROW_RANGE},   {9, 1, 0, XEL_ERR_ROW_RANGE},
                               {1, 0, 2, XEL_ERR_COLUMN_RANGE}, {8, 27, 0, XEL_ERR_COLUMN_RANGE},
                               {1, 1, 2, XEL_ERR_STATE_RANGE},  {8, 26, -1, XEL_ERR_STATE_RANGE}};
    for (const CrosspointCheck &c : cases)
        EXPECT_EQ(XEL_OpCrosspointState(h, c.row, c.column, c.state), c.status) << c.row << "," << c.column;
    EXPECT_TRUE(registerTrace().empty());
    for (const auto &word : xel::relaystate[slotOf(h)])
        for (std::uint32_t entry : word) ASSERT_EQ(entry, 0u);
}

TEST_F(CrosspointTest, Type7340Checks) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const CrosspointCheck cases[] = {{0, 1, 1, XEL_ERR_ROW_RANGE},      {33, 1, 1, XEL_ERR_ROW_RANGE},
                               {33, 0, 2, XEL_ERR_ROW_RANGE},     {1, 0, 1, XEL_ERR_COLUMN_RANGE},
                               {32, 133, 2, XEL_ERR_COLUMN_RANGE}, {1, 1, 2, XEL_ERR_STATE_RANGE},
                               {32, 132, -1, XEL_ERR_STATE_RANGE}};
    // The applying and the staging call have the same signature and must refuse the same arguments
    // with the same codes, so one table serves both.
    for (CrosspointOp op : {XEL_OpCrosspoint, XEL_OpCrosspointEX}) {
        for (const CrosspointCheck &c : cases)
            EXPECT_EQ(op(h, c.row, c.column, c.state), c.status) << c.row << "," << c.column;
    }
    EXPECT_TRUE(registerTrace().empty());
    for (std::uint32_t point : array7340) ASSERT_EQ(point, 0u);
}

// The two directions differ. XEL_OpCrosspoint and its EX form answer a 7350 or 7350K with
// XEL_ERR_UNSUPPORTED, but XEL_OpCrosspointState returns 0 on a 7340 or 7350K and does nothing, so
// its status alone does not tell a caller that a relay moved.
TEST_F(CrosspointTest, EachFamilyRefusesTheOther) {
    XelHandle t1 = openType(XEL_TYPE_7350, true);
    EXPECT_EQ(XEL_OpCrosspoint(t1, 1, 1, 1), XEL_ERR_UNSUPPORTED);
    EXPECT_EQ(XEL_OpCrosspointEX(t1, 1, 1, 1), XEL_ERR_UNSUPPORTED);
    XelHandle t9 = openType(XEL_TYPE_7340, true);
    EXPECT_EQ(XEL_OpCrosspointState(t9, 1, 1, 1), 0);
    XelHandle t5 = openType(XEL_TYPE_7350K, true);
    EXPECT_EQ(XEL_OpCrosspointState(t5, 1, 1, 1), 0);
    EXPECT_EQ(XEL_OpCrosspoint(t5, 1, 1, 1), XEL_ERR_UNSUPPORTED);
    EXPECT_TRUE(registerTrace().empty());
    for (std::uint32_t point : array7340) ASSERT_EQ(point, 0u);
}

// ---------------------------------------------------------------------------
// 7340

// XP_LOAD 1, the block, then the busy wait that the card answers at once.
Seq blockSequence() {
    return Seq().out32(BAR0, off::XP_LOAD, 1).moveOut32(BAR0, off::XP_DATA, 144).in32(BAR0, off::XP_BUSY);
}

TEST_F(CrosspointTest, StagedCrosspointGoesWithTheNextApply) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    EXPECT_EQ(XEL_OpCrosspointEX(h, 1, 1, 1), 0);
    EXPECT_TRUE(registerTrace().empty());
    // array7340 is flat, at (row - 1) * 132 + (column - 1), so row 1 column 1 is entry 0. The
    // staging call has changed this state and touched no register.
    EXPECT_EQ(array7340[0], 1u);
    EXPECT_EQ(XEL_OpCrosspoint(h, 32, 132, 1), 0);
    EXPECT_ACCESSES(registerTrace(), blockSequence());
    // One block: row 1 column 1 (module 0 driver 0 bit 8) with isolation
    // 22.2, and row 32 column 132 (module 11 driver 26 bit 3) with
    // isolation 26.8.
    std::vector<std::uint32_t> expected(144, 0);
    // Relay bits count from 1 within a byte: bit 8 is 0x80 and bit 2 is 0x2. Module 11 has its
    // crosspoint (bit 3, 0x04) and its isolation relay (bit 8, 0x80) on the same driver, so they
    // share one byte, 0x84.
    expected[141] = 0x80;
    expected[75] = 0x2;
    expected[65] = 0x84000000;
    EXPECT_EQ(lastBlock(), expected);
    // The first list holds row and column, both from 1. The second holds the isolation relays as
    // module, from 0, and row, from 1.
    EXPECT_XP_CARD(xpStateWith({{1, 1}, {32, 132}}, {{0, 1}, {11, 32}}));
}

// An isolation relay belongs to a row within a module and stays closed while at least one
// crosspoint of that row in that module is closed. A module spans 11 columns, module = (column -
// 1) / 11, so columns 12 and 22 are the two ends of module 1 and column 23 starts module 2.
TEST_F(CrosspointTest, IsolationRelayFollowsTheRowInItsModule) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // Row 5: two crosspoints in module 1 (columns 12 and 22), one in module 2.
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 12, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 22, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 23, 1), 0);
    EXPECT_XP_CARD(xpStateWith({{5, 12}, {5, 22}, {5, 23}}, {{1, 5}, {2, 5}}));
    // Column 22 still holds row 5 in module 1, so the isolation relay must not open yet.
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 12, 0), 0);
    EXPECT_XP_CARD(xpStateWith({{5, 22}, {5, 23}}, {{1, 5}, {2, 5}}));
    // The last crosspoint of row 5 in module 1 opens: so does its isolation.
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 22, 0), 0);
    EXPECT_XP_CARD(xpStateWith({{5, 23}}, {{2, 5}}));
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 23, 0), 0);
    EXPECT_XP_CARD(XpState{});
}

TEST_F(CrosspointTest, Type7340BusyCardTimesOutKeepingTheState) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_BUSY_XP, 1);
    EXPECT_EQ(XEL_OpCrosspoint(h, 7, 100, 1), XEL_ERR_TIMEOUT);
    // Row 7 column 100 is entry 6 * 132 + 99 = 891. The timeout comes after the block was sent,
    // and the state is not rolled back.
    EXPECT_EQ(array7340[6 * 132 + 99], 1u);
    // Column 100 is module 9: the rebuilt image holds its crosspoint.
    std::size_t closed = 0;
    // Entries are summed, not searched: the expected 2 is the crosspoint plus its isolation relay,
    // and an extra closed relay anywhere would raise it.
    for (const auto &module : xel::relaystate7340)
        for (const auto &driver : module)
            for (std::uint32_t entry : driver) closed += entry;
    EXPECT_EQ(closed, 2u);
    // 499 reads of XP_BUSY, none of them 0.
    Seq expected = Seq().out32(BAR0, off::XP_LOAD, 1).moveOut32(BAR0, off::XP_DATA, 144);
    for (int i = 0; i < 499; ++i) expected.in32(BAR0, off::XP_BUSY);
    EXPECT_ACCESSES(registerTrace(), expected);
}

TEST_F(CrosspointTest, Type7340InitOpensEverything) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // One crosspoint is applied and one only staged, so that XEL_Init has both kinds to drop.
    // Since an apply sends the whole state, a surviving 3, 3 would show up with the later 4, 4.
    ASSERT_EQ(XEL_OpCrosspoint(h, 2, 2, 1), 0);
    ASSERT_EQ(XEL_OpCrosspointEX(h, 3, 3, 1), 0);
    ASSERT_EQ(XEL_Init(h), 0);
    EXPECT_XP_CARD(XpState{});
    // The staged crosspoint went with the clear.
    ASSERT_EQ(XEL_OpCrosspoint(h, 4, 4, 1), 0);
    EXPECT_XP_CARD(xpStateWith({{4, 4}}, {{0, 4}}));
}

// ---------------------------------------------------------------------------
// The 7340's image kept point by point: always the image a rebuild from the
// whole crosspoint state gives

// The block a rebuild of the whole state of array7340 sends, through the
// location tables as they are now.
std::vector<std::uint32_t> rebuiltBlock() {
    // The rebuild works in the library's own image, not in a copy, so the next call on the card
    // carries on from the rebuilt one. That is why a caller compares after every single call: a
    // difference left by one call would be wiped out here.
    xel::clearImage7340();
    for (int i = 0; i < xel::kPoints7340; ++i)
        if (array7340[i] != 0) xel::closePoint7340(i);
    std::vector<std::uint32_t> block(xel::kBlockWords7340);
    xel::buildBlock7340(block.data());
    return block;
}

TEST_F(CrosspointTest, Type7340ImageMatchesARebuildAfterEveryCall) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // Rows 1..4 over modules 0 and 1, so that points share isolation relays.
    unsigned seed = 12345;
    // The fixed seed makes the 300 calls the same on every run, and unsigned arithmetic wraps by
    // definition. The values come from the high bits, as the low bits of such a generator repeat
    // quickly. The first seed is 3554416254: 54236 % 4 gives row 1, 3389 % 22 gives column 2, and
    // 13 % 3 is 1, so the call closes.
    for (int call = 0; call < 300; ++call) {
        seed = seed * 1103515245u + 12345u;
        const int row = 1 + static_cast<int>(seed >> 16) % 4;
        const int column = 1 + static_cast<int>(seed >> 20) % 22;
        // The top four bits give 0 to 15, of which the six multiples of 3 open and the other ten
        // close. Closing prevails, so rows tend to have several points sharing an isolation relay.
        const int state = static_cast<int>(seed >> 28) % 3 != 0 ? 1 : 0;
        ASSERT_EQ(XEL_OpCrosspoint(h, row, column, state), 0);
        const std::vector<std::uint32_t> sent = lastBlock();
        ASSERT_EQ(sent, rebuiltBlock()) << "call " << call;
    }
}

TEST_F(CrosspointTest, Type7340TakesInWhatACallerWroteIntoItsTables) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 12, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 13, 1), 0);
    // Written straight into the exported state and tables between calls:
    // a crosspoint, another isolation relay for row 5, and records naming
    // no relay (skipped).
    array7340[9 * 132 + 40] = 1;
    // The tables are global and outlast this test, so the records are kept here to be put back
    // below.
    const RelayLocation savedIso = isoLocationY7340[4][0];
    const RelayLocation savedPoint = matrixLocation7340[4][1];
    isoLocationY7340[4][0] = {30, 4, 0};
    matrixLocation7340[4][1] = {0, INT_MIN, 0};
    // A call on an unrelated crosspoint must pick up all the edits above. The expected block is
    // rebuilt through the edited tables, not through the original ones.
    ASSERT_EQ(XEL_OpCrosspoint(h, 1, 1, 1), 0);
    std::vector<std::uint32_t> sent = lastBlock();
    EXPECT_EQ(sent, rebuiltBlock());
    // And back: the image follows the tables again.
    isoLocationY7340[4][0] = savedIso;
    matrixLocation7340[4][1] = savedPoint;
    ASSERT_EQ(XEL_OpCrosspoint(h, 1, 1, 0), 0);
    sent = lastBlock();
    EXPECT_EQ(sent, rebuiltBlock());
    // Entry 9 * 132 + 40 is row 10 column 41, in module 40 / 11 = 3. It stays closed as if a call
    // had closed it, and row 5 is back on its usual isolation relay.
    EXPECT_XP_CARD(xpStateWith({{5, 12}, {5, 13}, {10, 41}}, {{1, 5}, {3, 10}}));
}

// ---------------------------------------------------------------------------
// Two 7340 cards: each keeps its own crosspoint state

class TwoCards7340 : public SimTest {
protected:
    static constexpr const char *kSecond = "PXI2::9::INSTR";

    // The second card has to be described to the simulator before it can be opened. It is opened
    // by its resource name and needs its own XEL_Init, which openType does for the first card when
    // passed true.
    void SetUp() override {
        SimTest::SetUp();
        XelsimCardDescription second{};
        second.resourceName = kSecond;
        second.vendorId = 0x10EE;
        second.modelCode = 0x021A;
        ASSERT_EQ(xelsim_add_card(&second), 0);
        a = openType(XEL_TYPE_7340, true);
        b = open(kSecond);
        ASSERT_EQ(XEL_Init(b), 0);
    }

    // Reads the relays from the simulated card, not from array7340, which holds just one card's
    // state at a time.
    static XpState stateOf(const char *resource) {
        XpState s;
        xelsim_xp_crosspoints(resource, s.crosspoints.data(), s.isolation.data());
        return s;
    }
    static XpState stateOfA() { return stateOf(resourceOfType(XEL_TYPE_7340).c_str()); }
    static XpState stateOfB() { return stateOf(kSecond); }

    XelHandle a = 0, b = 0;
};

TEST_F(TwoCards7340, ACrosspointOfOneCardNeverReachesTheOther) {
    ASSERT_EQ(XEL_OpCrosspoint(a, 3, 5, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(b, 7, 100, 1), 0);
    EXPECT_EQ(closedRelays(stateOfB()), closedRelays(xpStateWith({{7, 100}}, {{9, 7}})));
    ASSERT_EQ(XEL_OpCrosspoint(a, 4, 6, 1), 0);
    EXPECT_EQ(closedRelays(stateOfA()), closedRelays(xpStateWith({{3, 5}, {4, 6}}, {{0, 3}, {0, 4}})));
    // Staged on one card, applied with that card only.
    ASSERT_EQ(XEL_OpCrosspointEX(b, 1, 1, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(a, 4, 6, 0), 0);
    EXPECT_EQ(closedRelays(stateOfA()), closedRelays(xpStateWith({{3, 5}}, {{0, 3}})));
    ASSERT_EQ(XEL_OpCrosspoint(b, 7, 100, 0), 0);
    EXPECT_EQ(closedRelays(stateOfB()), closedRelays(xpStateWith({{1, 1}}, {{0, 1}})));
}

TEST_F(TwoCards7340, InitOfOneCardKeepsTheOthersCrosspoints) {
    ASSERT_EQ(XEL_OpCrosspoint(a, 3, 5, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(b, 7, 100, 1), 0);
    ASSERT_EQ(XEL_Init(b), 0);
    // Every apply sends a card's whole state, so 3, 5 can only still be closed after this call if
    // the XEL_Init of b left a's stored state alone.
    ASSERT_EQ(XEL_OpCrosspoint(a, 4, 6, 1), 0);
    EXPECT_EQ(closedRelays(stateOfA()), closedRelays(xpStateWith({{3, 5}, {4, 6}}, {{0, 3}, {0, 4}})));
    EXPECT_EQ(closedRelays(stateOfB()), closedRelays(XpState{}));
    ASSERT_EQ(XEL_ClearAll(a), 0);
    ASSERT_EQ(XEL_OpCrosspoint(b, 2, 2, 1), 0);
    EXPECT_EQ(closedRelays(stateOfB()), closedRelays(xpStateWith({{2, 2}}, {{0, 2}})));
}

// array7340 is a window onto one card's state. A crosspoint call on another card, even a staging
// one, first puts the present contents away for their card and then brings in its own.
TEST_F(TwoCards7340, Array7340HoldsTheCardOfTheLatestCrosspointCall) {
    ASSERT_EQ(XEL_OpCrosspoint(a, 3, 5, 1), 0);
    EXPECT_EQ(array7340[2 * 132 + 4], 1u);
    ASSERT_EQ(XEL_OpCrosspointEX(b, 7, 100, 1), 0);
    EXPECT_EQ(array7340[2 * 132 + 4], 0u);
    EXPECT_EQ(array7340[6 * 132 + 99], 1u);
    // What a caller writes there belongs to that card (b), at its next call.
    array7340[0] = 1;
    // This call stores the entry written above with b's state before loading a's, so entry 0 reads
    // 0 again while 3, 5 is back.
    ASSERT_EQ(XEL_OpCrosspoint(a, 4, 6, 1), 0);
    EXPECT_EQ(array7340[0], 0u);
    EXPECT_EQ(array7340[2 * 132 + 4], 1u);
    EXPECT_EQ(closedRelays(stateOfA()), closedRelays(xpStateWith({{3, 5}, {4, 6}}, {{0, 3}, {0, 4}})));
    // Card b has had nothing applied since its XEL_Init, so this one block carries the staged 7,
    // 100, the directly written 1, 1 and the new 2, 2.
    ASSERT_EQ(XEL_OpCrosspoint(b, 2, 2, 1), 0);
    EXPECT_EQ(closedRelays(stateOfB()),
              closedRelays(xpStateWith({{1, 1}, {2, 2}, {7, 100}}, {{0, 1}, {0, 2}, {9, 7}})));
}

}  // namespace
}  // namespace xeltest
