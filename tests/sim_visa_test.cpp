// The simulated chassis as a VISA library: resource managers, sessions,
// searches, attributes, register-access errors, faults and the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/registers.h"
#include "visa_abi.h"
#include "xelsim.h"

namespace {

// Status the calls give when a pointer they must write through, or read a block from, is null.
constexpr ViStatus kUserBuffer = visa::kErrorUserBuffer;
constexpr ViStatus kWarnUnknownStatus = visa::kWarnUnknownStatus;
using xeltest::BAR2;
// The BAR2 region is 0x80000 bytes, so one block move of 0x80000 / 4 = 131072 words covers it from
// end to end. The two trace tests that fill the block-word store rely on that size.
constexpr std::size_t kRegionWords = 0x80000 / 4;

// Fixture that gives each test a freshly reset chassis and an open resource manager in rm.
// Resetting or clearing the chassis closes every session, the manager included, so a test that
// does either, or closes rm itself, opens rm again before it goes on or ends.
class SimVisa : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the open because it closes whatever is open; the other way round,
        // rm would be dead before the test began.
        xelsim_reset();
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS_OK);
    }
    // Puts back the process-wide state that a test may have changed: tracing is switched off, and
    // the reset brings back the default cards after a test that cleared or replaced them. The
    // status of the close is not checked.
    void TearDown() override {
        viClose(rm);
        xelsim_trace_enable(0);
        xelsim_reset();
    }
    // Opens a card through rm. It uses EXPECT because a function that returns a value cannot use
    // ASSERT, so after a failure the test runs on with the session number viOpen left, which is 0
    // for a failed open.
    ViSession openSession(const char *name) {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm, name, 0, 0, &vi), 0) << name;
        return vi;
    }
    // Names of every match of a search, in order; empty on an error.
    std::vector<std::string> find(const char *expression, ViStatus *statusOut = nullptr) {
        ViFindList list = 0;
        ViUInt32 count = 0;
        char name[256] = {0};
        ViStatus status = viFindRsrc(rm, expression, &list, &count, name);
        // Handed out before the early return, so a caller can tell a search without matches from a
        // malformed expression; both give an empty vector.
        if (statusOut) *statusOut = status;
        std::vector<std::string> names;
        if (status < 0) return names;
        names.push_back(name);
        // viFindRsrc has already delivered the first name and count includes it, so the walk
        // starts at 1. With 3 matches, viFindNext is called twice here and the third call, below,
        // must find nothing.
        for (ViUInt32 i = 1; i < count; ++i) {
            EXPECT_EQ(viFindNext(list, name), 0);
            names.push_back(name);
        }
        // One step past the last match checks that count and the list agree, in other words that
        // the list holds no name the count left out.
        EXPECT_EQ(viFindNext(list, name), visa::kErrorResourceNotFound);
        EXPECT_EQ(viClose(list), 0);
        return names;
    }
    static constexpr ViStatus VI_SUCCESS_OK = 0;
    ViSession rm = 0;
};

// Adds a card with the last three description fields at 0, which leaves them to the simulator: a
// card described this way in the chassis control test reads back FPGA version 0x00010001. The
// ASSERT leaves this helper only, so the calling test continues after a failure.
void addCard(const char *name, std::uint16_t vendor, std::uint16_t model) {
    XelsimCardDescription spec{name, vendor, model, 0, 0, 0};
    ASSERT_EQ(xelsim_add_card(&spec), 0) << name;
}

// Two managers are open at once, with one card session each and a find list on rm. Closing a
// manager must end what was opened through it and leave the other manager's session working.
TEST_F(SimVisa, ClosingAResourceManagerClosesItsSessionsAndFindLists) {
    ViSession other = 0;
    ASSERT_EQ(viOpenDefaultRM(&other), 0);
    EXPECT_NE(other, rm);
    ViSession card = openSession("PXI1::1::INSTR");
    ViSession kept = 0;
    ASSERT_EQ(viOpen(other, "PXI1::2::INSTR", 0, 0, &kept), 0);
    ViFindList list = 0;
    ViUInt32 count = 0;
    char name[256];
    ASSERT_EQ(viFindRsrc(rm, "?*INSTR", &list, &count, name), 0);

    ASSERT_EQ(viClose(rm), 0);
    ViUInt32 value = 0;
    // A session that died with its manager is reported like a number that never existed, for
    // register access, for a find list and for a second close alike.
    EXPECT_EQ(viIn32(card, BAR2, 0, &value), visa::kErrorInvalidObject);
    EXPECT_EQ(viFindNext(list, name), visa::kErrorInvalidObject);
    EXPECT_EQ(viClose(card), visa::kErrorInvalidObject);
    EXPECT_EQ(viIn32(kept, BAR2, 0, &value), 0);  // another manager's session lives on
    EXPECT_EQ(viClose(other), 0);
    EXPECT_EQ(viIn32(kept, BAR2, 0, &value), visa::kErrorInvalidObject);
    // TearDown closes rm, and the number it held is no longer valid, so a new manager takes its
    // place.
    ASSERT_EQ(viOpenDefaultRM(&rm), 0);
}

// A reused number would let a stale handle reach somebody else's session without an error. The set
// collects every number handed out, and insert reports false in .second on a repeat. Over the run
// that is 1 + 20 * 2 + 1 = 42 different numbers.
TEST_F(SimVisa, ObjectNumbersAreNeverReused) {
    std::set<ViObject> seen{rm};
    for (int i = 0; i < 20; ++i) {
        ViSession vi = openSession("PXI1::3::INSTR");
        ViSession manager = 0;
        ASSERT_EQ(viOpenDefaultRM(&manager), 0);
        EXPECT_TRUE(seen.insert(vi).second);
        EXPECT_TRUE(seen.insert(manager).second);
        viClose(vi);
        viClose(manager);
        if (i == 10) {
            xelsim_reset();  // closes everything; numbers still go on
            ASSERT_EQ(viOpenDefaultRM(&rm), 0);
            // The manager number from before the reset is still in the set, so this fails if the
            // reset started the numbering again.
            EXPECT_TRUE(seen.insert(rm).second);
        }
    }
}

