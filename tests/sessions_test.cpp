// The card registry: search, open and close, slots and resource managers,
// single-card mode, status messages and the shared utilities.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messages.h"
#include "registry.h"
#include "state.h"
#include "support/sim_fixture.h"
#include "visa_abi.h"
#include "xelpxi/cards.hpp"

namespace {

using xeltest::BAR2;
using xeltest::Seq;
using xeltest::SimTest;
namespace off = xeltest::off;

// ---------------------------------------------------------------------------
// Messages and version

struct MessageCase {
    int code;
    const char *message;
};

// Codes without a text of their own, such as 2, INT_MIN and raw VISA statuses, share the text of
// -17, and asking for them still returns 0.
TEST(ErrorMessage, EveryCodeHasItsText) {
    const MessageCase cases[] = {
        {0, "Success!"},
        {-1, "No card present with specified number."},
        {-2, "Card has no number with specified number."},
        {-3, "Matrix row value out of range."},
        {-4, "Card has no sub-unit with specified number."},
        {-5, "Matrix state value out of range."},
        {-6, "Matrix column value out of range."},
        {-7, "The Session is invalid."},
        {-8, "Bad Input SN_Number."},
        {-9, "This Device Type is Not Supported."},
        {-10, "Size Too Short."},
        {-11, "Time Out."},
        {-12, "Bad Input HW_Number."},
        {-13, "SN Unset."},
        {-14, "HW_Number Unset."},
        {-15, "Relay Closure Limit Exceeded."},
        {-16, "Current FPGA Version is not Supported."},
        {-17, "Unknown Error by VISA API"},
        {1, "Search incomplete: some cards not read."},  // XEL_WARN_INCOMPLETE
        {2, "Unknown Error by VISA API"},
        {visa::kErrorResourceNotFound, "Unknown Error by VISA API"},
        {visa::kWarnConfigNotLoaded, "Unknown Error by VISA API"},
        {INT_MIN, "Unknown Error by VISA API"},
    };
    for (const MessageCase &c : cases) {
        char buffer[64];
        EXPECT_EQ(XEL_GetErrorMessage(c.code, buffer, sizeof buffer), 0) << c.code;
        EXPECT_STREQ(buffer, c.message) << c.code;
    }
}

// A text is written whole or not at all. "Success!" needs 8 characters and a NUL, so a size of 8
// is refused and 9 is enough.
TEST(ErrorMessage, TooSmallABufferGetsNothing) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(XEL_GetErrorMessage(0, buffer, 8), XEL_ERR_SIZE_SHORT);
    for (char c : buffer) EXPECT_EQ(c, '#');
    EXPECT_EQ(XEL_GetErrorMessage(0, buffer, 9), 0);
    EXPECT_STREQ(buffer, "Success!");
    // Zero and negative sizes and a null buffer get the same answer as a short one, so a negative
    // size must not turn into a large unsigned number.
    EXPECT_EQ(XEL_GetErrorMessage(-4, buffer, 0), XEL_ERR_SIZE_SHORT);
    EXPECT_EQ(XEL_GetErrorMessage(-4, buffer, -5), XEL_ERR_SIZE_SHORT);
    EXPECT_EQ(XEL_GetErrorMessage(-4, nullptr, 64), XEL_ERR_SIZE_SHORT);

    // Pins XEL_MESSAGE_MAX to the longest text. The one for -4 has 43 characters, 44 bytes with
    // its NUL, and one byte less is refused.
    char longest[XEL_MESSAGE_MAX];
    EXPECT_EQ(XEL_GetErrorMessage(-4, longest, XEL_MESSAGE_MAX), 0);
    EXPECT_EQ(XEL_GetErrorMessage(-4, longest, XEL_MESSAGE_MAX - 1), XEL_ERR_SIZE_SHORT);
}

TEST(LibVersion, WritesNineBytesAndIgnoresNull) {
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    XEL_GetLibVersion(buffer);
    EXPECT_STREQ(buffer, "1.0.1344");
    // The eight characters and the NUL fill bytes 0 to 8. The function takes no size, so a longer
    // version text would overrun callers that provide nine bytes.
    EXPECT_EQ(buffer[9], '#');
    XEL_GetLibVersion(nullptr);
}

// ---------------------------------------------------------------------------
// Utilities

