// Row, column, LT, MA and DC-power relays of the 7350 and the 7370K.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"

namespace xeltest {
namespace {

using LineOp = int (*)(XelHandle, int, int, int);

// Fits XEL_SetDCPower, which takes no sub-unit, into the LineOp signature so that the same tables
// can drive it. The sub-unit of a case is dropped here.
int dcPower(XelHandle h, int, int channel, int state) { return XEL_SetDCPower(h, channel, state); }


// One relay, the image entries that closing it must set and the latch writes that must follow.
// Both LineRelay tests run over each case, once for closing and once for opening.
struct RelayCase {
    const char *name;
    int type;
    LineOp op;
    int subUnit;
    int number;
    // A list, because one relay can own more than one entry: LT 1 of sub-unit 2 sets {10, 24} and
    // {10, 8}. An initializer_list does not own its elements, so the copies that ValuesIn makes
    // still point at arrays tied to the static table. A case built in a local scope would leave
    // them dangling.
    std::initializer_list<Bit> entries;
    std::initializer_list<std::uint64_t> latches;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RelayCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const RelayCase &c, std::ostream *os) { *os << c.name; }

// On the 7350 a row goes to word row - 1, at bit 13, 14, 29 or 30 for sub-units 1 to 4: row 8 of
// sub-unit 3 is {7, 29}. Columns of sub-units 1 and 2 sit at bit column - 1, those of 3 and 4 at
// column + 2, so column 26 of sub-unit 3 is {9, 28}. Sub-units 1 and 3 use word 9 for columns, 2
// and 4 use word 8.
const RelayCase kRelayCases[] = {
    {"row_su1_r1", 1, XEL_SetRowState, 1, 1, {{0, 13}}, kL01},
    {"row_su2_r8", 1, XEL_SetRowState, 2, 8, {{7, 14}}, kL01},
    {"row_su3_r8", 1, XEL_SetRowState, 3, 8, {{7, 29}}, kL20},
    {"row_su4_r1", 1, XEL_SetRowState, 4, 1, {{0, 30}}, kL20},
    {"col_su1_c1", 1, XEL_SetColState, 1, 1, {{9, 0}}, kL01},
    {"col_su1_c13", 1, XEL_SetColState, 1, 13, {{9, 12}}, kL01},
    {"col_su2_c5", 1, XEL_SetColState, 2, 5, {{8, 4}}, kL01},
    {"col_su3_c13", 1, XEL_SetColState, 3, 13, {{9, 15}}, kL20},
    {"col_su3_c26", 1, XEL_SetColState, 3, 26, {{9, 28}}, kL20},
    {"col_su4_c14", 1, XEL_SetColState, 4, 14, {{8, 16}}, kL20},
    {"lt_su2_n1", 1, XEL_SetLTState, 2, 1, {{10, 24}, {10, 8}}, kL20},
    {"lt_su2_n8", 1, XEL_SetLTState, 2, 8, {{10, 31}, {10, 15}}, kL20},
    {"ma_su1_n1", 1, XEL_SetMAState, 1, 1, {{10, 0}}, kL01},
    {"ma_su1_n8", 1, XEL_SetMAState, 1, 8, {{10, 7}}, kL01},
    {"ma_su2_n1", 1, XEL_SetMAState, 2, 1, {{10, 16}}, kL20},
    {"ma_su2_n8", 1, XEL_SetMAState, 2, 8, {{10, 23}}, kL20},
    // 7370K: the sub-unit is not used.
    {"k_ma_n1", 4, XEL_SetMAState, 7, 1, {{12, 0}}, kL01},
    {"k_ma_n32", 4, XEL_SetMAState, 0, 32, {{12, 31}}, kL01},
    {"k_dc_ch1", 4, dcPower, 0, 1, {{12, 12}}, kL01},
    {"k_dc_ch4", 4, dcPower, 0, 4, {{12, 15}}, kL01},
    {"k_dc_ch5", 4, dcPower, 0, 5, {{8, 13}}, kL01},
};

class LineRelay : public SimTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(LineRelay, ClosesItsEntriesAndLatchesItsGroup) {
    const RelayCase &c = GetParam();
    // Length of the relay image in words, 11 for the 7350 and 13 for the 7370K. The expected trace
    // covers the whole image, so a wrong length fails even when the relay's own bit is right.
    const int n = c.type == 1 ? 11 : 13;
    XelHandle h = openType(c.type, true);
    EXPECT_EQ(c.op(h, c.subUnit, c.number, 1), 0);
    const std::vector<std::uint32_t> expected = wordsWith(n, c.entries);
    // The comparison is exact: an extra access, a missing word or the latches of another group
    // fails it as much as a wrong bit does.
    EXPECT_ACCESSES(registerTrace(), shifted(expected).latch(c.latches));
    EXPECT_EQ(relayWords(c.type), expected);
}

// The neighbour is written straight into the driver's image, so it reaches the card with the next
// shift. No case in the table uses {9, 20} or {11, 0}; a new case that did would clear the
// neighbour and fail.
TEST_P(LineRelay, OpeningClearsOnlyItsEntries) {
    const RelayCase &c = GetParam();
    const int n = c.type == 1 ? 11 : 13;
    XelHandle h = openType(c.type, true);
    // A neighbour that stays closed: bit 0 of word 11 (7370K) or an unrelated
    // column relay of word 9 (7350).
    xel::relaystate[slotOf(h)][c.type == 1 ? 9 : 11][c.type == 1 ? 20 : 0] = 1;
    ASSERT_EQ(c.op(h, c.subUnit, c.number, 1), 0);
    // Drops the accesses of the closing call, so that the trace compared below holds those of the
    // opening alone.
    clearTrace();
    EXPECT_EQ(c.op(h, c.subUnit, c.number, 0), 0);
    // The neighbour has to be the one bit left. For col_su1_c1 the driver must clear {9, 0} and
    // keep {9, 20}, so zeroing the whole of word 9 would fail here.
    const std::vector<std::uint32_t> expected = c.type == 1 ? wordsWith(n, {{9, 20}}) : wordsWith(n, {{11, 0}});
    EXPECT_ACCESSES(registerTrace(), shifted(expected).latch(c.latches));
}

// The case name becomes the suffix of the test name. GoogleTest accepts letters, digits and
// underscores there and wants each name to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Relays, LineRelay, ::testing::ValuesIn(kRelayCases),
                         [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Argument checks: the first failing check decides, nothing is changed or sent.

struct LineCheck {
    const char *name;
    int type;
    LineOp op;
    int subUnit;
    int number;
    int state;
    // The code of the first check that fails, even where later arguments are bad as well.
    int status;
};
void PrintTo(const LineCheck &c, std::ostream *os) { *os << c.name; }

// Cases with several bad arguments pin the order: row_all_bad has number 0, sub-unit 0 and state 2
// and must report the number, while row_su5 has a good number and must report the sub-unit before
// the state. LT and MA numbers share the row error code, DC channels use the column one. The
// limits meet those of kRelayCases: MA 32 and channel 5 close, 33 and 6 are refused.
const LineCheck kCheckCases[] = {
    // 7350: number, then sub-unit, then state.
    {"row_all_bad", 1, XEL_SetRowState, 0, 0, 2, XEL_ERR_ROW_RANGE},
    {"row_9", 1, XEL_SetRowState, 1, 9, 0, XEL_ERR_ROW_RANGE},
    {"row_su5", 1, XEL_SetRowState, 5, 1, 2, XEL_ERR_SUBUNIT},
    {"row_su0", 1, XEL_SetRowState, 0, 1, 0, XEL_ERR_SUBUNIT},
    {"row_state2", 1, XEL_SetRowState, 1, 1, 2, XEL_ERR_STATE_RANGE},
    {"row_state_neg", 1, XEL_SetRowState, 4, 8, -1, XEL_ERR_STATE_RANGE},
    {"col_27", 1, XEL_SetColState, 1, 27, 0, XEL_ERR_COLUMN_RANGE},
    {"col_0_all_bad", 1, XEL_SetColState, 9, 0, 5, XEL_ERR_COLUMN_RANGE},
    {"col_su5", 1, XEL_SetColState, 5, 3, 0, XEL_ERR_SUBUNIT},
    {"col_state2", 1, XEL_SetColState, 1, 3, 2, XEL_ERR_STATE_RANGE},
    {"lt_9", 1, XEL_SetLTState, 2, 9, 0, XEL_ERR_ROW_RANGE},
    {"lt_su0", 1, XEL_SetLTState, 0, 1, 0, XEL_ERR_SUBUNIT},
    {"lt_state2", 1, XEL_SetLTState, 2, 1, 2, XEL_ERR_STATE_RANGE},
    {"ma_0", 1, XEL_SetMAState, 1, 0, 0, XEL_ERR_ROW_RANGE},
    {"ma_su5", 1, XEL_SetMAState, 5, 1, 0, XEL_ERR_SUBUNIT},
    {"ma_state2", 1, XEL_SetMAState, 1, 1, 2, XEL_ERR_STATE_RANGE},
    // 7350 columns a sub-unit does not have, and the MA relays that
    // sub-units 3 and 4 do not have: refused, not silently ignored.
    {"col_su1_c14", 1, XEL_SetColState, 1, 14, 1, XEL_ERR_COLUMN_RANGE},
    {"col_su2_c26", 1, XEL_SetColState, 2, 26, 1, XEL_ERR_COLUMN_RANGE},
    {"col_su3_c12", 1, XEL_SetColState, 3, 12, 1, XEL_ERR_COLUMN_RANGE},
    {"col_su4_c1", 1, XEL_SetColState, 4, 1, 1, XEL_ERR_COLUMN_RANGE},
    {"ma_su3", 1, XEL_SetMAState, 3, 1, 1, XEL_ERR_SUBUNIT},
    {"ma_su4", 1, XEL_SetMAState, 4, 8, 1, XEL_ERR_SUBUNIT},
    // 7370K: never a relay outside words 0..12, never a value but 0 or 1.
    {"k_ma_0", 4, XEL_SetMAState, 1, 0, 1, XEL_ERR_ROW_RANGE},
    {"k_ma_33", 4, XEL_SetMAState, 1, 33, 1, XEL_ERR_ROW_RANGE},
    {"k_ma_state2", 4, XEL_SetMAState, 1, 1, 2, XEL_ERR_STATE_RANGE},
    {"k_ma_state_neg", 4, XEL_SetMAState, 1, 32, -1, XEL_ERR_STATE_RANGE},
    {"k_dc_0", 4, dcPower, 0, 0, 1, XEL_ERR_COLUMN_RANGE},
    {"k_dc_6", 4, dcPower, 0, 6, 1, XEL_ERR_COLUMN_RANGE},
    {"k_dc_state2", 4, dcPower, 0, 5, 2, XEL_ERR_STATE_RANGE},
};

class LineRelayCheck : public SimTest, public ::testing::WithParamInterface<LineCheck> {};

TEST_P(LineRelayCheck, RefusesBeforeAnyChange) {
    const LineCheck &c = GetParam();
    XelHandle h = openType(c.type, true);
    EXPECT_EQ(c.op(h, c.subUnit, c.number, c.state), c.status);
    EXPECT_TRUE(registerTrace().empty());
    // Scans every word of the slot's image, beyond the 11 or 13 the card uses, so that a stray
    // write past the end shows too.
    for (const auto &word : xel::relaystate[slotOf(h)])
        for (std::uint32_t entry : word) ASSERT_EQ(entry, 0u);
}

INSTANTIATE_TEST_SUITE_P(Checks, LineRelayCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------

using LineRelayTest = SimTest;

// The status alone does not tell a caller that nothing was switched: a type without the relay
// gives 0, not an error. The arguments 1, 1, 1 are in range, so no argument check can account for
// the result.
TEST_F(LineRelayTest, OtherTypesGetZeroWithoutAccess) {
    const struct {
        int type;
        LineOp op;
    } cases[] = {{5, XEL_SetRowState}, {4, XEL_SetRowState}, {4, XEL_SetColState}, {9, XEL_SetLTState},
                 {5, XEL_SetMAState},  {12, XEL_SetMAState}, {1, dcPower},         {5, dcPower}};
    for (const auto &c : cases) {
        XelHandle h = openType(c.type, true);
        EXPECT_EQ(c.op(h, 1, 1, 1), 0) << "type " << c.type;
        EXPECT_TRUE(registerTrace().empty()) << "type " << c.type;
    }
}

// Differs from MA on sub-units 3 and 4, which is refused with XEL_ERR_SUBUNIT: here the call
// succeeds and leaves the card alone.
TEST_F(LineRelayTest, LTOfSubUnitOneDoesNothing) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    EXPECT_EQ(XEL_SetLTState(h, 1, 3, 1), 0);
    EXPECT_TRUE(registerTrace().empty());
}

TEST_F(LineRelayTest, LTOfSubUnitsThreeAndFourShiftsTheImageUnlatched) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    // Puts a set bit, {1, 13}, into the image first. With an empty image the shift below could not
    // be told from one that sends zeros.
    ASSERT_EQ(XEL_SetRowState(h, 1, 2, 1), 0);
    constexpr int kWarning = visa::kWarnConfigNotLoaded;  // a VISA warning of the last busy read
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_IN32, BAR2, off::SPI_STATUS, kWarning, 0, 0);
    for (int subUnit : {3, 4}) {
        clearTrace();
        // With no latch write to supply a status, the result comes from the busy reads. A warning
        // does not stop the shift, so the whole image still goes out.
        EXPECT_EQ(XEL_SetLTState(h, subUnit, 1, 1), kWarning);
        EXPECT_ACCESSES(registerTrace(), shifted(wordsWith(11, {{1, 13}})));
    }
    EXPECT_EQ(relayWords(1), wordsWith(11, {{1, 13}}));
}

TEST_F(LineRelayTest, RelaysOfSeveralGroupsAddUp) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    ASSERT_EQ(XEL_SetRowState(h, 3, 2, 1), 0);
    ASSERT_EQ(XEL_SetColState(h, 2, 7, 1), 0);
    ASSERT_EQ(XEL_SetMAState(h, 2, 3, 1), 0);
    ASSERT_EQ(XEL_SetLTState(h, 2, 2, 1), 0);
    // MA 3 gives {10, 18} and LT 2 gives {10, 25} and {10, 9}, all in word 10. Storing a whole
    // word instead of single entries would lose the MA relay when the LT call follows.
    EXPECT_EQ(relayWords(1), wordsWith(11, {{1, 29}, {8, 6}, {10, 18}, {10, 25}, {10, 9}}));
}

