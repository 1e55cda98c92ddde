// XEL_OpMatrix: a whole card from one bitmap.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "card_types.h"
#include "image7340.h"
#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"
#include "tables/location_tables.h"
#include "xelpxi/cards.hpp"

namespace xeltest {
namespace {

using Bitmap = std::vector<std::uint32_t>;


// Types with an initialisation (not the 7361) are initialised first.
bool initialises(int type) { return xelpxi::card_type(type)->has(xelpxi::Capability::initialise); }

// The driver words of a type (the catalogue test holds the library's and
// the simulator's counts equal).
int driverWords(int type) { return xel::cardType(type)->driverWords; }

// A bitmap of n words with the given point indices set.
Bitmap pointsSet(int n, std::initializer_list<int> points) {
    Bitmap bitmap(static_cast<std::size_t>(n), 0);
    for (int i : points) bitmap[i / 32] |= 1u << (i % 32);
    return bitmap;
}

// ---------------------------------------------------------------------------
// Layouts of the driver-word cards: point index -> relays, ignored bits.

struct LayoutCase {
    const char *name;
    int type;
    Bitmap bitmap;
    int count;
    std::initializer_list<Bit> closed;  // image entries the card ends with
    std::initializer_list<std::uint64_t> latches;
};
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

const LayoutCase kLayoutCases[] = {
    {"t1_r1c1", XEL_TYPE_7350, {0x1}, 1, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}, kL012},
    {"t1_r1c14", XEL_TYPE_7350, {1u << 13}, 1, {{0, 16}, {0, 29}, {9, 16}, {10, 8}, {10, 16}, {10, 24}}, kL012},
    {"t1_r2c1", XEL_TYPE_7350, pointsSet(1, {26}), 1, {{1, 0}, {9, 0}, {1, 13}, {10, 1}}, kL012},
    {"t1_r8c26", XEL_TYPE_7350, pointsSet(7, {207}), 7, {{7, 28}, {8, 28}, {7, 30}, {10, 15}, {10, 23}, {10, 31}}, kL012},
    {"t1_shared_relays", XEL_TYPE_7350, {0x3}, 1, {{0, 0}, {0, 1}, {9, 0}, {9, 1}, {0, 13}, {10, 0}}, kL012},
    {"t1_ignored", XEL_TYPE_7350, {0, 0, 0, 0, 0, 0, 0xFFFF0000}, 7, {}, kL012},
    {"t3_ch1", XEL_TYPE_7361, {0x1}, 1, {{0, 27}}, kL23},
    {"t3_ch13", XEL_TYPE_7361, pointsSet(1, {12}), 1, {{1, 27}}, kL23},
    {"t3_ch48", XEL_TYPE_7361, pointsSet(2, {47}), 2, {{3, 16}}, kL23},
    {"t3_count_one", XEL_TYPE_7361, {0, 0xFFFFFFFF}, 1, {}, kL23},
    {"t3_ignored", XEL_TYPE_7361, {0, 0xFFFF0000}, 2, {}, kL23},
    {"t4_r1c1", XEL_TYPE_7370K, {0x1}, 1, {{0, 0}, {0, 6}, {2, 7}}, kL01},
    {"t4_r7c6", XEL_TYPE_7370K, pointsSet(4, {65}), 4, {{9, 7}, {9, 6}, {9, 0}}, kL01},
    {"t4_r12c10", XEL_TYPE_7370K, pointsSet(4, {119}), 4, {{11, 13}, {11, 7}, {9, 5}}, kL01},
    {"t4_ignored", XEL_TYPE_7370K, {0, 0, 0, 0xFF000000}, 4, {}, kL01},
    {"t5_r1c1", XEL_TYPE_7350K, {0x1}, 1, {{0, 0}, {0, 14}, {9, 0}}, kL012},
    {"t5_r2c1", XEL_TYPE_7350K, pointsSet(1, {28}), 1, {{1, 0}, {1, 14}, {9, 0}}, kL012},
    {"t5_r8c28", XEL_TYPE_7350K, pointsSet(7, {223}), 7, {{7, 29}, {8, 29}, {7, 31}, {10, 7}}, kL012},
    // The 7362 bitmap has no channels 15 and 16; they are always closed.
    {"t6_empty", XEL_TYPE_7362, {0}, 1, {{0, 8}, {0, 5}}, kL01},
    {"t6_ch14_ch17", XEL_TYPE_7362, pointsSet(1, {13, 14}), 1, {{0, 0}, {1, 4}, {0, 8}, {0, 5}}, kL01},
    {"t6_ch28", XEL_TYPE_7362, pointsSet(1, {25}), 1, {{1, 10}, {0, 8}, {0, 5}}, kL01},
    {"t6_ignored", XEL_TYPE_7362, {0xFC000000}, 1, {{0, 8}, {0, 5}}, kL01},
    {"t7_ch1", XEL_TYPE_7363, {0x1}, 1, {{0, 9}}, kL01},
    {"t7_ch27_ch28", XEL_TYPE_7363, pointsSet(1, {26, 27}), 1, {{0, 5}, {0, 8}}, kL01},
    {"t7_ignored", XEL_TYPE_7363, {0xF0000000}, 1, {}, kL01},
    {"t10_r2c14", XEL_TYPE_7351K, pointsSet(1, {29}), 1, {{1, 13}, {6, 5}, {6, 7}, {5, 13}}, kL012},
    {"t10_r3c6", XEL_TYPE_7351K, pointsSet(2, {37}), 2, {{2, 5}, {6, 8}, {4, 5}}, kL012},
    {"t11_p0", XEL_TYPE_7390, {0x1}, 1, {{4, 1}}, kL012},
    {"t11_p73", XEL_TYPE_7390, pointsSet(3, {73}), 3, {{6, 0}}, kL012},
    {"t11_p109", XEL_TYPE_7390, pointsSet(4, {109}), 4, {{6, 12}}, kL012},
    {"t11_ignored", XEL_TYPE_7390, {0, 0, 0, 0xFFFFC000}, 4, {}, kL012},
    {"t12_r4c16", XEL_TYPE_7351, pointsSet(2, {63}), 2, {{3, 15}, {6, 7}, {4, 15}}, kL012},
    {"t12_r1c1", XEL_TYPE_7351, {0x1}, 1, {{0, 0}, {6, 0}, {5, 0}}, kL012},
};

class BulkLayout : public SimTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BulkLayout, SendsTheWholeImageOnce) {
    const LayoutCase &c = GetParam();
    const int n = driverWords(c.type);
    XelHandle h = openType(c.type, initialises(c.type));
    EXPECT_EQ(XEL_OpMatrix(h, c.bitmap.data(), c.count), 0);
    const std::vector<std::uint32_t> image = wordsWith(n, c.closed);
    std::vector<std::uint32_t> wire = image;
    if (c.type == XEL_TYPE_7350K)
        for (std::uint32_t &w : wire) w = exchanged(w);  // the 7350K takes its words half-exchanged
    EXPECT_ACCESSES(registerTrace(), shifted(wire).latch(c.latches));
    EXPECT_EQ(relayWords(c.type), image);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BulkLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto &param) { return std::string(param.param.name); });