// A small chassis of mixed names, vendors and models for the searches.
class SimSearch : public SimVisa {
protected:
    // The base SetUp loads the default cards and opens rm; clearing removes the cards and closes
    // rm with them, hence the second open. Searches list cards in the order they were added, not
    // by name, so PXI0::31 comes last in the expected strings.
    void SetUp() override {
        SimVisa::SetUp();
        xelsim_clear();
        ASSERT_EQ(viOpenDefaultRM(&rm), 0);
        // Vendors and models overlap on purpose: 0x10EE appears on the first and last card, 0x001A
        // on the first and third. A filter on one attribute therefore picks two cards, and only
        // both together single one out.
        addCard("PXI1::1::INSTR", 0x10EE, 0x001A);
        addCard("PXI1::12::INSTR", 0x002D, 0x001C);
        addCard("PXI2::5::INSTR", 0x8086, 0x001A);
        addCard("PXI0::31::INSTR", 0x10EE, 0x0711);
    }
    // Turns a search into one string that a table can hold: the names joined by blanks, or NFOUND
    // when nothing matched, or ERROR for any other negative status. The names and the two words
    // cannot be confused, since a negative status overwrites the text.
    std::string joined(const char *expression) {
        ViStatus status = 0;
        std::string out;
        for (const std::string &n : find(expression, &status)) out += (out.empty() ? "" : " ") + n;
        if (status < 0) out = status == visa::kErrorResourceNotFound ? "NFOUND" : "ERROR";
        return out;
    }
};

// In these expressions '?' stands for any one character and '*' and '+' repeat what precedes them,
// unlike file-name patterns. So PXI1::1*::INSTR matches PXI1::1 but not PXI1::12, and a repeated
// group may occur zero times, which is why PXI(1::12)*?*::INSTR matches all four cards.
TEST_F(SimSearch, ExpressionsMatchAsRegularExpressionsOverNames) {
    const char *all = "PXI1::1::INSTR PXI1::12::INSTR PXI2::5::INSTR PXI0::31::INSTR";
    struct Case {
        const char *expression;
        const char *matches;
    } cases[] = {
        {"?*", all},
        {"?*::INSTR", all},
        {"pxi?*instr", all},  // case-insensitive
        {"PXI[0-9]+::[0-9]+::INSTR", all},
        {"PXI1::?::INSTR", "PXI1::1::INSTR"},
        {"PXI1::??::INSTR", "PXI1::12::INSTR"},
        {"PXI1::1*::INSTR", "PXI1::1::INSTR"},  // '*' repeats the preceding '1'
        {"PXI1::12*::INSTR", "PXI1::1::INSTR PXI1::12::INSTR"},
        {"PXI1::1+2::INSTR", "PXI1::12::INSTR"},
        {"PXI[^1]::?*", "PXI2::5::INSTR PXI0::31::INSTR"},
        {"PXI[02]::?*", "PXI2::5::INSTR PXI0::31::INSTR"},
        {"PXI[a-c0]::?*", "PXI0::31::INSTR"},
        {"PXI1::1::INSTR|PXI2?*", "PXI1::1::INSTR PXI2::5::INSTR"},
        {"PXI(1|2)::(1|5)::INSTR", "PXI1::1::INSTR PXI2::5::INSTR"},
        {"PXI(1::12)*?*::INSTR", all},
        {"PXI1\\:\\:1::INSTR", "PXI1::1::INSTR"},
        {"PXI1::1", "NFOUND"},  // the whole name must match
        {"GPIB?*", "NFOUND"},
        {"", "ERROR"},
        {"PXI[0-9::INSTR", "ERROR"},
        {"PXI(1::INSTR", "ERROR"},
        {"PXI1)::INSTR", "ERROR"},
        {"*PXI", "ERROR"},
        {"PXI1**", "ERROR"},
        {"PXI1::\\", "ERROR"},
    };
    for (const Case &c : cases) EXPECT_EQ(joined(c.expression), c.matches) << c.expression;
    // Nesting is bounded, so a pathological expression is refused, not a crash.
    const std::string deep = std::string(64, '(') + "PXI1::1::INSTR" + std::string(64, ')');
    EXPECT_EQ(joined(deep.c_str()), "PXI1::1::INSTR");
    const std::string tooDeep = std::string(100000, '(') + "?*" + std::string(100000, ')');
    EXPECT_EQ(joined(tooDeep.c_str()), "ERROR");
    // A run of '!' nests one level per sign without a single parenthesis, so the filter part has
    // to bound its depth for this form as well.
    const std::string notNot = "?*{" + std::string(100000, '!') + "VI_ATTR_MANF_ID==1}";
    EXPECT_EQ(joined(notNot.c_str()), "ERROR");
}

// The part in braces filters the cards whose names already matched. Numbers may be hexadecimal or
// decimal (4334 is 0x10EE), attribute names and string values ignore case, and a string takes no
// ordering operator. '!' negates the whole comparison after it but not a following &&: with
// !MODEL==0x001A && MANF==0x10EE only PXI0::31 remains, while negating the whole conjunction would
// leave three cards.
TEST_F(SimSearch, AttributeFiltersSelectByGlobalAttributes) {
    struct Case {
        const char *expression;
        const char *matches;
    } cases[] = {
        {"?*{VI_ATTR_MANF_ID==0x10EE}", "PXI1::1::INSTR PXI0::31::INSTR"},
        {"?*{VI_ATTR_MANF_ID == 4334}", "PXI1::1::INSTR PXI0::31::INSTR"},
        {"?*{VI_ATTR_MANF_ID!=0x10EE}", "PXI1::12::INSTR PXI2::5::INSTR"},
        {"?*{VI_ATTR_MODEL_CODE==0x001A && VI_ATTR_MANF_ID==0x8086}", "PXI2::5::INSTR"},
        {"?*{VI_ATTR_MODEL_CODE==0x0711 || VI_ATTR_MANF_ID==0x002D}", "PXI1::12::INSTR PXI0::31::INSTR"},
        {"?*{!(VI_ATTR_MODEL_CODE==0x001A)}", "PXI1::12::INSTR PXI0::31::INSTR"},
        {"?*{!VI_ATTR_MODEL_CODE==0x001A && VI_ATTR_MANF_ID==0x10EE}", "PXI0::31::INSTR"},
        {"?*{VI_ATTR_MANF_ID==0x8086 || VI_ATTR_MANF_ID==0x002D && VI_ATTR_MODEL_CODE==0x001A}",
         "PXI2::5::INSTR"},  // && binds tighter than ||
        {"?*{VI_ATTR_PXI_DEV_NUM > 5}", "PXI1::12::INSTR PXI0::31::INSTR"},
        {"?*{VI_ATTR_PXI_DEV_NUM >= 5}", "PXI1::12::INSTR PXI2::5::INSTR PXI0::31::INSTR"},
        {"?*{VI_ATTR_PXI_DEV_NUM<5}", "PXI1::1::INSTR"},
        {"?*{VI_ATTR_PXI_DEV_NUM<=5}", "PXI1::1::INSTR PXI2::5::INSTR"},
        {"?*{VI_ATTR_INTF_NUM==1}", "PXI1::1::INSTR PXI1::12::INSTR"},
        {"?*{VI_ATTR_PXI_BUS_NUM==2 && VI_ATTR_INTF_TYPE==5}", "PXI2::5::INSTR"},
        {"?*{VI_ATTR_MODEL_NAME==\"7351\"}", "PXI1::12::INSTR"},
        {"?*{vi_attr_rsrc_class==\"instr\"}", "PXI1::1::INSTR PXI1::12::INSTR PXI2::5::INSTR PXI0::31::INSTR"},
        {"PXI1?*{VI_ATTR_MANF_ID==0x8086}", "NFOUND"},
        {"?*{}", "ERROR"},
        {"?*{VI_ATTR_NO_SUCH==1}", "ERROR"},
        {"?*{VI_ATTR_MANF_ID=1}", "ERROR"},
        {"?*{VI_ATTR_MANF_ID==}", "ERROR"},
        {"?*{VI_ATTR_MODEL_NAME<\"7351\"}", "ERROR"},
        {"?*{VI_ATTR_MANF_ID==1", "ERROR"},
        {"?*{(VI_ATTR_MANF_ID==1}", "ERROR"},
        {"{VI_ATTR_MANF_ID==1}", "ERROR"},
    };
    for (const Case &c : cases) EXPECT_EQ(joined(c.expression), c.matches) << c.expression;
}

