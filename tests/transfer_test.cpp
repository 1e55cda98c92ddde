// The relay image and the driver-word transfer: packing, the busy
// handshake, latch sets, the full-card write, the 7340 block and the
// register poll.
#include <cstring>

#include "image7340.h"
#include "registers.h"
#include "state.h"
#include "support/sim_fixture.h"
#include "transfer.h"

namespace {

using xeltest::BAR0;
using xeltest::BAR2;
using xeltest::Seq;
using xeltest::SimTest;
namespace off = xeltest::off;

// Drives the transfer functions on simulated cards and judges them by the register accesses left
// in the trace. The relay image is global state indexed by slot, so a test plants entries in it
// directly and can read it back after the call.
class Transfer : public SimTest {
protected:
    // The lookup check does not abort the test: if it fails, the caller goes on with a card whose
    // fields are still zero.
    xel::Card cardOfType(int type) {
        XelHandle handle = openType(type);
        xel::Card card{};
        EXPECT_TRUE(xel::lookupCard(handle, card));
        return card;
    }
    // Empties one slot only, so that the words sent afterwards hold nothing but the entries the
    // test sets.
    static void clearImage(int slot) { std::memset(xel::relaystate[slot], 0, sizeof xel::relaystate[slot]); }
};

// Entry b becomes the bit of value 1 << b: entries 0 and 13 of word 0 give 0x1 + 0x2000 = 0x2001,
// and entry 31 the sign bit 0x80000000.
TEST(Pack, BitBOfWordWIsEntryWB) {
    xel::DriverImage image = {};
    image[3][31] = 1;
    image[0][0] = 1;
    image[0][13] = 1;
    std::uint32_t words[4] = {};
    xel::packImage(image, 4, words);
    EXPECT_EQ(words[0], 0x00002001u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[3], 0x80000000u);
    EXPECT_EQ(xel::exchangeHalves(0x00004001u), 0x40010000u);
}

// Word 1 has to leave before word 0, since the word shifted in last ends up as word 0 of the
// relays; in the other order the two values would read back exchanged.
TEST_F(Transfer, SendsTheHighestWordFirstThenTheLatchSet) {
    xel::Card card = cardOfType(6);
    clearImage(card.slot);
    xel::relaystate[card.slot][1][2] = 1;  // word 1 = 0x4
    xel::relaystate[card.slot][0][9] = 1;  // word 0 = 0x200
    EXPECT_EQ(xel::transferImage(card, 2, xel::kLatch01), 0);
    EXPECT_ACCESSES(xeltest::registerTrace(), Seq().shiftAll({0x4, 0x200}).latch({off::LATCH0, off::LATCH1}));
    std::uint32_t relays[2] = {};
    ASSERT_EQ(xelsim_relay_words("PXI1::6::INSTR", relays, 2), 2);
    EXPECT_EQ(relays[0], 0x200u);
    EXPECT_EQ(relays[1], 0x4u);
}

// Entries 0 and 14 pack to 0x4001, which travels as 0x40010000. The relays still read back 0x4001,
// so the exchange concerns the wire format of this card type and not the meaning of the image.
TEST_F(Transfer, ExchangedHalvesGoOutSwappedAndLandAsPacked) {
    xel::Card card = cardOfType(5);
    clearImage(card.slot);
    xel::relaystate[card.slot][0][0] = 1;
    xel::relaystate[card.slot][0][14] = 1;
    EXPECT_EQ(xel::transferImage(card, 11, xel::kLatch2, true), 0);
    // Words 10 down to 1 are empty and go first; word 0 closes the sequence.
    std::vector<std::uint32_t> words(10, 0);
    words.push_back(0x40010000u);
    EXPECT_ACCESSES(xeltest::registerTrace(), Seq().shiftAll(words).latch({off::LATCH2}));
    std::uint32_t relays[11] = {};
    ASSERT_EQ(xelsim_relay_words("PXI1::5::INSTR", relays, 11), 11);
    EXPECT_EQ(relays[0], 0x00004001u);
}

// Word 10 is the first to go, hence the 0x1 in the data register. Its wait runs out, and neither
// the ten remaining words nor a latch follows.
TEST_F(Transfer, ACardThatStaysBusyGetsNinetyNineReadsAndNoLatch) {
    xel::Card card = cardOfType(1);
    xel::relaystate[card.slot][10][0] = 1;
    xelsim_fault_busy("PXI1::1::INSTR", XELSIM_BUSY_SPI, 1);
    EXPECT_EQ(xel::transferImage(card, 11, xel::kLatch01), XEL_ERR_TIMEOUT);
    Seq expected;
    expected.out32(BAR2, off::SPI_DATA, 0x1).out32(BAR2, off::SPI_START, 0);
    for (int i = 0; i < 99; ++i) expected.in32(BAR2, off::SPI_STATUS);
    EXPECT_ACCESSES(xeltest::registerTrace(), expected);
    // A timeout does not roll the image back, so after a failure it can differ from the relays on
    // the card.
    EXPECT_EQ(xel::relaystate[card.slot][10][0], 1u) << "the image keeps the new state";
}

TEST_F(Transfer, TheResultIsTheStatusOfTheLastLatchWrite) {
    xel::Card card = cardOfType(1);
    xelsim_fault_status("PXI1::1::INSTR", XELSIM_OP_OUT32, BAR2, off::LATCH1, visa::kWarnConfigNotLoaded, 0, 0);
    EXPECT_EQ(xel::transferImage(card, 11, xel::kLatch01), visa::kWarnConfigNotLoaded);
    // The fault on LATCH1 is still set here; the result is 0 because this latch set does not end
    // with that register.
    EXPECT_EQ(xel::transferImage(card, 11, xel::kLatch20), 0);
    // An error of another access stops the transfer there, before any latch.
    xelsim_fault_clear();
    xelsim_fault_status("PXI1::1::INSTR", XELSIM_OP_OUT32, BAR2, off::SPI_DATA, visa::kErrorSystem, 0, 0);
    clearTrace();
    EXPECT_EQ(xel::transferImage(card, 11, xel::kLatch01), visa::kErrorSystem);
    EXPECT_ACCESSES(xeltest::registerTrace(), Seq().out32(BAR2, off::SPI_DATA, 0));
}

// The entry set beforehand must not reach the card: eleven zero words are sent, and the image
// itself is empty afterwards.
TEST_F(Transfer, FullCardWriteOfA7350) {
    xel::Card card = cardOfType(1);
    xel::relaystate[card.slot][5][7] = 1;
    EXPECT_EQ(xel::fullCardWrite(card), 0);
    Seq expected;
    expected.out32(BAR2, off::RELAY_CTRL, 0);
    expected.shiftAll(std::vector<std::uint32_t>(11, 0));
    expected.latch({off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3});
    EXPECT_ACCESSES(xeltest::registerTrace(), expected);
    EXPECT_EQ(xel::relaystate[card.slot][5][7], 0u);
}

TEST_F(Transfer, FullCardWriteSizesAndLatchSetsByType) {
    const struct {
        int type, words, latches;
    } cases[] = {{1, 11, 4}, {4, 13, 2}, {5, 11, 4}, {6, 2, 2}, {7, 2, 2}, {8, 11, 4}, {10, 7, 4}, {11, 7, 4}, {12, 7, 4}};
    for (const auto &c : cases) {
        xel::Card card = cardOfType(c.type);
        EXPECT_EQ(xel::fullCardWrite(card), 0);
        std::vector<xeltest::Access> trace = xeltest::registerTrace();
        // One control write, three accesses for each word (data, start and a single status read on
        // an idle card) and one for each latch: type 1 gives 1 + 33 + 4 = 38, type 4 gives 1 + 39
        // + 2 = 42.
        EXPECT_EQ(trace.size(), static_cast<std::size_t>(1 + 3 * c.words + c.latches)) << c.type;
    }
}

// The image is cleared even though the write fails, so here it reads all open while no latch has
// been written.
TEST_F(Transfer, FullCardWriteOfABusyCardEndsWithTimeOut) {
    xel::Card card = cardOfType(4);
    xel::relaystate[card.slot][12][3] = 1;
    xelsim_fault_busy("PXI1::4::INSTR", XELSIM_BUSY_SPI, 1);
    EXPECT_EQ(xel::fullCardWrite(card), XEL_ERR_TIMEOUT);
    EXPECT_EQ(xel::relaystate[card.slot][12][3], 0u);
    for (const xeltest::Access &a : xeltest::registerTrace())
        EXPECT_TRUE(a.offset < off::LATCH0 || a.offset > off::LATCH3) << a;
}

TEST(Block7340, WordsRunDriverByDriverFourModulesAWord) {
    std::memset(xel::relaystate7340, 0, sizeof xel::relaystate7340);
    xel::relaystate7340[0][0][7] = 1;    // crosspoint 0.8 of module 0
    xel::relaystate7340[0][22][1] = 1;   // isolation 22.2 of module 0
    xel::relaystate7340[11][26][2] = 1;  // module 11, driver 26, bit 3
    std::uint32_t block[xel::kBlockWords7340];
    xel::buildBlock7340(block);
    for (int j = 0; j < xel::kBlockWords7340; ++j) {
        // Drivers run from 47 down to 0 with three words each, so the word is (47 - driver) * 3 +
        // module / 4, and module % 4 picks the byte. Driver 26 of module 11 lands in word 63 + 2 =
        // 65, byte 3, where bit 2 is 0x04000000.
        std::uint32_t expected = j == 141 ? 0x80u : j == 75 ? 0x2u : j == 65 ? 0x04000000u : 0u;
        EXPECT_EQ(block[j], expected) << "word " << j;
    }
}

// The load write comes before the data, and the busy register is read only after the whole block;
// an idle card ends the wait at the first read. The block is 48 drivers * 3 words = 144.
TEST_F(Transfer, TheBlockGoesInOneMoveThenWaitsForTheCard) {
    xel::Card card = cardOfType(9);
    std::memset(xel::relaystate7340, 0, sizeof xel::relaystate7340);
    xel::relaystate7340[3][47][0] = 1;
    EXPECT_EQ(xel::blockTransfer7340(card), 0);
    Seq expected;
    expected.out32(BAR0, off::XP_LOAD, 1).moveOut32(BAR0, off::XP_DATA, 144).in32(BAR0, off::XP_BUSY);
    EXPECT_ACCESSES(xeltest::registerTrace(), expected);
    std::vector<XelsimTraceEntry> trace = xeltest::fullTrace();
    // The register trace compares only the size of the move, so its contents are fetched by the
    // position of the move in the full trace. Driver 47 of module 3 is word 0, byte 3.
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].op != XELSIM_OP_MOVE_OUT32) continue;
        std::vector<std::uint32_t> words = xeltest::blockOf(i);
        ASSERT_EQ(words.size(), 144u);
        EXPECT_EQ(words[0], 0x01000000u);
    }
}

