// The simulated driver-word card: the shift chain, its far end, the latch
// registers, the busy bit and its faults, the 7350K's wire format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XelPxi.h"
#include "support/sim_fixture.h"
#include "visa_abi.h"
#include "xelsim.h"

namespace {

using xeltest::BAR2;
using xeltest::resourceOfType;
// Drives the simulated cards through raw VISA register accesses and compares the result with what
// the simulator's control functions report. A word goes into kSpiData, a 0 written to kSpiStart
// pushes it into the chain, and a 1 written to a latch register copies the chain to the relay
// words. The fixture resets the simulator before each test; its helpers shift and read use the
// registers, while chainWords and relayWords look behind them. The order data, start, latch
// matters, because a start shifts whatever the data register holds at that moment.
constexpr ViBusAddress kFpgaVersion = 0x0, kRelayCtrl = 0x4, kSpiStatus = 0x34, kSpiData = 0x40000,
                       kSpiStart = 0x40040, kSpiClkDiv = 0x40044, kLatch0 = 0x40058, kLatch3 = 0x40064;

struct TypeCase {
    int type;
    // Length of the shift chain in 32-bit words; 0 stands for a card without a chain, where
    // nothing can be latched.
    int words;
    std::uint32_t version;
};
const TypeCase kTypes[] = {
    {XEL_TYPE_7350, 11, 0x00010000},
    {XEL_TYPE_7360, 0, 0x00010000},
    {XEL_TYPE_7361, 4, 0x00010000},
    {XEL_TYPE_7370K, 13, 0x00010000},
    {XEL_TYPE_7350K, 11, 0x00010001},
    {XEL_TYPE_7362, 2, 0x00010003},
    {XEL_TYPE_7363, 2, 0x00010003},
    {XEL_TYPE_7920, 11, 0x00010000},
    {XEL_TYPE_7351K, 7, 0x00010002},
    {XEL_TYPE_7390, 7, 0x00010002},
    {XEL_TYPE_7351, 7, 0x00010002},
};

class SimDriverCard : public ::testing::Test {
protected:
    // The reset comes first so that the resource manager is opened on a fresh chassis and no words
    // or faults carry over from an earlier test.
    void SetUp() override {
        xelsim_reset();
        ASSERT_EQ(viOpenDefaultRM(&rm_), 0);
    }
    // Under VISA rules, closing the resource manager session also closes the sessions opened
    // through it, so the tests need not close their cards one by one.
    void TearDown() override { viClose(rm_); }

    // Uses EXPECT because the ASSERT macros need a void function. After a failed open the returned
    // session is not usable and the accesses that follow fail too.
    ViSession open(int type) {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm_, resourceOfType(type).c_str(), 0, 0, &vi), 0);
        return vi;
    }
    // An ASSERT that fails here leaves only this helper: the test is marked as failed but goes on
    // with its next statement.
    static void shift(ViSession vi, std::uint32_t word) {
        ASSERT_EQ(viOut32(vi, BAR2, kSpiData, word), 0);
        ASSERT_EQ(viOut32(vi, BAR2, kSpiStart, 0), 0);
    }
    // Words w = 0..n-1 sent from the highest down, as the library sends them.
    static void shiftHighestFirst(ViSession vi, const std::vector<std::uint32_t> &words) {
        for (std::size_t w = words.size(); w-- > 0;) shift(vi, words[w]);
    }
    // Gives words that differ from each other and, from word 1 on, in their two halves. Seed 5
    // gives 0x05050505, then 0x05160506, so a wrong order or a missing exchange of halves shows up
    // in a comparison.
    static std::vector<std::uint32_t> pattern(int n, std::uint32_t seed) {
        std::vector<std::uint32_t> words;
        for (int w = 0; w < n; ++w) words.push_back(seed * 0x01010101u + static_cast<std::uint32_t>(w) * 0x00110001u);
        return words;
    }
    // Returns an empty vector when the simulator refuses the resource (-1), which looks the same
    // as a card with no words. The 48 places are enough for the longest chain in kTypes, 13 words.
    static std::vector<std::uint32_t> relayWords(int type) {
        std::vector<std::uint32_t> words(48);
        int n = xelsim_relay_words(resourceOfType(type).c_str(), words.data(), 48);
        words.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return words;
    }
    static std::vector<std::uint32_t> chainWords(int type) {
        std::vector<std::uint32_t> words(48);
        int n = xelsim_chain_words(resourceOfType(type).c_str(), words.data(), 48);
        words.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return words;
    }
    static ViUInt32 read(ViSession vi, ViBusAddress offset) {
        // Preset to a striking value, so that a read which leaves it untouched is not mistaken for
        // a register holding 0.
        ViUInt32 value = 0xDEADBEEF;
        EXPECT_EQ(viIn32(vi, BAR2, offset, &value), 0);
        return value;
    }

    ViSession rm_ = 0;
};