TEST(Utilities, ToIntReadsDottedDecimalFields) {
    // Each field moves the earlier ones up by 8 bits: "1.2.3" is 1 * 65536 + 2 * 256 + 3 = 66051.
    // An empty field takes no place, so "1..2" is 256 + 2 = 258, but a field without digits counts
    // as 0 and keeps its place, so "1.x.3" is 65539.
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"1.2.3", 66051},
        {"", 0},
        {"12345678", 12345678},
        {"1.2.3.4", 16909060},
        {"1..2", 258},
        {".5", 5},
        {"5.", 5},
        {"abc", 0},
        {"1.x.3", 65539},
        {" 7", 7},
        {"-1", -1},
        {"1.2.3.4.5", 0x02030405},          // 32-bit wrap
        {"0000000000000000000012345", 0},   // only 19 characters count
    };
    for (const auto &c : cases) EXPECT_EQ(toInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(toInt(nullptr), 0);
}

TEST(Utilities, SubstringNeverReadsPastTheSource) {
    // A start at or beyond the end, a negative start and a length of zero or less all give an
    // empty string. A length that is too large stops at the end of the source: 100 from position 9
    // copies the 5 characters of INSTR.
    const struct {
        const char *source;
        int start, length;
        const char *expected;
    } cases[] = {
        {"PXI1::5::INSTR", 0, 4, "PXI1"},
        {"PXI1::5::INSTR", 6, 1, "5"},
        {"PXI1::5::INSTR", 9, 100, "INSTR"},
        {"abc", 3, 2, ""},
        {"abc", 10, 2, ""},
        {"abc", -1, 2, ""},
        {"abc", 0, 0, ""},
        {"abc", 0, -3, ""},
    };
    for (const auto &c : cases) {
        char destination[32];
        // Without the fill, a missing terminator could go unseen when nothing is copied; the empty
        // results rely on the NUL being written.
        std::memset(destination, '#', sizeof destination);
        int copied = substring(destination, c.source, c.start, c.length);
        EXPECT_STREQ(destination, c.expected) << c.source << " " << c.start << " " << c.length;
        EXPECT_EQ(copied, static_cast<int>(std::strlen(c.expected)));
    }
}

// Bit 0 changes places with bit 15, bit 1 with bit 14 and so on: 0x1234 is 0001 0010 0011 0100,
// backwards 0010 1100 0100 1000, or 0x2C48. 0x55AA and 0xAA55 read the same both ways.
TEST(Utilities, ReserveReversesSixteenBits) {
    EXPECT_EQ(reserve(0x0001), 0x8000);
    EXPECT_EQ(reserve(0x8000), 0x0001);
    EXPECT_EQ(reserve(0x1234), 0x2C48);
    EXPECT_EQ(reserve(0x55AA), 0x55AA);
    EXPECT_EQ(reserve(0xAA55), 0xAA55);
    EXPECT_EQ(reserve(0xFFFF), 0xFFFF);
}

// ---------------------------------------------------------------------------
// Search

class Search : public SimTest {};

TEST_F(Search, ListsTheRelayCardsOfTheDefaultChassis) {
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = -1;
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    // Twelve card types and the 0x0711 device; the foreign vendor is skipped.
    ASSERT_EQ(count, 13);
    for (int i = 0; i < 12; ++i) {
        const XelCardRecord &r = records[i];
        EXPECT_EQ(std::string(r.resourceName), xeltest::resourceOfType(i + 1));
        EXPECT_TRUE(r.vendorId == 0x002D || r.vendorId == 0x10EE);
    }
    // Both tables are in type order, so index i belongs to type i + 1, the order in which the
    // search finds the default chassis.
    const char *names[] = {"7350", "7360", "7361", "7370K", "7350K", "7362",
                           "7363", "7920", "7340", "7351K", "7390", "7351"};
    const std::uint64_t codes[] = {0x001A, 0x031A, 0x031B, 0x041A, 0x001B, 0x031C,
                                   0x031D, 0x091A, 0x021A, 0x011B, 0x061A, 0x001C};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(records[i].modelName, names[i]);
        EXPECT_EQ(records[i].modelCode, codes[i]);
    }
    // The device without a type is still listed, with a model name and its raw model code,
    // although opening it leaves the type at 0.
    EXPECT_STREQ(records[12].modelName, "683");
    EXPECT_EQ(records[12].modelCode, 0x0711u);
    // 14 matches: each record counts the matches still to be visited.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(records[i].remaining, 13 - i);
}