// 499 reads match a limit of 500 tries, as the last try gives up without reading.
TEST_F(Transfer, ABlockTheCardNeverTakesTimesOutAfter499Reads) {
    xel::Card card = cardOfType(9);
    xelsim_fault_busy("PXI1::9::INSTR", XELSIM_BUSY_XP, 1);
    EXPECT_EQ(xel::blockTransfer7340(card), XEL_ERR_TIMEOUT);
    std::size_t reads = 0;
    for (const xeltest::Access &a : xeltest::registerTrace()) reads += a.op == XELSIM_OP_IN32 && a.offset == off::XP_BUSY;
    EXPECT_EQ(reads, 499u);
}

// A limit of zero or less returns success without touching the card, even a busy one. A limit of 1
// times out without a read, and 200 allows 199 reads.
TEST_F(Transfer, WaitActionReadsAtMostTriesMinusOneTimes) {
    XelHandle handle = openType(XEL_TYPE_7340);
    xelsim_fault_busy("PXI1::9::INSTR", XELSIM_BUSY_XP, 1);
    const struct {
        int tries, result;
        std::size_t reads;
    } cases[] = {{0, 0, 0}, {-3, 0, 0}, {1, XEL_ERR_TIMEOUT, 0}, {2, XEL_ERR_TIMEOUT, 1}, {200, XEL_ERR_TIMEOUT, 199}};
    for (const auto &c : cases) {
        clearTrace();
        EXPECT_EQ(XEL_WaitAction(handle, BAR0, static_cast<int>(off::XP_BUSY), 0, c.tries), c.result) << c.tries;
        EXPECT_EQ(xeltest::registerTrace().size(), c.reads) << c.tries;
    }
    // With the card no longer busy the first read ends the poll, however high the limit.
    xelsim_fault_busy("PXI1::9::INSTR", XELSIM_BUSY_XP, 0);
    clearTrace();
    EXPECT_EQ(XEL_WaitAction(handle, BAR0, static_cast<int>(off::XP_BUSY), 0, 500), 0);
    EXPECT_EQ(xeltest::registerTrace().size(), 1u);
}

}  // namespace