using BulkMatrixTest = SimTest;

TEST_F(BulkMatrixTest, Type7350FirstCrosspointWordsInOrder) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    const std::uint32_t bitmap[] = {0x1};
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    EXPECT_ACCESSES(registerTrace(), Seq()
                                         .shiftAll({0x1, 0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0x2001})
                                         .latch({off::LATCH0, off::LATCH1, off::LATCH2}));
}

TEST_F(BulkMatrixTest, Type7370KFullBitmapClosesEveryTableRelay) {
    // 120 crosspoints, 20 column and 24 row relays: bits 0..13 of words 0..11
    // but bit 13 of words 2, 3, 8, 9; word 12 (bus and DC power) stays open.
    XelHandle h = openType(XEL_TYPE_7370K, true);
    const Bitmap bitmap(4, 0xFFFFFFFF);
    EXPECT_EQ(XEL_OpMatrix(h, bitmap.data(), 4), 0);
    EXPECT_EQ(relayWords(4), (std::vector<std::uint32_t>{0x3FFF, 0x3FFF, 0x1FFF, 0x1FFF, 0x3FFF, 0x3FFF, 0x3FFF,
                                                         0x3FFF, 0x1FFF, 0x1FFF, 0x3FFF, 0x3FFF, 0}));
}

TEST_F(BulkMatrixTest, Type7340FirstCrosspointBlock) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const std::uint32_t bitmap[] = {0x1};
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    EXPECT_ACCESSES(registerTrace(),
                    Seq().out32(BAR0, off::XP_LOAD, 1).moveOut32(BAR0, off::XP_DATA, 144).in32(BAR0, off::XP_BUSY));
    std::vector<std::uint32_t> expected(144, 0);
    expected[141] = 0x80;  // crosspoint 0.8 of module 0
    expected[75] = 0x2;    // isolation relay 22.2 of row 1 in module 0
    EXPECT_EQ(lastBlock(), expected);
}

