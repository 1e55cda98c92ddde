// The simulated 7340 crosspoint engine, spoken to in raw VISA register
// accesses: both load layouts, clearing, the busy register, the card values
// and the views of what the card holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace {

using xeltest::resourceOfType;

using xeltest::BAR0;
constexpr ViBusAddress XP_DATA = 0x0004, XP_VERSION = 0x1000, XP_INPLACE = 0x1004, XP_TEMP = 0x1008,
                       XP_BUSY = 0x1018, XP_LOAD = 0x8004, XP_CLEAR = 0x8008;

// Relays [module][driver][bit] as the control interface reports them.
using Relays = std::vector<std::uint8_t>;
constexpr std::size_t kRelays = 12 * 48 * 8;
std::size_t at(int module, int driver, int bit) { return (static_cast<std::size_t>(module) * 48 + driver) * 8 + bit; }

Relays randomRelays(unsigned seed) {
    std::mt19937 rng(seed);
    Relays r(kRelays);
    for (std::uint8_t &x : r) x = static_cast<std::uint8_t>(rng() & 1u);
    return r;
}

// The block layout: word j is driver 47 - j / 3 of modules 4 (j mod 3) + 0..3,
// the lowest module in bits 0..7.
std::vector<ViUInt32> blockLayout(const Relays &r) {
    std::vector<ViUInt32> words(144, 0);
    for (int j = 0; j < 144; ++j)
        for (int b = 0; b < 32; ++b)
            words[j] |= static_cast<ViUInt32>(r[at(4 * (j % 3) + b / 8, 47 - j / 3, b % 8)]) << b;
    return words;
}

// The switch layout: word j is module j / 12, drivers 47 - 4k down to 44 - 4k
// (k = j mod 12), the highest driver in bits 0..7.
std::vector<ViUInt32> switchLayout(const Relays &r) {
    std::vector<ViUInt32> words(144, 0);
    for (int j = 0; j < 144; ++j)
        for (int b = 0; b < 32; ++b)
            words[j] |= static_cast<ViUInt32>(r[at(j / 12, 47 - 4 * (j % 12) - b / 8, b % 8)]) << b;
    return words;
}

class SimXpCard : public xeltest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(viOpenDefaultRM(&rm_), 0);
        ASSERT_EQ(viOpen(rm_, resource.c_str(), 0, 0, &vi_), 0);
    }
    void TearDown() override {
        viClose(rm_);
        SimTest::TearDown();
    }

    void out(ViBusAddress offset, ViUInt32 value) { EXPECT_EQ(viOut32(vi_, BAR0, offset, value), 0); }
    ViUInt32 in(ViBusAddress offset) {
        ViUInt32 value = 0xDEADBEEF;
        EXPECT_EQ(viIn32(vi_, BAR0, offset, &value), 0);
        return value;
    }
    void loadBlock(std::vector<ViUInt32> words) {
        out(XP_LOAD, 1);
        EXPECT_EQ(viMoveOut32(vi_, BAR0, XP_DATA, static_cast<ViBusSize>(words.size()), words.data()), 0);
    }
    void loadSingles(const std::vector<ViUInt32> &words) {
        out(XP_LOAD, 1);
        for (ViUInt32 w : words) out(XP_DATA, w);
    }
    Relays relays() {
        Relays r(kRelays);
        EXPECT_EQ(xelsim_xp_relays(resource.c_str(), r.data()), 0);
        return r;
    }
    Relays none() const { return Relays(kRelays, 0); }

    const std::string resource = resourceOfType(XEL_TYPE_7340);
    ViSession rm_ = 0, vi_ = 0;
};

TEST_F(SimXpCard, BothLayoutsGiveTheSameRelays) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Relays wanted = randomRelays(seed);
        loadBlock(blockLayout(wanted));
        EXPECT_EQ(relays(), wanted) << "block, seed " << seed;
        out(XP_CLEAR, 1);
        EXPECT_EQ(relays(), none());
        loadSingles(switchLayout(wanted));
        EXPECT_EQ(relays(), wanted) << "single writes, seed " << seed;
    }
}

