// The simulated cards' self-test logic: the loop-back capture of the driver
// chain and the relay test logic of the 7340 with its stuck relays.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/relay_test_words.h"
#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace xeltest {
namespace {

using off::LOOP_CAPTURE;
using off::LOOP_DATA0;
using off::XP_RTEST_BEGIN;
using off::XP_RTEST_END;
using off::XP_TEST_RESULT;

// ---------------------------------------------------------------------------
// Loop-back capture

class LoopbackCapture : public SimTest {
protected:
    void shift(XelHandle h, std::uint32_t word) {
        viOut32(h, BAR2, off::SPI_DATA, word);
        viOut32(h, BAR2, off::SPI_START, 0);
    }
    void shiftZeros(XelHandle h, int n) {
        for (int i = 0; i < n; ++i) shift(h, 0);
    }
    std::vector<std::uint32_t> loopData(XelHandle h) {
        std::vector<std::uint32_t> data(12);
        for (std::size_t i = 0; i < data.size(); ++i) {
            ViUInt32 value = 0;  // unsigned long on Windows
            viIn32(h, BAR2, LOOP_DATA0 + 4 * i, &value);
            data[i] = value;
        }
        return data;
    }
};

TEST_F(LoopbackCapture, HoldsTheLatestFarEndWordsNewestFirstAsReversedHalves) {
    XelHandle h = openType(XEL_TYPE_7351K);  // a chain of 7 words, all 0 at the start
    shift(h, 0x80000001u);
    shift(h, 0x0003C000u);
    shiftZeros(h, 7);  // both words fall out of the far end, the second last
    EXPECT_EQ(loopData(h), std::vector<std::uint32_t>(12, 0)) << "nothing before a capture";

    viOut32(h, BAR2, LOOP_CAPTURE, 1);
    std::vector<std::uint32_t> expected(12, 0);
    expected[0] = 0x80000003u;  // low halves: 0xC000 reversed, then 0x0001 reversed
    expected[6] = 0x0001C000u;  // high halves: 0x0003 reversed, then 0x8000 reversed
    EXPECT_EQ(loopData(h), expected);

    // The registers keep the capture until the next one; a write of 0 does
    // not capture.
    shiftZeros(h, 7);
    viOut32(h, BAR2, LOOP_CAPTURE, 0);
    EXPECT_EQ(loopData(h), expected);
    // Seven words later the two are words 7 and 8 of the capture.
    viOut32(h, BAR2, LOOP_CAPTURE, 1);
    std::vector<std::uint32_t> later(12, 0);
    later[3] = 0x00030000u;   // low half of word 7 (odd: bits 31..16)
    later[4] = 0x00008000u;   // low half of word 8
    later[9] = 0xC0000000u;   // high half of word 7
    later[10] = 0x00000001u;  // high half of word 8
    EXPECT_EQ(loopData(h), later);
}

TEST_F(LoopbackCapture, The7350KCapturesWordsAsItsDriversSeeThem) {
    XelHandle h = openType(XEL_TYPE_7350K);  // a chain of 11 words; halves exchanged on the wire
    shift(h, 0x00018000u);
    shiftZeros(h, 11);
    viOut32(h, BAR2, LOOP_CAPTURE, 1);
    std::vector<std::uint32_t> expected(12, 0);
    expected[0] = 0x00008000u;  // drivers' low half 0x0001, reversed
    expected[6] = 0x00000001u;  // drivers' high half 0x8000, reversed
    EXPECT_EQ(loopData(h), expected);
}

// ---------------------------------------------------------------------------
// Relay test logic

class RelayTestLogic : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        handle = openType(XEL_TYPE_7340, true);
    }
    std::uint32_t result() {
        ViUInt32 v = 0;
        viIn32(handle, BAR0, XP_TEST_RESULT, &v);
        return v;
    }
    std::vector<std::uint32_t> run(std::uint32_t module) {
        std::vector<std::uint32_t> words(XEL_RELAY_TEST_RESULTS, 0);
        EXPECT_EQ(XEL_RelaySelfTest(handle, module, words.data()), 0);
        return words;
    }
    const std::string resource = resourceOfType(XEL_TYPE_7340);
    XelHandle handle = 0;
};