// Runs on the default chassis, whose 14 cards are listed from PXI1::1 upwards. Tests in this
// fixture that count cards depend on that number.
TEST_F(SimVisa, SearchReportsCountFirstNameAndErrors) {
    ViFindList list = 0;
    ViUInt32 count = 0;
    char name[256] = {0};
    ASSERT_EQ(viFindRsrc(rm, "PXI[0-9]+::[0-9]+::INSTR", &list, &count, name), 0);
    EXPECT_EQ(count, 14u);
    EXPECT_STREQ(name, "PXI1::1::INSTR");
    // The refused call must not use up a match: the next valid call still delivers the second
    // name, PXI1::2.
    EXPECT_EQ(viFindNext(list, nullptr), kUserBuffer);
    EXPECT_EQ(viFindNext(list, name), 0);
    EXPECT_STREQ(name, "PXI1::2::INSTR");
    // Outputs the caller does not want may be null.
    EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(viFindRsrc(rm, nullptr, &list, &count, name), visa::kErrorInvalidExpression);
    // Preset to a value the search would not give, so that the 0 below proves the failed search
    // wrote the count.
    count = 99;
    EXPECT_EQ(viFindRsrc(rm, "USB?*", &list, &count, name), visa::kErrorResourceNotFound);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(viFindRsrc(12345, "?*", &list, &count, name), visa::kErrorInvalidObject);
    // Clearing closes rm too, so it is opened again. On an empty chassis even the widest
    // expression gives the not-found error, not a success with count 0.
    xelsim_clear();
    ASSERT_EQ(viOpenDefaultRM(&rm), 0);
    EXPECT_EQ(viFindRsrc(rm, "?*", &list, &count, name), visa::kErrorResourceNotFound);
}

// A name that is well formed but has no card gives not-found, and so does one for another
// interface such as GPIB0; a name that does not parse gives invalid-name. In a form such as 1-4
// the number before the dash is the bus and the one after it the device, and a trailing .0 or ::0
// is the function.
TEST_F(SimVisa, OpenAcceptsThePxiNameFormsCaseInsensitively) {
    struct Case {
        const char *name;
        ViStatus status;
    } cases[] = {
        {"PXI1::4::INSTR", 0},
        {"pxi1::4::instr", 0},
        {"PXI1::4", 0},
        {"PXI1::1-4::INSTR", 0},
        {"PXI1::4::0::INSTR", 0},
        {"PXI1::4.0", 0},
        {"PXI1::4::1::INSTR", visa::kErrorResourceNotFound},  // function 1 does not exist
        {"PXI1::20::INSTR", visa::kErrorResourceNotFound},
        {"PXI2::4::INSTR", visa::kErrorResourceNotFound},
        {"GPIB0::4::INSTR", visa::kErrorResourceNotFound},
        {"PXI1::4::INSTR::", visa::kErrorInvalidResourceName},
        {"PXI1::x::INSTR", visa::kErrorInvalidResourceName},
        {"PXI1::4::SOCKET", visa::kErrorInvalidResourceName},
        {"hello", visa::kErrorInvalidResourceName},
        {"", visa::kErrorInvalidResourceName},
    };
    for (const Case &c : cases) {
        // Preset to a nonzero number, so the check for 0 after a failure shows that viOpen cleared
        // the output rather than left it alone.
        ViSession vi = 77;
        EXPECT_EQ(viOpen(rm, c.name, 0, 0, &vi), c.status) << c.name;
        if (c.status < 0) EXPECT_EQ(vi, 0u) << c.name;
        else viClose(vi);
    }
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, nullptr, 0, 0, &vi), visa::kErrorInvalidResourceName);
    EXPECT_EQ(viOpen(rm, "PXI1::4::INSTR", 0, 0, nullptr), kUserBuffer);
    // Access mode 0 is what the other opens pass; 0x100 is refused before any session is made.
    EXPECT_EQ(viOpen(rm, "PXI1::4::INSTR", 0x100, 0, &vi), visa::kErrorInvalidAccessMode);
    EXPECT_EQ(viOpen(999999, "PXI1::4::INSTR", 0, 0, &vi), visa::kErrorInvalidObject);
    // A live card session is the wrong kind of object to open from, which is a different error
    // from the unknown number 999999 above.
    ViSession card = openSession("PXI1::4::INSTR");
    EXPECT_EQ(viOpen(card, "PXI1::4::INSTR", 0, 0, &vi), visa::kErrorOperationNotSupported);
}