// One relay at a time pins each layout's bit order: the first and last word
// and both ends of a word.
TEST_F(SimXpCard, LayoutsPlaceEachBitOnItsRelay) {
    struct Case {
        int module, driver, bit;
    };
    for (const Case &c : {Case{0, 47, 0}, Case{0, 0, 7}, Case{11, 0, 7}, Case{3, 22, 1}, Case{4, 47, 0},
                          Case{11, 26, 7}}) {
        Relays wanted = none();
        wanted[at(c.module, c.driver, c.bit)] = 1;
        for (bool block : {true, false}) {
            out(XP_CLEAR, 1);
            if (block)
                loadBlock(blockLayout(wanted));
            else
                loadSingles(switchLayout(wanted));
            EXPECT_EQ(relays(), wanted) << (block ? "block " : "singles ") << c.module << "/" << c.driver << "/"
                                        << c.bit;
        }
    }
}

TEST_F(SimXpCard, DataWithoutAnArmedLoadOrAnIncompleteLoadChangesNothing) {
    const Relays wanted = randomRelays(7);
    const std::vector<ViUInt32> words = switchLayout(wanted);
    for (ViUInt32 w : words) out(XP_DATA, w);  // never armed
    std::vector<ViUInt32> block = blockLayout(wanted);
    EXPECT_EQ(viMoveOut32(vi_, BAR0, XP_DATA, 144, block.data()), 0);
    EXPECT_EQ(relays(), none());

    out(XP_LOAD, 1);
    for (int j = 0; j < 143; ++j) out(XP_DATA, words[j]);
    EXPECT_EQ(relays(), none());  // one word short
    // A new load starts over: the 143 words before it are dropped.
    loadSingles(words);
    EXPECT_EQ(relays(), wanted);
    // A load takes one layout: a block move in a load begun with single
    // writes is ignored.
    out(XP_CLEAR, 1);
    out(XP_LOAD, 1);
    out(XP_DATA, words[0]);
    EXPECT_EQ(viMoveOut32(vi_, BAR0, XP_DATA, 144, block.data()), 0);
    EXPECT_EQ(relays(), none());
}

TEST_F(SimXpCard, BusyRegisterFollowsTheBusyFault) {
    EXPECT_EQ(in(XP_BUSY), 0u);
    xelsim_fault_busy(resource.c_str(), XELSIM_BUSY_XP, 1);
    loadBlock(blockLayout(none()));
    EXPECT_EQ(in(XP_BUSY), 1u);
    EXPECT_EQ(in(XP_BUSY), 1u);
    xelsim_fault_busy(resource.c_str(), XELSIM_BUSY_XP, 0);
    EXPECT_EQ(in(XP_BUSY), 0u);
}

TEST_F(SimXpCard, ReadsTheCardValues) {
    xelsim_set_property(resource.c_str(), XELSIM_PROP_FPGA_VERSION, 0x00010203);
    xelsim_set_property(resource.c_str(), XELSIM_PROP_INPLACE, 0x0F0);
    xelsim_set_property(resource.c_str(), XELSIM_PROP_TEMPERATURE, 0x123);
    EXPECT_EQ(in(XP_VERSION), 0x00010203u);
    EXPECT_EQ(in(XP_INPLACE), 0x0F0u);
    EXPECT_EQ(in(XP_TEMP), 0x123u);
}

// The views: crosspoint relays [row][column] and isolation relays
// [module][row] through the module wiring, and the matrix view, where a
// closed crosspoint shows 1 only with its row's isolation relay in the
// module closed too (else 2).
TEST_F(SimXpCard, ViewsShowCrosspointsAndIsolationRelays) {
    Relays wanted = none();
    wanted[at(0, 0, 7)] = 1;   // row 1, column 1 (record 0.8)
    wanted[at(0, 22, 1)] = 1;  // isolation of row 1 in module 0 (22.2)
    wanted[at(11, 26, 2)] = 1; // row 32, column 132 (26.3), its isolation open
    wanted[at(5, 23, 7)] = 1;  // isolation of row 5 in module 5 (23.8) alone
    loadBlock(blockLayout(wanted));

    std::vector<std::uint8_t> crosspoints(32 * 132), isolation(12 * 32);
    ASSERT_EQ(xelsim_xp_crosspoints(resource.c_str(), crosspoints.data(), isolation.data()), 0);
    std::vector<std::uint8_t> expectedCrosspoints(32 * 132), expectedIsolation(12 * 32);
    expectedCrosspoints[0] = 1;
    expectedCrosspoints[31 * 132 + 131] = 1;
    expectedIsolation[0 * 32 + 0] = 1;
    expectedIsolation[5 * 32 + 4] = 1;
    EXPECT_EQ(crosspoints, expectedCrosspoints);
    EXPECT_EQ(isolation, expectedIsolation);
    EXPECT_EQ(xelsim_xp_crosspoints(resource.c_str(), nullptr, isolation.data()), 0);

    XelsimMatrixView view;
    ASSERT_EQ(xelsim_matrix_view(resource.c_str(), &view), 0);
    EXPECT_EQ(view.rows, 32);
    EXPECT_EQ(view.columns, 132);
    int ones = 0, twos = 0;
    for (int i = 0; i < 32 * 132; ++i) {
        ones += view.cells[i] == 1;
        twos += view.cells[i] == 2;
    }
    EXPECT_EQ(view.cells[0], 1);
    EXPECT_EQ(view.cells[31 * 132 + 131], 2);
    EXPECT_EQ(ones, 1);
    EXPECT_EQ(twos, 1);
}

