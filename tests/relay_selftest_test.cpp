// XEL_RelaySelfTest and XEL_SelfTestCommand: the steps of the relay test of
// a 7340 module, its early ends and its results.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image7340.h"
#include "state.h"
#include "transfer.h"
#include "support/relay_test_words.h"
#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace xeltest {
namespace {

using off::XP_RTEST_BEGIN;
using off::XP_RTEST_END;
using off::XP_STEP;
using off::XP_STEP_BUSY;
using off::XP_TEST_RESULT;
constexpr int kResults = XEL_RELAY_TEST_RESULTS;
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// Accesses of one kind to one register of the 7340's set (BAR0).
std::size_t countOnBar0(const std::vector<Access> &trace, XelsimOp op, std::uint64_t offset) {
    std::size_t n = 0;
    for (const Access &a : trace) n += a.op == op && a.space == BAR0 && a.offset == offset;
    return n;
}

// Modules (bit k: module k + 1) with any closed relay, per applied block.
std::vector<unsigned> modulesOfBlocks() {
    std::vector<unsigned> masks;
    const std::vector<XelsimTraceEntry> trace = fullTrace();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].op != XELSIM_OP_MOVE_OUT32) continue;
        const std::vector<std::uint32_t> block = blockOf(i);
        unsigned mask = 0;
        for (std::size_t j = 0; j < block.size(); ++j)
            for (int k = 0; k < 4; ++k)
                if ((block[j] >> (8 * k)) & 0xFFu) mask |= 1u << (4 * (j % 3) + k);
        masks.push_back(mask);
    }
    return masks;
}

// Closed entries of array7340 as (row, column) pairs.
std::vector<std::pair<int, int>> closedCrosspoints() {
    std::vector<std::pair<int, int>> closed;
    for (int i = 0; i < xel::kPoints7340; ++i)
        if (array7340[i]) closed.emplace_back(i / 132 + 1, i % 132 + 1);
    return closed;
}

class RelaySelfTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        handle = openType(XEL_TYPE_7340, true);
        results.assign(kResults, kUntouched);
    }
    const std::string resource = resourceOfType(XEL_TYPE_7340);
    XelHandle handle = 0;
    std::vector<std::uint32_t> results;
};

TEST_F(RelaySelfTest, CompleteRunOfAModule) {
    ASSERT_EQ(XEL_RelaySelfTest(handle, 1, results.data()), 0);
    EXPECT_EQ(results, goodRelayTestWords());
    EXPECT_TRUE(clock.waits().empty()) << "every wait is a run of register reads";

    const std::vector<Access> trace = registerTrace();
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_OUT32, off::XP_LOAD), 741u);
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_MOVE_OUT32, off::XP_DATA), 741u);
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_OUT32, XP_STEP), 708u);
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_IN32, XP_STEP_BUSY), 708u);
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_IN32, XP_TEST_RESULT), 33u);
    // Each applied block waits once; the test waits after starting and after
    // phases 0 and 1.
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_IN32, off::XP_BUSY), 741u + 3u);
    for (const Access &a : trace) EXPECT_EQ(a.space, BAR0) << a;

    // Begin and wait; phase 0: C(2,1,1), T; ...
    const Seq opening = Seq()
                            .out32(BAR0, XP_RTEST_BEGIN, 1)
                            .in32(BAR0, off::XP_BUSY)
                            .out32(BAR0, off::XP_LOAD, 1)
                            .moveOut32(BAR0, off::XP_DATA, 144)
                            .in32(BAR0, off::XP_BUSY)
                            .out32(BAR0, XP_STEP, 1)
                            .in32(BAR0, XP_STEP_BUSY);
    const std::vector<Access> head(trace.begin(), trace.begin() + static_cast<long>(opening.accesses().size()));
    EXPECT_ACCESSES(head, opening);
    // ... R(32), then C(32,1,0) and the end.
    const Seq closing = Seq()
                            .in32(BAR0, XP_TEST_RESULT)
                            .out32(BAR0, off::XP_LOAD, 1)
                            .moveOut32(BAR0, off::XP_DATA, 144)
                            .in32(BAR0, off::XP_BUSY)
                            .out32(BAR0, XP_RTEST_END, 1);
    const std::vector<Access> tail(trace.end() - static_cast<long>(closing.accesses().size()), trace.end());
    EXPECT_ACCESSES(tail, closing);

    // Row 2 stays closed on the module's first column, staged and applied.
    EXPECT_EQ(closedCrosspoints(), (std::vector<std::pair<int, int>>{{2, 1}}));
    std::vector<std::uint8_t> crosspoints(32 * 132);
    ASSERT_EQ(xelsim_xp_crosspoints(resource.c_str(), crosspoints.data(), nullptr), 0);
    EXPECT_EQ(std::count(crosspoints.begin(), crosspoints.end(), 1), 1);
    EXPECT_EQ(crosspoints[1 * 132 + 0], 1);
}

