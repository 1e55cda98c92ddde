// Errors, debounce, identity, self tests and the firmware update as values.
#include "cpp_fixture.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "XelPxi.h"
#include "support/card_state.h"

namespace xelcpptest {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Errors

using Errors = LayerTest;

// Two failures of different origin are compared. The first carries the library's own status -2, so
// there is no VISA name to give. The second carries a VISA status planted on the card search, so
// the name is filled in and the text comes from the standard.
TEST_F(Errors, CarryTheStatusTheLibraryMessageAndTheVisaName) {
    try {
        xelpxi::Card k("PXI7::77::INSTR");
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), XEL_ERR_CARD_NUMBER);
        EXPECT_EQ(e.library_message(), "Card has no number with specified number.");
        EXPECT_EQ(e.visa_name(), "");
        // What is wrong, what the chassis has, then the library's status and text.
        EXPECT_STREQ(e.what(), "open PXI7::77::INSTR: not a card of the chassis; its cards are PXI1::1::INSTR "
                               "(7350), PXI1::2::INSTR (7360), PXI1::3::INSTR (7361), PXI1::4::INSTR (7370K), "
                               "PXI1::5::INSTR (7350K), PXI1::6::INSTR (7362), PXI1::7::INSTR (7363), PXI1::8::INSTR "
                               "(7920), PXI1::9::INSTR (7340), PXI1::10::INSTR (7351K), PXI1::11::INSTR (7390), "
                               "PXI1::12::INSTR (7351), PXI1::13::INSTR (683): Card has no number with specified "
                               "number. (-2)");
    }
    // The cast keeps the bit pattern and makes the value signed: 0xBFFF0015 is 3221159957, and
    // less 2^32 that is -1073807339, the number the message below must show.
    const std::int32_t timeout = static_cast<std::int32_t>(0xBFFF0015u);
    xelsim_fault_status(nullptr, XELSIM_OP_FIND_RSRC, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, timeout, 0, 0);
    try {
        (void)xelpxi::find_cards();
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), timeout);
        EXPECT_EQ(e.visa_name(), "VI_ERROR_TMO");
        EXPECT_EQ(e.library_message(), "Unknown Error by VISA API");
        // The standard's meaning in what(), not the library's "Unknown".
        EXPECT_STREQ(e.what(), "the search for cards: Timeout expired before operation completed. (-1073807339 "
                               "VI_ERROR_TMO)");
    }
}

// A connect that fails part way must not enter its route in the layer's record, must not drop the
// routes made before it, and must leave the Card usable once the card answers again.
TEST_F(Errors, ACardThatStaysBusyKeepsItsPaths) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.connect("r1", "c1");
    // The fault is planted after the first connect, so r1->c1 is truly on the card when r2->c2
    // runs into the busy card.
    xelsim_fault_busy(xeltest::resourceOfType(XEL_TYPE_7350).c_str(), XELSIM_BUSY_SPI, 1);
    try {
        k.connect("r2", "c2");
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), XEL_ERR_TIMEOUT);
        EXPECT_NE(std::string(e.what()).find("connect r2->c2 on PXI1::1::INSTR: Time Out. (-11)"), std::string::npos)
            << e.what();
    }
    // Read while the fault is still active: the record comes out right without another successful
    // call to put it in order.
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    xelsim_fault_clear();
    // The same route is asked for again on the same Card. Had the failed attempt been recorded as
    // made, this call could pass as nothing to do and the card would lack r2->c2.
    k.connect("r2", "c2");
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c1"}, {"r2", "c2"}});
}

