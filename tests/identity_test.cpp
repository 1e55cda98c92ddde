// Card information queries and identity records, end to end against the
// simulated chassis: what the operations return and what the cards hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "visa_abi.h"
#include "xelpxi/cards.hpp"

namespace {

using xeltest::BAR0;
using xeltest::BAR2;
using xeltest::registerTrace;
using xeltest::resourceOfType;
using xeltest::Seq;
namespace fl = xeltest::fl;
namespace off = xeltest::off;

// The status injected into register accesses below; the tests expect the library to hand it back
// unchanged instead of mapping it to one of its own codes.
constexpr std::int32_t kInvalidOffset = visa::kErrorInvalidOffset;
// Card types by where identity numbers live: these keep them in flash, type 9 (the 7340) in
// registers, and the types of kNoIdentityTypes nowhere. The three groups together cover types 1 to
// 12 without overlap, so a new type has to join one of them.
const std::vector<int> kFlashRecordTypes = {5, 6, 7, 10, 11, 12};
const std::vector<int> kFirstSetTypes = {5, 6, 7};
const std::vector<int> kNoIdentityTypes = {1, 2, 3, 4, 8};

// Reads the simulated flash directly, so a test can check what was stored without relying on the
// library's own read path. It uses EXPECT because ASSERT cannot be used in a function that returns
// a value; after a failed read the bytes are still returned.
std::vector<std::uint8_t> flashBytes(int type, std::uint32_t address, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    EXPECT_EQ(xelsim_flash_read(resourceOfType(type).c_str(), address, bytes.data(), count), 0);
    return bytes;
}

// Puts bytes into the simulated flash without the library. They replace what is there with no
// erase between: the decoding test presets the same addresses case after case. A failed ASSERT
// here leaves this helper but not the calling test.
void presetFlash(int type, std::uint32_t address, std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(xelsim_flash_write(resourceOfType(type).c_str(), address, bytes.data(), bytes.size()), 0);
}

// Sets a raw 7340 identity value: index 0 is the card's own, 1 to 12 are its modules. None of the
// library's input checks apply, so unset and odd values can be planted too.
void setXpIdentity(int index, std::uint32_t value) {
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), index, value), 0);
}

// Reads a raw identity value past the library; a failed read is reported and whatever value then
// holds, 0 at first, is returned.
std::uint32_t xpIdentity(int index) {
    std::uint32_t value = 0;
    EXPECT_EQ(xelsim_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), index, &value), 0);
    return value;
}

// A flash-record card reads back these numbers.
void expectNumbers(XelHandle vi, std::uint32_t serial, const char *hardwareText) {
    std::uint32_t readSerial = 0;
    // Exactly a flash card's text: a digit, a dot, a digit and the NUL.
    char text[4] = {};
    EXPECT_EQ(XEL_GetCardSN(vi, &readSerial), 0);
    EXPECT_EQ(readSerial, serial);
    EXPECT_EQ(XEL_GetHWVersion(vi, text), 0);
    EXPECT_STREQ(text, hardwareText);
}

// ---------------------------------------------------------------------------
// Information queries

class CardInfo : public xeltest::SimTest {};

// The expected numbers come from the simulator's own card description, so the test has no second
// table to keep in step.
TEST_F(CardInfo, VendorAndModelOfAnySession) {
    for (int type : {1, 5, 9, 12}) {
        SCOPED_TRACE(type);
        XelsimCardSpec spec{};
        ASSERT_EQ(xelsim_card_spec(resourceOfType(type).c_str(), &spec), 0);
        const XelHandle vi = openType(type);
        std::uint16_t vendor = 0, model = 0;
        EXPECT_EQ(XEL_GetMANFID(vi, &vendor), 0);
        EXPECT_EQ(XEL_GetMODEID(vi, &model), 0);
        EXPECT_EQ(vendor, spec.vendorId);
        EXPECT_EQ(model, spec.modelCode);
    }
    // 0xDEAD stands for a handle that no open gave out; the lookup must refuse it whatever else is
    // open.
    std::uint16_t value = 0;
    EXPECT_EQ(XEL_GetMANFID(0xDEAD, &value), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_GetMODEID(0xDEAD, &value), XEL_ERR_INVALID_SESSION);
}

// A VISA warning is a positive status, so a test for negative values alone would let it through
// and pass on an attribute that may not be valid. Both queries turn it into
// XEL_ERR_INVALID_SESSION.
TEST_F(CardInfo, AWarningFromTheAttributeReadIsNoSuccess) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    xelsim_fault_attribute(resourceOfType(XEL_TYPE_7350K).c_str(), visa::kAttrManufacturerId, visa::kWarnConfigNotLoaded);
    xelsim_fault_attribute(resourceOfType(XEL_TYPE_7350K).c_str(), visa::kAttrModelCode, visa::kWarnConfigNotLoaded);
    std::uint16_t value = 0;
    EXPECT_EQ(XEL_GetMANFID(vi, &value), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_GetMODEID(vi, &value), XEL_ERR_INVALID_SESSION);
}