// The test's steps written out one by one from its description, with the
// public crosspoint operations: S stages, C stages and applies, T measures,
// W waits for XP_BUSY, R reads a result.
void runRelayTestScript(XelHandle h, int module) {
    const int b = 11 * (module - 1);
    auto S = [&](int r, int l, int v) { XEL_OpCrosspointEX(h, r, b + l, v); };
    auto C = [&](int r, int l, int v) { XEL_OpCrosspoint(h, r, b + l, v); };
    auto T = [&] { ASSERT_EQ(XEL_SelfTestCommand(h), 0); };
    auto W = [&] { ASSERT_EQ(XEL_WaitAction(h, BAR0, static_cast<int>(off::XP_BUSY), 0, 200), 0); };
    auto R = [&] {
        ViUInt32 v = 0;
        viIn32(h, BAR0, XP_TEST_RESULT, &v);
    };
    viOut32(h, BAR0, XP_RTEST_BEGIN, 1);
    W();
    // Phase 0
    S(1, 1, 1), C(2, 1, 1), T(), S(2, 1, 0), C(2, 2, 1), T(), S(1, 1, 0), C(1, 2, 1), T();
    S(2, 2, 0), C(2, 1, 1), T(), S(1, 2, 0), C(2, 1, 0), R(), W();
    // Phase 1
    S(1, 1, 1), C(2, 1, 1), T(), S(1, 1, 0), C(1, 2, 1), T(), S(2, 1, 0), C(2, 2, 1), T();
    S(1, 2, 0), C(1, 1, 1), T();
    for (int l = 3; l <= 11; ++l) S(2, l - 1, 0), S(1, l, 1), C(2, l, 1), T(), C(1, l, 0), T();
    S(1, 1, 0), C(2, 11, 0), R(), W();
    // Phase 2
    S(1, 1, 1), C(2, 1, 1), T(), S(2, 1, 0), C(2, 2, 1), T(), S(1, 1, 0), C(1, 2, 1), T();
    S(2, 2, 0), C(2, 1, 1), T();
    for (int l = 3; l <= 11; ++l) S(1, l - 1, 0), S(1, l, 1), C(2, l, 1), T(), C(2, l, 0), T();
    S(1, 11, 0), C(2, 1, 0), R();
    // Rows 3..32
    for (int r = 3; r <= 32; ++r) {
        S(1, 2, 1), S(r, 2, 1), S(2, 1, 1), C(r, 1, 1), T();
        S(r, 1, 0), XEL_OpCrosspoint(h, 6, 56, 0), T();
        C(r, 1, 1), T();
        C(r, 2, 0), T();
        for (int l = 3; l <= 11; ++l) S(1, l - 1, 0), S(1, l, 1), C(r, l, 1), T(), C(r, l, 0), T();
        R(), S(1, 11, 0), C(r, 1, 0);
    }
    viOut32(h, BAR0, XP_RTEST_END, 1);
}

// Every block the card receives, in order.
std::vector<std::vector<std::uint32_t>> blocksOfTrace() {
    std::vector<std::vector<std::uint32_t>> blocks;
    const std::vector<XelsimTraceEntry> trace = fullTrace();
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].op == XELSIM_OP_MOVE_OUT32) blocks.push_back(blockOf(i));
    return blocks;
}

// The order of the steps matters to the card, which measures the relays as
// they are at each step: the test's accesses, block contents included, are
// those of its steps made one by one.
TEST_F(RelaySelfTest, EveryStepInOrder) {
    for (int module : {1, 6, 12}) {
        SCOPED_TRACE(module);
        xelsim_reset();
        xelsim_trace_enable(1);
        handle = openType(XEL_TYPE_7340, true);
        clearTrace();
        results.assign(kResults, kUntouched);
        ASSERT_EQ(XEL_RelaySelfTest(handle, static_cast<std::uint32_t>(module), results.data()), 0);
        const std::vector<Access> actual = registerTrace();
        const auto actualBlocks = blocksOfTrace();

        xelsim_reset();
        xelsim_trace_enable(1);
        handle = openType(XEL_TYPE_7340, true);
        clearTrace();
        runRelayTestScript(handle, module);
        const std::vector<Access> expected = registerTrace();
        const auto expectedBlocks = blocksOfTrace();
        const std::string difference = firstDifference(actual, expected);
        EXPECT_TRUE(difference.empty()) << difference;
        ASSERT_EQ(actualBlocks.size(), 741u);
        ASSERT_EQ(expectedBlocks.size(), 741u);
        for (std::size_t i = 0; i < actualBlocks.size(); ++i)
            ASSERT_EQ(actualBlocks[i], expectedBlocks[i]) << "block " << i;
    }
}