TEST_F(SimXpCard, StuckRelaysShowInTheViews) {
    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), 0, 0, 7, 1), 0);
    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), 0, 22, 1, 1), 0);
    out(XP_CLEAR, 1);
    XelsimMatrixView view;
    ASSERT_EQ(xelsim_matrix_view(resource.c_str(), &view), 0);
    EXPECT_EQ(view.cells[0], 1);
    xelsim_fault_clear();
    out(XP_CLEAR, 1);
    EXPECT_EQ(relays(), none());
}

TEST(SimViews, UnknownResourcesAndCardsWithoutAMatrixAreRefused) {
    xelsim_reset();
    XelsimMatrixView view;
    std::uint8_t relays[kRelays];
    EXPECT_EQ(xelsim_matrix_view("PXI9::9::INSTR", &view), -1);
    EXPECT_EQ(xelsim_matrix_view(nullptr, &view), -1);
    EXPECT_EQ(xelsim_matrix_view(resourceOfType(XEL_TYPE_7350).c_str(), nullptr), -1);
    EXPECT_EQ(xelsim_matrix_view(resourceOfType(XEL_TYPE_7360).c_str(), &view), -1);  // 7360
    EXPECT_EQ(xelsim_matrix_view(resourceOfType(XEL_TYPE_7920).c_str(), &view), -1);  // 7920
    EXPECT_EQ(xelsim_matrix_view("PXI1::13::INSTR", &view), -1);
    EXPECT_EQ(xelsim_xp_relays(resourceOfType(XEL_TYPE_7350).c_str(), relays), -1);
    EXPECT_EQ(xelsim_xp_relays(resourceOfType(XEL_TYPE_7340).c_str(), nullptr), -1);
    EXPECT_EQ(xelsim_xp_crosspoints(resourceOfType(XEL_TYPE_7370K).c_str(), relays, nullptr), -1);
}

TEST(SimViews, MatrixShapesOfTheDriverWordCards) {
    xelsim_reset();
    struct Shape {
        int type, rows, columns;
    };
    for (const Shape &s : {Shape{1, 8, 26}, Shape{3, 1, 48}, Shape{4, 12, 10}, Shape{5, 8, 28}, Shape{6, 1, 28},
                           Shape{7, 1, 28}, Shape{10, 4, 16}, Shape{11, 1, 110}, Shape{12, 4, 16}}) {
        XelsimMatrixView view;
        ASSERT_EQ(xelsim_matrix_view(resourceOfType(s.type).c_str(), &view), 0) << s.type;
        EXPECT_EQ(view.rows, s.rows) << s.type;
        EXPECT_EQ(view.columns, s.columns) << s.type;
    }
}

// The 7390's points through the bulk matrix operation: point i closes
// exactly cell i of its single row.
class SimViews7390 : public xeltest::SimTest {};

TEST_F(SimViews7390, EachPointShowsInItsCell) {
    const XelHandle h = openType(XEL_TYPE_7390, true);
    for (int i = 0; i < 110; ++i) {
        std::uint32_t bitmap[4] = {};
        bitmap[i / 32] = 1u << (i % 32);
        ASSERT_EQ(XEL_OpMatrix(h, bitmap, 4), 0);
        XelsimMatrixView view;
        ASSERT_EQ(xelsim_matrix_view(resourceOfType(XEL_TYPE_7390).c_str(), &view), 0);
        for (int c = 0; c < 110; ++c) ASSERT_EQ(view.cells[c], c == i ? 1 : 0) << "point " << i << " cell " << c;
    }
}

}  // namespace