// A second Card for a card that a Card holds would initialise it under the
// first one's paths (and the library's reopen takes the first one's
// session away): it is refused before it touches the card.
TEST_F(Errors, ASecondCardForAnOpenCardIsRefusedAndTouchesNothing) {
    const std::string res = xeltest::resourceOfType(XEL_TYPE_7350);
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.connect("r1", "c1");
    // Cleared after the first connect, so the trace read below holds what the two refused
    // constructions did and none of the first Card's own traffic.
    xelsim_trace_clear();
    // The second spelling is the same card in lower case, so comparing the names as typed would
    // not be enough to refuse it.
    for (const std::string &name : {res, std::string("pxi1::1::instr")}) {
        try {
            xelpxi::Card again(name);
            FAIL() << name;
        } catch (const xelpxi::Error &e) {
            // The code is 0, as for a malformed route list, because no library status lies behind
            // this refusal. The text is what tells a caller the reason.
            EXPECT_EQ(e.code(), 0);
            EXPECT_NE(std::string(e.what()).find("already open"), std::string::npos) << e.what();
        }
    }
    // The names were resolved (the resource manager's parse); no session
    // was opened and no register touched.
    for (const XelsimTraceEntry &e : xeltest::fullTrace())
        EXPECT_TRUE(e.op == XELSIM_OP_OPEN_DEFAULT_RM || e.op == XELSIM_OP_OTHER ||
                    (e.op == XELSIM_OP_CLOSE && e.status == 0 && e.resource[0] == '\0'))
            << "op " << e.op << " " << e.resource;
    // The first Card still works after the refusals, and both its old and its new path are on the
    // card.
    k.connect("r2", "c2");
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c1"}, {"r2", "c2"}});
    // Ends the first Card's hold while the object k is still in scope, so it is the close and not
    // the destructor that frees the name.
    k.close();
    xelpxi::Card after = card(XEL_TYPE_7350);  // a closed card may be opened again
    after.connect("r3", "c3");
    after.release();               // and one given up too
    // The name is free although the object after still exists. The temporary Card lives to the end
    // of this statement, long enough for the connect.
    EXPECT_NO_THROW(xelpxi::Card(res).connect("r4", "c4"));
}

TEST_F(Errors, FindCardsGivesTheChassisAsValues) {
    // The order matters to the indexes below: entry 0 is PXI1::1::INSTR and entry 8 is the ninth
    // card, the 7340 with model code 0x021A.
    const std::vector<xelpxi::CardInfo> cards = xelpxi::find_cards();
    ASSERT_EQ(cards.size(), 13u);  // the twelve types and a 0x0711 device
    EXPECT_EQ(cards[0].resource, "PXI1::1::INSTR");
    EXPECT_EQ(cards[0].model, "7350");
    EXPECT_EQ(cards[0].type, XEL_TYPE_7350);
    EXPECT_EQ(cards[8].model_code, 0x021A);
    EXPECT_EQ(cards[8].type, XEL_TYPE_7340);
    // A device that is none of the twelve types is still listed, with type 0, so callers must
    // check the type before they treat an entry as a known card.
    EXPECT_EQ(cards[12].type, 0);
    // With no cards in the chassis the search gives an empty list and does not throw.
    xelsim_clear();
    EXPECT_TRUE(xelpxi::find_cards().empty());
}

// ---------------------------------------------------------------------------
// Route lists and progress lines

TEST(RouteLists, ParseTheIviSyntax) {
    using R = std::vector<xelpxi::Route>;
    // An empty or blank text is a valid list of no routes, unlike the lone semicolon below, which
    // is refused.
    EXPECT_EQ(xelpxi::parse_routes(""), R{});
    EXPECT_EQ(xelpxi::parse_routes("  "), R{});
    EXPECT_EQ(xelpxi::parse_routes("r1->c2"), (R{{"r1", "c2"}}));
    // Spaces around names and arrows are dropped and one semicolon after the last route is
    // accepted. The names keep their case: R1 stays R1.
    EXPECT_EQ(xelpxi::parse_routes(" R1 -> c2 ;r3->C4; "), (R{{"R1", "c2"}, {"r3", "C4"}}));
    // Each text breaks one rule: no arrow, a missing end, an empty entry between routes, two
    // arrows in one route, a separator with no route, and a dash that is not an arrow.
    for (const char *bad : {"r1", "r1->", "->c2", "r1->c2;;r3->c4", "r1->c2->c3", ";", "r1-c2"}) {
        try {
            (void)xelpxi::parse_routes(bad);
            ADD_FAILURE() << bad;
        } catch (const xelpxi::Error &e) {
            EXPECT_EQ(e.code(), 0);
            EXPECT_NE(std::string(e.what()).find("not of the form a->b"), std::string::npos) << e.what();
        }
    }
}

