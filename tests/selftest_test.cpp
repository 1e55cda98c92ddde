// XEL_SelfTest: initialisation, the loop-back test of the driver chain and
// the presence loops of the 7340.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace xeltest {
namespace {

using off::LOOP_CAPTURE;
using off::LOOP_DATA0;
using off::XP_INPLACE;
// The status the tests inject. XEL_SelfTest must hand it back unchanged, so finding it in the
// result shows that a failed bus access ended the test.
constexpr ViStatus kVisaError = visa::kErrorSystem;

const std::string kPass = "SelfTest Pass!";
const std::string kFail = "SelfTest Fail!";
const std::string kLoopFailed = "SelfTest:X7340 Loop Failed";

// A text buffer that shows how many bytes were written.
struct TextBuffer {
    // Forty bytes hold the longest text used here, 26 characters, then its NUL and the byte behind
    // it, which must still show the fill.
    char bytes[40];
    // The fill has no NUL, and none of the expected texts contains a small x, so an x that is left
    // marks a byte that was not written.
    TextBuffer() { std::memset(bytes, 'x', sizeof bytes); }
    // strnlen stops at the end of the array, because an untouched buffer has no NUL; its text is
    // then forty x.
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
    bool untouched() const {
        for (char c : bytes)
            if (c != 'x') return false;
        return true;
    }
    // The text and its NUL, and nothing after them.
    bool holdsExactly(const std::string &t) const { return text() == t && bytes[t.size() + 1] == 'x'; }
};

// Each comparison adds 0 or 1. The address space is not compared, so an access to the same offset
// in another BAR counts too.
std::size_t countOf(const std::vector<Access> &trace, XelsimOp op, std::uint64_t offset) {
    std::size_t n = 0;
    for (const Access &a : trace) n += a.op == op && a.offset == offset;
    return n;
}

// ---------------------------------------------------------------------------
// Loop-back test, by card type

struct LoopbackType {
    int type;
    int driverWords;  // N of the initialisation's full-card write
    std::vector<std::uint64_t> latches;
    bool readsVersion;
    std::uint32_t pattern;
    // The pattern is shifted in two passes of this length, which may exceed the chain: the 7362
    // has 2 driver words but gets 2 * 7 = 14, and the last two stay in it.
    int wordsPerPass;
    int registersRead;  // LOOP_DATA0 onwards
};

const std::vector<std::uint64_t> kLatch01{off::LATCH0, off::LATCH1};
const std::vector<std::uint64_t> kLatch0123{off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3};

// Chain length and pass length are independent: 7362 and 7363 have 2 driver words but the 7-word
// pass of the later rows. The 7350K alone uses the pattern with its halves swapped.
const LoopbackType kLoopbackTypes[] = {
    {XEL_TYPE_7350K, 11, kLatch0123, true, 0x55AAAA55u, 11, 12},
    {XEL_TYPE_7362, 2, kLatch01, true, 0xAA5555AAu, 7, 1},
    {XEL_TYPE_7363, 2, kLatch01, true, 0xAA5555AAu, 7, 1},
    {XEL_TYPE_7351K, 7, kLatch0123, false, 0xAA5555AAu, 7, 4},
    {XEL_TYPE_7390, 7, kLatch0123, false, 0xAA5555AAu, 7, 4},
    {XEL_TYPE_7351, 7, kLatch0123, false, 0xAA5555AAu, 7, 4},
};

// googletest wants names that are unique and free of punctuation. The type number gives both, for
// example Type5.
std::string typeName(const ::testing::TestParamInfo<LoopbackType> &info) {
    return "Type" + std::to_string(info.param.type);
}

// The accesses of an initialisation in bus order. The latches follow the N zero words because they
// carry the chain to the relays; the clock divider comes last.
Seq initOf(const LoopbackType &t) {
    Seq s;
    s.out32(BAR2, off::RELAY_CTRL, 0).shiftAll(std::vector<std::uint32_t>(t.driverWords, 0));
    for (std::uint64_t latch : t.latches) s.out32(BAR2, latch, 1);
    return s.out32(BAR2, off::SPI_CLKDIV, 11);
}

class Loopback : public SimTest, public ::testing::WithParamInterface<LoopbackType> {
protected:
    std::string resource() const { return resourceOfType(GetParam().type); }
};

TEST_P(Loopback, InitialisesShiftsTwoUnlatchedPassesCapturesAndPasses) {
    const LoopbackType &t = GetParam();
    XelHandle h = openType(t.type);
    TextBuffer buffer;
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
    EXPECT_TRUE(buffer.holdsExactly(kPass)) << buffer.text();

    Seq expected = initOf(t);
    // This read sits between initialisation and pattern because its value decides whether the
    // pattern is sent at all.
    if (t.readsVersion) expected.in32(BAR2, off::FPGA_VERSION);
    // No latch may follow these words. It would put the pattern on the relays, which must stay
    // open during the test.
    expected.shiftAll(std::vector<std::uint32_t>(2 * t.wordsPerPass, t.pattern));
    expected.out32(BAR2, LOOP_CAPTURE, 1);
    // The registers lie four bytes apart: the four reads of the 7351K use LOOP_DATA0 plus 0, 4, 8
    // and 12.
    for (int i = 0; i < t.registersRead; ++i) expected.in32(BAR2, LOOP_DATA0 + 4u * i);
    EXPECT_ACCESSES(registerTrace(), expected);
    EXPECT_TRUE(clock.waits().empty()) << "every wait is a run of register reads";

    // The pattern stays in the chain; the relays keep the initialised state.
    std::vector<std::uint32_t> relays(t.driverWords, 1), chain(t.driverWords, 0);
    // Both vectors start with values the card must not hold, 1 for the relays and 0 for the chain,
    // so a call that fills in nothing fails the comparison.
    xelsim_relay_words(resource().c_str(), relays.data(), t.driverWords);
    xelsim_chain_words(resource().c_str(), chain.data(), t.driverWords);
    EXPECT_EQ(relays, std::vector<std::uint32_t>(t.driverWords, 0));
    EXPECT_EQ(chain, std::vector<std::uint32_t>(t.driverWords, t.pattern));
}

TEST_P(Loopback, BrokenChainBitFails) {
    const LoopbackType &t = GetParam();
    // Bit 3 (in the low halves) and, on the 7350K, whose both halves are
    // compared, bit 19 (in the high halves): stuck at the value the pattern
    // does not have, at each end of the chain.
    std::vector<int> bits{3};
    if (t.type == 5) bits.push_back(19);
    for (int word : {0, t.driverWords - 1})
        for (int bit : bits) {
            SCOPED_TRACE("chain word " + std::to_string(word) + " bit " + std::to_string(bit));
            xelsim_reset();
            XelHandle h = openType(t.type);
            // The fault must contradict the pattern or it would go unnoticed. In 0x55AAAA55 bit 3
            // is 0, so it sticks at 1, while bit 19 is 1 and sticks at 0.
            const int stuck = ((t.pattern >> bit) & 1u) ? 0 : 1;
            ASSERT_EQ(xelsim_fault_chain_bit(resource().c_str(), word, bit, stuck), 0);
            TextBuffer buffer;
            // A broken chain is a finding and not an error of the call: the status stays 0 and the
            // text alone tells.
            EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
            EXPECT_TRUE(buffer.holdsExactly(kFail)) << buffer.text();
        }
}

TEST_P(Loopback, AFailingReadOfACapturedRegisterEndsTheTestWithoutText) {
    const LoopbackType &t = GetParam();
    // The last compared register of each run of halves is read.
    std::vector<std::uint64_t> lastOfRuns{LOOP_DATA0 + 4u * ((t.registersRead == 12 ? 6 : t.registersRead) - 1)};
    // Twelve registers form two runs of six, so the 7350K is tested at offsets 20 and 44. The
    // 7351K has one run of four and is tested at 12.
    if (t.registersRead == 12) lastOfRuns.push_back(LOOP_DATA0 + 4u * 11);
    for (std::uint64_t offset : lastOfRuns) {
        SCOPED_TRACE(offset);
        xelsim_reset();
        XelHandle h = openType(t.type);
        xelsim_fault_status(resource().c_str(), XELSIM_OP_IN32, BAR2, offset, kVisaError, 0, 0);
        TextBuffer buffer;
        // Unlike a wrong bit, a failed read comes back as the status, and the caller gets no text
        // to mistake for a verdict.
        EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), kVisaError);
        EXPECT_TRUE(buffer.untouched());
    }
}

