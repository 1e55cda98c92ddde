// The pure parts of the xelpxi command: bitmap arguments, the relay test's
// findings, update progress and the matrix pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap_args.h"
#include "matrix_picture.h"
#include "relay_verdict.h"
#include "support/cli_run.h"  // EXPECT_CONTAINS
#include "update_progress.h"
#include "xelpxi/cards.hpp"

namespace {

using xelpxi::card_type;
using xelcli::parseBitmap;

// Points count row by row from zero, so on a 26-column card 8:26 is 7*26+25 = 207, and 207 =
// 6*32+15 puts it at bit 15 of word 6. A plain channel list follows the same packing, except that
// channels without a bit shift the later ones down: 17 lands on bit 14, not 16.
TEST(CliBitmap, PointsBecomeBitsOfTheWholeBitmap) {
    struct Case {
        int type;
        std::vector<std::string> args;
        // Points fill the card's whole bitmap, zero words included, while hex words come back at
        // the length given: two words for the 7350, not padded to seven.
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {XEL_TYPE_7350, {"1:1"}, {0x1, 0, 0, 0, 0, 0, 0}},
        {XEL_TYPE_7350, {"1:14", "8:26"}, {1u << 13, 0, 0, 0, 0, 0, 1u << 15}},  // point 207 is bit 15 of word 6
        {XEL_TYPE_7350K, {"2:1"}, {1u << 28, 0, 0, 0, 0, 0, 0}},                  // 28 columns a row
        {XEL_TYPE_7362, {"14", "17", "28"}, {(1u << 13) | (1u << 14) | (1u << 25)}},  // channels 15, 16 have no bit
        {XEL_TYPE_7390, {"110"}, {0, 0, 0, 1u << 13}},
        {XEL_TYPE_7340, {"32:132"}, std::vector<std::uint32_t>(132, 0)},
        {XEL_TYPE_7350, {"0x1", "0xffffffff"}, {0x1, 0xFFFFFFFF}},  // words: exactly as given
    };
    for (const Case &c : cases) {
        std::vector<std::uint32_t> expected = c.words;
        // The table row holds 132 zero words, and the one set bit is added here: 31*132+131 = 4223
        // = 131*32+31, the very last bit of the bitmap.
        if (c.type == XEL_TYPE_7340) expected[131] = 1u << 31;
        xelcli::BitmapRequest req = parseBitmap(*card_type(c.type), c.args);
        EXPECT_EQ(req.error, "") << c.type;
        EXPECT_EQ(req.words, expected) << c.type << " " << c.args[0];
    }
    // Channel 15 has no bit on this card, yet naming it is no error: the request carries a note
    // and a single zero word.
    xelcli::BitmapRequest always = parseBitmap(*card_type(XEL_TYPE_7362), {"15"});
    EXPECT_EQ(always.error, "");
    ASSERT_EQ(always.notes.size(), 1u);
    EXPECT_EQ(always.words, std::vector<std::uint32_t>{0});
}

// Rows, columns and channels start at 1, so 0 is refused just like one past the end (column 27 of
// 26). A hex word must fit 32 bits, which nine digits starting with 1 do not.
TEST(CliBitmap, ArgumentsOutsideTheCardOrMalformedAreRefused) {
    const std::pair<int, std::string> cases[] = {
        {XEL_TYPE_7350, "0:1"},  {XEL_TYPE_7350, "1:27"}, {XEL_TYPE_7370K, "13:1"},      {XEL_TYPE_7361, "49"},
        {XEL_TYPE_7361, "0"},    {XEL_TYPE_7390, "111"},  {XEL_TYPE_7350, "1:"},         {XEL_TYPE_7350, "0x1FFFFFFFF"},
        {XEL_TYPE_7350, "0xg"},  {XEL_TYPE_7351, "1-1"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(parseBitmap(*card_type(c.first), {c.second}).error, "") << c.first << " " << c.second;
    }
    // An empty list is an error too, and is not taken as a bitmap with everything open.
    EXPECT_NE(parseBitmap(*card_type(XEL_TYPE_7350), {}).error, "");
}

TEST(CliRelayVerdict, EachDifferenceNamesTheRelaysItPointsAt) {
    // Bits 0 to 21 hold one step each, set when rows 1 and 2 were joined; here the even steps are
    // joined and the odd ones parted. The top byte counts the steps at which the row was reached:
    // 0x16 is 22.
    constexpr std::uint32_t kGoodRow = 0x16155555;  // words 3..32 of a good module
    EXPECT_TRUE(xelcli::relayWordFindings(9, kGoodRow, kGoodRow, 1).empty());
    struct Case {
        int word;
        std::uint32_t value, good;
        // Each module spans 11 columns, so local column 2 of module 12 is 11*11+2 = 123. Odd step
        // 2k-1 exposes column k stuck closed, even step 2k exposes it stuck open: 0x...57 sets bit
        // 1, 0x...51 clears bit 2, both column 1.
        int module;
        const char *finding;
    } cases[] = {
        {9, 0x16155557, kGoodRow, 1, "step 1 joined rows 1 and 2 where it should part them: row 9, column 1 (local column 1) stuck closed"},
        {9, 0x16155551, kGoodRow, 1, "step 2 parted rows 1 and 2 where it should join them: row 9, column 1 (local column 1) stuck open"},
        {20, 0x1615555D, kGoodRow, 12, "step 3 joined rows 1 and 2 where it should part them: row 20, column 123 (local column 2) stuck closed"},
        {32, 0x16355555, kGoodRow, 1, "step 21 joined rows 1 and 2 where it should part them: row 32, column 11 (local column 11) stuck closed"},
        {12, 0x00155555, kGoodRow, 1, "row 12 reached rows 1 and 2 at 0 of 22 steps: its isolation relay in the module stuck open"},
        {0, 0x00000004, 0x00000005, 1, "rows 1 and 2 parted at step 0 where a good module joins them"},
        {1, 0x00155557, 0x00155555, 1, "rows 1 and 2 joined at step 1 where a good module parts them"},
        {5, 0x163FFFFF, kGoodRow, 1, "rows 1 and 2 joined at every step"},
    };
    for (const Case &c : cases) {
        std::string all;
        // One wrong word may yield several findings, so they are joined and searched; their number
        // and order are not checked.
        for (const std::string &f : xelcli::relayWordFindings(c.word, c.value, c.good, c.module)) all += f + "\n";
        EXPECT_CONTAINS(all, c.finding);
    }
}

TEST(CliProgress, ReadsTheLibraryLinesOfA600ByteImage) {
    xelcli::UpdateProgress p(600);
    EXPECT_EQ(p.expectedChunks(), 3);
    EXPECT_EQ(p.phase(), xelcli::UpdateProgress::Phase::Erasing);
    EXPECT_EQ(p.plainLine(0), "update: erasing the image area (about 2:41)");
    EXPECT_EQ(p.plainLine(5), "");
    // 2:41 is 161 seconds, so 80.5 is half and fills 5 of 10 cells; the clock drops the fraction
    // and shows 1:20.
    EXPECT_NE(p.bar(80.5, 10).find("erasing  [#####.....] 1:20 of about 2:41"), std::string::npos)
        << p.bar(80.5, 10);
    EXPECT_TRUE(p.feed("erase 1 over\r\n"));
    EXPECT_TRUE(p.feed("while 1 tempLen 256 len 256 addr 400000\r\n"));
    // Each call hands out one line, so the end of erasing comes first and the next call, at the
    // same time, gives the chunk progress.
    EXPECT_EQ(p.plainLine(161), "update: erased after 2:41; writing 3 chunks of 256 bytes");
    // The percentage comes from chunks, not bytes, and falls to the ten below: 1 of 3 is 33, shown
    // as 30, and 2 of 3 is 66, shown as 60.
    EXPECT_EQ(p.plainLine(161), "update: 30% (1 of 3 chunks)");
    EXPECT_TRUE(p.feed("while 2 tempLen 512 len 256 addr 400100"));
    EXPECT_EQ(p.plainLine(161), "update: 60% (2 of 3 chunks)");
    // Lines are accepted with CR LF, a lone CR or no ending. tempLen is the running total, len
    // this chunk's size, and the address is read as hex.
    EXPECT_TRUE(p.feed("while 3 tempLen 600 len 88 addr 400200\r"));
    EXPECT_EQ(p.chunks(), 3);
    EXPECT_EQ(p.bytes(), 600);
    EXPECT_EQ(p.address(), 0x400200u);
    EXPECT_NE(p.bar(162, 10).find("writing  [##########] 3/3 chunks, 600 bytes"), std::string::npos);
    EXPECT_TRUE(p.feed("totalLen = 600\r\n"));
    EXPECT_EQ(p.phase(), xelcli::UpdateProgress::Phase::Finished);
    EXPECT_EQ(p.totalLength(), 600);
    EXPECT_EQ(p.plainLine(163), "update: wrote 600 bytes in 3 chunks, 2:43 in all");
    // The closing line is given once, and no separate 100% line comes before or after it.
    EXPECT_EQ(p.plainLine(163), "");
    EXPECT_FALSE(p.feed("something else"));
    // The start matches a chunk line, but trailing text makes the whole line unrecognised.
    EXPECT_FALSE(p.feed("while 1 tempLen 2 len 3 addr 4 and more"));
}

TEST(CliProgress, SizesAndTheOpenError) {
    // The count is size / 256 + 1, because a pass shorter than 256 bytes ends the transfer, even
    // when it is empty.
    EXPECT_EQ(xelcli::UpdateProgress(0).expectedChunks(), 1);    // one empty pass
    EXPECT_EQ(xelcli::UpdateProgress(512).expectedChunks(), 3);  // two chunks and an empty pass
    EXPECT_EQ(xelcli::UpdateProgress(-1).expectedChunks(), 1);   // size unknown
    xelcli::UpdateProgress p(100);
    EXPECT_TRUE(p.feed("open error\r\n"));
    EXPECT_TRUE(p.openError());
    EXPECT_EQ(p.plainLine(0), "update: the image file could not be opened");
    EXPECT_EQ(p.plainLine(0), "");
}

TEST(CliPicture, MatrixAndChannelGrids) {
    XelsimMatrixView view{};
    view.rows = 2;
    view.columns = 12;
    // Cells are stored row by row with the column count as stride, from zero; the picture counts
    // from one, so cells[1 * 12 + 11] appears as 2:12.
    view.cells[0 * 12 + 0] = 1;
    view.cells[0 * 12 + 4] = 2;  // relay closed, path open
    view.cells[1 * 12 + 11] = 1;
    view.cells[1 * 12 + 2] = 2;
    // A cell of 2 is listed under broken paths and left out of the closed crosspoints. Column
    // label 10 is right-aligned, its last digit standing over the column.
    EXPECT_EQ(xelcli::matrixPicture(view, xelpxi::CardLayout::matrix),
              "     1       10\n"
              "  1  X...o.......\n"
              "  2  ..o........X\n"
              "closed crosspoints: 1:1 2:12\n"
              "broken paths (crosspoint relay closed, a relay of its path open: no signal passes): 1:5 2:3\n"
              "legend: X closed, the signal passes; o crosspoint relay closed, path open; . open\n");
    XelsimMatrixView channels{};
    channels.rows = 1;
    channels.columns = 3;
    // With no cell of 2, both the broken paths line and the legend entry for o disappear, while an
    // empty closed list still prints none.
    EXPECT_EQ(xelcli::matrixPicture(channels, xelpxi::CardLayout::channels),
              "         1\n"
              "channel  ...\n"
              "closed channels: none\n"
              "legend: X closed, the signal passes; . open\n");
}

}  // namespace