// The feed method returns true for a line it recognises and false for other text. The phase moves
// from erasing to programming to finished as the lines come in.
TEST(UpdateProgressLines, ReadTheLibrarysLines) {
    xelpxi::UpdateProgress p(600);  // 3 chunks: 256, 256, 88
    EXPECT_EQ(p.expected_chunks(), 3);
    EXPECT_EQ(p.phase(), xelpxi::UpdateProgress::Phase::erasing);
    EXPECT_FALSE(p.feed("hello"));
    EXPECT_TRUE(p.feed("erase 1 over\r\n"));
    EXPECT_EQ(p.phase(), xelpxi::UpdateProgress::Phase::programming);
    // The erase line starts the programming phase but counts no chunk, so the fraction is still 0
    // of 3.
    EXPECT_DOUBLE_EQ(p.fraction(), 0.0);
    // The byte count is the running tempLen, 512, not the chunk's own len, 256. The address is
    // read as hexadecimal, and 2 of the 3 expected chunks give the fraction 2/3.
    EXPECT_TRUE(p.feed("while 2 tempLen 512 len 256 addr 400100\r\n"));
    EXPECT_EQ(p.chunks(), 2);
    EXPECT_EQ(p.bytes(), 512);
    EXPECT_EQ(p.address(), 0x400100u);
    EXPECT_NEAR(p.fraction(), 2.0 / 3.0, 1e-9);
    // The whole line has to match: one extra word at the end makes it foreign text, even though
    // its start is a valid chunk line.
    EXPECT_FALSE(p.feed("while 2 tempLen 512 len 256 addr 400100 extra"));
    EXPECT_TRUE(p.feed("totalLen = 600"));
    EXPECT_EQ(p.total_length(), 600);
    EXPECT_EQ(p.phase(), xelpxi::UpdateProgress::Phase::finished);
    // Made without an image length, as there is no image to measure when the file cannot be
    // opened.
    xelpxi::UpdateProgress failed;
    EXPECT_TRUE(failed.feed("open error"));
    EXPECT_TRUE(failed.open_error());
}

// ---------------------------------------------------------------------------
// Debounce

using Debounce = LayerTest;

// The layer's clock is moved by hand, so the limit can be tested to the microsecond without real
// waiting.
TEST_F(Debounce, MeasuresFromTheLastRelayChangeOnTheLayersClock) {
    xelpxi::Card k = card(XEL_TYPE_7351K);
    EXPECT_EQ(k.settling_time(), xelpxi::kDefaultSettlingTime);
    EXPECT_TRUE(k.is_debounced());  // nothing has moved yet
    k.connect("r1", "c1");
    EXPECT_FALSE(k.is_debounced());
    // One microsecond short of the settling time is still unsettled, and the next microsecond
    // settles it. The limit itself therefore counts as debounced.
    layerClock.advance(xelpxi::kDefaultSettlingTime - 1us);
    EXPECT_FALSE(k.is_debounced());
    layerClock.advance(1us);
    EXPECT_TRUE(k.is_debounced());
    // The card is long settled here, so if can_connect restarted the interval, the check after it
    // would turn false.
    layerClock.advance(1h);
    (void)k.can_connect("r2", "c2");  // moves no relay
    EXPECT_TRUE(k.is_debounced());
}

TEST_F(Debounce, WaitsOnTheClockAndTimesOut) {
    xelpxi::Card k = card(XEL_TYPE_7361);
    k.set_settling_time(20ms);
    k.connect("ch1", "com");
    // The time already passed counts: 20 ms of settling less these 5 ms leaves one sleep of 15 ms,
    // well inside the timeout of 100 ms.
    layerClock.advance(5ms);
    k.wait_for_debounce(100ms);  // waits the 15 ms left
    EXPECT_EQ(layerClock.sleeps(), (std::vector<xelpxi::testing::Clock::duration>{15ms}));
    EXPECT_TRUE(k.is_debounced());
    // Opening a path moves relays as well, so the full 20 ms start again.
    k.disconnect("ch1", "com");
    try {
        k.wait_for_debounce(10ms);
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), XEL_ERR_TIMEOUT);
    }
    // The failing wait used up its whole timeout before it threw, so 10 of the 20 ms have gone by.
    EXPECT_EQ(layerClock.sleeps().back(), xelpxi::testing::Clock::duration(10ms));
    // The 10 ms left equal the timeout exactly, and that is enough: a wait fails when more time is
    // needed than it was given, not when the two are equal.
    k.wait_for_debounce(10ms);
    EXPECT_TRUE(k.is_debounced());
    EXPECT_THROW(k.set_settling_time(-1us), xelpxi::Error);
}

