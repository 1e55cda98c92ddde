// XelPxi.dll end to end under Wine: relays of several card types, checked in
// what the simulated cards latched and in the registers written.
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "support/registers.h"
#include "wine_fixture.h"

namespace {
using xeltest::BAR2;
using xeltest::Seq;
using xeltest::WineSimTest;
namespace off = xeltest::off;

// One switch request on an initialised card and the driver words the card's
// relays hold afterwards (words not listed hold 0).
struct SwitchCase {
    int type;
    int row;
    int column;
    int wordCount;
    std::map<int, unsigned> words;
};

// Word row - 1 holds the crosspoint in these matrix cases and the later words hold relays that go
// with it. Type 12, row 4, column 16 sets bit 15 of word 3, bit 15 of word 4 and bit 7 of word 6.
// Types 3, 6 and 7 take row 0, as they are addressed by column alone.
const SwitchCase kSwitchCases[] = {
    {1, 1, 1, 11, {{0, 0x00002001u}, {9, 0x00000001u}, {10, 0x00000001u}}},
    {1, 3, 14, 11, {{2, 0x20010000u}, {9, 0x00010000u}, {10, 0x04040400u}}},
    {3, 0, 13, 4, {{1, 0x08000000u}}},
    {4, 7, 1, 13, {{6, 0x00000003u}, {8, 0x00000080u}}},
    {5, 8, 28, 11, {{7, 0xA0000000u}, {8, 0x20000000u}, {10, 0x00000080u}}},
    {6, 0, 27, 2, {{1, 0x00002000u}}},
    {7, 0, 27, 2, {{0, 0x00000020u}}},
    {10, 2, 14, 7, {{1, 0x00002000u}, {5, 0x00002000u}, {6, 0x000000A0u}}},
    {12, 4, 16, 7, {{3, 0x00008000u}, {4, 0x00008000u}, {6, 0x00000080u}}},
};

// Fills out the sparse map to the full word list, so that a stray bit in an unlisted word fails
// the comparison too. For type 6, column 27, the result is {0, 0x2000}.
std::vector<unsigned> expectedWords(const SwitchCase &c) {
    std::vector<unsigned> words(static_cast<std::size_t>(c.wordCount), 0u);
    for (const auto &[word, value] : c.words) words[static_cast<std::size_t>(word)] = value;
    return words;
}

TEST_F(WineSimTest, SwitchClosesAndOpensThePathOnTheCard) {
    for (const SwitchCase &c : kSwitchCases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", row " + std::to_string(c.row) + ", column " +
                     std::to_string(c.column));
        // The 7361 has no initialisation; its relays start open.
        const XelHandle handle = open(c.type, c.type != 3);
        ASSERT_EQ(XEL_OpSwitch(handle, c.row, c.column, 1), 0);
        EXPECT_EQ(relayWords(c.type), expectedWords(c));
        ASSERT_EQ(XEL_OpSwitch(handle, c.row, c.column, 0), 0);
        // Opening must also release the accompanying relays in the later words, so the whole list
        // is compared with 0.
        EXPECT_EQ(relayWords(c.type), std::vector<unsigned>(static_cast<std::size_t>(c.wordCount), 0u));
    }
}

// The words are shifted out last word first: the leading 1, 1 are words 10 and 9, and 0x2001 at
// the end is word 0. The latches follow only after the full chain has been shifted. Clearing the
// trace after open keeps the initialisation out of the comparison.
TEST_F(WineSimTest, SwitchRegisterSequenceOfOneRequest) {
    const XelHandle handle = open(1);
    xelsim_trace_clear();
    EXPECT_EQ(XEL_OpSwitch(handle, 1, 1, 1), 0);
    EXPECT_ACCESSES(xeltest::registerTrace(),
                    Seq().shiftAll({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x2001}).latch({off::LATCH0, off::LATCH1}));
}

// Row 0 with column 0 reports the row. The empty trace shows that a refused request stops before
// it touches a register.
TEST_F(WineSimTest, SwitchArgumentChecks) {
    const XelHandle handle = open(1);
    xelsim_trace_clear();
    EXPECT_EQ(XEL_OpSwitch(handle, 0, 0, 1), XEL_ERR_ROW_RANGE);
    EXPECT_EQ(XEL_OpSwitch(handle, 1, 27, 1), XEL_ERR_COLUMN_RANGE);
    EXPECT_EQ(XEL_OpSwitch(handle, 1, 1, 2), XEL_ERR_STATE_RANGE);
    EXPECT_TRUE(xeltest::registerTrace().empty());
}