// Two formats are covered. Outside type 9 the high and low halves of the register are printed in
// decimal, the low one with at least two digits: 0x0002000C gives 2 and 12, "2.12". Type 9 splits
// the value by 100 and prints both parts in hexadecimal: 1234 gives 12 and 34, "c.22"; 110 gives 1
// and 10, "1.0a".
TEST_F(CardInfo, FpgaVersionTexts) {
    struct Case {
        int type;
        std::uint32_t version;
        const char *text;
    } cases[] = {
        {5, 0x00010003, "1.03"},      {5, 0x0002000C, "2.12"},     {6, 0x0001000A, "1.10"},
        {12, 0xFFFFFFFF, "65535.65535"}, {9, 205, "2.05"},          {9, 1234, "c.22"},
        {9, 110, "1.0a"},             {9, 102, "1.02"},            {9, 0xFFFFFFFF, "28f5c28.5f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const XelHandle vi = openType(c.type);
        ASSERT_EQ(xelsim_set_property(resourceOfType(c.type).c_str(), XELSIM_PROP_FPGA_VERSION, c.version), 0);
        // Four bytes more than the documented size, all filled with 'Z', so a write past that size
        // shows up as a changed byte instead of damaging the stack.
        char text[XEL_FPGA_VERSION_SIZE + 4];
        std::memset(text, 'Z', sizeof text);
        // Drops what the opening and the property change may have recorded, so the comparison
        // below sees the query alone.
        clearTrace();
        EXPECT_EQ(XEL_GetFGPAVersion(vi, text), 0);
        EXPECT_STREQ(text, c.text);
        // One register read is the whole cost of the query; the 7340 has its version register in
        // BAR0, the other types tested here in BAR2.
        EXPECT_ACCESSES(registerTrace(), c.type == 9 ? Seq().in32(BAR0, off::XP_VERSION) : Seq().in32(BAR2, off::FPGA_VERSION));
        // The longest text and its NUL fit the documented size.
        EXPECT_EQ(text[XEL_FPGA_VERSION_SIZE], 'Z');
    }
}

// The buffer is filled beforehand because a caller may still look at it after an error: the text
// may be written only once the read has succeeded.
TEST_F(CardInfo, AFailedVersionReadIsReportedAndWritesNoText) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350K).c_str(), XELSIM_OP_IN32, BAR2, off::FPGA_VERSION, kInvalidOffset, 0, 0);
    char text[XEL_FPGA_VERSION_SIZE] = "xxxxxxxxxxx";
    EXPECT_EQ(XEL_GetFGPAVersion(vi, text), kInvalidOffset);
    EXPECT_STREQ(text, "xxxxxxxxxxx");
}

TEST_F(CardInfo, QueriesOfTypesWithoutThemWriteNothing) {
    for (int type : kNoIdentityTypes) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        char text[XEL_FPGA_VERSION_SIZE] = "untouched";
        EXPECT_EQ(XEL_GetFGPAVersion(vi, text), XEL_ERR_UNSUPPORTED);
        EXPECT_STREQ(text, "untouched");
    }
    // Types 5, 10 and 12 do have identity records, so these refusals show that the presence and
    // temperature queries depend on a capability of their own.
    for (int type : {1, 5, 10, 12}) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        // Values a real answer is unlikely to leave behind, so a write to the output of a refused
        // query is noticed.
        std::uint32_t presence = 7;
        float temperature = 7.0f;
        EXPECT_EQ(XEL_BoardInPlaceInfo(vi, &presence), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(XEL_GetTemperature(vi, &temperature), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(presence, 7u);
        EXPECT_EQ(temperature, 7.0f);
    }
    EXPECT_TRUE(registerTrace().empty());
}

// Presence is the bitwise complement of the register: a 0 bit there means a module is in place, so
// 5 reads as 0xFFFFFFFA. The temperature is the register count in eighths of a degree: 200 gives
// 25.0 and 3 gives 0.375.
TEST_F(CardInfo, PresenceAndTemperatureOf7340) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    const std::string res = resourceOfType(XEL_TYPE_7340);
    struct Case {
        std::uint32_t loops;
        std::uint32_t presence;
    } presences[] = {{0, 0xFFFFFFFF}, {5, 0xFFFFFFFA}, {0xFFFFFFFF, 0}};
    for (const auto &c : presences) {
        xelsim_set_property(res.c_str(), XELSIM_PROP_INPLACE, c.loops);
        std::uint32_t presence = 0;
        EXPECT_EQ(XEL_BoardInPlaceInfo(vi, &presence), 0);
        EXPECT_EQ(presence, c.presence) << c.loops;
    }
    struct TempCase {
        std::uint32_t count;
        float celsius;
    } temperatures[] = {{200, 25.0f}, {3, 0.375f}, {0, 0.0f}};
    // Eighths are exact in a float, so comparing with EXPECT_EQ needs no tolerance.
    for (const auto &c : temperatures) {
        xelsim_set_property(res.c_str(), XELSIM_PROP_TEMPERATURE, c.count);
        float t = -1.0f;
        EXPECT_EQ(XEL_GetTemperature(vi, &t), 0);
        EXPECT_EQ(t, c.celsius) << c.count;
    }
    // A failing read gives its VISA status.
    xelsim_fault_status(res.c_str(), XELSIM_OP_IN32, BAR0, off::XP_TEMP, kInvalidOffset, 0, 0);
    xelsim_fault_status(res.c_str(), XELSIM_OP_IN32, BAR0, off::XP_INPLACE, kInvalidOffset, 0, 0);
    float t = 0;
    std::uint32_t presence = 0;
    EXPECT_EQ(XEL_GetTemperature(vi, &t), kInvalidOffset);
    EXPECT_EQ(XEL_BoardInPlaceInfo(vi, &presence), kInvalidOffset);
}