// On a failed search the count keeps the caller's value, so it may be read only after looking at
// the status.
TEST_F(Search, WithoutMatchesPassesTheVisaStatusAndLeavesTheCount) {
    xelsim_clear();
    XelCardRecord records[1];
    int count = 77;
    EXPECT_EQ(XEL_FindRsrc(records, &count), visa::kErrorResourceNotFound);
    EXPECT_EQ(count, 77);
}

TEST_F(Search, CountsRemainingMatchesWhetherOrNotAccepted) {
    xelsim_clear();
    // The vendor and the model must both fit: this card has a known model code but a foreign
    // vendor, and the third has an accepted vendor but an unknown model.
    XelsimCardSpec foreign{"PXI2::1::INSTR", 0x8086, 0x001A, 0, 0, 0};
    XelsimCardSpec card{"PXI2::2::INSTR", 0x10EE, 0x031C, 0x00010003, 0, 0};
    XelsimCardSpec other{"PXI2::3::INSTR", 0x10EE, 0x1234, 0, 0, 0};
    ASSERT_EQ(xelsim_add_card(&foreign), 0);
    ASSERT_EQ(xelsim_add_card(&card), 0);
    ASSERT_EQ(xelsim_add_card(&other), 0);
    XelCardRecord records[3];
    int count = 0;
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(records[0].resourceName, "PXI2::2::INSTR");
    // The third card is still to be visited and counts here although it is then dropped. The field
    // is therefore not the number of records that follow.
    EXPECT_EQ(records[0].remaining, 1);
    EXPECT_STREQ(records[0].modelName, "7362");
}

// A match that cannot be read is left out (another program may hold it), and
// the result says so: the records read with XEL_WARN_INCOMPLETE, or the
// first failure when nothing could be read; never a plain 0.
TEST_F(Search, MatchesThatCannotBeReadAreLeftOutAndTheResultSaysSo) {
    const std::string card6 = "PXI1::6::INSTR";
    const struct {
        const char *what;
        std::function<void()> fault;
        int status;
        int count;        // -1: left untouched
        bool keepsCard6;  // its record is there
    } cases[] = {
        {"its model read warns",
         [&] { xelsim_fault_attribute(card6.c_str(), visa::kAttrModelCode, visa::kWarnConfigNotLoaded); },
         XEL_WARN_INCOMPLETE, 12, false},
        {"its vendor read fails",
         [&] { xelsim_fault_attribute(card6.c_str(), visa::kAttrManufacturerId, visa::kErrorSystem); },
         XEL_WARN_INCOMPLETE, 12, false},
        {"its open fails", [&] { xelsim_fault_open(card6.c_str(), visa::kErrorResourceBusy); }, XEL_WARN_INCOMPLETE,
         12, false},
        {"its close fails",
         [&] { xelsim_fault_status(card6.c_str(), XELSIM_OP_CLOSE, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, visa::kErrorSystem, 0, 1); },
         XEL_WARN_INCOMPLETE, 13, true},
        {"every open fails",
         [&] { xelsim_fault_status(nullptr, XELSIM_OP_OPEN, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, visa::kErrorResourceBusy, 0, 0); },
         visa::kErrorResourceBusy, -1, false},
    };
    // The close failure differs from the others: the record was complete before the close, so all
    // 13 stay and only the status warns. The other partial failures lose card 6 and leave 12.
    for (const auto &c : cases) {
        // Removes the fault of the previous case, which would otherwise add to this one.
        xelsim_fault_clear();
        c.fault();
        XelCardRecord records[XEL_MAX_RECORDS];
        int count = -1;
        EXPECT_EQ(XEL_FindRsrc(records, &count), c.status) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        bool card6Listed = false;
        // With count still at -1 the loop does not run, so the records, which nobody filled, are
        // not read.
        for (int i = 0; i < count; ++i) card6Listed = card6Listed || records[i].resourceName == card6;
        EXPECT_EQ(card6Listed, c.keepsCard6) << c.what;
    }
    char text[XEL_MESSAGE_MAX];
    ASSERT_EQ(XEL_GetErrorMessage(XEL_WARN_INCOMPLETE, text, sizeof text), 0);
    EXPECT_STREQ(text, "Search incomplete: some cards not read.");
}