TEST_F(WineSimTest, ABusyCardTimesOut) {
    const XelHandle handle = open(6);
    // Set after open, so that the initialisation still runs on a ready card.
    xelsim_fault_busy(xeltest::resourceOf(6).c_str(), XELSIM_BUSY_SPI, 1);
    xelsim_trace_clear();
    EXPECT_EQ(XEL_OpSwitch(handle, 0, 1, 1), XEL_ERR_TIMEOUT);
    int statusReads = 0, latchWrites = 0;
    for (const xeltest::Access &a : xeltest::registerTrace()) {
        if (a.offset == off::SPI_STATUS) ++statusReads;
        if (a.offset >= off::LATCH0 && a.offset <= off::LATCH3) ++latchWrites;
    }
    // The wait gives up after exactly 99 status reads. With no latch write the relays keep their
    // earlier state, even though the request failed.
    EXPECT_EQ(statusReads, 99);
    EXPECT_EQ(latchWrites, 0);
}

// One relay is closed first, so that the zero words at the end prove that the close opened it.
TEST_F(WineSimTest, CloseOpensEveryRelayBeforeClosingTheSessions) {
    const XelHandle handle = open(6);
    ASSERT_EQ(XEL_OpSwitch(handle, 0, 5, 1), 0);
    xelsim_trace_clear();
    EXPECT_EQ(XEL_CloseSpecifiedCard(handle), 0);
    EXPECT_ACCESSES(xeltest::registerTrace(),
                    Seq().out32(BAR2, off::RELAY_CTRL, 0).shiftAll({0, 0}).latch({off::LATCH0, off::LATCH1}));
    // The simulator is asked by resource name, so this works although the handle is already
    // closed.
    EXPECT_EQ(relayWords(6), (std::vector<unsigned>{0, 0}));
}

TEST_F(WineSimTest, TimedSwitchWaitsAfterEveryWord) {
    const XelHandle handle = open(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(XEL_OpSwitchDelay(handle, 1, 1, 1, 3), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Type 1 has 11 driver words, and 3 ms after each make at least 33 ms. There is no upper
    // bound, because a real sleep may last longer.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 11 * 3);
    EXPECT_EQ(relayWords(1)[0], 0x00002001u);
}

// The C++ operation XEL_OpCrosspointEX reaches the DLL through its Windows
// C++ name: staged crosspoints go to the card with the next XEL_OpCrosspoint.
TEST_F(WineSimTest, StagedCrosspointsOfThe7340) {
    const XelHandle handle = open(9);
    EXPECT_EQ(XEL_OpCrosspointEX(handle, 1, 1, 1), 0);
    // Row 33 is past the 32 rows. The refused request must stage nothing, which the full
    // comparison below confirms.
    EXPECT_EQ(XEL_OpCrosspointEX(handle, 33, 1, 1), XEL_ERR_ROW_RANGE);
    EXPECT_EQ(XEL_OpCrosspoint(handle, 32, 132, 1), 0);
    std::vector<uint8_t> crosspoints(32 * 132), isolation(12 * 32);
    ASSERT_EQ(xelsim_xp_crosspoints(xeltest::resourceOf(9).c_str(), crosspoints.data(), isolation.data()), 0);
    // Crosspoints lie row by row, 132 to a row: row 32, column 132 is index 31 * 132 + 131 = 4223.
    // Isolation relays lie in 12 groups of 32 rows: column 1 belongs to group 0 and column 132 to
    // group 11, so the second one is index 11 * 32 + 31 = 383.
    std::vector<uint8_t> wantCrosspoints(32 * 132, 0), wantIsolation(12 * 32, 0);
    wantCrosspoints[0] = wantCrosspoints[31 * 132 + 131] = 1;
    wantIsolation[0 * 32 + 0] = wantIsolation[11 * 32 + 31] = 1;
    EXPECT_EQ(crosspoints, wantCrosspoints);
    EXPECT_EQ(isolation, wantIsolation);
    EXPECT_EQ(XEL_OpCrosspointEX(open(1), 1, 1, 1), XEL_ERR_UNSUPPORTED);
}

// The bulk operation holds the library's Windows mutex around its transfer.
TEST_F(WineSimTest, BulkMatrixSetsExactlyTheBitmap) {
    const XelHandle handle = open(12);
    // This crosspoint is not in the bitmap, so it must be open afterwards: the bulk operation
    // replaces the whole state instead of adding to it.
    ASSERT_EQ(XEL_OpSwitch(handle, 3, 3, 1), 0);
    // Row 1 column 1 (point 0) and row 2 column 6 (point 21).
    const uint32_t bitmap[2] = {(1u << 0) | (1u << 21), 0};
    ASSERT_EQ(XEL_OpMatrix(handle, bitmap, 2), 0);
    XelsimMatrixView view;
    ASSERT_EQ(xelsim_matrix_view(xeltest::resourceOf(12).c_str(), &view), 0);
    // The loops below index the cells with fixed sizes, so a view of another shape has to end the
    // test here.
    ASSERT_EQ(view.rows, 4);
    ASSERT_EQ(view.columns, 16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(view.cells[r * 16 + c], (r == 0 && c == 0) || (r == 1 && c == 5) ? 1 : 0)
                << "row " << r + 1 << " column " << c + 1;
    EXPECT_EQ(XEL_OpMatrix(handle, nullptr, 2), XEL_ERR_ROW_RANGE);
}

}  // namespace