TEST_F(BulkMatrixTest, Type7340PointIndexRunsAlongTheRows) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // Points 131 (row 1, column 132), 132 (row 2, column 1), 4223 (row 32, column 132).
    const Bitmap bitmap = pointsSet(132, {131, 132, 4223});
    EXPECT_EQ(XEL_OpMatrix(h, bitmap.data(), 132), 0);
    EXPECT_XP_CARD(xpStateWith({{1, 132}, {2, 1}, {32, 132}}, {{11, 1}, {0, 2}, {11, 32}}));
}

// Every point of every driver-word layout, set on its own, connects exactly
// its own cell of the card (the 7362 also its channels 15 and 16), and
// nothing else: the layouts and the location tables against the card's
// wiring.
TEST_F(BulkMatrixTest, EveryPointConnectsExactlyItsOwnCell) {
    xelsim_trace_enable(0);
    for (const xelpxi::CardType &l : xelpxi::card_types()) {
        if (!l.has(xelpxi::Capability::bulk_matrix) || l.modules != 0) continue;  // the 7340: below
        XelHandle h = openType(l.type, initialises(l.type));
        for (int i = 0; i < l.bitmap_points; ++i) {
            Bitmap bitmap(static_cast<std::size_t>(l.bitmap_words), 0);
            bitmap[static_cast<std::size_t>(i / 32)] |= 1u << (i % 32);
            ASSERT_EQ(XEL_OpMatrix(h, bitmap.data(), l.bitmap_words), 0);
            std::set<std::pair<int, int>> expected;
            if (l.type == XEL_TYPE_7362) {
                expected = {{1, 15}, {1, 16}, {1, i < 14 ? i + 1 : i + 3}};
            } else {
                expected = {{i / l.columns + 1, i % l.columns + 1}};
            }
            ASSERT_EQ(cellsOf(l.type, 1), expected) << "type " << l.type << " point " << i;
            ASSERT_TRUE(cellsOf(l.type, 2).empty()) << "type " << l.type << " point " << i;
        }
    }
}