TEST_P(Loopback, AFailingPatternWordEndsTheTestWithoutText) {
    const LoopbackType &t = GetParam();
    XelHandle h = openType(t.type);
    // The initialisation's words pass; the pattern's first start fails.
    xelsim_fault_status(resource().c_str(), XELSIM_OP_OUT32, BAR2, off::SPI_START, kVisaError, t.driverWords, 1);
    TextBuffer buffer;
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), kVisaError);
    EXPECT_TRUE(buffer.untouched());
    const std::vector<Access> trace = registerTrace();
    // A word is data, start, then status poll. With the failing start the data is already out but
    // no poll follows: the 7362 shows 2 + 1 = 3 data writes and 2 polls.
    EXPECT_EQ(countOf(trace, XELSIM_OP_OUT32, off::SPI_DATA), static_cast<std::size_t>(t.driverWords + 1));
    EXPECT_EQ(countOf(trace, XELSIM_OP_IN32, off::SPI_STATUS), static_cast<std::size_t>(t.driverWords));
    EXPECT_EQ(countOf(trace, XELSIM_OP_OUT32, LOOP_CAPTURE), 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, Loopback, ::testing::ValuesIn(kLoopbackTypes), typeName);

// ---------------------------------------------------------------------------
// FPGA versions that have the loop-back logic