// A null out-pointer on a card that has the operation is refused before any
// register access; types without the operation still get -9.
TEST_F(CardInfo, NullOutPointersAreRefusedWithoutAccess) {
    struct Case {
        const char *name;
        // The lambdas capture nothing and so convert to plain function pointers, which gives calls
        // with different pointer types one common signature.
        int (*call)(XelHandle);
        xelpxi::Capability capability;  // the types that have the operation (the card catalogue)
    } cases[] = {
        {"XEL_GetFGPAVersion", [](XelHandle h) { return XEL_GetFGPAVersion(h, nullptr); },
         xelpxi::Capability::fpga_version},
        {"XEL_BoardInPlaceInfo", [](XelHandle h) { return XEL_BoardInPlaceInfo(h, nullptr); },
         xelpxi::Capability::module_presence},
        {"XEL_GetTemperature", [](XelHandle h) { return XEL_GetTemperature(h, nullptr); },
         xelpxi::Capability::temperature},
        {"XEL_GetCardSN", [](XelHandle h) { return XEL_GetCardSN(h, nullptr); }, xelpxi::Capability::identity_store},
        {"XEL_GetHWVersion", [](XelHandle h) { return XEL_GetHWVersion(h, nullptr); },
         xelpxi::Capability::identity_store},
        {"XEL_GetSlotSN", [](XelHandle h) { return XEL_GetSlotSN(h, nullptr); }, xelpxi::Capability::module_identity},
    };
    for (const Case &c : cases) {
        // The expected status follows from the card catalogue and not from a list kept here, so a
        // type added to the catalogue is tested at once. Support must be checked before the
        // pointer, or types without the operation would report the wrong error.
        for (const xelpxi::CardType &t : xelpxi::card_types()) {
            SCOPED_TRACE(std::string(c.name) + " on the " + t.model);
            const XelHandle vi = openType(t.type);
            EXPECT_EQ(c.call(vi), t.has(c.capability) ? XEL_ERR_SIZE_SHORT : XEL_ERR_UNSUPPORTED);
        }
    }
    EXPECT_TRUE(registerTrace().empty());
}

TEST_F(CardInfo, UnknownHandlesTouchNoCard) {
    // A card that has all three operations is open, so a lookup that fell back to some open card
    // would show as a register access.
    openType(XEL_TYPE_7340);
    char text[XEL_FPGA_VERSION_SIZE];
    std::uint32_t presence = 0;
    float t = 0;
    EXPECT_EQ(XEL_GetFGPAVersion(0xDEAD, text), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_BoardInPlaceInfo(0xDEAD, &presence), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_GetTemperature(0xDEAD, &t), XEL_ERR_INVALID_SESSION);
    EXPECT_TRUE(registerTrace().empty());
}

// ---------------------------------------------------------------------------
// Identity input checks: before the card lookup, so a card of any type, or
// none, gets them, and nothing reaches a card.

class IdentityInput : public xeltest::SimTest {};

// Serials are accepted from 10000000 to 99999999 and hardware numbers from 10 to 99; the cases lie
// just outside these ranges, are empty or null, or are no number. The serial is judged first:
// "abc" with "x", both bad, reports the serial.
TEST_F(IdentityInput, BadNumbersAreRefusedBeforeTheLookup) {
    struct Case {
        const char *serial;
        const char *hardware;
        int status;
    } cases[] = {
        {"9999999", "25", XEL_ERR_BAD_SN},   {"100000000", "25", XEL_ERR_BAD_SN}, {"", "25", XEL_ERR_BAD_SN},
        {nullptr, "25", XEL_ERR_BAD_SN},     {"-12345678", "25", XEL_ERR_BAD_SN}, {"12345678", "5", XEL_ERR_BAD_HW},
        {"12345678", "100", XEL_ERR_BAD_HW}, {"12345678", nullptr, XEL_ERR_BAD_HW}, {"abc", "x", XEL_ERR_BAD_SN},
    };
    const XelHandle card9 = openType(XEL_TYPE_7340);
    const XelHandle card5 = openType(XEL_TYPE_7350K);
    const XelHandle card1 = openType(XEL_TYPE_7350);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.serial ? c.serial : "(null)") + " / " + (c.hardware ? c.hardware : "(null)"));
        // One card with identity registers, one with flash records, one with neither, and a handle
        // of no card. The same status from all four shows that the numbers are judged before the
        // handle.
        for (XelHandle handle : {card9, card5, card1, XelHandle{0xDEAD}}) {
            EXPECT_EQ(XEL_SetCardSN(handle, c.serial, c.hardware), c.status);
            EXPECT_EQ(XEL_SetSlotSN(handle, 1, c.serial, c.hardware), c.status);
        }
    }
    EXPECT_TRUE(registerTrace().empty());
}