// Every point of the 7340 bitmap closes exactly its crosspoint and the
// isolation relay of its row in its module.
TEST_F(BulkMatrixTest, Every7340PointClosesExactlyItsCrosspointAndIsolationRelay) {
    xelsim_trace_enable(0);
    XelHandle h = openType(XEL_TYPE_7340, true);
    Bitmap bitmap(132, 0);
    for (int i = 0; i < 4224; ++i) {
        bitmap[static_cast<std::size_t>(i / 32)] = 1u << (i % 32);
        ASSERT_EQ(XEL_OpMatrix(h, bitmap.data(), 132), 0);
        bitmap[static_cast<std::size_t>(i / 32)] = 0;
        const int row = i / 132 + 1, column = i % 132 + 1;
        XpState expected = xpStateWith({{row, column}}, {{(column - 1) / 11, row}});
        XpState card = xpCardState();
        ASSERT_TRUE(card.crosspoints == expected.crosspoints && card.isolation == expected.isolation)
            << "point " << i;
    }
}

// ---------------------------------------------------------------------------
// Counts, pointers and types

TEST_F(BulkMatrixTest, CountBelowOneOrNoBitmapIsRefusedWithoutAccess) {
    const std::uint32_t bitmap[] = {0x1};
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7340, XEL_TYPE_7351}) {
        XelHandle h = openType(type, true);
        EXPECT_EQ(XEL_OpMatrix(h, bitmap, 0), XEL_ERR_ROW_RANGE);
        EXPECT_EQ(XEL_OpMatrix(h, bitmap, -5), XEL_ERR_ROW_RANGE);
        EXPECT_EQ(XEL_OpMatrix(h, nullptr, 1), XEL_ERR_ROW_RANGE);
        EXPECT_TRUE(registerTrace().empty()) << "type " << type;
    }
}

TEST_F(BulkMatrixTest, TypesWithoutALayout) {
    const std::uint32_t bitmap[] = {0xFFFFFFFF};
    const struct {
        int type;
        int status;
    } cases[] = {{XEL_TYPE_7360, 0}, {XEL_TYPE_7920, XEL_ERR_UNSUPPORTED}, {13, XEL_ERR_UNSUPPORTED}};  // 13: "683"
    for (const auto &c : cases) {
        XelHandle h = openType(c.type);
        for (int count : {0, 1, 200}) EXPECT_EQ(XEL_OpMatrix(h, bitmap, count), c.status) << c.type;
        EXPECT_EQ(XEL_OpMatrix(h, nullptr, 1), c.status) << c.type;
        EXPECT_TRUE(registerTrace().empty()) << c.type;
    }
}

TEST_F(BulkMatrixTest, NeverReadsBeyondTheWordLimit) {
    // Each bitmap is exactly as long as the type's word limit (a read past
    // it shows under the address sanitizer); a larger count is that limit.
    for (const xelpxi::CardType &c : xelpxi::card_types()) {
        if (!c.has(xelpxi::Capability::bulk_matrix)) continue;
        XelHandle h = openType(c.type, initialises(c.type));
        const auto bitmap = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(c.bitmap_words));
        bitmap[0] = 0x1;
        EXPECT_EQ(XEL_OpMatrix(h, bitmap.get(), c.bitmap_words + 1000), 0) << "type " << c.type;
    }
}

TEST_F(BulkMatrixTest, PointsBeyondTheWordsReadAreOpen) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const std::uint32_t bitmap[] = {0x0, 0x1};  // point 32: row 1, column 33
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    EXPECT_XP_CARD(XpState{});
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 2), 0);
    EXPECT_XP_CARD(xpStateWith({{1, 33}}, {{2, 1}}));
}

// A 7390 record that names no relay of the card (a caller overwrote the
// exported table) is skipped instead of writing outside the image.
TEST_F(BulkMatrixTest, Type7390RecordOutsideTheImageIsSkipped) {
    XelHandle h = openType(XEL_TYPE_7390, true);
    const RelayLocation outside[] = {{48, 0, 0}, {0, 32, 0}, {-1, 5, 0}, {3, -1, 0}};
    for (int i = 0; i < 4; ++i) matrixLocation7390[i] = outside[i];
    const std::uint32_t bitmap[] = {0x1F};  // points 0..3, and 4 (relay 3.3)
    const int status = XEL_OpMatrix(h, bitmap, 1);
    setmatrixLocation7390();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayWords(11), wordsWith(7, {{3, 3}}));
}