struct VersionCase {
    int type;
    std::uint32_t version;
    bool runs;
};

class LoopbackVersion : public SimTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LoopbackVersion, RunsOnlyWhereTheFpgaHasTheCapture) {
    const VersionCase &c = GetParam();
    const std::string resource = resourceOfType(c.type);
    xelsim_set_property(resource.c_str(), XELSIM_PROP_FPGA_VERSION, c.version);
    XelHandle h = openType(c.type, true);
    // Drops what opening the card left in the trace, since the counts below are for the self-test
    // alone.
    clearTrace();
    TextBuffer buffer;
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
    // Where the FPGA has no capture the loop-back is skipped, and the result is still a pass, so
    // the text cannot tell the two apart. The counts below do.
    EXPECT_TRUE(buffer.holdsExactly(kPass)) << buffer.text();
    const std::vector<Access> trace = registerTrace();
    const int initWords = c.type == 5 ? 11 : c.type <= 7 ? 2 : 7;
    // Two passes of 11 words on type 5 or of 7 words on the others, and none when the test is
    // skipped.
    const int patternWords = c.runs ? (c.type == 5 ? 22 : 14) : 0;
    EXPECT_EQ(countOf(trace, XELSIM_OP_OUT32, off::SPI_DATA), static_cast<std::size_t>(initWords + patternWords));
    EXPECT_EQ(countOf(trace, XELSIM_OP_OUT32, LOOP_CAPTURE), c.runs ? 1u : 0u);
    // From type 10 on the loop-back runs without asking for the version, which is why version 0
    // still runs on type 10.
    EXPECT_EQ(countOf(trace, XELSIM_OP_IN32, off::FPGA_VERSION), c.type >= 10 ? 0u : 1u);
}