// A caller passes a bare pointer, so the library alone decides how many bytes it writes. One byte
// too many would damage the caller's neighbouring variable, and the test makes that visible with a
// filled buffer.
TEST_F(SimVisa, AttributesWriteExactlyTheirOwnSize) {
    ViSession vi = openSession("PXI1::9::INSTR");  // the 7340, vendor 0x10EE
    struct Case {
        // A plain function pointer picks the object to ask, the card session or the manager. The
        // two lambdas below capture nothing, which is what lets them convert to it.
        ViObject (*object)(ViSession rm, ViSession vi);
        ViAttr attribute;
        std::size_t size;  // 0: a string
        std::uint32_t number;
        const char *text;
    };
    auto card = [](ViSession, ViSession v) { return static_cast<ViObject>(v); };
    auto manager = [](ViSession r, ViSession) { return static_cast<ViObject>(r); };
    const Case cases[] = {
        {card, visa::kAttrManufacturerId, 2, 0x10EE, nullptr},
        {card, visa::kAttrModelCode, 2, 0x021A, nullptr},
        {card, visa::kAttrInterfaceType, 2, 5, nullptr},
        {card, visa::kAttrInterfaceNumber, 2, 1, nullptr},
        {card, visa::kAttrPxiBusNumber, 2, 1, nullptr},
        {card, visa::kAttrPxiDeviceNumber, 2, 9, nullptr},
        {card, visa::kAttrPxiFunctionNumber, 2, 0, nullptr},
        {card, visa::kAttrTimeoutValue, 4, 2000, nullptr},
        {card, visa::kAttrResourceName, 0, 0, "PXI1::9::INSTR"},
        {card, visa::kAttrResourceClass, 0, 0, "INSTR"},
        {card, visa::kAttrModelName, 0, 0, "7340"},
        {card, visa::kAttrManufacturerName, 0, 0, "XelPxi"},
        {manager, visa::kAttrResourceManufacturerName, 0, 0, "XelPxi simulated chassis"},
        {manager, visa::kAttrResourceImplVersion, 4, 0x00100000, nullptr},
        {manager, visa::kAttrResourceSpecVersion, 4, 0x00500800, nullptr},
    };
    for (const Case &c : cases) {
        // Larger than the 256 bytes a string attribute may fill, so there is a byte behind them to
        // watch.
        unsigned char buffer[300];
        std::memset(buffer, 0xAA, sizeof buffer);
        ASSERT_EQ(viGetAttribute(c.object(rm, vi), c.attribute, buffer), 0) << std::hex << c.attribute;
        if (c.size == 0) {
            EXPECT_STREQ(reinterpret_cast<char *>(buffer), c.text);
            // The string and its terminator have to stay within the first 256 bytes.
            EXPECT_EQ(buffer[256], 0xAA);
            continue;
        }
        // Starts at 0 because a 2-byte attribute fills half of it. On a little-endian machine,
        // model code 0x021A arrives as 1A 02, value becomes 0x021A, and buffer[2] must still be
        // 0xAA.
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, c.size);
        EXPECT_EQ(value, c.number) << std::hex << c.attribute;
        EXPECT_EQ(buffer[c.size], 0xAA) << "byte after attribute " << std::hex << c.attribute;
    }
    ViUInt16 value = 0;
    EXPECT_EQ(viGetAttribute(vi, 0x3FFF0999u, &value), visa::kErrorAttributeNotSupported);
    // The attribute exists, but belongs to cards: whether it is supported depends on the kind of
    // object asked.
    EXPECT_EQ(viGetAttribute(rm, visa::kAttrModelCode, &value), visa::kErrorAttributeNotSupported);
    EXPECT_EQ(viGetAttribute(vi, visa::kAttrModelCode, nullptr), kUserBuffer);
    EXPECT_EQ(viGetAttribute(424242, visa::kAttrModelCode, &value), visa::kErrorInvalidObject);

    char foreign[256];
    // This card has a vendor without a name of its own here, so the manufacturer text is built
    // from the vendor number.
    ViSession other = openSession("PXI1::14::INSTR");
    ASSERT_EQ(viGetAttribute(other, visa::kAttrManufacturerName, foreign), 0);
    EXPECT_STREQ(foreign, "PCI vendor 0x8086");
}

TEST_F(SimVisa, TimeoutIsTheOnlySettableAttribute) {
    ViSession vi = openSession("PXI1::1::INSTR");
    EXPECT_EQ(viSetAttribute(vi, visa::kAttrTimeoutValue, 5000), 0);
    ViUInt32 timeout = 0;
    ASSERT_EQ(viGetAttribute(vi, visa::kAttrTimeoutValue, &timeout), 0);
    EXPECT_EQ(timeout, 5000u);
    // A known attribute that cannot be set and an unknown one give different errors.
    EXPECT_EQ(viSetAttribute(vi, visa::kAttrModelCode, 1), visa::kErrorAttributeReadOnly);
    EXPECT_EQ(viSetAttribute(vi, 0x3FFF0999u, 1), visa::kErrorAttributeNotSupported);
    // The value needs 33 bits. It must be refused, because cutting it to 32 bits would quietly set
    // a timeout of 0.
    EXPECT_EQ(viSetAttribute(vi, visa::kAttrTimeoutValue, 0x100000000ull), visa::kErrorAttributeState);
    EXPECT_EQ(viSetAttribute(31337, visa::kAttrTimeoutValue, 1), visa::kErrorInvalidObject);
}