// With good numbers the call gets past the input checks, so the status now comes from the card's
// type.
TEST_F(IdentityInput, GoodNumbersOnTypesWithoutIdentityAreUnsupported) {
    for (int type : kNoIdentityTypes) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        // Sized for the largest answer of these calls, the 7340's 13 serials and 13 text fields of
        // ten bytes, so that a call wrongly carried out would still stay inside the arrays.
        std::uint32_t serial[13] = {};
        char text[130] = {};
        EXPECT_EQ(XEL_SetCardSN(vi, "12345678", "25"), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(XEL_SetSlotSN(vi, 1, "12345678", "25"), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(XEL_GetCardSN(vi, serial), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(XEL_GetHWVersion(vi, text), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(XEL_GetSlotSN(vi, serial), XEL_ERR_UNSUPPORTED);
    }
    // These types have numbers for the card but none for modules, so just the slot operations are
    // refused.
    for (int type : kFlashRecordTypes) {
        const XelHandle vi = openType(type);
        std::uint32_t values[12] = {};
        EXPECT_EQ(XEL_SetSlotSN(vi, 1, "12345678", "25"), XEL_ERR_UNSUPPORTED) << type;
        EXPECT_EQ(XEL_GetSlotSN(vi, values), XEL_ERR_UNSUPPORTED) << type;
    }
    EXPECT_TRUE(registerTrace().empty());
}

// ---------------------------------------------------------------------------
// Flash records

class FlashRecords : public xeltest::SimTest {};

// The serial is stored as four bytes, highest first: 12345678 is 0x00BC614E. The hardware number
// is stored as its plain value, repeated four times. Each record has a sector of its own, hence
// two erases.
TEST_F(FlashRecords, SetCardSNWritesBothRecordsInTheirSectors) {
    for (int type : kFlashRecordTypes) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        // Forgets the waits of the types tried before, so that the total below belongs to one
        // call.
        clock.clear();
        EXPECT_EQ(XEL_SetCardSN(vi, "12345678", "25"), 0);
        // Six bytes are read for a record of four: the two 0xFF at the end show that nothing was
        // programmed past it.
        EXPECT_EQ(flashBytes(type, 0x1F0000, 6), (std::vector<std::uint8_t>{0x00, 0xBC, 0x61, 0x4E, 0xFF, 0xFF}));
        EXPECT_EQ(flashBytes(type, 0x1E0000, 6), (std::vector<std::uint8_t>{25, 25, 25, 25, 0xFF, 0xFF}));
        EXPECT_EQ(xelsim_flash_erase_count(resourceOfType(type).c_str()), 2);
        // Each record waits 5000 ms and 1000 ms, so two records make 12000 ms on the recorded
        // clock.
        EXPECT_EQ(clock.totalMs(), 12000);
        expectNumbers(vi, 12345678u, "2.5");
    }
}

TEST_F(FlashRecords, SettingAgainReplacesTheRecords) {
    const XelHandle vi = openType(XEL_TYPE_7390);
    ASSERT_EQ(XEL_SetCardSN(vi, "99999999", "99"), 0);
    ASSERT_EQ(XEL_SetCardSN(vi, "1.2.3.4", "10"), 0);  // dotted: 16909060
    expectNumbers(vi, 16909060u, "1.0");
}

// A rewrite cut short after a record's sector erase (a kill, a power loss;
// here its programming refused) leaves that record unset and the other one
// whole: the layout keeps each record in one sector and nowhere else.
// Setting the numbers again repairs it.
TEST_F(FlashRecords, ARewriteCutShortLeavesOneRecordUnsetUntilSetAgain) {
    const struct {
        int skip;  // programming starts that pass first: 0 the serial record, 1 the hardware record
        int serialStatus, hardwareStatus;
    } cases[] = {{0, XEL_ERR_SN_UNSET, 0}, {1, 0, XEL_ERR_HW_UNSET}};
    // With skip 0 the serial sector is erased, its programming fails and the call ends there, so
    // the old hardware record survives. With skip 1 the new serial is in place and the hardware
    // sector is left erased. Both outcomes rely on the serial being written first and on stopping
    // at the first failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.skip);
        const XelHandle vi = openType(XEL_TYPE_7350K);
        // Each round starts from two whole records; otherwise an unset record could be left over
        // from the round before.
        ASSERT_EQ(XEL_SetCardSN(vi, "11111111", "11"), 0);
        xelsim_fault_status(resourceOfType(XEL_TYPE_7350K).c_str(), XELSIM_OP_OUT32, BAR2, fl::WR_START,
                            visa::kErrorSystem, c.skip, 1);
        EXPECT_EQ(XEL_SetCardSN(vi, "12345678", "25"), visa::kErrorSystem);
        // The later reads and the repair must run without the fault.
        xelsim_fault_clear();
        std::uint32_t serial = 0;
        char text[4] = {};
        EXPECT_EQ(XEL_GetCardSN(vi, &serial), c.serialStatus);
        EXPECT_EQ(XEL_GetHWVersion(vi, text), c.hardwareStatus);
        if (c.serialStatus == 0) {
            EXPECT_EQ(serial, 12345678u);  // the new one, whole
        }
        if (c.hardwareStatus == 0) {
            EXPECT_STREQ(text, "1.1");  // the old one, whole
        }
        ASSERT_EQ(XEL_SetCardSN(vi, "12345678", "25"), 0);
        expectNumbers(vi, 12345678u, "2.5");
    }
}

TEST_F(FlashRecords, SetCardSNRegisterSequences) {
    // The expected accesses for one record on the first register set. Write enable appears twice
    // because a flash chip drops it after an erase, so programming needs it again. The address and
    // the byte count are set before the bytes go into the FIFO, one register write per byte.
    auto firstSetRecord = [](std::uint64_t sector, std::vector<std::uint32_t> entries) {
        Seq s;
        s.out32(BAR2, fl::RDID, 1).out32(BAR2, fl::FIFO_RESET, 1);
        s.out32(BAR2, fl::WREN, 1).out32(BAR2, fl::SE_ADDR, sector).out32(BAR2, fl::SE_START, 1);
        s.out32(BAR2, fl::WR_ADDR, sector).out32(BAR2, fl::WR_COUNT, 4);
        for (std::uint32_t e : entries) s.out32(BAR2, fl::WR_FIFO, e);
        return s.out32(BAR2, fl::WREN, 1).out32(BAR2, fl::RDSR, 2).out32(BAR2, fl::WR_START, 1);
    };
    // The second register set has one address register for both erase and programming, so the
    // sector is written to it twice. This sequence has no write-enable steps and no byte count.
    auto secondSetRecord = [](std::uint64_t sector, std::vector<std::uint32_t> entries) {
        Seq s;
        // The identification command goes through the first set here too.
        s.out32(BAR2, fl::RDID, 1).out32(BAR2, fl::F7351_FIFO_RESET, 1);
        s.out32(BAR2, fl::F7351_ADDR, sector).out32(BAR2, fl::F7351_SE_START, 1);
        s.out32(BAR2, fl::F7351_ADDR, sector);
        for (std::uint32_t e : entries) s.out32(BAR2, fl::F7351_FIFO, e);
        return s.out32(BAR2, fl::F7351_WR_START, 1);
    };

    const XelHandle vi5 = openType(XEL_TYPE_7350K);
    EXPECT_EQ(XEL_SetCardSN(vi5, "12345678", "25"), 0);
    EXPECT_ACCESSES(registerTrace(), Seq()
                                         .append(firstSetRecord(0x1F0000, {0x00, 0xBC, 0x61, 0x4E}))
                                         .append(firstSetRecord(0x1E0000, {25, 25, 25, 25})));
    // Waits of zero are recorded as well, so the list fixes the place of each pause: five waits
    // for the serial record, then the same five for the hardware record.
    EXPECT_EQ(clock.waits(), (std::vector<int>{0, 5000, 0, 0, 1000, 0, 5000, 0, 0, 1000}));

    const XelHandle vi10 = openType(XEL_TYPE_7351K);
    // Starts the wait list afresh; the first card's ten waits would otherwise precede these.
    clock.clear();
    EXPECT_EQ(XEL_SetCardSN(vi10, "12345678", "25"), 0);
    EXPECT_ACCESSES(registerTrace(), Seq()
                                         .append(secondSetRecord(0x1F0000, {0x00, 0xBC, 0x61, 0x4E}))
                                         .append(secondSetRecord(0x1E0000, {25, 25, 25, 25})));
    EXPECT_EQ(clock.waits(), (std::vector<int>{5000, 1000, 5000, 1000}));
}

// Reading does not apply the ranges that setting enforces: a stored 0xFFFFFF00 comes back as the
// serial, and a hardware byte of 0 as "0.0". Only the four bytes 0xFF together mean an unset
// serial.
TEST_F(FlashRecords, ReadingDecodesTheRecordBytes) {
    struct Case {
        std::vector<std::uint8_t> sn;
        std::vector<std::uint8_t> hw;
        std::uint32_t serial;
        const char *text;
    } cases[] = {
        {{0x00, 0xBC, 0x61, 0x4E}, {23, 0xFF, 0xFF, 0xFF}, 12345678, "2.3"},   // only HW byte 0 counts
        {{0x05, 0xF5, 0xE0, 0xFF}, {99, 99, 99, 99}, 99999999, "9.9"},
        {{0xFF, 0xFF, 0xFF, 0x00}, {0, 0, 0, 0}, 0xFFFFFF00, "0.0"},          // not all 0xFF: set
    };
    for (int type : kFlashRecordTypes) {
        const XelHandle vi = openType(type);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(type) + ": " + c.text);
            presetFlash(type, 0x1F0000, c.sn);
            presetFlash(type, 0x1E0000, c.hw);
            expectNumbers(vi, c.serial, c.text);
        }
    }
}