// ---------------------------------------------------------------------------
// Closed-relay limits: checked on the words to be sent, before any access.

int closedIn7340Image() {
    int closed = 0;
    for (const auto &module : xel::relaystate7340)
        for (const auto &driver : module)
            for (std::uint32_t entry : driver) closed += static_cast<int>(entry);
    return closed;
}

// Points 0..last-1 of a type-9 bitmap set.
Bitmap firstPoints7340(int count) {
    Bitmap bitmap(132, 0);
    for (int i = 0; i < count; ++i) bitmap[i / 32] |= 1u << (i % 32);
    return bitmap;
}

TEST_F(BulkMatrixTest, Type7340TwoFullRowsAreSent) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const Bitmap bitmap = firstPoints7340(264);  // rows 1 and 2
    EXPECT_EQ(XEL_OpMatrix(h, bitmap.data(), 9), 0);
    EXPECT_EQ(closedIn7340Image(), 288);  // 264 crosspoints, 24 isolation relays
    std::size_t closed = 0;
    for (std::uint32_t w : lastBlock()) closed += static_cast<std::size_t>(__builtin_popcount(w));
    EXPECT_EQ(closed, 288u);
}

TEST_F(BulkMatrixTest, ClosedRelayLimits) {
    // 7340: row 3 adds 12 relays a module (11 crosspoints, 1 isolation):
    // rows 1, 2 (288) + modules 0..8 of row 3 (108) + 1 isolation and 3
    // crosspoints of module 9 = 400.
    // 7350K: rows 1..4 (112 crosspoints, 28 column relays of word 9, 16
    // segment and 4 row relays) = 160; row 5 columns 1..17 add 38; row 6
    // column 1 adds its crosspoint and segment relay (200); column 2 of row
    // 6 only its crosspoint (201).
    Bitmap t5ok = pointsSet(7, {});
    for (int i = 0; i < 4 * 28 + 17; ++i) t5ok[i / 32] |= 1u << (i % 32);
    t5ok[(5 * 28) / 32] |= 1u << ((5 * 28) % 32);
    Bitmap t5over = t5ok;
    t5over[(5 * 28 + 1) / 32] |= 1u << ((5 * 28 + 1) % 32);
    const struct {
        int type;
        Bitmap bitmap;
        int status;
    } cases[] = {
        {9, firstPoints7340(264 + 99 + 3), 0},
        {9, firstPoints7340(264 + 99 + 4), XEL_ERR_CLOSURE_LIMIT},
        {9, firstPoints7340(396), XEL_ERR_CLOSURE_LIMIT},
        {5, t5ok, 0},
        {5, t5over, XEL_ERR_CLOSURE_LIMIT},
        {5, Bitmap(7, 0xFFFFFFFF), XEL_ERR_CLOSURE_LIMIT},
    };
    for (const auto &c : cases) {
        XelHandle h = openType(c.type, initialises(c.type));
        EXPECT_EQ(XEL_OpMatrix(h, c.bitmap.data(), static_cast<int>(c.bitmap.size())), c.status) << c.type;
        if (c.status != 0) {
            EXPECT_TRUE(registerTrace().empty()) << c.type;
        }
    }
}

TEST_F(BulkMatrixTest, Type7340RefusedImageStays) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const Bitmap bitmap = firstPoints7340(396);  // rows 1..3: 432 relays
    EXPECT_EQ(XEL_OpMatrix(h, bitmap.data(), 132), XEL_ERR_CLOSURE_LIMIT);
    EXPECT_EQ(closedIn7340Image(), 432);
    EXPECT_EQ(XEL_OpMatrix(h, bitmap.data(), 0), XEL_ERR_ROW_RANGE);
    EXPECT_EQ(closedIn7340Image(), 0);
}

// ---------------------------------------------------------------------------
// Time-outs and the library mutex