// The calls run while the table is being built, from top to bottom, and the loop afterwards only
// compares the statuses. A row is thus a finished result, and a failure in one does not stop the
// others.
TEST_F(SimVisa, RegisterAccessGivesTheStandardErrors) {
    ViSession vi = openSession("PXI1::1::INSTR");
    ViUInt32 word = 0x12345678;
    ViUInt8 byte = 0;
    ViUInt32 block[4] = {0};
    // The range is checked before the alignment: a word at 0x7FFFD is misaligned and also ends one
    // byte past the region, and gives the offset error, while 0x2 gives the alignment error. The
    // sizes of ~0 catch sums and products that wrap around. A block of 4 words at 0x7FFF0 ends
    // exactly at 0x80000 and fits; at 0x7FFF8 it ends at 0x80008 and does not.
    struct Case {
        const char *what;
        ViStatus actual;
        ViStatus expected;
    } cases[] = {
        {"unknown session", viIn32(0xDEAD, BAR2, 0, &word), visa::kErrorInvalidObject},
        {"resource manager", viOut32(rm, BAR2, 0, 1), visa::kErrorOperationNotSupported},
        {"config space", viIn32(vi, 10, 0, &word), visa::kErrorInvalidSpace},
        {"BAR1", viOut32(vi, 12, 0, 1), visa::kErrorInvalidSpace},
        {"past the region", viIn32(vi, BAR2, 0x80000, &word), visa::kErrorInvalidOffset},
        {"last byte of a word", viIn32(vi, BAR2, 0x7FFFD, &word), visa::kErrorInvalidOffset},
        {"huge offset", viOut32(vi, BAR2, ~0ull, 1), visa::kErrorInvalidOffset},
        {"misaligned", viIn32(vi, BAR2, 0x2, &word), visa::kErrorOffsetNotSupported},
        {"8-bit past the region", viOut8(vi, BAR2, 0x80000, 1), visa::kErrorInvalidOffset},
        {"8-bit last byte", viIn8(vi, BAR2, 0x7FFFF, &byte), 0},
        {"null read", viIn32(vi, BAR2, 0, nullptr), kUserBuffer},
        {"null 8-bit read", viIn8(vi, BAR2, 0, nullptr), kUserBuffer},
        {"block over the end", viMoveOut32(vi, BAR2, 0x7FFF8, 4, block), visa::kErrorInvalidOffset},
        {"huge block", viMoveIn32(vi, BAR2, 0, ~0ull, block), visa::kErrorInvalidOffset},
        {"null block", viMoveOut32(vi, BAR2, 0, 4, nullptr), kUserBuffer},
        {"empty block", viMoveOut32(vi, BAR2, 0, 0, nullptr), 0},
        {"block to the end", viMoveIn32(vi, BAR2, 0x7FFF0, 4, block), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Parsing works on the name alone: PXI3::7 is not in the default chassis, yet it parses and comes
// back in full form with upper case and the INSTR class added.
TEST_F(SimVisa, ParseStatusDescriptionAndEventCalls) {
    ViUInt16 type = 0, number = 0;
    char cls[256], expanded[256], alias[256];
    ASSERT_EQ(viParseRsrcEx(rm, "pxi3::7", &type, &number, cls, expanded, alias), 0);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(number, 3);
    EXPECT_STREQ(cls, "INSTR");
    EXPECT_STREQ(expanded, "PXI3::7::INSTR");
    EXPECT_STREQ(alias, "");
    EXPECT_EQ(viParseRsrc(rm, "PXI0::2-3.1::INSTR", &type, &number), 0);
    // The number comes from the bus before the dash, 2, not from the 0 after PXI.
    EXPECT_EQ(number, 2);
    EXPECT_EQ(viParseRsrc(rm, "nonsense", &type, &number), visa::kErrorInvalidResourceName);
    EXPECT_EQ(viParseRsrc(rm, "TCPIP0::host::INSTR", &type, &number), visa::kErrorResourceNotFound);
    EXPECT_EQ(viParseRsrc(rm, "PXI1::1::INSTR", nullptr, &number), kUserBuffer);
    EXPECT_EQ(viParseRsrc(4711, "PXI1::1::INSTR", &type, &number), visa::kErrorInvalidObject);

    char text[256];
    EXPECT_EQ(viStatusDesc(rm, visa::kErrorResourceNotFound, text), 0);
    EXPECT_NE(std::string(text).find("not present"), std::string::npos);
    // An unknown code gives a warning, not an error, and the text is still filled in.
    EXPECT_EQ(viStatusDesc(rm, 0x12345, text), kWarnUnknownStatus);
    EXPECT_STREQ(text, "Unknown status code 0x00012345.");
    EXPECT_EQ(viStatusDesc(rm, 0, nullptr), kUserBuffer);

    ViSession vi = openSession("PXI1::1::INSTR");
    // No event was ever enabled on this session; disabling and discarding must succeed all the
    // same.
    EXPECT_EQ(viDisableEvent(vi, 0x3FFF7FFF, 0xFFFF), 0);
    EXPECT_EQ(viDiscardEvents(vi, 0x3FFF7FFF, 0xFFFF), 0);
    EXPECT_EQ(viClear(vi), 0);
    EXPECT_EQ(viClear(rm), visa::kErrorOperationNotSupported);
    EXPECT_EQ(viDisableEvent(5555, 0x3FFF7FFF, 0xFFFF), visa::kErrorInvalidObject);
}

// A fault names a call, a place and a status, then how many matching calls to let pass and how
// many to hit. The test covers errors, warnings, faults without an end and one on a call that has
// no register.
TEST_F(SimVisa, StatusFaultsSkipThenFailOrWarn) {
    ViSession vi = openSession("PXI1::1::INSTR");
    constexpr ViStatus kBusy = visa::kErrorResourceBusy;
    // The second and third writes to SPI_DATA fail and do not reach the card.
    ASSERT_EQ(xelsim_fault_status("PXI1::1::INSTR", XELSIM_OP_OUT32, BAR2, 0x40000, kBusy, 1, 2), 0);
    std::vector<ViStatus> statuses;
    std::vector<ViUInt32> heldWords;
    // Reading back does not use up the fault, which is set on writes. Write 1 passes and is held;
    // writes 2 and 3 fail, so the register still holds 1; write 4 passes again and is held.
    for (ViUInt32 w = 1; w <= 4; ++w) {
        statuses.push_back(viOut32(vi, BAR2, 0x40000, w));
        ViUInt32 held = 0;
        viIn32(vi, BAR2, 0x40000, &held);
        heldWords.push_back(held);
    }
    EXPECT_EQ(statuses, (std::vector<ViStatus>{0, kBusy, kBusy, 0}));
    EXPECT_EQ(heldWords, (std::vector<ViUInt32>{1, 1, 1, 4}));

    // A warning lets the access happen; a failed read delivers 0.
    ASSERT_EQ(xelsim_fault_status(nullptr, XELSIM_OP_IN32, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET,
                                  visa::kSuccessMaxCount, 0, 1), 0);
    // Set behind the warning, which covers one read. The first read at offset 0 takes the warning,
    // and from the second on this fault applies.
    ASSERT_EQ(xelsim_fault_status(nullptr, XELSIM_OP_IN32, BAR2, 0, visa::kErrorTimeout, 0, 0), 0);
    ViUInt32 version = 0;
    EXPECT_EQ(viIn32(vi, BAR2, 0, &version), visa::kSuccessMaxCount);
    EXPECT_EQ(version, 0x00010000u);
    for (int i = 0; i < 3; ++i) {
        // Preset so that the 0 afterwards shows the failed read did write its output.
        version = 0xFFFF;
        EXPECT_EQ(viIn32(vi, BAR2, 0, &version), visa::kErrorTimeout);  // times 0: without end
        EXPECT_EQ(version, 0u);
    }
    EXPECT_EQ(viIn32(vi, BAR2, 0x44, &version), 0);  // other offsets pass

    ASSERT_EQ(xelsim_fault_status(nullptr, XELSIM_OP_FIND_RSRC, 0, 0, visa::kErrorSystem, 0, 1), 0);
    ViUInt32 count = 0;
    EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, &count, nullptr), visa::kErrorSystem);
    EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, &count, nullptr), 0);
    // A fault on a card that is not in the chassis is refused when it is set.
    EXPECT_EQ(xelsim_fault_status("PXI9::9::INSTR", XELSIM_OP_IN32, BAR2, 0, kBusy, 0, 0), -1);

    // Needed because the timeout fault has no end of its own; without this the last read would
    // fail too.
    xelsim_fault_clear();
    EXPECT_EQ(viIn32(vi, BAR2, 0, &version), 0);
}