TEST_F(FlashRecords, ReadingRegisterSequences) {
    const XelHandle vi5 = openType(XEL_TYPE_7350K);
    std::uint32_t serial = 0;
    // The status is left unchecked: the card is fresh, so its serial is unset, and what matters
    // here is the accesses made to find that out.
    XEL_GetCardSN(vi5, &serial);
    Seq first;
    first.out32(BAR2, fl::FIFO_RESET, 1).out32(BAR2, fl::RD_ADDR, 0x1F0000).out32(BAR2, fl::RD_COUNT, 4).out32(BAR2, fl::RD_START, 1);
    // One start fetches all four bytes, which then leave the FIFO one per read.
    for (int i = 0; i < 4; ++i) first.in32(BAR2, fl::RD_DATA);
    EXPECT_ACCESSES(registerTrace(), first);
    EXPECT_EQ(clock.waits(), std::vector<int>{1000});

    const XelHandle vi12 = openType(XEL_TYPE_7351);
    clock.clear();
    char text[4];
    XEL_GetHWVersion(vi12, text);
    Seq second;
    second.out32(BAR2, fl::F7351_FIFO_RESET, 1).out32(BAR2, fl::F7351_RD_START, 1);
    // On this register set each byte is addressed and stepped singly, then one 32-bit read fetches
    // the result, with no wait anywhere.
    for (std::uint64_t a = 0x1E0000; a < 0x1E0004; ++a) second.out32(BAR2, fl::F7351_ADDR, a).out32(BAR2, fl::F7351_RD_STEP, 1);
    second.out32(BAR2, fl::F7351_RD_DATA, 1).in32(BAR2, fl::F7351_RD_DATA);
    EXPECT_ACCESSES(registerTrace(), second);
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(FlashRecords, ErasedRecordsAreUnset) {
    for (int type : kFlashRecordTypes) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        // An unset record must leave the caller's variables as they were, so both hold marks that
        // are checked after the calls.
        std::uint32_t serial = 42;
        char text[4] = "xx";
        EXPECT_EQ(XEL_GetCardSN(vi, &serial), XEL_ERR_SN_UNSET);
        EXPECT_EQ(XEL_GetHWVersion(vi, text), XEL_ERR_HW_UNSET);
        EXPECT_EQ(serial, 42u);
        EXPECT_STREQ(text, "xx");
        // A hardware record whose first byte is erased is unset whatever
        // follows it.
        presetFlash(type, 0x1E0000, {0xFF, 25, 25, 25});
        EXPECT_EQ(XEL_GetHWVersion(vi, text), XEL_ERR_HW_UNSET);
    }
}