// Swaps the 16-bit halves: 0x05160506 becomes 0x05060516. Applying it twice gives the word back.
std::uint32_t exchanged(std::uint32_t w) { return (w << 16) | (w >> 16); }

TEST_F(SimDriverCard, WordsShiftedHighestFirstThenLatchedAreTheRelayWords) {
    for (const TypeCase &t : kTypes) {
        SCOPED_TRACE("type " + std::to_string(t.type));
        ViSession vi = open(t.type);
        EXPECT_EQ(read(vi, kFpgaVersion), t.version);
        const std::vector<std::uint32_t> words = pattern(t.words, static_cast<std::uint32_t>(t.type));
        shiftHighestFirst(vi, words);
        // The chain holds the words as sent, for the 7350K too; the exchange of halves appears
        // only in the latched relay words.
        EXPECT_EQ(chainWords(t.type), words);
        EXPECT_EQ(relayWords(t.type), std::vector<std::uint32_t>(words.size(), 0u)) << "not latched yet";
        ASSERT_EQ(viOut32(vi, BAR2, kLatch0, 1), 0);
        std::vector<std::uint32_t> expected = words;
        if (t.type == 5) {
            for (std::uint32_t &w : expected) w = exchanged(w);  // the 7350K's wire format
        }
        EXPECT_EQ(relayWords(t.type), expected);
        if (t.words > 0) {
            EXPECT_EQ(xelsim_relay(resourceOfType(t.type).c_str(), 0, 0), static_cast<int>(expected[0] & 1u));
        }
        // Word indices run from 0 to t.words - 1, so t.words is the first one refused. On the 7360
        // that is already index 0.
        EXPECT_EQ(xelsim_relay(resourceOfType(t.type).c_str(), t.words, 0), -1);
    }
}

TEST_F(SimDriverCard, TheFarEndGivesBackTheWordsInTheOrderTheyWereSent) {
    // Two rounds through a 7362 (2 words): the first pushes out the zeros the
    // chain started with, the second pushes out the first round.
    ViSession vi = open(6);
    // 0xA1 enters first and is pushed on to word 1 by 0xA0, which stays in word 0. In the next
    // round 0xB1 pushes out 0xA1 and 0xB0 pushes out 0xA0, which gives the order expected below.
    shiftHighestFirst(vi, {0xA0, 0xA1});
    shiftHighestFirst(vi, {0xB0, 0xB1});
    std::uint32_t words[8] = {0};
    ASSERT_EQ(xelsim_far_end_words(resourceOfType(6).c_str(), words, 8), 4);
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 4), (std::vector<std::uint32_t>{0, 0, 0xA1, 0xA0}));
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0xB0, 0xB1}));

    // The 7360 has no chain: each word falls straight through.  At most 64 are kept.
    ViSession plain = open(2);
    for (std::uint32_t w = 0; w < 70; ++w) shift(plain, w);
    std::vector<std::uint32_t> fallen(64);
    ASSERT_EQ(xelsim_far_end_words(resourceOfType(2).c_str(), fallen.data(), 64), 64);
    // Of the words 0 to 69 the oldest six are dropped, which leaves 6 to 69.
    EXPECT_EQ(fallen.front(), 6u);
    EXPECT_EQ(fallen.back(), 69u);
    EXPECT_EQ(xelsim_far_end_words(resourceOfType(9).c_str(), words, 8), -1);
}