// Checks that faults reach calls other than register accesses. Each row is set to fail once and
// then called twice, so the second call shows both that the fault is used up and that the failed
// call left its object usable.
TEST_F(SimVisa, StatusFaultsReachEveryKindOfCall) {
    ViSession vi = openSession("PXI1::1::INSTR");
    ViFindList list = 0;
    ViUInt32 count = 0;
    char name[256];
    // Made before any fault is set, since the find-next row needs a working list with a match
    // left.
    ASSERT_EQ(viFindRsrc(rm, "?*", &list, &count, name), 0);
    ViSession manager = 0;
    ViUInt16 model = 0;
    // The calls are kept as functions because each must run after its own fault has been set. The
    // close row stands last: it ends vi, which the attribute and clear rows use.
    struct Case {
        XelsimOp op;
        std::function<ViStatus()> call;
    } cases[] = {
        {XELSIM_OP_OPEN_DEFAULT_RM, [&] { return viOpenDefaultRM(&manager); }},
        {XELSIM_OP_FIND_RSRC, [&] { return viFindRsrc(rm, "?*", nullptr, nullptr, nullptr); }},
        {XELSIM_OP_FIND_NEXT, [&] { return viFindNext(list, name); }},
        {XELSIM_OP_GET_ATTRIBUTE, [&] { return viGetAttribute(vi, visa::kAttrModelCode, &model); }},
        {XELSIM_OP_SET_ATTRIBUTE, [&] { return viSetAttribute(vi, visa::kAttrTimeoutValue, 100); }},
        {XELSIM_OP_OTHER, [&] { return viClear(vi); }},
        {XELSIM_OP_CLOSE, [&] { return viClose(vi); }},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(xelsim_fault_status(nullptr, c.op, 0, 0, visa::kErrorSystem, 0, 1), 0);
        EXPECT_EQ(c.call(), visa::kErrorSystem) << c.op;
        EXPECT_EQ(c.call(), 0) << c.op << ": the fault was for one call";
    }
    // The first, faulted close had left the session open, or the second one would not have
    // returned 0.
    EXPECT_EQ(viClose(vi), visa::kErrorInvalidObject);  // the second close above did close it
}

// These faults take no count: they stay in force until they are set again. An error stops the
// call, a warning lets it do its work.
TEST_F(SimVisa, OpenAttributeAndResourceManagerFaults) {
    ASSERT_EQ(xelsim_fault_open("pxi1::5::instr", visa::kErrorResourceBusy), 0);
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, "PXI1::5::INSTR", 0, 0, &vi), visa::kErrorResourceBusy);
    EXPECT_EQ(vi, 0u);
    // Setting a fault for the same card again replaces the earlier one, so the open now succeeds
    // with a warning and gives a usable session.
    ASSERT_EQ(xelsim_fault_open("PXI1::5::INSTR", visa::kWarnConfigNotLoaded), 0);
    EXPECT_EQ(viOpen(rm, "PXI1::5::INSTR", 0, 0, &vi), visa::kWarnConfigNotLoaded);
    EXPECT_NE(vi, 0u);
    EXPECT_EQ(xelsim_fault_open("PXI3::3::INSTR", visa::kErrorResourceBusy), -1);

    ViUInt16 code = 0;
    ASSERT_EQ(xelsim_fault_attribute("PXI1::5::INSTR", visa::kAttrModelCode, visa::kWarnConfigNotLoaded), 0);
    EXPECT_EQ(viGetAttribute(vi, visa::kAttrModelCode, &code), visa::kWarnConfigNotLoaded);
    EXPECT_EQ(code, 0x001B);  // a warning still delivers the value
    ASSERT_EQ(xelsim_fault_attribute("PXI1::5::INSTR", visa::kAttrManufacturerId, visa::kErrorSystem), 0);
    // A failed attribute read leaves the caller's variable as it was, unlike a failed register
    // read, which writes 0. The preset value makes that visible.
    code = 0x5A5A;
    EXPECT_EQ(viGetAttribute(vi, visa::kAttrManufacturerId, &code), visa::kErrorSystem);
    EXPECT_EQ(code, 0x5A5A);

    xelsim_fault_resource_manager(visa::kErrorSystem);
    ViSession manager = 99;
    EXPECT_EQ(viOpenDefaultRM(&manager), visa::kErrorSystem);
    EXPECT_EQ(manager, 0u);
    xelsim_fault_resource_manager(visa::kWarnConfigNotLoaded);
    EXPECT_EQ(viOpenDefaultRM(&manager), visa::kWarnConfigNotLoaded);
    EXPECT_NE(manager, 0u);
    viClose(manager);
    // Status 0 takes the fault away; otherwise it would go on hitting later opens of a manager.
    xelsim_fault_resource_manager(0);
    EXPECT_EQ(viOpenDefaultRM(&manager), 0);
    viClose(manager);
    EXPECT_EQ(viOpenDefaultRM(nullptr), kUserBuffer);
}