// Runs a bulk matrix operation in a thread of its own; false when it did
// not end (the mutex was left taken).
bool completesInAnotherThread(XelHandle h, const std::uint32_t *bitmap, int count, int *status) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> done = result->get_future();
    std::thread([=] { result->set_value(XEL_OpMatrix(h, bitmap, count)); }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    *status = done.get();
    return true;
}

TEST_F(BulkMatrixTest, BusyDriverCardTimesOutAndFreesTheMutex) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    static const std::uint32_t bitmap[] = {0x1};
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 1);
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), XEL_ERR_TIMEOUT);
    // Word 10 (the highest) and 99 busy reads; no further word, no latch.
    Seq expected = Seq().out32(BAR2, off::SPI_DATA, 0x1).out32(BAR2, off::SPI_START, 0);
    for (int i = 0; i < 99; ++i) expected.in32(BAR2, off::SPI_STATUS);
    EXPECT_ACCESSES(registerTrace(), expected);
    xelsim_fault_clear();
    int status = -1;
    ASSERT_TRUE(completesInAnotherThread(h, bitmap, 1, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayWords(1), wordsWith(11, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}));
}

TEST_F(BulkMatrixTest, BusyCrosspointCardTimesOutAndFreesTheMutex) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    static const std::uint32_t bitmap[] = {0x1};
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_BUSY_XP, 1);
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), XEL_ERR_TIMEOUT);
    xelsim_fault_clear();
    int status = -1;
    ASSERT_TRUE(completesInAnotherThread(h, bitmap, 1, &status));
    EXPECT_EQ(status, 0);
}

TEST_F(BulkMatrixTest, AFailingLatchIsTheResultAWarningIsNot) {
    XelHandle h = openType(XEL_TYPE_7351, true);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7351).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH2, -1073807298, 0, 1);
    const std::uint32_t bitmap[] = {0x1};
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), -1073807298);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7351).c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH2, visa::kWarnConfigNotLoaded, 0, 1);
    EXPECT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
}

// ---------------------------------------------------------------------------
// The bulk image against the shared relay image

TEST_F(BulkMatrixTest, ReplacesTheWholeCardStateAndLeavesTheImage) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    ASSERT_EQ(XEL_SetRowState(h, 3, 5, 1), 0);
    ASSERT_EQ(XEL_OpCrosspointState(h, 8, 26, 1), 0);
    const std::uint32_t bitmap[] = {0x1};
    ASSERT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    EXPECT_EQ(relayWords(1), wordsWith(11, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}));
    // The shared image still holds the relays of the earlier operations.
    EXPECT_EQ(xel::relaystate[slotOf(h)][4][29], 1u);
    EXPECT_EQ(xel::relaystate[slotOf(h)][7][28], 1u);
    EXPECT_EQ(xel::relaystate[slotOf(h)][0][0], 0u);
}

TEST_F(BulkMatrixTest, ImmediateSwitchAfterwardsSendsTheImagePlusItsChange) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    const std::uint32_t bitmap[] = {0x1};  // row 1, column 1
    ASSERT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    ASSERT_EQ(XEL_OpSwitch(h, 2, 2, 1), 0);
    EXPECT_EQ(relayWords(1), wordsWith(11, {{1, 1}, {9, 1}, {1, 13}, {10, 1}}));
}

TEST_F(BulkMatrixTest, CrosspointAfterwardsUndoesTheBitmap) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    const std::uint32_t bitmap[] = {0xFFFFFFFF};  // row 1, columns 1..32
    ASSERT_EQ(XEL_OpMatrix(h, bitmap, 1), 0);
    for (std::uint32_t point : array7340) ASSERT_EQ(point, 0u);
    ASSERT_EQ(XEL_OpCrosspoint(h, 5, 5, 1), 0);
    EXPECT_XP_CARD(xpStateWith({{5, 5}}, {{0, 5}}));
}

}  // namespace
}  // namespace xeltest