// The rule differs by type, so one shared "at least" comparison would not do: 0x00020001 is
// skipped on type 5, 0x00020000 runs on type 6, and type 7 runs with 1 but not with 0x00010000.
INSTANTIATE_TEST_SUITE_P(Versions, LoopbackVersion,
                         ::testing::Values(VersionCase{5, 0x00010000, false}, VersionCase{5, 0x00010001, true},
                                           VersionCase{5, 0x00010007, true}, VersionCase{5, 0x00020001, false},
                                           VersionCase{6, 0x00010002, false}, VersionCase{6, 0x00010003, true},
                                           VersionCase{6, 0x00020000, true}, VersionCase{7, 0x00010000, false},
                                           VersionCase{7, 0x00000001, true}, VersionCase{10, 0x00000000, true},
                                           VersionCase{12, 0x00010000, true}));

using SelfTest = SimTest;

TEST_F(SelfTest, FirstReadOfThe7351KIsTheInitialisationsStatusPoll) {
    XelHandle h = openType(XEL_TYPE_7351K);
    TextBuffer buffer;
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
    for (const Access &a : registerTrace()) {
        // Writes are passed over. The first read found is compared and ends the loop, so a version
        // read placed ahead of the initialisation would show here.
        if (a.op != XELSIM_OP_IN32) continue;
        EXPECT_EQ(a.offset, off::SPI_STATUS);
        break;
    }
}

TEST_F(SelfTest, HalfReadingOneBitOffFails) {
    const std::string resource = resourceOfType(XEL_TYPE_7351K);
    XelHandle h = openType(XEL_TYPE_7351K);
    // Bit 15 of every word stuck closed: each captured half reads 0x55AB.
    xelsim_fault_chain_bit(resource.c_str(), 6, 15, 1);
    TextBuffer buffer;
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
    EXPECT_TRUE(buffer.holdsExactly(kFail)) << buffer.text();
    ViUInt32 data0 = 0;
    viIn32(h, BAR2, LOOP_DATA0, &data0);
    // The low half of the pattern, 0x55AA, becomes 0xD5AA with bit 15 set, and its 16 bits in
    // reverse order are 0x55AB. Unfaulted, 0x55AA reversed is itself, so only a fault shows the
    // reversal.
    EXPECT_EQ(data0, 0x55AB55ABu);
}

TEST_F(SelfTest, AnUnreadableVersionEndsTheTestWithItsStatus) {
    const std::string resource = resourceOfType(XEL_TYPE_7350K);
    xelsim_set_property(resource.c_str(), XELSIM_PROP_FPGA_VERSION, 0x00010000);  // would skip
    XelHandle h = openType(XEL_TYPE_7350K);
    xelsim_fault_status(resource.c_str(), XELSIM_OP_IN32, BAR2, off::FPGA_VERSION, kVisaError, 0, 0);
    TextBuffer buffer;
    // The version set above would end in a skipped test and a pass, so the failed read has to win
    // over the value.
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), kVisaError);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(countOf(registerTrace(), XELSIM_OP_OUT32, LOOP_CAPTURE), 0u);
}

TEST_F(SelfTest, FailedInitialisationFails) {
    XelHandle h = openType(XEL_TYPE_7351);
    xelsim_fault_busy(resourceOfType(XEL_TYPE_7351).c_str(), XELSIM_BUSY_SPI, 1);
    TextBuffer buffer;
    // An initialisation that times out gives status 0 and the fail text, whereas a failing access
    // during the loop-back gives its own status.
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
    EXPECT_TRUE(buffer.holdsExactly(kFail)) << buffer.text();
    // The chain was not shifted completely, so it must not be latched onto the relays.
    EXPECT_EQ(countOf(registerTrace(), XELSIM_OP_OUT32, off::LATCH0), 0u);
}

// Types 2 and 3 and a device without a type have no initialisation.
TEST_F(SelfTest, CardsWithoutInitialisationFailWithoutAccess) {
    for (const std::string &resource : {resourceOfType(XEL_TYPE_7360), resourceOfType(XEL_TYPE_7361), std::string("PXI1::13::INSTR")}) {
        SCOPED_TRACE(resource);
        XelHandle h = open(resource);
        clearTrace();
        TextBuffer buffer;
        // Having no initialisation counts as a failed one: status 0 with the fail text, not
        // XEL_ERR_UNSUPPORTED as for the types in the next test.
        EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), 0);
        EXPECT_TRUE(buffer.holdsExactly(kFail)) << buffer.text();
        EXPECT_TRUE(registerTrace().empty());
    }
}