// A hardware byte above 159 (never written by the library) has a two-digit
// tens part; the text is cut to the four bytes a flash card's buffer holds.
TEST_F(FlashRecords, HardwareTextNeverPassesFourBytes) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    // The tens part is printed in hexadecimal: 200 gives 20, which is "14", and the full text
    // would be "14.0". Up to 159 the tens part is at most 15, a single digit, and the text fits.
    presetFlash(5, 0x1E0000, {200, 200, 200, 200});
    char text[8];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(XEL_GetHWVersion(vi, text), 0);
    EXPECT_STREQ(text, "14.");
    EXPECT_EQ(std::string(text + 4, 4), "ZZZZ");
}

// Flash holds serial and hardware number in separate records, so the 32-bit limit of the 7340's
// combined value does not apply; that card refuses this same pair.
TEST_F(FlashRecords, SerialNumbersAboveTheIdentityValueLimitAreFineInFlash) {
    const XelHandle vi = openType(XEL_TYPE_7362);
    EXPECT_EQ(XEL_SetCardSN(vi, "99999999", "99"), 0);
    std::uint32_t serial = 0;
    EXPECT_EQ(XEL_GetCardSN(vi, &serial), 0);
    EXPECT_EQ(serial, 99999999u);
}

// ---------------------------------------------------------------------------
// 7340 identity registers

class XpIdentityOps : public xeltest::SimTest {
protected:
    // The request of value k: request write, one ready read, the value read.
    static Seq request(unsigned k) {
        // The request registers lie 16 bytes apart, the card's first. The modules share one value
        // register, so a module's value has to be read before the next request is made. The 0 is
        // the busy register's answer when the value is ready.
        return Seq().out32(BAR0, off::XP_ID_REQ + 16 * k, 1).in32(BAR0, off::XP_ID_BUSY, 0).in32(BAR0, k == 0 ? off::XP_ID_CARD : off::XP_ID_SLOT);
    }
    void setAll(std::uint32_t card, std::uint32_t modules) {
        setXpIdentity(0, card);
        for (int k = 1; k <= 12; ++k) setXpIdentity(k, modules);
    }
};

TEST_F(XpIdentityOps, SetCardSNWritesTheIdentityValue) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    // 12345678 * 100 + 25 = 1234567825, stored by a single register write. Unlike the flash cards,
    // this one needs no erase and no wait.
    EXPECT_EQ(XEL_SetCardSN(vi, "12345678", "25"), 0);
    EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR0, off::XP_SN_CARD, 1234567825u));
    EXPECT_EQ(xpIdentity(0), 1234567825u);
    EXPECT_TRUE(clock.waits().empty());

    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_OUT32, BAR0, off::XP_SN_CARD, kInvalidOffset, 0, 0);
    EXPECT_EQ(XEL_SetCardSN(vi, "12345678", "25"), kInvalidOffset);
}