TEST_F(Search, WritesAtMostSixteenRecords) {
    xelsim_clear();
    for (int device = 1; device <= 20; ++device) {
        std::string name = "PXI3::" + std::to_string(device) + "::INSTR";
        XelsimCardSpec spec{name.c_str(), 0x10EE, 0x001A, 0, 0, 0};
        ASSERT_EQ(xelsim_add_card(&spec), 0);
    }
    XelCardRecord records[XEL_MAX_RECORDS + 1];
    // One record more than the limit serves as a guard. Its bytes must all survive although 20
    // cards match.
    std::memset(&records[XEL_MAX_RECORDS], 0x5A, sizeof records[XEL_MAX_RECORDS]);
    int count = 0;
    // Reaching the limit is no failure: the four cards left out do not turn the result into
    // XEL_WARN_INCOMPLETE.
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    EXPECT_EQ(count, XEL_MAX_RECORDS);
    const unsigned char *guard = reinterpret_cast<const unsigned char *>(&records[XEL_MAX_RECORDS]);
    for (std::size_t i = 0; i < sizeof(XelCardRecord); ++i) ASSERT_EQ(guard[i], 0x5A);
}

TEST_F(Search, NoResourceManagerPassesItsStatus) {
    xelsim_fault_resource_manager(visa::kErrorSystem);
    XelCardRecord records[1];
    int count = 5;
    EXPECT_EQ(XEL_FindRsrc(records, &count), visa::kErrorSystem);
    EXPECT_EQ(count, 5);
    XelHandle handle = 0;
    // The same fault reads differently here: the search passes the VISA status on, while opening
    // turns it into XEL_ERR_NO_CARD.
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", &handle), XEL_ERR_NO_CARD);
}

// A search does open the cards to read their attributes, but it must not touch their registers,
// which could move relays in use, nor claim slots for cards the caller has not opened.
TEST_F(Search, WritesNothingToAnyCardNorTheSlotTable) {
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    EXPECT_TRUE(xeltest::registerTrace().empty());
    for (int i = 0; i < xel::kSlotCount; ++i) EXPECT_EQ(rsName[i][0], '\0');
}

// ---------------------------------------------------------------------------
// Open and close

class Registry : public SimTest {};

TEST_F(Registry, SameNameSameSlotNewNameNextSlot) {
    XelHandle a1 = open("PXI1::1::INSTR");
    // rsNum is the slot of the latest open counted from 1, not the number of open cards: opening
    // the first name again takes it from 2 back to 1.
    EXPECT_EQ(xel::rsNum, 1);
    XelHandle b = open("PXI1::6::INSTR");
    EXPECT_EQ(xel::rsNum, 2);
    XelHandle a2 = open("PXI1::1::INSTR");
    EXPECT_EQ(xel::rsNum, 1);
    open("PXI1::12::INSTR");
    EXPECT_EQ(xel::rsNum, 3);
    EXPECT_STREQ(rsName[0], "PXI1::1::INSTR");
    EXPECT_STREQ(rsName[1], "PXI1::6::INSTR");
    EXPECT_STREQ(rsName[2], "PXI1::12::INSTR");
    // The second open of a name replaces the handle in its slot, so a1 no longer belongs to a
    // card.
    EXPECT_EQ(xelVi[0], a2);
    EXPECT_NE(a1, a2);
    EXPECT_EQ(xelVi[1], b);
    EXPECT_EQ(devType[0], 1);
    EXPECT_EQ(devType[1], 6);
    EXPECT_EQ(devType[2], 12);
}

TEST_F(Registry, EveryTypeIsTypedFromItsModelCode) {
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        open(xeltest::resourceOfType(t.type));
        EXPECT_EQ(devType[xel::rsNum - 1], t.type);
    }
}

TEST_F(Registry, AnUntypedFamilyDeviceOpensWithoutType) {
    XelHandle handle = open("PXI1::13::INSTR");
    EXPECT_EQ(devType[0], 0);
    // The open succeeds, but type 0 selects no initialisation, so calls that depend on the type
    // refuse the card.
    EXPECT_EQ(XEL_Init(handle), XEL_ERR_UNSUPPORTED);
}

// The refusal comes after the slot has been filled: the name and the handle are stored and the
// caller's handle is set, while the type stays 0.
TEST_F(Registry, AForeignVendorIsRefusedButKeepsItsSlot) {
    XelHandle handle = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::14::INSTR", &handle), XEL_ERR_UNSUPPORTED);
    EXPECT_STREQ(rsName[0], "PXI1::14::INSTR");
    EXPECT_EQ(xelVi[0], handle);
    EXPECT_EQ(devType[0], 0);
}