TEST_F(RelaySelfTest, EachModuleSwitchesOnlyItsOwnColumns) {
    for (std::uint32_t module : {1u, 6u, 12u}) {
        SCOPED_TRACE(module);
        ASSERT_EQ(XEL_ClearAll(handle), 0);
        clearTrace();
        results.assign(kResults, kUntouched);
        ASSERT_EQ(XEL_RelaySelfTest(handle, module, results.data()), 0);
        EXPECT_EQ(results, goodRelayTestWords());
        const std::vector<unsigned> masks = modulesOfBlocks();
        ASSERT_EQ(masks.size(), 741u);
        const unsigned own = 1u << (module - 1);
        for (unsigned mask : masks) ASSERT_EQ(mask & ~own, 0u);
        EXPECT_EQ(std::count(masks.begin(), masks.end(), own), 741 - 3);  // all open ending phases 0, 1, 2
        const int first = 11 * static_cast<int>(module - 1) + 1;
        EXPECT_EQ(closedCrosspoints(), (std::vector<std::pair<int, int>>{{2, first}}));
    }
}

TEST_F(RelaySelfTest, OpensRowSixColumnFiftySixWhateverTheModule) {
    ASSERT_EQ(XEL_OpCrosspoint(handle, 6, 56, 1), 0);
    ASSERT_EQ(XEL_OpCrosspoint(handle, 20, 100, 1), 0);  // untouched by the test of module 1
    ASSERT_EQ(XEL_RelaySelfTest(handle, 1, results.data()), 0);
    EXPECT_EQ(results, goodRelayTestWords());
    EXPECT_EQ(closedCrosspoints(), (std::vector<std::pair<int, int>>{{2, 1}, {20, 100}}));
}

TEST_F(RelaySelfTest, OtherTypesAndModulesAreRefusedWithoutAccess) {
    struct Case {
        XelHandle handle;
        std::uint32_t module;
        int status;
    };
    const XelHandle type1 = openType(XEL_TYPE_7350, true), type12 = openType(XEL_TYPE_7351, true);
    for (const Case &c : {Case{type1, 1, XEL_ERR_UNSUPPORTED}, Case{type12, 1, XEL_ERR_UNSUPPORTED},
                          Case{handle, 0, XEL_ERR_SUBUNIT}, Case{handle, 13, XEL_ERR_SUBUNIT},
                          Case{handle, 0xFFFFFFFFu, XEL_ERR_SUBUNIT}}) {
        SCOPED_TRACE(c.module);
        clearTrace();
        EXPECT_EQ(XEL_RelaySelfTest(c.handle, c.module, results.data()), c.status);
        EXPECT_TRUE(registerTrace().empty());
        EXPECT_EQ(results, std::vector<std::uint32_t>(kResults, kUntouched));
    }
}

// A null result array is refused before the test starts, not after it ran.
TEST_F(RelaySelfTest, NullResultsAreRefusedWithoutAccess) {
    clearTrace();
    EXPECT_EQ(XEL_RelaySelfTest(handle, 1, nullptr), XEL_ERR_SIZE_SHORT);
    EXPECT_EQ(XEL_RelaySelfTest(openType(XEL_TYPE_7350), 1, nullptr), XEL_ERR_UNSUPPORTED);
    EXPECT_EQ(XEL_RelaySelfTest(handle, 13, nullptr), XEL_ERR_SUBUNIT);
    EXPECT_TRUE(registerTrace().empty());
}

// Early ends: -11 at once, the caller's array untouched, no XP_RTEST_END.
TEST_F(RelaySelfTest, CardNotReadyAtTheStart) {
    xelsim_fault_busy(resource.c_str(), XELSIM_BUSY_XP, 1);
    EXPECT_EQ(XEL_RelaySelfTest(handle, 1, results.data()), XEL_ERR_TIMEOUT);
    EXPECT_EQ(results, std::vector<std::uint32_t>(kResults, kUntouched));
    Seq expected;
    expected.out32(BAR0, XP_RTEST_BEGIN, 1);
    for (int i = 0; i < 199; ++i) expected.in32(BAR0, off::XP_BUSY, 1);
    EXPECT_ACCESSES(registerTrace(), expected);
}