TEST_F(XpIdentityOps, SetSlotSNWritesTheModuleRegister) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    // The first, the last and a middle module check the 16-byte step between registers. The value
    // 2345678910 is above the largest signed 32-bit number, so it must stay unsigned all the way.
    for (std::uint32_t slot : {1u, 3u, 12u}) {
        SCOPED_TRACE(slot);
        clearTrace();
        EXPECT_EQ(XEL_SetSlotSN(vi, slot, "23456789", "10"), 0);
        EXPECT_ACCESSES(registerTrace(), Seq().out32(BAR0, off::XP_SN_SLOT + 16 * slot, 2345678910u));
        EXPECT_EQ(xpIdentity(static_cast<int>(slot)), 2345678910u);
    }
    EXPECT_EQ(xpIdentity(0), 0xFFFFFFFFu);  // the card's own value untouched
}

// Module numbers outside 1..12 would address other registers of the card.
TEST_F(XpIdentityOps, SlotNumbersOutsideTheModulesWriteNothing) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    // The serial and hardware number are good, so the refusal can come from the slot alone. 0 and
    // 13 are the nearest wrong numbers; for 0xFFFFFFFF, 16 times the slot would wrap in 32 bits.
    for (std::uint32_t slot : {0u, 13u, 0x200u, 0xFFFFFFFFu}) {
        EXPECT_EQ(XEL_SetSlotSN(vi, slot, "12345678", "25"), XEL_ERR_SUBUNIT) << slot;
    }
    EXPECT_TRUE(registerTrace().empty());
}

// The identity value is serial * 100 + hardware in 32 bits; values that do
// not fit, and 0xFFFFFFFF (which reads back as unset), are refused.
TEST_F(XpIdentityOps, IdentityValuesMustFitAndDifferFromUnset) {
    // 4294967294 is the largest value that can be stored. In 32 bits the refused ones would wrap
    // to believable numbers: 42949672 with 96 to 0, and 42949673 with 10 to 14. All the serials
    // have eight digits, so the range check on the input does not catch them.
    const XelHandle vi = openType(XEL_TYPE_7340);
    struct Case {
        const char *serial;
        const char *hardware;
        int status;
        std::uint32_t value;
    } cases[] = {
        {"42949672", "94", 0, 4294967294u},
        {"42949672", "95", XEL_ERR_BAD_SN, 0},  // exactly 0xFFFFFFFF
        {"42949672", "96", XEL_ERR_BAD_SN, 0},
        {"42949673", "10", XEL_ERR_BAD_SN, 0},
        {"99999999", "99", XEL_ERR_BAD_SN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.serial) + "/" + c.hardware);
        // A known value of 1 in both registers lets the checks below tell a refused call from one
        // that wrote something.
        setXpIdentity(0, 1);
        setXpIdentity(4, 1);
        clearTrace();
        EXPECT_EQ(XEL_SetCardSN(vi, c.serial, c.hardware), c.status);
        EXPECT_EQ(XEL_SetSlotSN(vi, 4, c.serial, c.hardware), c.status);
        const std::uint32_t expected = c.status == 0 ? c.value : 1u;
        EXPECT_EQ(xpIdentity(0), expected);
        EXPECT_EQ(xpIdentity(4), expected);
        if (c.status != 0) {
            EXPECT_TRUE(registerTrace().empty());
        }
    }
}

TEST_F(XpIdentityOps, GetCardSNReadsCardAndModules) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    // A value above 99999999 carries hardware digits and is divided by 100: 1234567899 gives
    // 12345678. A value of at most eight digits, like 87654321, is taken as a serial without them.
    setAll(1234567825u, 87654321u);
    setXpIdentity(7, 1234567899u);
    std::uint32_t serials[13] = {};
    EXPECT_EQ(XEL_GetCardSN(vi, serials), 0);
    EXPECT_EQ(serials[0], 12345678u);
    EXPECT_EQ(serials[1], 87654321u);   // a serial alone is returned as it is
    EXPECT_EQ(serials[7], 12345678u);   // hardware digits dropped
    EXPECT_EQ(serials[12], 87654321u);

    Seq expected;
    // The card's own value is asked for first, then modules 1 to 12, one request at a time.
    for (unsigned k = 0; k <= 12; ++k) expected.append(request(k));
    EXPECT_ACCESSES(registerTrace(), expected);
}

TEST_F(XpIdentityOps, GetCardSNStopsAtTheFirstUnsetValue) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    std::uint32_t serials[13];
    // Marks all entries, so that those the call never reached can be told from those it filled.
    std::fill(std::begin(serials), std::end(serials), 7u);
    EXPECT_EQ(XEL_GetCardSN(vi, serials), XEL_ERR_SN_UNSET);  // a fresh card
    EXPECT_EQ(serials[0], 7u);

    setAll(1234567825u, 1234567825u);
    // The entries before the unset module are already stored when the call fails, so after
    // XEL_ERR_SN_UNSET the array may be partly filled.
    setXpIdentity(5, 0xFFFFFFFFu);
    EXPECT_EQ(XEL_GetCardSN(vi, serials), XEL_ERR_SN_UNSET);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(serials[k], 12345678u) << k;
    for (int k = 5; k < 13; ++k) EXPECT_EQ(serials[k], 7u) << k;
}