// Settling times from 0 to a day; a timeout beyond the clock's range is
// no overflow: it waits as long as the card needs.
TEST_F(Debounce, TheSettlingTimeIsBoundedAndLongTimeoutsSaturate) {
    xelpxi::Card k = card(1);
    // The values just outside both ends of the range, then the extremes of the type, where
    // careless arithmetic would overflow.
    for (const std::chrono::microseconds bad :
         {-1us, xelpxi::kMaxSettlingTime + 1us, std::chrono::microseconds::max(), std::chrono::microseconds::min()}) {
        try {
            k.set_settling_time(bad);
            ADD_FAILURE() << bad.count();
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find("it must be 0 to 86400000000 us (one day)"), std::string::npos)
                << e.what();
        }
    }
    // A refused value leaves the earlier setting in force.
    EXPECT_EQ(k.settling_time(), xelpxi::kDefaultSettlingTime);
    k.set_settling_time(xelpxi::kMaxSettlingTime);
    k.connect("r1", "c1");
    // Leaves exactly 1 us to settle, which makes the sleep recorded at the end easy to tell from
    // one taken from the timeout.
    layerClock.advance(xelpxi::kMaxSettlingTime - 1us);
    EXPECT_FALSE(k.is_debounced());
    EXPECT_THROW(k.wait_for_debounce(-5ms), xelpxi::Error);  // no time at all: at once
    EXPECT_EQ(layerClock.sleeps(), std::vector<xelpxi::testing::Clock::duration>{});
    // This many milliseconds cannot be held as microseconds in the same 64-bit count. The wait
    // must still come out as the 1 us left.
    k.wait_for_debounce(std::chrono::milliseconds::max());
    EXPECT_TRUE(k.is_debounced());
    EXPECT_EQ(layerClock.sleeps(), std::vector<xelpxi::testing::Clock::duration>{1us});
}

// ---------------------------------------------------------------------------
// Identity

using Identity = LayerTest;

TEST_F(Identity, The7340CardAndModules) {
    const std::string res = xeltest::resourceOfType(XEL_TYPE_7340);
    // The identity value is the serial number times 100 plus the hardware number in tenths:
    // 1234567825 gives serial 12345678 and hardware 2.5. Index 0 is the card itself, and index 3
    // below is the module in slot 3.
    xelsim_set_xp_identity(res.c_str(), 0, 12345678u * 100 + 25);
    xelsim_set_xp_identity(res.c_str(), 3, 23456789u * 100 + 31);
    // The property counts eighths of a degree: 8 * 41 + 4 is 332, and 332 / 8 is 41.5.
    xelsim_set_property(res.c_str(), XELSIM_PROP_TEMPERATURE, 8 * 41 + 4);
    xelsim_set_property(res.c_str(), XELSIM_PROP_INPLACE, 1u << 4);  // module 5's loop open
    xelpxi::Card k = card(XEL_TYPE_7340);
    const xelpxi::Identity id = k.identity();
    EXPECT_EQ(id.model_code, 0x021A);
    EXPECT_EQ(id.serial_number, std::optional<std::uint32_t>(12345678u));
    EXPECT_EQ(id.hardware_number, std::optional<std::string>("2.5"));
    ASSERT_TRUE(id.temperature);
    EXPECT_FLOAT_EQ(*id.temperature, 41.5f);
    EXPECT_FLOAT_EQ(k.temperature(), 41.5f);
    ASSERT_TRUE(id.fpga_version);
    EXPECT_EQ(*id.fpga_version, k.fpga_version());
    ASSERT_EQ(id.modules.size(), 12u);
    // The list starts at 0 and the slots at 1, so slot 3 is modules[2], and bit 4 of the in-place
    // property shows up as modules[4] not present.
    EXPECT_EQ(id.modules[2].slot, 3);
    EXPECT_EQ(id.modules[2].serial_number, std::optional<std::uint32_t>(23456789u));
    EXPECT_EQ(id.modules[2].hardware_number, "3.1");
    EXPECT_EQ(id.modules[0].serial_number, std::nullopt);
    // All ones means unset and must not be split like a real value, which would give serial
    // 42949672 and hardware 9.5.
    EXPECT_EQ(id.modules[0].identity_value, 0xFFFFFFFFu);
    EXPECT_TRUE(id.modules[3].present);
    EXPECT_FALSE(id.modules[4].present);
    EXPECT_EQ(id.modules[0].hardware_number, "");  // unset: no hardware number
}