TEST_F(SimDriverCard, EveryLatchRegisterLatchesOnlyOnAOne) {
    for (ViBusAddress latch = kLatch0; latch <= kLatch3; latch += 4) {
        SCOPED_TRACE(latch);
        // Relay words latched through the previous register would hide a register that does
        // nothing, so each round starts again from zeros.
        xelsim_reset();
        ASSERT_EQ(viOpenDefaultRM(&rm_), 0);
        ViSession vi = open(12);
        shiftHighestFirst(vi, pattern(7, 3));
        // 0xFFFFFFFF has bit 0 set and still must not latch: the whole value has to equal 1.
        for (ViUInt32 notOne : {0u, 2u, 0xFFFFFFFFu}) {
            ASSERT_EQ(viOut32(vi, BAR2, latch, notOne), 0);
            EXPECT_EQ(relayWords(12), std::vector<std::uint32_t>(7, 0u)) << notOne;
        }
        ASSERT_EQ(viOut32(vi, BAR2, latch, 1), 0);
        EXPECT_EQ(relayWords(12), pattern(7, 3));
    }
}

TEST_F(SimDriverCard, OnlyAStartOfZeroShifts) {
    ViSession vi = open(6);
    ASSERT_EQ(viOut32(vi, BAR2, kSpiData, 0x55), 0);
    ASSERT_EQ(viOut32(vi, BAR2, kSpiStart, 1), 0);
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0, 0}));
    // The data is not written again. The refused start left 0x55 in the data register, and this
    // start shifts it.
    ASSERT_EQ(viOut32(vi, BAR2, kSpiStart, 0), 0);
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0x55, 0}));
}

TEST_F(SimDriverCard, StoredRegistersReadBackAndUnmodelledOnesReadZero) {
    ViSession vi = open(1);
    ASSERT_EQ(viOut32(vi, BAR2, kRelayCtrl, 0x5), 0);
    ASSERT_EQ(viOut32(vi, BAR2, kSpiClkDiv, 24), 0);
    ASSERT_EQ(viOut32(vi, BAR2, 0x7FFFC, 0x1234), 0);
    ASSERT_EQ(viOut32(vi, BAR2, kLatch3, 0x6), 0);
    EXPECT_EQ(read(vi, kLatch3), 0x6u);
    // Each latch register stores its own value: the 6 written to kLatch3 does not show up here.
    EXPECT_EQ(read(vi, kLatch0), 0u);
    EXPECT_EQ(read(vi, kRelayCtrl), 0x5u);
    EXPECT_EQ(read(vi, kSpiClkDiv), 24u);
    EXPECT_EQ(read(vi, 0x7FFFC), 0u);
    ViUInt32 value = 1;
    ASSERT_EQ(viIn32(vi, 11, 0x1000, &value), 0);  // BAR0 of a driver-word card
    EXPECT_EQ(value, 0u);
}