TEST_F(XpIdentityOps, GetHWVersionTexts) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    setAll(1234567825u, 1234567825u);
    // The text is made from the last two decimal digits of the value: 4294967295 ends in 95, and
    // 12345678 ends in 78.
    setXpIdentity(2, 0xFFFFFFFFu);   // no unset test for modules: "9.5"
    setXpIdentity(3, 12345678u);     // no hardware digits: "7.8"
    char text[130];
    std::memset(text, 'Z', sizeof text);
    clearTrace();
    EXPECT_EQ(XEL_GetHWVersion(vi, text), 0);
    Seq requests;
    for (unsigned k = 0; k <= 12; ++k) requests.append(request(k));
    EXPECT_ACCESSES(registerTrace(), requests);
    const std::vector<std::string> expected = {"2.5", "2.5", "9.5", "7.8", "2.5", "2.5", "2.5",
                                               "2.5", "2.5", "2.5", "2.5", "2.5", "2.5"};
    // The fields start ten bytes apart, the card's first, then the modules in order; each is a
    // string of its own.
    for (int k = 0; k <= 12; ++k) EXPECT_EQ(std::string(text + 10 * k), expected[k]) << k;
    EXPECT_EQ(text[4], 'Z');  // fields are written with their NUL only

    // The card's own value must carry hardware digits.
    for (std::uint32_t card : {12345678u, 99999999u, 0xFFFFFFFFu}) {
        // The first two have at most eight digits, so they are serials alone; the third is the
        // unset value. The card's value is held to this rule while the modules' values above are
        // not.
        setXpIdentity(0, card);
        EXPECT_EQ(XEL_GetHWVersion(vi, text), XEL_ERR_HW_UNSET) << card;
    }
}

TEST_F(XpIdentityOps, GetSlotSNReturnsRawValues) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    ASSERT_EQ(XEL_SetSlotSN(vi, 2, "12345678", "25"), 0);
    std::uint32_t values[12] = {};
    clearTrace();
    EXPECT_EQ(XEL_GetSlotSN(vi, values), 0);
    // This array starts with module 1, so module 2 is at index 1; XEL_GetCardSN puts the card
    // first and has module 2 at index 2. The value still includes the hardware digits.
    EXPECT_EQ(values[1], 1234567825u);
    EXPECT_EQ(values[0], 0xFFFFFFFFu);  // unset modules are no failure here
    Seq expected;
    // Starts at 1: the card's own value is not asked for.
    for (unsigned k = 1; k <= 12; ++k) expected.append(request(k));
    EXPECT_ACCESSES(registerTrace(), expected);

    std::uint32_t serials[13] = {};
    setXpIdentity(0, 1234567825u);
    for (int k = 1; k <= 12; ++k) setXpIdentity(k, 1234567825u);
    EXPECT_EQ(XEL_GetCardSN(vi, serials), 0);
    EXPECT_EQ(serials[2], 12345678u);
}

TEST_F(XpIdentityOps, ABusyCardTimesOutAfterItsTries) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    setAll(1234567825u, 1234567825u);
    // Keeps the identity registers busy, so no value ever becomes ready.
    ASSERT_EQ(xelsim_fault_busy(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_BUSY_ID, 1), 0);
    std::uint32_t values[13] = {};
    char text[130] = {};
    EXPECT_EQ(XEL_GetCardSN(vi, values), XEL_ERR_TIMEOUT);
    // One request, then 2999 ready reads, and no value read.
    const auto trace = registerTrace();
    // The trace is taken before the other two calls, which would make accesses of their own. Its
    // size also shows that the call gives up at the first value and does not go on to the modules.
    ASSERT_EQ(trace.size(), 3000u);
    // 0x1000 is the request register of the card's own value and 0x1020 the ready register that is
    // polled.
    EXPECT_EQ(trace.front().offset, 0x1000u);
    EXPECT_EQ(trace.back().offset, 0x1020u);
    EXPECT_EQ(XEL_GetHWVersion(vi, text), XEL_ERR_TIMEOUT);
    EXPECT_EQ(XEL_GetSlotSN(vi, values), XEL_ERR_TIMEOUT);
}

TEST_F(XpIdentityOps, AFailedValueReadEndsTheLoop) {
    const XelHandle vi = openType(XEL_TYPE_7340);
    setAll(1234567825u, 1234567825u);
    // The third module's value read fails.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_IN32, BAR0, off::XP_ID_SLOT, kInvalidOffset, 2, 1);
    std::uint32_t values[12] = {};
    // The modules share a value register, so a fault that lets two reads pass hits module 3. Entry
    // 1 is already filled; entries 2 and 3 keep their zeros because the failed value is not stored
    // and no further module is read.
    EXPECT_EQ(XEL_GetSlotSN(vi, values), kInvalidOffset);
    EXPECT_EQ(values[1], 1234567825u);
    EXPECT_EQ(values[2], 0u);
    EXPECT_EQ(values[3], 0u);

    // The card's own value has a separate register, so this fault strikes the first read of
    // XEL_GetCardSN.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_IN32, BAR0, off::XP_ID_CARD, kInvalidOffset, 0, 1);
    std::uint32_t serials[13] = {};
    EXPECT_EQ(XEL_GetCardSN(vi, serials), kInvalidOffset);
    // Here the card's value is read without error and the first module's read fails; that failure
    // too must end the call with its status.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_IN32, BAR0, off::XP_ID_SLOT, kInvalidOffset, 0, 1);
    char text[130] = {};
    EXPECT_EQ(XEL_GetHWVersion(vi, text), kInvalidOffset);
}

}  // namespace