TEST_F(Registry, AResourceThatCannotBeOpenedGivesMinusTwo) {
    XelHandle handle = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI9::9::INSTR", &handle), XEL_ERR_CARD_NUMBER);
    xelsim_fault_open("PXI1::1::INSTR", visa::kErrorResourceBusy);
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", &handle), XEL_ERR_CARD_NUMBER);
    // A null name and a null handle pointer get the same result as a card that cannot be opened.
    EXPECT_EQ(XEL_OpenSpecifiedCard(nullptr, &handle), XEL_ERR_CARD_NUMBER);
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", nullptr), XEL_ERR_CARD_NUMBER);
}

TEST_F(Registry, TheModelReadStatusIsTheResult) {
    xelsim_fault_attribute("PXI1::4::INSTR", visa::kAttrModelCode, visa::kWarnConfigNotLoaded);
    XelHandle handle = 0;
    // The warning is returned although the type was found and stored, so a result other than 0
    // does not mean here that the card failed to open.
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::4::INSTR", &handle), visa::kWarnConfigNotLoaded);
    EXPECT_EQ(devType[0], 4);
}

TEST_F(Registry, ASeventeenthNameWritesNothing) {
    xelsim_clear();
    for (int device = 1; device <= 17; ++device) {
        std::string name = "PXI4::" + std::to_string(device) + "::INSTR";
        XelsimCardSpec spec{name.c_str(), 0x10EE, 0x031D, 0, 0, 0};
        ASSERT_EQ(xelsim_add_card(&spec), 0);
    }
    for (int device = 1; device <= 16; ++device) open("PXI4::" + std::to_string(device) + "::INSTR");
    // Copies of the whole name and handle tables are compared after the refused open, so a write
    // to some other slot shows too.
    char names[sizeof rsName];
    std::memcpy(names, rsName, sizeof rsName);
    unsigned int sessions[xel::kSlotCount];
    std::memcpy(sessions, xelVi, sizeof sessions);
    XelHandle handle = 12345;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI4::17::INSTR", &handle), XEL_ERR_NO_CARD);
    // The caller's handle keeps its old value when there is no free slot.
    EXPECT_EQ(handle, 12345u);
    EXPECT_EQ(std::memcmp(names, rsName, sizeof rsName), 0);
    EXPECT_EQ(std::memcmp(sessions, xelVi, sizeof sessions), 0);
    // A name already held still opens.
    open("PXI4::3::INSTR");
    // With the table full, a known name is still looked up first and gets its old slot, the third.
    EXPECT_EQ(xel::rsNum, 3);
}

TEST_F(Registry, ANameOfFiftyCharactersOrMoreWritesNothing) {
    const std::string name(50, 'P');
    XelHandle handle = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard(name.c_str(), &handle), XEL_ERR_NO_CARD);
    EXPECT_EQ(rsName[0][0], '\0');
    EXPECT_EQ(rsName[1][0], '\0');
    // The length is tested before VISA is involved: the full trace, which would also show opens
    // and closes, has no entry.
    EXPECT_TRUE(xeltest::fullTrace().empty());
}

TEST_F(Registry, AnUnknownHandleNeverReachesACard) {
    // A real card is open meanwhile, so a call that fell back to the last or first slot would
    // leave accesses in its trace.
    XelHandle known = openType(XEL_TYPE_7350, true);
    // A handle no open gave, and 0 (never a VISA session; the slots not yet
    // opened hold it).
    for (XelHandle unknown : {known + 1000, XelHandle{0}}) {
        clearTrace();
        std::uint32_t bitmap[7] = {1};
        char text[64];
        std::uint32_t values[13];
        // The handle has to be judged before the other arguments and before the type: many of
        // these calls do not suit a 7350, yet XEL_ERR_INVALID_SESSION is the answer throughout.
        const int statuses[] = {
            XEL_Init(unknown),
            XEL_ClearAll(unknown),
            XEL_CloseSpecifiedCard(unknown),
            XEL_OpSwitch(unknown, 1, 1, 1),
            XEL_OpSwitchDelay(unknown, 1, 1, 1, 0),
            XEL_SetMatrixData(unknown, 1, 1, 1),
            XEL_WriteMatrixData(unknown),
            XEL_OpMatrix(unknown, bitmap, 7),
            XEL_OpCrosspointState(unknown, 1, 1, 1),
            XEL_OpCrosspoint(unknown, 1, 1, 1),
            XEL_OpCrosspointEX(unknown, 1, 1, 1),
            test7340(unknown),
            XEL_SetRowState(unknown, 1, 1, 1),
            XEL_SetColState(unknown, 1, 1, 1),
            XEL_SetLTState(unknown, 2, 1, 1),
            XEL_SetMAState(unknown, 1, 1, 1),
            XEL_SetDCPower(unknown, 1, 1),
            XEL_GetFGPAVersion(unknown, text),
            XEL_GetCardSN(unknown, values),
            XEL_GetHWVersion(unknown, text),
            XEL_GetSlotSN(unknown, values),
            XEL_SetCardSN(unknown, "12345678", "25"),
            XEL_SelfTest(unknown, text),
            XEL_RelaySelfTest(unknown, 1, values),
            XEL_OnlineUpdate(unknown, "image.bin"),
        };
        for (int status : statuses) EXPECT_EQ(status, XEL_ERR_INVALID_SESSION) << "handle " << unknown;
        EXPECT_TRUE(xeltest::registerTrace().empty()) << "handle " << unknown;
        for (const XelsimTraceEntry &e : xeltest::fullTrace()) EXPECT_NE(e.op, XELSIM_OP_CLOSE) << "handle " << unknown;
        // The lookup behind the calls is tested directly too. Handle 0 must not match an empty
        // slot, which also holds 0.
        xel::Card card{};
        EXPECT_FALSE(xel::lookupCard(static_cast<ViSession>(unknown), card)) << "handle " << unknown;
    }
}