TEST_F(SimDriverCard, BusyBitFollowsTheBusyFaults) {
    ViSession vi = open(1);
    shift(vi, 1);
    EXPECT_EQ(read(vi, kSpiStatus) & 1u, 0u) << "shifting is done at once";

    ASSERT_EQ(xelsim_fault_busy(resourceOfType(1).c_str(), XELSIM_BUSY_SPI, 1), 0);
    // A busy fault set to 1 does not wear off with the number of reads; it holds until it is set
    // back to 0.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(read(vi, kSpiStatus) & 1u, 1u);
    ASSERT_EQ(xelsim_fault_busy(resourceOfType(1).c_str(), XELSIM_BUSY_SPI, 0), 0);
    EXPECT_EQ(read(vi, kSpiStatus) & 1u, 0u);

    // Busy for the first n reads after each start.
    for (int n : {1, 2, 98, 99}) {
        ASSERT_EQ(xelsim_fault_busy_reads(resourceOfType(1).c_str(), XELSIM_BUSY_SPI, n), 0);
        // The second round shows that each start begins the count of n busy reads anew. The limit
        // of 1000 ends the loop if the bit stays set.
        for (int round = 0; round < 2; ++round) {
            shift(vi, 7);
            int busy = 0;
            while (busy < 1000 && (read(vi, kSpiStatus) & 1u)) ++busy;
            EXPECT_EQ(busy, n) << "round " << round;
        }
    }
    EXPECT_EQ(xelsim_fault_busy("PXI9::1::INSTR", XELSIM_BUSY_SPI, 1), -1);
    EXPECT_EQ(xelsim_fault_busy(resourceOfType(1).c_str(), static_cast<XelsimBusy>(0), 1), -1);
    EXPECT_EQ(xelsim_fault_busy_reads(resourceOfType(1).c_str(), XELSIM_BUSY_SPI, -1), -1);

    xelsim_fault_clear();
    // The fault of 99 busy reads was still armed, so without the clear this start would leave the
    // card busy.
    shift(vi, 7);
    EXPECT_EQ(read(vi, kSpiStatus) & 1u, 0u);
}

TEST_F(SimDriverCard, AStuckChainBitCorruptsWordsPassingThrough) {
    ViSession vi = open(6);
    ASSERT_EQ(xelsim_fault_chain_bit(resourceOfType(6).c_str(), 0, 4, 1), 0);
    // Both words pass through word 0, where bit 4 is stuck at 1, so the one that moves on to word
    // 1 carries 0x10 along.
    shiftHighestFirst(vi, {0x0, 0x0});
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0x10, 0x10}));
    ASSERT_EQ(viOut32(vi, BAR2, kLatch0, 1), 0);
    EXPECT_EQ(xelsim_relay(resourceOfType(6).c_str(), 1, 4), 1);

    ASSERT_EQ(xelsim_fault_chain_bit(resourceOfType(6).c_str(), 1, 0, 0), 0);  // replaces the first
    shiftHighestFirst(vi, {0xFF, 0xFF});
    // Bit 0 is now stuck at 0 in word 1 only, so word 0 keeps 0xFF. Had the first fault remained,
    // it would not show here, as 0xFF has bit 4 set already.
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0xFF, 0xFE}));
    // A value of -1 takes the fault away.
    ASSERT_EQ(xelsim_fault_chain_bit(resourceOfType(6).c_str(), 1, 0, -1), 0);
    shiftHighestFirst(vi, {0xFF, 0xFF});
    EXPECT_EQ(chainWords(6), (std::vector<std::uint32_t>{0xFF, 0xFF}));

    // The 7362 has words 0 and 1 with bits 0 to 31, so word 2 and bit 32 are the first ones out of
    // range.
    EXPECT_EQ(xelsim_fault_chain_bit(resourceOfType(6).c_str(), 2, 0, 1), -1);
    EXPECT_EQ(xelsim_fault_chain_bit(resourceOfType(6).c_str(), 0, 32, 1), -1);
    EXPECT_EQ(xelsim_fault_chain_bit(resourceOfType(9).c_str(), 0, 0, 1), -1);  // not a driver-word card
}

TEST_F(SimDriverCard, OtherDevicesHaveNoDriverWords) {
    std::uint32_t words[4];
    for (int type : {9, 13, 14}) {
        EXPECT_EQ(xelsim_relay_words(resourceOfType(type).c_str(), words, 4), -1) << type;
        EXPECT_EQ(xelsim_chain_words(resourceOfType(type).c_str(), words, 4), -1) << type;
    }
    EXPECT_EQ(xelsim_relay_words(nullptr, words, 4), -1);
    // With no room and no buffer the call still returns the number of words, so a caller can ask
    // for the size first.
    EXPECT_EQ(xelsim_relay_words(resourceOfType(1).c_str(), nullptr, 0), 11);
    // A device of a foreign vendor answers like a plain PCI device, whatever its model code.
    ViSession vi = open(14);
    EXPECT_EQ(read(vi, kFpgaVersion), 0u);
}

}  // namespace