TEST_F(Identity, AModulesHardwareNumberComesFromItsOwnValueWhateverTheCardHolds) {
    const std::string res = xeltest::resourceOfType(XEL_TYPE_7340);
    // With module 2 set and the card unset, a module number taken from the card, or hidden because
    // the card has none, would show.
    xelsim_set_xp_identity(res.c_str(), 2, 23456789u * 100 + 31);  // the card itself unset
    const xelpxi::Identity id = card(XEL_TYPE_7340).identity();
    EXPECT_EQ(id.serial_number, std::nullopt);
    EXPECT_EQ(id.hardware_number, std::nullopt);
    ASSERT_EQ(id.modules.size(), 12u);
    EXPECT_EQ(id.modules[1].serial_number, std::optional<std::uint32_t>(23456789u));
    EXPECT_EQ(id.modules[1].hardware_number, "3.1");
    EXPECT_EQ(id.modules[0].hardware_number, "");
}

TEST_F(Identity, AFlashRecordCardUnsetThenWrittenOnTheLibrarysVirtualClock) {
    xelpxi::Card k = card(XEL_TYPE_7350K);
    xelpxi::Identity id = k.identity();
    EXPECT_EQ(id.serial_number, std::nullopt);
    EXPECT_EQ(id.hardware_number, std::nullopt);
    EXPECT_EQ(id.temperature, std::nullopt);
    EXPECT_TRUE(id.modules.empty());
    // The two hardware digits come back with a point between them: 42 is read as 4.2.
    k.set_serial_number("87654321", "42");
    EXPECT_GT(clock.totalMs(), 1000);  // the flash writes' waits, not waited out
    id = k.identity();
    EXPECT_EQ(id.serial_number, std::optional<std::uint32_t>(87654321u));
    EXPECT_EQ(id.hardware_number, std::optional<std::string>("4.2"));
    try {
        k.set_serial_number("123", "42");
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), XEL_ERR_BAD_SN);
    }
    // The identity leaves the temperature empty on a card that has none, while asking for it
    // directly throws.
    EXPECT_THROW(k.temperature(), xelpxi::Error);
}

// ---------------------------------------------------------------------------
// Self tests

using SelfTests = LayerTest;

TEST_F(SelfTests, PassAndFailWithTheCardsTextAndThePathsKept) {
    xelpxi::Card k = card(XEL_TYPE_7351);
    k.connect("r1", "c1");
    // The test runs twice on a connected card, and the path must be there after both runs.
    EXPECT_EQ(k.self_test().text, "SelfTest Pass!");
    EXPECT_TRUE(k.self_test().passed);
    EXPECT_CARD_HOLDS(XEL_TYPE_7351, {{"r1", "c1"}});
    xelsim_fault_chain_bit(xeltest::resourceOfType(XEL_TYPE_7351).c_str(), 6, 15, 1);  // every half reads 0x55AB
    const xelpxi::SelfTestResult failed = k.self_test();
    EXPECT_FALSE(failed.passed);
    EXPECT_EQ(failed.text, "SelfTest Fail!");
    // The 7350 has no self test, but the library initialises it first: the
    // paths are sent again.
    xelpxi::Card k1 = card(XEL_TYPE_7350);
    k1.connect("r2", "c3");
    try {
        (void)k1.self_test();
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), XEL_ERR_UNSUPPORTED);
    }
    // Checked after the exception: the path must be restored on the failing way out too, not just
    // after a test that ran.
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r2", "c3"}});
}

TEST_F(SelfTests, The7340ModuleRelayTestJudgesTheWords) {
    xelpxi::Card k = card(XEL_TYPE_7340);
    k.connect("r1", "c14");  // would join row lines 1 and 2's neighbours if left closed
    k.connect("r2", "c14");
    xelpxi::RelayTestResult good = k.relay_self_test(1);
    EXPECT_TRUE(good.passed);
    EXPECT_EQ(good.words, xelpxi::good_module_relay_words());
    // The paths are back, the test's own crosspoint is not.
    EXPECT_XP_CARD(xeltest::xpStateWith({{1, 14}, {2, 14}}, {{1, 1}, {1, 2}}));
    // Row 7, local column 4 of module 1 stuck open: word 7 differs.
    xelsim_fault_stuck_relay(xeltest::resourceOfType(XEL_TYPE_7340).c_str(), 0, 4, 2, 0);
    const xelpxi::RelayTestResult bad = k.relay_self_test(1);
    EXPECT_FALSE(bad.passed);
    EXPECT_EQ(bad.differing_words, std::vector<int>{7});
    // Judging the saved words again, without the card, gives the same verdict as the run itself.
    EXPECT_EQ(xelpxi::judge_relay_test(1, bad.words).differing_words, std::vector<int>{7});
    // Modules run from 1 to 12, so these are the neighbours of both ends and a negative number.
    for (int module : {0, 13, -1}) {
        try {
            (void)k.relay_self_test(module);
            ADD_FAILURE() << module;
        } catch (const xelpxi::Error &e) {
            EXPECT_EQ(e.code(), XEL_ERR_SUBUNIT);
        }
    }
    // The refused module numbers changed nothing on the card.
    EXPECT_XP_CARD(xeltest::xpStateWith({{1, 14}, {2, 14}}, {{1, 1}, {1, 2}}));
}