TEST_F(Registry, CloseClearsTheCardThenItsOwnSessions) {
    XelHandle handle = openType(XEL_TYPE_7362);
    // Plants a closed relay in the stored state, so that the 0 found after the close proves it was
    // reset along with the card.
    xel::relaystate[0][1][4] = 1;
    ASSERT_EQ(XEL_CloseSpecifiedCard(handle), 0);
    Seq expected;
    expected.out32(BAR2, off::RELAY_CTRL, 0).shiftAll({0, 0}).latch({off::LATCH0, off::LATCH1});
    EXPECT_ACCESSES(xeltest::registerTrace(), expected);
    EXPECT_EQ(xel::relaystate[0][1][4], 0u);
    // Then the card's session and the resource manager of its open.
    std::vector<XelsimTraceEntry> closes;
    for (const XelsimTraceEntry &e : xeltest::fullTrace())
        if (e.op == XELSIM_OP_CLOSE) closes.push_back(e);
    ASSERT_EQ(closes.size(), 2u);
    // The card's session goes first and its resource manager second; in VISA, closing the manager
    // first would end the card's session with it.
    EXPECT_EQ(closes[0].session, handle);
    // The slot keeps its name and type, but no longer the closed handle.
    EXPECT_STREQ(rsName[0], "PXI1::6::INSTR");
    // Zeroing the handle is what makes a later call with it invalid, while the name lets a new
    // open find the same slot.
    EXPECT_EQ(xelVi[0], 0u);
    EXPECT_EQ(devType[0], 6);
}

TEST_F(Registry, CloseOpensEveryRelayOfEachTypeWithAClosePath) {
    const struct {
        int type, words;
        std::initializer_list<std::uint64_t> latches;
    } cases[] = {
        {1, 11, {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3}},
        {4, 13, {off::LATCH0, off::LATCH1}},
        {5, 11, {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3}},
        {6, 2, {off::LATCH0, off::LATCH1}},
        {10, 7, {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3}},
        {11, 7, {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3}},
        {12, 7, {off::LATCH0, off::LATCH1, off::LATCH2, off::LATCH3}},
    };
    for (const auto &c : cases) {
        XelHandle handle = openType(c.type);
        const int slot = xel::rsNum - 1;
        // The top bit of the last word is set, so a reset that stops a word early leaves it
        // behind: for type 4 that is word 12 of 0 to 12.
        xel::relaystate[slot][c.words - 1][31] = 1;
        ASSERT_EQ(XEL_CloseSpecifiedCard(handle), 0) << c.type;
        Seq expected;
        expected.out32(BAR2, off::RELAY_CTRL, 0)
            .shiftAll(std::vector<std::uint32_t>(static_cast<std::size_t>(c.words), 0u))
            .latch(c.latches);
        EXPECT_ACCESSES(xeltest::registerTrace(), expected);
        EXPECT_EQ(xel::relaystate[slot][c.words - 1][31], 0u) << c.type;
    }
}