// Six calls give six entries, numbered from the oldest at 0. Tracing starts after SetUp has opened
// the manager, so entry 0 is the card's open.
TEST_F(SimVisa, TraceRecordsCallsWithSessionsValuesStatusesAndBlockWords) {
    xelsim_trace_enable(1);
    ViSession vi = openSession("pxi1::9::instr");
    ViUInt32 block[3] = {0x11, 0x22, 0x33};
    ViUInt32 value = 0;
    viOut32(vi, 11, 0x8004, 1);
    viMoveOut32(vi, 11, 0x4, 3, block);
    viIn32(vi, 11, 0x1000, &value);
    ViUInt32 ignored = 0;
    // Space 5 is not one the card offers. The call fails but must still be recorded, with its
    // status.
    viIn32(vi, 5, 0, &ignored);
    viClose(vi);

    ASSERT_EQ(xelsim_trace_size(), 6u);
    XelsimTraceEntry e;
    ASSERT_EQ(xelsim_trace_entry(0, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_OPEN);
    // For an open, the entry carries the new session's number, which lets later entries be matched
    // to it.
    EXPECT_EQ(e.session, vi);
    EXPECT_STREQ(e.resource, "pxi1::9::instr");  // as the caller gave it
    ASSERT_EQ(xelsim_trace_entry(1, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_OUT32);
    EXPECT_EQ(e.space, 11);
    EXPECT_EQ(e.offset, 0x8004u);
    EXPECT_EQ(e.value, 1u);
    ASSERT_EQ(xelsim_trace_entry(2, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_MOVE_OUT32);
    EXPECT_EQ(e.count, 3u);
    std::uint32_t words[8] = {0};
    EXPECT_EQ(xelsim_trace_block(2, words, 8), 3u);
    EXPECT_EQ(words[2], 0x33u);
    // The result is the number of words copied, limited by the room given: 2 of the 3 words here.
    // An entry that is not a block move, such as number 1 below, gives 0.
    EXPECT_EQ(xelsim_trace_block(2, words, 2), 2u);
    EXPECT_EQ(xelsim_trace_block(1, words, 8), 0u);
    ASSERT_EQ(xelsim_trace_entry(3, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_IN32);
    EXPECT_EQ(e.value, value);  // the value read
    EXPECT_EQ(e.value, 102u);
    ASSERT_EQ(xelsim_trace_entry(4, &e), 0);
    EXPECT_EQ(e.status, visa::kErrorInvalidSpace);
    ASSERT_EQ(xelsim_trace_entry(5, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_CLOSE);
    EXPECT_EQ(xelsim_trace_entry(6, &e), -1);
    EXPECT_EQ(xelsim_trace_entry(0, nullptr), -1);

    xelsim_trace_clear();
    EXPECT_EQ(xelsim_trace_size(), 0u);
    xelsim_trace_enable(0);
    // With tracing off the open leaves no entry.
    openSession("PXI1::9::INSTR");
    EXPECT_EQ(xelsim_trace_size(), 0u);
}

// The trace is bounded by block words as well as by entries. Blocks of 128 Ki words fill 4 Mi
// after 32 moves, so the 33rd pushes out the oldest.
TEST_F(SimVisa, TraceDropsTheOldestEntriesWhenItsBlockWordsAreFull) {
    ViSession vi = openSession("PXI1::13::INSTR");  // a plain device: writes have no effect
    xelsim_trace_enable(1);
    // Whole-region blocks of 128 Ki words; the trace keeps 4 Mi block words.
    std::vector<ViUInt32> words(kRegionWords);
    for (ViUInt32 i = 0; i < 33; ++i) {
        // Marks each move by its number in the first word, so that the surviving blocks can be
        // told apart.
        words[0] = i;
        ASSERT_EQ(viMoveOut32(vi, BAR2, 0, words.size(), words.data()), 0);
    }
    EXPECT_EQ(xelsim_trace_size(), 32u);
    EXPECT_EQ(xelsim_trace_dropped(), 1u);
    std::uint32_t first = 99;
    ASSERT_EQ(xelsim_trace_block(0, &first, 1), 1u);
    EXPECT_EQ(first, 1u);  // the move of word 0 is gone
    xelsim_trace_clear();
    EXPECT_EQ(xelsim_trace_dropped(), 0u);
}

// Four threads open, use and close their own managers on the same card while tracing is on, so
// they share the chassis, the object table and the trace.
TEST_F(SimVisa, CallsFromSeveralThreadsAtOnceAllSucceed) {
    xelsim_trace_enable(1);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of failures, and the vector never changes size while
    // they run, so no lock is needed. The threads record failures here and the main thread does
    // the check.
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                ViSession manager = 0, vi = 0;
                ViUInt16 model = 0;
                ViUInt32 value = 0;
                // The chain stops at the first failing call. The register written at 0x40044 is
                // not read back, since another thread may have overwritten it. Closing the manager
                // also closes vi.
                bool ok = viOpenDefaultRM(&manager) == 0 && viOpen(manager, "PXI1::1::INSTR", 0, 0, &vi) == 0 &&
                          viOut32(vi, BAR2, 0x40044, static_cast<ViUInt32>(t)) == 0 &&
                          viIn32(vi, BAR2, 0, &value) == 0 && value == 0x00010000u &&
                          viGetAttribute(vi, visa::kAttrModelCode, &model) == 0 && model == 0x001A &&
                          viClose(manager) == 0;
                if (!ok) ++failures[t];
                // Empties the trace at rounds 0, 50, 100 and 150, while the other threads may be
                // adding entries to it.
                if (t == 0 && i % 50 == 0) xelsim_trace_clear();
            }
        });
    }
    // All threads must have ended before failures is read.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The calls a generic VISA client makes to list, open, read and close.
TEST_F(SimVisa, AGenericClientListsOpensReadsAndClosesEveryResource) {
    const std::vector<std::string> names = find("?*::INSTR");
    ASSERT_EQ(names.size(), 14u);
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        ViUInt16 type = 0, number = 0;
        char cls[256], expanded[256], alias[256];
        ASSERT_EQ(viParseRsrcEx(rm, n.c_str(), &type, &number, cls, expanded, alias), 0);
        EXPECT_EQ(type, visa::kInterfacePxi);
        EXPECT_STREQ(cls, "INSTR");
        // A search already gives names in their full form, so parsing one must return it
        // unchanged.
        EXPECT_EQ(expanded, n);
        ViSession vi = 0;
        ASSERT_EQ(viOpen(rm, n.c_str(), 0, 0, &vi), 0);
        ViUInt32 word = 0;
        // Offset 0 must be readable on every card of the default chassis, plain devices included.
        EXPECT_EQ(viIn32(vi, BAR2, 0, &word), 0);
        EXPECT_EQ(viDisableEvent(vi, 0x3FFF7FFF, 0xFFFF), 0);
        EXPECT_EQ(viDiscardEvents(vi, 0x3FFF7FFF, 0xFFFF), 0);
        EXPECT_EQ(viClose(vi), 0);
    }
    char manufacturer[256];
    EXPECT_EQ(viGetAttribute(rm, visa::kAttrResourceManufacturerName, manufacturer), 0);
}

// Covers the functions that change the chassis directly, without going through a session. They
// return 0 or a count on success and -1 on a refusal.
TEST_F(SimVisa, ChassisControlAddsNamesAndChangesProperties) {
    EXPECT_EQ(xelsim_card_count(), 14);
    char name[64];
    ASSERT_EQ(xelsim_card_name(13, name, sizeof name), 0);
    EXPECT_STREQ(name, "PXI1::14::INSTR");
    EXPECT_EQ(xelsim_card_name(14, name, sizeof name), -1);
    // The name needs 15 bytes with its terminator. A buffer of 5 is refused instead of receiving a
    // shortened name.
    EXPECT_EQ(xelsim_card_name(0, name, 5), -1);

    // Bus 2 and device 7 decide the identity, so this card is stored as PXI2::7::INSTR and the 4
    // is dropped. That makes the second spelling below a duplicate.
    XelsimCardDescription spec{"pxi4::2-7", 0x002D, 0x001B, 0, 0, 0};
    ASSERT_EQ(xelsim_add_card(&spec), 0);
    EXPECT_EQ(xelsim_add_card(&spec), -1);  // duplicate
    XelsimCardDescription same{"PXI2::7::INSTR", 0x002D, 0x001B, 0, 0, 0};
    EXPECT_EQ(xelsim_add_card(&same), -1);  // the same resource in its canonical form
    XelsimCardDescription bad{"PXI::?", 0x002D, 0x001B, 0, 0, 0};
    EXPECT_EQ(xelsim_add_card(&bad), -1);
    EXPECT_EQ(xelsim_add_card(nullptr), -1);

    XelsimCardDescription got{};
    ASSERT_EQ(xelsim_card_spec("PXI2::7::INSTR", &got), 0);
    EXPECT_STREQ(got.resourceName, "PXI2::7::INSTR");
    EXPECT_EQ(got.fpgaVersion, 0x00010001u);  // the 7350K's usual version
    // Changes the card in place; a session opened afterwards reads the new version from its
    // register.
    ASSERT_EQ(xelsim_set_property("PXI2::7::INSTR", XELSIM_PROP_FPGA_VERSION, 0x00020000), 0);
    ViSession vi = openSession("PXI2::7::INSTR");
    ViUInt32 version = 0;
    ASSERT_EQ(viIn32(vi, BAR2, 0, &version), 0);
    EXPECT_EQ(version, 0x00020000u);
    EXPECT_EQ(xelsim_set_property("PXI7::7::INSTR", XELSIM_PROP_FPGA_VERSION, 1), -1);

    xelsim_clear();
    EXPECT_EQ(xelsim_card_count(), 0);
    // Clearing the chassis ended the session along with its card.
    EXPECT_EQ(viIn32(vi, BAR2, 0, &version), visa::kErrorInvalidObject);
    xelsim_load_default();
    EXPECT_EQ(xelsim_card_count(), 14);
    // The clear above closed the manager from SetUp, and loading the default cards does not bring
    // it back.
    ASSERT_EQ(viOpenDefaultRM(&rm), 0);
}

TEST_F(SimVisa, AnUnreadableChassisFileGivesAnEmptyChassisAndAMessage) {
    ::setenv("XELSIM_CHASSIS", "no-such-dir/no-such-chassis.json", 1);
    ::testing::internal::CaptureStderr();
    // The reset is what reads the variable, so the capture of stderr surrounds just this call.
    xelsim_reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("XELSIM_CHASSIS");
    // A file that cannot be read must not fall back to the 14 default cards, which would hide the
    // mistake.
    EXPECT_EQ(xelsim_card_count(), 0);
    EXPECT_EQ(err.rfind("xelsim: ", 0), 0u) << err;
    // With the variable gone, this reset loads the default cards again.
    xelsim_reset();
    EXPECT_EQ(xelsim_card_count(), 14);
    ASSERT_EQ(viOpenDefaultRM(&rm), 0);
}

// Reaches the bound on entries rather than the one on block words: one block move and then 2097152
// single writes make one entry too many. It checks that index 0 stays the oldest entry after the
// store has wrapped around.
TEST_F(SimVisa, AFullTraceKeepsItsNewestEntriesInOrderWithTheirBlocks) {
    constexpr std::size_t kMaxEntries = std::size_t{1} << 21;  // the trace's bound on entries
    ViSession vi = openSession("PXI1::13::INSTR");  // a plain device: writes have no effect
    xelsim_trace_enable(1);
    ViUInt32 block[2] = {7, 8};
    ASSERT_EQ(viMoveOut32(vi, BAR2, 0, 2, block), 0);
    for (std::size_t i = 0; i < kMaxEntries; ++i) viOut32(vi, BAR2, 4, static_cast<ViUInt32>(i));
    // The block move was the oldest: it is gone, with its words.
    EXPECT_EQ(xelsim_trace_size(), kMaxEntries);
    EXPECT_EQ(xelsim_trace_dropped(), 1u);
    XelsimTraceEntry e{};
    ASSERT_EQ(xelsim_trace_entry(0, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_OUT32);
    // The oldest survivor is the first single write, whose value was 0.
    EXPECT_EQ(e.value, 0u);
    ASSERT_EQ(xelsim_trace_entry(kMaxEntries - 1, &e), 0);
    EXPECT_EQ(e.value, kMaxEntries - 1);
    std::uint32_t words[2] = {};
    // Index 0 now means a single write, so it must not return the words of the move that once
    // stood there.
    EXPECT_EQ(xelsim_trace_block(0, words, 2), 0u);

    // Wrapped around: the newest entry last, its block words with it.
    block[0] = 9;
    ASSERT_EQ(viMoveOut32(vi, BAR2, 0, 2, block), 0);
    EXPECT_EQ(xelsim_trace_dropped(), 2u);
    ASSERT_EQ(xelsim_trace_entry(0, &e), 0);
    // The second block move pushed out the write of 0, so the write of 1 is now the oldest.
    EXPECT_EQ(e.value, 1u);
    ASSERT_EQ(xelsim_trace_entry(kMaxEntries - 1, &e), 0);
    EXPECT_EQ(e.op, XELSIM_OP_MOVE_OUT32);
    ASSERT_EQ(xelsim_trace_block(kMaxEntries - 1, words, 2), 2u);
    // The words are those at the time of the call, 9 and 8, not the 7 and 8 of the dropped move.
    EXPECT_EQ(words[0], 9u);
    EXPECT_EQ(words[1], 8u);
    xelsim_trace_clear();
}

// Dropping for block words moves the start of the trace while it is still far below its bound on
// entries. Growing it afterwards must keep the order: 34 moves leave 32, and 100 writes bring the
// size to 132.
TEST_F(SimVisa, TraceThatDroppedForBlockWordsGrowsWithItsEntriesInOrder) {
    ViSession vi = openSession("PXI1::13::INSTR");
    xelsim_trace_enable(1);
    std::vector<ViUInt32> words(kRegionWords);
    for (ViUInt32 i = 0; i < 34; ++i) {
        words[0] = i;
        ASSERT_EQ(viMoveOut32(vi, BAR2, 0, words.size(), words.data()), 0);
    }
    // Single writes hold no block words, so none of them pushes out a move and the dropped count
    // stays at 2.
    for (ViUInt32 i = 0; i < 100; ++i) viOut32(vi, BAR2, 4, i);
    ASSERT_EQ(xelsim_trace_size(), 132u);
    EXPECT_EQ(xelsim_trace_dropped(), 2u);
    std::uint32_t first = 99;
    ASSERT_EQ(xelsim_trace_block(0, &first, 1), 1u);
    // Moves 0 and 1 are gone, so index 0 is move 2 and index 31 is move 33.
    EXPECT_EQ(first, 2u);
    ASSERT_EQ(xelsim_trace_block(31, &first, 1), 1u);
    EXPECT_EQ(first, 33u);
    for (ViUInt32 i = 0; i < 100; ++i) {
        XelsimTraceEntry e{};
        // The writes follow the 32 remaining moves, so write i stands at index 32 + i.
        ASSERT_EQ(xelsim_trace_entry(32 + i, &e), 0);
        ASSERT_EQ(e.value, i);
    }
    xelsim_trace_clear();
}

}  // namespace