// A measuring step that stays busy: the first one, or the first of row 10
// (phases 0, 1, 2 and rows 3..9 make 4 + 22 + 22 + 7 * 22 = 202 steps,
// which are made never to start on the card).
struct StepTimeout {
    const char *name;
    int stepsNotStarted;  // steps that run before the one that ends the test
    std::size_t resultsRead;
    std::vector<std::pair<int, int>> closedThen;  // the crosspoint state of that moment
};

const StepTimeout kStepTimeouts[] = {
    {"FirstStep", 0, 0, {{1, 1}, {2, 1}}},  // S(1,1,1), C(2,1,1)
    // S(1,2,1), S(10,2,1), S(2,1,1), C(10,1,1)
    {"FirstStepOfRowTen", 202, 10, {{1, 2}, {2, 1}, {10, 1}, {10, 2}}},
};

class RelaySelfTestStepTimeout : public RelaySelfTest, public ::testing::WithParamInterface<StepTimeout> {};

// The first step stays busy; or the steps before row 10 run and the first
// of row 10 fails to start (its step write fails).
TEST_P(RelaySelfTestStepTimeout, EndsAtOnce) {
    const StepTimeout &c = GetParam();
    const bool fails = c.stepsNotStarted > 0;
    if (fails)
        xelsim_fault_status(resource.c_str(), XELSIM_OP_OUT32, BAR0, XP_STEP, visa::kErrorSystem, c.stepsNotStarted, 1);
    else
        xelsim_fault_busy_reads(resource.c_str(), XELSIM_BUSY_STEP, 199);
    const int expected = fails ? visa::kErrorSystem : static_cast<int>(XEL_ERR_TIMEOUT);
    EXPECT_EQ(XEL_RelaySelfTest(handle, 1, results.data()), expected);
    EXPECT_EQ(results, std::vector<std::uint32_t>(kResults, kUntouched));
    const std::vector<Access> trace = registerTrace();
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_OUT32, XP_STEP), static_cast<std::size_t>(c.stepsNotStarted + 1));
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_IN32, XP_TEST_RESULT), c.resultsRead);
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_OUT32, XP_RTEST_END), 0u);
    if (fails) {
        EXPECT_EQ(trace.back(), (Access{XELSIM_OP_OUT32, BAR0, XP_STEP, 1}));
    } else {
        ASSERT_GE(trace.size(), 199u);
        for (auto a = trace.end() - 199; a != trace.end(); ++a)
            EXPECT_EQ(*a, (Access{XELSIM_OP_IN32, BAR0, XP_STEP_BUSY, 1}));
    }
    EXPECT_EQ(closedCrosspoints(), c.closedThen);
}

INSTANTIATE_TEST_SUITE_P(Steps, RelaySelfTestStepTimeout, ::testing::ValuesIn(kStepTimeouts),
                         [](const ::testing::TestParamInfo<StepTimeout> &param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// The measuring step alone

struct StepCase {
    int busyReads;  // reads the step keeps XP_STEP_BUSY busy
    int status;
    std::size_t reads;
};

class SelfTestCommand : public SimTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SelfTestCommand, StepsAndWaitsAtMost199Reads) {
    const StepCase &c = GetParam();
    XelHandle h = openType(XEL_TYPE_7340, true);
    xelsim_fault_busy_reads(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_BUSY_STEP, c.busyReads);
    EXPECT_EQ(XEL_SelfTestCommand(h), c.status);
    const std::vector<Access> trace = registerTrace();
    ASSERT_EQ(trace.size(), 1 + c.reads);
    EXPECT_EQ(trace.front(), (Access{XELSIM_OP_OUT32, BAR0, XP_STEP, 1}));
    EXPECT_EQ(countOnBar0(trace, XELSIM_OP_IN32, XP_STEP_BUSY), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Busy, SelfTestCommand,
                         ::testing::Values(StepCase{0, 0, 1}, StepCase{5, 0, 6}, StepCase{198, 0, 199},
                                           StepCase{199, XEL_ERR_TIMEOUT, 199}));

using SelfTestCommandSession = SimTest;

// No lookup and no type check: any session gets the 7340's registers.
TEST_F(SelfTestCommandSession, WorksOnAnySession) {
    XelHandle h = openType(XEL_TYPE_7350, true);
    EXPECT_EQ(XEL_SelfTestCommand(h), 0);
    EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR0, XP_STEP, 1).in32(BAR0, XP_STEP_BUSY));
}

}  // namespace
}  // namespace xeltest