TEST_F(Registry, ClosingOneCardOrSearchingLeavesTheOthersWorking) {
    XelHandle first = openType(XEL_TYPE_7350);
    XelHandle second = openType(XEL_TYPE_7362);
    ASSERT_EQ(XEL_CloseSpecifiedCard(second), 0);
    // XEL_SPI_LE serves as a probe here and below: it gives 0 while the session is alive and a
    // negative status once it is released.
    EXPECT_EQ(XEL_SPI_LE(first, 0), 0);
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    // The search opens and closes sessions of its own, the card in use included, and must leave
    // the caller's session alone.
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    EXPECT_EQ(XEL_SPI_OE(first, 0), 0);
    // The closed card's session is gone.
    EXPECT_LT(XEL_SPI_LE(second, 0), 0);
}

TEST_F(Registry, ReopeningReleasesTheEarlierSessions) {
    XelHandle first = open("PXI1::1::INSTR");
    XelHandle second = open("PXI1::1::INSTR");
    // The second open releases the first one's sessions, so repeated opens do not pile them up.
    // Code that kept the first handle loses access.
    EXPECT_LT(XEL_SPI_LE(first, 0), 0);
    EXPECT_EQ(XEL_SPI_LE(second, 0), 0);
}

// A close that fails is reported (its first failing status), and the card is
// released all the same: its handle is gone, both closes were made.
TEST_F(Registry, AFailingCloseIsReportedAndTheCardStillReleased) {
    for (int skip : {0, 1}) {  // the card's session, then the resource manager
        XelHandle handle = openType(XEL_TYPE_7340);  // a type whose close writes nothing
        clearTrace();
        // Skipping 0 closes makes the card's session fail, and skipping 1 makes the resource
        // manager fail.
        xelsim_fault_status(nullptr, XELSIM_OP_CLOSE, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, visa::kErrorSystem, skip, 1);
        EXPECT_EQ(XEL_CloseSpecifiedCard(handle), visa::kErrorSystem) << skip;
        int closes = 0;
        for (const XelsimTraceEntry &e : xeltest::fullTrace()) closes += e.op == XELSIM_OP_CLOSE;
        // A failure of the first close must not keep the second from being made, or the resource
        // manager would stay open.
        EXPECT_EQ(closes, 2) << skip;
        EXPECT_EQ(XEL_CloseSpecifiedCard(handle), XEL_ERR_INVALID_SESSION) << skip;
        xelsim_fault_clear();
    }
    // A re-open whose release of the earlier sessions fails opens the card
    // all the same and says so.
    open("PXI1::1::INSTR");
    xelsim_fault_status(nullptr, XELSIM_OP_CLOSE, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, visa::kErrorSystem, 0, 1);
    XelHandle again = 0;
    // The status reports the old session's failed release, not a failed open, so the new handle
    // has to be kept and closed.
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", &again), visa::kErrorSystem);
    xelsim_fault_clear();
    EXPECT_EQ(XEL_SPI_LE(again, 0), 0);
    EXPECT_EQ(XEL_CloseSpecifiedCard(again), 0);
}

TEST_F(Registry, ASessionNumberReusedByVisaBelongsToTheNewCardOnly) {
    // A closed 7340 in slot 0 still holds its session number; a VISA that
    // reuses numbers gives it to the next open, here the 7350 in slot 1.
    open("PXI1::9::INSTR");
    XelHandle previous = open("PXI1::1::INSTR");
    ASSERT_EQ(xel::rsNum, 2);
    // Re-opening takes a resource manager and then a session, both new.
    const unsigned int next = static_cast<unsigned int>(previous) + 2;
    // Plants the number the next open will get in slot 0, as though it had been left there by a
    // closed card.
    xelVi[0] = next;
    XelHandle handle = open("PXI1::1::INSTR");
    if (handle != next) GTEST_SKIP() << "the simulated VISA numbers its sessions differently";
    // The open has to wipe the old entry. Otherwise a lookup from slot 0 upwards would find the
    // 7340 first and treat the 7350 as that card.
    EXPECT_EQ(xelVi[0], 0u);
    clearTrace();
    EXPECT_EQ(XEL_OpSwitch(handle, 1, 1, 1), 0);
    xel::Card card{};
    ASSERT_TRUE(xel::lookupCard(handle, card));
    EXPECT_EQ(card.slot, 1);
    EXPECT_EQ(card.type, 1);
}