// ---------------------------------------------------------------------------
// Firmware update

using Update = LayerTest;

// A firmware image of n bytes in a new temporary file; "" when none can be made.
std::string imageFile(std::size_t n) {
    // A writable array and not a pointer to a literal, because mkstemp replaces the six X
    // characters in place with the name it chose.
    char path[] = "/tmp/xelpxi-cpp-image-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    const std::string image(n, '\x5A');
    // A short write counts as failure, since the tests rely on the exact length for their chunk
    // counts.
    const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(n);
    close(fd);
    return written ? path : "";
}

TEST_F(Update, ProgressFromTheLibrarysLinesOnTheVirtualClock) {
    const std::string path = imageFile(600);
    ASSERT_FALSE(path.empty());
    xelpxi::Card k = card(XEL_TYPE_7351);
    std::vector<long long> chunks;
    xelpxi::UpdateProgress last;
    // The call returns the total length, 600. The callback keeps a copy of the progress so that
    // its last state can be examined after the call.
    EXPECT_EQ(k.update_firmware(path, [&](const xelpxi::UpdateProgress &p) {
        chunks.push_back(p.chunks());
        last = p;
    }),
              600);
    std::remove(path.c_str());
    EXPECT_GE(clock.totalMs(), 162000);  // the library's waits, none waited out
    EXPECT_EQ(last.phase(), xelpxi::UpdateProgress::Phase::finished);
    EXPECT_EQ(last.total_length(), 600);
    EXPECT_EQ(last.expected_chunks(), 3);
    EXPECT_EQ(chunks, (std::vector<long long>{0, 1, 2, 3, 3}));  // erased, three chunks, the total
    // The open error reaches the callback before the call throws, so the progress tells why the
    // code is -1.
    try {
        (void)k.update_firmware("/nonexistent/image.rbf", [&](const xelpxi::UpdateProgress &p) { last = p; });
        FAIL();
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), -1);
    }
    EXPECT_TRUE(last.open_error());
}

// The library's update cannot be stopped: an exception from the progress
// callback (on the reader thread) ends the calls and reaches the caller once
// the update is over, with standard output back in place.
TEST_F(Update, AnExceptionFromTheProgressCallbackReachesTheCallerAfterTheUpdate) {
    const std::string path = imageFile(600);
    ASSERT_FALSE(path.empty());
    xelpxi::Card k = card(XEL_TYPE_7351);
    int calls = 0;
    try {
        (void)k.update_firmware(path, [&](const xelpxi::UpdateProgress &) {
            ++calls;
            throw std::runtime_error("stop");
        });
        FAIL();
    } catch (const std::runtime_error &e) {
        // The callback's own exception arrives with its text unchanged.
        EXPECT_STREQ(e.what(), "stop");
    }
    std::remove(path.c_str());
    // Further progress lines follow the first one, yet the callback is not called again after it
    // has thrown.
    EXPECT_EQ(calls, 1);
    EXPECT_GE(clock.totalMs(), 162000);  // the update ran to its end
    EXPECT_GT(std::fprintf(stdout, "%s", ""), -1);
}

TEST(StdoutCapture, HandsOverLinesAndRestoresStandardOutput) {
    std::vector<std::string> lines;
    {
        // The inner scope matters: the end of the capture hands over what is left and restores
        // standard output, so the lines are compared after it.
        xelpxi::StdoutLines capture([&](const std::string &line) { lines.push_back(line); });
        std::printf("one\r\ntwo\n");
        // Pushes the first two lines out of the stdio buffer on their own. The carriage return
        // before the newline is not part of the line handed over.
        std::fflush(stdout);
        // With no newline this text is not yet a full line. It is delivered when the capture ends,
        // not lost.
        std::printf("tail");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "tail"}));
}

}  // namespace
}  // namespace xelcpptest