TEST_F(SelfTest, TypesWithoutTestAreInitialisedAndRefused) {
    for (int type : {1, 4, 8}) {
        SCOPED_TRACE(type);
        XelHandle h = openType(type, true);
        if (type == 1) {
            // Closes a relay first, so that the all-zero relay words at the end prove that the
            // initialisation opened it.
            ASSERT_EQ(XEL_OpSwitch(h, 1, 1, 1), 0);
        }
        clearTrace();
        TextBuffer buffer;
        EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), XEL_ERR_UNSUPPORTED);
        EXPECT_TRUE(buffer.untouched());
        const std::vector<Access> trace = registerTrace();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.front(), (Access{XELSIM_OP_OUT32, BAR2, off::RELAY_CTRL, 0}));
        EXPECT_EQ(countOf(trace, XELSIM_OP_IN32, off::FPGA_VERSION), 0u);
        EXPECT_EQ(countOf(trace, XELSIM_OP_OUT32, LOOP_CAPTURE), 0u);
        std::vector<std::uint32_t> relays(13, 1);
        // The call returns how many words the card has. The vector is cut to that length, so the
        // unused ones at its end do not spoil the comparison.
        const int words = xelsim_relay_words(resourceOfType(type).c_str(), relays.data(), 13);
        relays.resize(words);
        EXPECT_EQ(relays, std::vector<std::uint32_t>(words, 0));
    }
}

// A null text buffer is refused before the card is initialised.
TEST_F(SelfTest, NullTextIsRefusedWithoutAccess) {
    // The null buffer outranks the other outcomes: type 1 would be unsupported, type 2 would get
    // the fail text, types 5 and 10 would run the loop-back and 9 the presence loops.
    for (int type : {1, 2, 5, 9, 10}) {
        SCOPED_TRACE(type);
        XelHandle h = openType(type);
        EXPECT_EQ(XEL_SelfTest(h, nullptr), XEL_ERR_SIZE_SHORT);
    }
    EXPECT_TRUE(registerTrace().empty());
}

// ---------------------------------------------------------------------------
// 7340 presence loops

struct PresenceCase {
    std::uint32_t inplace;
    bool readFails;
    const std::string *text;
};

class Presence : public SimTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(Presence, ReadsTheLoopsAfterClearing) {
    const PresenceCase &c = GetParam();
    const std::string resource = resourceOfType(XEL_TYPE_7340);
    xelsim_set_property(resource.c_str(), XELSIM_PROP_INPLACE, c.inplace);
    XelHandle h = openType(XEL_TYPE_7340);
    if (c.readFails) xelsim_fault_status(resource.c_str(), XELSIM_OP_IN32, BAR0, XP_INPLACE, kVisaError, 0, 0);
    TextBuffer buffer;
    // A failing read is the result, with no text.
    EXPECT_EQ(XEL_SelfTest(h, buffer.bytes), c.readFails ? kVisaError : 0);
    if (c.readFails) {
        EXPECT_TRUE(buffer.untouched());
    } else {
        EXPECT_TRUE(buffer.holdsExactly(*c.text)) << buffer.text();
    }
    // The clear has to precede the read. The failing read is in the trace as well, so both kinds
    // of case expect the same two accesses.
    EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR0, off::XP_CLEAR, 1).in32(BAR0, XP_INPLACE));
}

// One set bit is enough to fail: 0x4 is bit 2 and 0x800 is bit 11. Zero passes unless the read
// itself fails.
INSTANTIATE_TEST_SUITE_P(Loops, Presence,
                         ::testing::Values(PresenceCase{0, false, &kPass}, PresenceCase{0x4, false, &kLoopFailed},
                                           PresenceCase{0x800, false, &kLoopFailed},
                                           PresenceCase{0, true, &kLoopFailed}));

}  // namespace
}  // namespace xeltest