TEST_F(LineRelayTest, ResultIsTheFirstFailureElseTheLastLatchStatus) {
    constexpr int kVisaError = -1073807298;
    XelHandle k = openType(XEL_TYPE_7370K, true);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7370K).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, kVisaError, 0, 0);
    EXPECT_EQ(XEL_SetMAState(k, 1, 4, 1), kVisaError);
    EXPECT_EQ(XEL_SetDCPower(k, 2, 1), kVisaError);
    // DC power reports no warning: its result is 0 on success.
    xelsim_fault_clear();
    xelsim_fault_status(resourceOfType(XEL_TYPE_7370K).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_SetDCPower(k, 2, 1), 0);
    XelHandle h = openType(XEL_TYPE_7350, true);
    // Sub-unit 3 latches LATCH2 then LATCH0: a failure of either is the
    // result, a warning only of the last.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH2, kVisaError, 0, 0);
    // The LATCH0 write that follows LATCH2 succeeds, and its good status must not replace the
    // earlier failure.
    EXPECT_EQ(XEL_SetRowState(h, 3, 1, 1), kVisaError);
    xelsim_fault_clear();
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH2, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(XEL_SetRowState(h, 3, 1, 1), 0);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH0, kVisaError, 0, 0);
    EXPECT_EQ(XEL_SetRowState(h, 3, 1, 1), kVisaError);
}