TEST_F(Registry, ACardThatStaysBusyStaysOpen) {
    XelHandle handle = openType(XEL_TYPE_7350);
    xelsim_fault_busy("PXI1::1::INSTR", XELSIM_BUSY_SPI, 1);
    // The relays could not be opened, so the session is kept and the caller can try again with the
    // same handle, as happens below once the card is no longer busy.
    EXPECT_EQ(XEL_CloseSpecifiedCard(handle), XEL_ERR_TIMEOUT);
    for (const XelsimTraceEntry &e : xeltest::fullTrace()) EXPECT_NE(e.op, XELSIM_OP_CLOSE);
    xelsim_fault_busy("PXI1::1::INSTR", XELSIM_BUSY_SPI, 0);
    EXPECT_EQ(XEL_CloseSpecifiedCard(handle), 0);
}

TEST_F(Registry, TypesWithoutAFullCardWriteCloseWithoutWriting) {
    // Type 7 belongs here although the self-test initialises it with two words: closing does not
    // write to it. The sessions are released just the same.
    for (int type : {2, 3, 7, 8, 9}) {
        XelHandle handle = openType(type);
        EXPECT_EQ(XEL_CloseSpecifiedCard(handle), 0) << type;
        EXPECT_TRUE(xeltest::registerTrace().empty()) << type;
        EXPECT_LT(XEL_SPI_LE(handle, 0), 0) << type << ": session released";
    }
}

// ---------------------------------------------------------------------------
// Single-card mode (each test runs in a process of its own)

class SingleCardMode : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/xelpxi-devtype-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // The old working directory is saved before the change. XEL_ReadDevType takes no path and
        // finds devtype.txt in the current directory.
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // The test leaves the folder before deleting it, and the file goes before the folder
        // because rmdir removes only an empty one.
        ASSERT_EQ(chdir(previous_), 0);
        std::remove((dir_ + "/devtype.txt").c_str());
        rmdir(dir_.c_str());
        SimTest::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the content is on file
    // before the next read. Opening it again replaces the earlier content.
    void write(const std::string &content) { std::ofstream(dir_ + "/devtype.txt") << content; }

private:
    std::string dir_;
    char previous_[4096] = {};
};

TEST_F(SingleCardMode, TheTypeFromTheFileHoldsForEveryOpen) {
    // The first eight characters are skipped and the number starts at the ninth; the second line
    // is not used.
    write("abcdefgh4\nignored\n");
    EXPECT_EQ(XEL_ReadDevType(), 4);
    XelHandle first = open("PXI1::1::INSTR");
    EXPECT_EQ(xelVi[0], first);
    EXPECT_EQ(devType[0], 4);
    open("PXI1::6::INSTR");
    // In this mode each open uses slot 0, so the second card takes the place of the first and
    // rsNum stays 1.
    EXPECT_EQ(xel::rsNum, 1);
    EXPECT_STREQ(rsName[0], "PXI1::6::INSTR");
    // The file wins over the model code, which would give type 6 for this card.
    EXPECT_EQ(devType[0], 4);
    EXPECT_EQ(rsName[1][0], '\0');
    // No vendor check either.
    XelHandle foreign = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::14::INSTR", &foreign), 0);
    // The open's own status, unchanged.
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI7::7::INSTR", &foreign), visa::kErrorResourceNotFound);
}

TEST_F(SingleCardMode, ReadsTheTypeAsAtoiDoes) {
    // After the eight skipped characters atoi passes over blanks, accepts a sign and stops at the
    // first other character, so "12345678-3x" gives -3. Exactly eight characters leave nothing to
    // convert and give 0, which is a valid read.
    const struct {
        const char *content;
        int type;
    } cases[] = {
        {"DEVTYPE: 9", 9}, {"12345678-3x", -3}, {"xxxxxxxx", 0}, {"xxxxxxxx12\r\n", 12},
    };
    for (const auto &c : cases) {
        write(c.content);
        EXPECT_EQ(XEL_ReadDevType(), c.type) << c.content;
    }
}

TEST_F(SingleCardMode, MissingEmptyOrShortFilesGiveMinusOne) {
    EXPECT_EQ(XEL_ReadDevType(), XEL_ERR_NO_CARD);
    // Fewer than eight characters in the first line count as no type at all: seven digits give -1,
    // although they form a number.
    for (const char *content : {"", "\n", "abc\n", "1234567"}) {
        write(content);
        EXPECT_EQ(XEL_ReadDevType(), XEL_ERR_NO_CARD) << '"' << content << '"';
    }
    // A failed read must leave the mode off, so the open that follows uses the normal registry and
    // takes type 6 from the card itself.
    EXPECT_EQ(xel::singleCardMode, 0);
    open("PXI1::6::INSTR");
    EXPECT_EQ(devType[0], 6);
}

}  // namespace