TEST_F(RelayTestLogic, StepsAddContinuityBitsAndOtherRowCounts) {
    viOut32(handle, BAR0, XP_RTEST_BEGIN, 1);
    EXPECT_EQ(XEL_SelfTestCommand(handle), 0);  // nothing closed: bit 0 clear
    ASSERT_EQ(XEL_OpCrosspointEX(handle, 1, 5, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(handle, 2, 5, 1), 0);
    EXPECT_EQ(XEL_SelfTestCommand(handle), 0);  // rows 1 and 2 joined on column 5
    EXPECT_EQ(result(), 0x00000002u);
    EXPECT_EQ(result(), 0x00000002u) << "reading again gives the same word";

    ASSERT_EQ(XEL_OpCrosspoint(handle, 9, 5, 1), 0);  // row 9 joins them too
    EXPECT_EQ(XEL_SelfTestCommand(handle), 0);        // a new phase
    EXPECT_EQ(result(), 0x01000001u);

    viOut32(handle, BAR0, XP_RTEST_END, 1);
    EXPECT_EQ(XEL_SelfTestCommand(handle), 0);
    EXPECT_EQ(result(), 0x01000001u) << "no measurement outside a test";
    viOut32(handle, BAR0, XP_RTEST_BEGIN, 1);
    EXPECT_EQ(result(), 0u);
}

TEST_F(RelayTestLogic, GoodModulesGiveTheSameWords) {
    for (std::uint32_t module : {1u, 3u, 6u, 12u}) {
        SCOPED_TRACE(module);
        ASSERT_EQ(XEL_ClearAll(handle), 0);
        EXPECT_EQ(run(module), goodRelayTestWords());
    }
}

// The card measures its row lines, not one module: rows 1 and 2 joined in
// another module join them at every step.
TEST_F(RelayTestLogic, RowsOneAndTwoJoinedElsewhereShowAtEveryStep) {
    ASSERT_EQ(XEL_OpCrosspointEX(handle, 1, 130, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(handle, 2, 130, 1), 0);
    std::vector<std::uint32_t> expected(XEL_RELAY_TEST_RESULTS, 0x163FFFFFu);
    expected[0] = 0x0000000Fu;
    expected[1] = expected[2] = 0x003FFFFFu;
    EXPECT_EQ(run(1), expected);
}

struct StuckCase {
    const char *what;
    int module;  // 0..11
    int driver;
    int bit;
    int state;
    std::set<int> changedWords;
};

std::set<int> allWords() {
    std::set<int> all;
    for (int j = 0; j < XEL_RELAY_TEST_RESULTS; ++j) all.insert(j);
    return all;
}

// Module 3 (index 2) under test; relays named by driver and bit (0..7).
const StuckCase kStuckCases[] = {
    {"row 7 column 4 open", 2, 4, 2, 0, {7}},
    {"row 7 column 4 closed", 2, 4, 2, 1, {7}},
    {"row 32 column 11 open", 2, 26, 2, 0, {32}},
    {"row 1 column 1 open", 2, 0, 7, 0, {0, 1, 2}},
    {"row 1 column 1 closed", 2, 0, 7, 1, allWords()},
    {"isolation of row 12 open", 2, 25, 4, 0, {12}},
    {"isolation of row 2 open", 2, 22, 6, 0, allWords()},
    {"row 7 column 4 of another module closed", 5, 4, 2, 1, {}},
};

class StuckRelay : public RelayTestLogic, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckRelay, ChangesTheWordsOfThePhasesThatUseIt) {
    const StuckCase &c = GetParam();
    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), c.module, c.driver, c.bit, c.state), 0);
    const std::vector<std::uint32_t> words = run(3);
    const std::vector<std::uint32_t> good = goodRelayTestWords();
    std::set<int> changed;
    for (int j = 0; j < XEL_RELAY_TEST_RESULTS; ++j)
        if (words[j] != good[j]) changed.insert(j);
    EXPECT_EQ(changed, c.changedWords);
    if (c.changedWords == std::set<int>{12}) {
        EXPECT_EQ(words[12], 0x00155555u) << "row 12 never reached its line";
    }
}

std::string stuckName(const ::testing::TestParamInfo<StuckCase> &param) {
    std::string name;
    for (const char *p = param.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Relays, StuckRelay, ::testing::ValuesIn(kStuckCases), stuckName);

TEST_F(RelayTestLogic, StuckRelayShowsInTheViewsUntilFreed) {
    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), 2, 4, 2, 1), 0);
    std::vector<std::uint8_t> relays(12 * 48 * 8);
    ASSERT_EQ(xelsim_xp_relays(resource.c_str(), relays.data()), 0);
    EXPECT_EQ(relays[(2 * 48 + 4) * 8 + 2], 1);
    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), 2, 4, 2, -1), 0);
    ASSERT_EQ(xelsim_xp_relays(resource.c_str(), relays.data()), 0);
    EXPECT_EQ(relays[(2 * 48 + 4) * 8 + 2], 0);

    ASSERT_EQ(xelsim_fault_stuck_relay(resource.c_str(), 2, 22, 6, 0), 0);
    xelsim_fault_clear();
    EXPECT_EQ(run(3), goodRelayTestWords());
}

TEST_F(RelayTestLogic, StuckRelayArgumentsAreChecked) {
    struct Args {
        const char *resource;
        int module, driver, bit, state;
    };
    const std::string driverCard = resourceOfType(XEL_TYPE_7350K);
    for (const Args &a : {Args{resource.c_str(), 12, 0, 0, 1}, Args{resource.c_str(), -1, 0, 0, 1},
                          Args{resource.c_str(), 0, 48, 0, 1}, Args{resource.c_str(), 0, 0, 8, 1},
                          Args{resource.c_str(), 0, 0, 0, 2}, Args{driverCard.c_str(), 0, 0, 0, 1},
                          Args{"PXI9::9::INSTR", 0, 0, 0, 1}, Args{nullptr, 0, 0, 0, 1}})
        EXPECT_EQ(xelsim_fault_stuck_relay(a.resource, a.module, a.driver, a.bit, a.state), -1)
            << a.module << " " << a.driver << " " << a.bit << " " << a.state;
}

}  // namespace
}  // namespace xeltest