// After a time-out the image and the relays disagree: the entry reads closed although no latch was
// written. Since each operation shifts the whole image, a later one that succeeds carries this
// entry to the card as well.
TEST_F(LineRelayTest, BusyCardTimesOutAndTheImageKeepsTheNewState) {
    const struct {
        int type;
        std::function<int(XelHandle)> op;
        Bit entry;
    } cases[] = {
        {1, [](XelHandle h) { return XEL_SetColState(h, 4, 20, 1); }, {8, 22}},
        {4, [](XelHandle h) { return XEL_SetDCPower(h, 5, 1); }, {8, 13}},
        {4, [](XelHandle h) { return XEL_SetMAState(h, 1, 9, 1); }, {12, 8}},
    };
    for (const auto &c : cases) {
        XelHandle h = openType(c.type, true);
        xelsim_fault_busy(resourceOfType(c.type).c_str(), XELSIM_BUSY_SPI, 1);
        EXPECT_EQ(c.op(h), XEL_ERR_TIMEOUT);
        EXPECT_EQ(xel::relaystate[slotOf(h)][c.entry.word][c.entry.bit], 1u);
        // Sub-unit 4 latches the same group as sub-unit 3, and LATCH0 belongs to it, so looking
        // for this one offset is enough to catch a latch there.
        for (const Access &a : registerTrace()) EXPECT_NE(a.offset, off::LATCH0) << "no latch after a time-out";
        // Type 4 comes twice in the table, so a busy fault left in place could reach the set-up of
        // the next case.
        xelsim_fault_clear();
    }
}

}  // namespace
}  // namespace xeltest
