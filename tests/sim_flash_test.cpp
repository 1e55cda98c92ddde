// The simulated cards' non-volatile memory, spoken to in raw VISA register
// accesses: the flash behind both register sets, the remote-update
// controller, the 7340's identity handshake, the control interface and the
// state file that keeps it all between programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "visa_abi.h"

namespace {

using xeltest::BAR0;
using xeltest::BAR2;
using xeltest::resourceOfType;

// Flash registers of the card (BAR2).
constexpr ViBusAddress RD_DATA = 0x0003C, RU_RESULT = 0x00044, RD_START = 0x40074, RD_ADDR = 0x40078,
                       RD_COUNT = 0x4007C, WR_START = 0x40080, WR_ADDR = 0x40084, WR_COUNT = 0x40088,
                       WR_FIFO = 0x4008C, SE_START = 0x40090, SE_ADDR = 0x40094, BE_START = 0x40098,
                       FIFO_RESET = 0x400C8, RU_PARAM = 0x400D0, RU_READ = 0x400D4, RU_WRITE = 0x400D8,
                       RU_DATA = 0x400E0;
// In this set a single address register serves programming, fetching and sector erase, where the
// first set has one for each. It has no count register either: a start programs the bytes waiting
// in the FIFO.
constexpr ViBusAddress F7351_FIFO = 0x44000, F7351_WR_START = 0x44004, F7351_ADDR = 0x44008,
                       F7351_RD_STEP = 0x44014, F7351_SE_START = 0x44018, F7351_FIFO_RESET = 0x44020,
                       F7351_RD_DATA = 0x44024, F7351_RD_START = 0x44028;

// A raw VISA session to a simulated card.
class RawCard {
public:
    // ASSERT cannot be used in a constructor, so a failed open is only recorded. The session then
    // stays unusable and later accesses report failures of their own.
    explicit RawCard(const std::string &resource) {
        EXPECT_EQ(viOpenDefaultRM(&rm_), 0);
        EXPECT_EQ(viOpen(rm_, resource.c_str(), 0, 0, &vi_), 0);
    }
    // Closing the manager session closes vi_ with it, as VISA ties a session to the manager it was
    // opened through.
    ~RawCard() { viClose(rm_); }
    // A copy would hold the same rm_, and both destructors would close it.
    RawCard(const RawCard &) = delete;
    RawCard &operator=(const RawCard &) = delete;

    void out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) { EXPECT_EQ(viOut32(vi_, space, offset, value), 0); }
    // The width of the access matters: an 8-bit write to WR_FIFO or WR_START selects byte
    // programming, which takes its address from RD_ADDR instead of WR_ADDR.
    void out8(ViBusAddress offset, ViUInt8 value) { EXPECT_EQ(viOut8(vi_, BAR2, offset, value), 0); }
    ViUInt32 in32(ViUInt16 space, ViBusAddress offset) {
        ViUInt32 value = 0;
        EXPECT_EQ(viIn32(vi_, space, offset, &value), 0);
        return value;
    }

    // First set: word programming of bytes at address.
    void programWords(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
        out32(BAR2, WR_ADDR, address);
        out32(BAR2, WR_COUNT, static_cast<ViUInt32>(bytes.size()));
        // Each 32-bit write puts one byte into the FIFO, so the count set above is in bytes, not
        // words. The start has to come last, when address, count and data are in place.
        for (std::uint8_t b : bytes) out32(BAR2, WR_FIFO, b);
        out32(BAR2, WR_START, 1);
    }
    // First set: read count bytes through the read FIFO.
    std::vector<std::uint8_t> readFifo(std::uint32_t address, std::uint32_t count) {
        out32(BAR2, RD_ADDR, address);
        out32(BAR2, RD_COUNT, count);
        // The start fills the FIFO from the flash; each read of RD_DATA after it takes out one
        // byte, in rising address order.
        out32(BAR2, RD_START, 1);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(in32(BAR2, RD_DATA)));
        return bytes;
    }
    // Second set: fetch count bytes from address into one word.
    ViUInt32 fetch7351(std::uint32_t address, std::uint32_t count) {
        // Each step takes in the byte at the address set just before it, and the word keeps the
        // last four. With fewer than four bytes the upper ones read 0, so nothing is left over
        // from an earlier fetch.
        out32(BAR2, F7351_RD_START, 1);
        for (std::uint32_t i = 0; i < count; ++i) {
            out32(BAR2, F7351_ADDR, address + i);
            out32(BAR2, F7351_RD_STEP, 1);
        }
        // This write comes before the read of the same register, which then gives the collected
        // word.
        out32(BAR2, F7351_RD_DATA, 1);
        return in32(BAR2, F7351_RD_DATA);
    }

private:
    ViSession rm_ = 0;
    ViSession vi_ = 0;
};

// Looks at the flash through the control interface instead of the registers, so a check does not
// depend on the read path that may itself be under test.
std::vector<std::uint8_t> held(const std::string &resource, std::uint32_t address, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    EXPECT_EQ(xelsim_flash_read(resource.c_str(), address, bytes.data(), count), 0);
    return bytes;
}

using Bytes = std::vector<std::uint8_t>;

class SimFlash : public xeltest::SimTest {};

TEST_F(SimFlash, AFreshCardIsErased) {
    for (int type : {1, 5, 12}) {
        const std::string res = resourceOfType(type);
        EXPECT_EQ(held(res, 0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        // The last four bytes of the flash, which ends at 0x7FFFFF.
        EXPECT_EQ(held(res, 0x7FFFFC, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 0);
        // The content is all 0xFF, yet the answer is 0: this call tells whether an erase has been
        // carried out on the sector, not whether it looks erased.
        EXPECT_EQ(xelsim_flash_sector_erased(res.c_str(), 0x400000), 0);
    }
}

TEST_F(SimFlash, ProgrammingOnlyClearsBitsUntilErased) {
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    RawCard card(res);
    card.programWords(0x1F0000, {0xF0, 0x3C});
    EXPECT_EQ(held(res, 0x1F0000, 3), (Bytes{0xF0, 0x3C, 0xFF}));
    card.programWords(0x1F0000, {0x0F, 0xFF});  // over unerased flash: AND
    EXPECT_EQ(held(res, 0x1F0000, 2), (Bytes{0x00, 0x3C}));

    // An erase sets its sector, and only its sector, back to 0xFF.
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x1EFFFF, Bytes{0x12, 0x34}.data(), 2), 0);
    card.out32(BAR2, SE_ADDR, 0x1F0000);
    card.out32(BAR2, SE_START, 1);
    // The two bytes written straddle a sector boundary: 0x12 is the last byte of the sector below
    // and survives, while 0x34 at 0x1F0000 is erased.
    EXPECT_EQ(held(res, 0x1EFFFF, 3), (Bytes{0x12, 0xFF, 0xFF}));
    EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 1);
    EXPECT_EQ(xelsim_flash_sector_erased(res.c_str(), 0x1F0000), 1);
    EXPECT_EQ(xelsim_flash_sector_erased(res.c_str(), 0x1FFFFF), 1);  // any address of the sector
    EXPECT_EQ(xelsim_flash_sector_erased(res.c_str(), 0x1E0000), 0);
}

TEST_F(SimFlash, ByteProgrammingUsesTheReadAddressAndEightBitWrites) {
    const std::string res = resourceOfType(XEL_TYPE_7390);
    RawCard card(res);
    card.out32(BAR2, WR_ADDR, 0x100000);  // not the address of byte programming
    // The 8-bit start below programs here. The different value in WR_ADDR makes a mix-up visible,
    // as the bytes would then land at 0x100000.
    card.out32(BAR2, RD_ADDR, 0x400100);
    card.out32(BAR2, WR_COUNT, 3);
    for (std::uint8_t b : Bytes{0x01, 0x02, 0x03}) card.out8(WR_FIFO, b);
    card.out8(WR_START, 1);
    EXPECT_EQ(held(res, 0x400100, 4), (Bytes{0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(held(res, 0x100000, 1), (Bytes{0xFF}));

    // The FIFO is used up: a count of 0 programs nothing.
    card.out32(BAR2, RD_ADDR, 0x400200);
    card.out32(BAR2, WR_COUNT, 0);
    card.out8(WR_START, 1);
    EXPECT_EQ(held(res, 0x400200, 1), (Bytes{0xFF}));
}

TEST_F(SimFlash, ReadFifoOfTheFirstSet) {
    const std::string res = resourceOfType(XEL_TYPE_7362);
    RawCard card(res);
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x1E0000, Bytes{0x19, 0x20, 0x21}.data(), 3), 0);
    // Only three bytes were written, so the fourth is the erased 0xFF. The read after it gives 0
    // instead, which tells an empty FIFO from erased flash.
    EXPECT_EQ(card.readFifo(0x1E0000, 4), (Bytes{0x19, 0x20, 0x21, 0xFF}));
    EXPECT_EQ(card.in32(BAR2, RD_DATA), 0u);  // empty

    card.out32(BAR2, RD_ADDR, 0x1E0000);
    card.out32(BAR2, RD_COUNT, 2);
    card.out32(BAR2, RD_START, 1);
    // Two bytes are waiting at this point; without the reset the next read would give 0x19.
    card.out32(BAR2, FIFO_RESET, 1);
    EXPECT_EQ(card.in32(BAR2, RD_DATA), 0u);  // emptied
}

TEST_F(SimFlash, SecondSetProgramsFetchesAndErases) {
    const std::string res = resourceOfType(XEL_TYPE_7351K);
    RawCard card(res);
    card.out32(BAR2, F7351_ADDR, 0x1F0000);
    // Starts with 0x00, which only a real programming step can leave in erased flash. The four
    // bytes are 12345678 (0xBC614E), highest byte first.
    for (std::uint8_t b : Bytes{0x00, 0xBC, 0x61, 0x4E}) card.out32(BAR2, F7351_FIFO, b);
    card.out32(BAR2, F7351_WR_START, 1);
    EXPECT_EQ(held(res, 0x1F0000, 5), (Bytes{0x00, 0xBC, 0x61, 0x4E, 0xFF}));

    EXPECT_EQ(card.fetch7351(0x1F0000, 4), 0x4E61BC00u);  // lowest address in bits 7..0
    EXPECT_EQ(card.fetch7351(0x1F0001, 2), 0x61BCu);
    // The addresses run to 0x1F0005, so the bytes are 00 BC 61 4E FF FF. The first two drop out,
    // and 61, now the lowest address, sits in bits 7 to 0.
    EXPECT_EQ(card.fetch7351(0x1F0000, 6), 0xFFFF4E61u);  // the last four fetched

    // A FIFO reset drops entries not yet programmed.
    card.out32(BAR2, F7351_FIFO, 0x00);
    card.out32(BAR2, F7351_FIFO_RESET, 1);
    card.out32(BAR2, F7351_ADDR, 0x1F0004);
    card.out32(BAR2, F7351_WR_START, 1);
    // Had the dropped 0x00 stayed in the FIFO, the start would have programmed it here.
    EXPECT_EQ(held(res, 0x1F0004, 1), (Bytes{0xFF}));

    card.out32(BAR2, F7351_ADDR, 0x1F0000);
    card.out32(BAR2, F7351_SE_START, 1);
    EXPECT_EQ(held(res, 0x1F0000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 1);
}

TEST_F(SimFlash, BulkEraseClearsEverySector) {
    const std::string res = resourceOfType(XEL_TYPE_7351);
    RawCard card(res);
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x1F0000, Bytes{0x00}.data(), 1), 0);
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x7FFFFF, Bytes{0x00}.data(), 1), 0);
    card.out32(BAR2, BE_START, 1);
    EXPECT_EQ(held(res, 0x1F0000, 1), (Bytes{0xFF}));
    EXPECT_EQ(held(res, 0x7FFFFF, 1), (Bytes{0xFF}));
    // A bulk erase counts once per sector: 0x800000 bytes in sectors of 0x10000 make 128.
    EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 128);
}

TEST_F(SimFlash, CommandsStartOnlyWithTheirStartValue) {
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    RawCard card(res);
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x1F0000, Bytes{0x00}.data(), 1), 0);
    card.out32(BAR2, SE_ADDR, 0x1F0000);
    // The address is valid and the sector holds data, so an erase started by 0 or 2 would show
    // both in the content and in the count.
    card.out32(BAR2, SE_START, 0);
    card.out32(BAR2, SE_START, 2);
    EXPECT_EQ(held(res, 0x1F0000, 1), (Bytes{0x00}));
    EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 0);
}

TEST_F(SimFlash, RemoteUpdateParametersReadBack) {
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    RawCard card(res);
    std::uint32_t value = 0;
    EXPECT_EQ(xelsim_remote_update_param(res.c_str(), 2, &value), -1);  // never written
    card.out32(BAR2, RU_PARAM, 2);
    card.out32(BAR2, RU_DATA, 312);
    // RU_PARAM chooses the parameter and RU_DATA holds its value; this write stores the pair.
    // Parameter 4 is stored before parameter 2 is read back, so a controller with only one value
    // would fail.
    card.out32(BAR2, RU_WRITE, 1);
    card.out32(BAR2, RU_PARAM, 4);
    card.out32(BAR2, RU_DATA, 0x40000);
    card.out32(BAR2, RU_WRITE, 1);

    card.out32(BAR2, RU_PARAM, 2);
    card.out32(BAR2, RU_READ, 1);
    EXPECT_EQ(card.in32(BAR2, RU_RESULT), 312u);
    card.out32(BAR2, RU_PARAM, 0);
    card.out32(BAR2, RU_READ, 1);
    // Through the registers a parameter that was not written reads 0; the control function tells
    // the two cases apart by returning -1, as checked at the start.
    EXPECT_EQ(card.in32(BAR2, RU_RESULT), 0u);
    EXPECT_EQ(xelsim_remote_update_param(res.c_str(), 4, &value), 0);
    EXPECT_EQ(value, 0x40000u);
}

TEST_F(SimFlash, IdentityHandshakeOf7340) {
    const std::string res = resourceOfType(XEL_TYPE_7340);
    RawCard card(res);
    // Value 0 has its own write register at 0x4000; value k from 1 on is written at 0x2000 + 16 *
    // k.
    card.out32(BAR0, 0x4000, 1234567825u);
    card.out32(BAR0, 0x2000 + 16 * 2, 2345678910u);
    // Value k is requested by a 1 at 0x1000 + 16 * k. A 0 at 0x1020 then means ready, and the
    // value is read at 0x100C for k = 0 or at 0x1014 for the others.
    card.out32(BAR0, 0x1000, 1);  // request k = 0
    EXPECT_EQ(card.in32(BAR0, 0x1020), 0u);
    EXPECT_EQ(card.in32(BAR0, 0x100C), 1234567825u);
    // For k = 2 the request goes to 0x1000 + 32 = 0x1020. Writing there is a request and reading
    // there gives the ready state, so the two must be kept apart.
    card.out32(BAR0, 0x1020, 1);  // request k = 2 at the ready register's offset
    EXPECT_EQ(card.in32(BAR0, 0x1020), 0u);
    EXPECT_EQ(card.in32(BAR0, 0x1014), 2345678910u);
    card.out32(BAR0, 0x1000 + 16 * 12, 1);
    EXPECT_EQ(card.in32(BAR0, 0x1014), 0xFFFFFFFFu);  // never set

    ASSERT_EQ(xelsim_fault_busy(res.c_str(), XELSIM_BUSY_ID, 1), 0);
    card.out32(BAR0, 0x1000, 1);
    EXPECT_EQ(card.in32(BAR0, 0x1020), 1u);
    EXPECT_EQ(card.in32(BAR0, 0x1020), 1u);
    xelsim_fault_clear();
    // Clearing the fault is enough for the card to become ready; the request is not repeated.
    EXPECT_EQ(card.in32(BAR0, 0x1020), 0u);

    std::uint32_t value = 0;
    EXPECT_EQ(xelsim_xp_identity(res.c_str(), 2, &value), 0);
    EXPECT_EQ(value, 2345678910u);
}

TEST_F(SimFlash, ControlFunctionsRefuseWhatIsNotThere) {
    const std::string flashCard = resourceOfType(XEL_TYPE_7350K), xpCard = resourceOfType(XEL_TYPE_7340);
    std::uint8_t byte = 0;
    std::uint32_t value = 0;
    EXPECT_EQ(xelsim_flash_read("PXI9::9::INSTR", 0, &byte, 1), -1);
    EXPECT_EQ(xelsim_flash_read(xpCard.c_str(), 0, &byte, 1), -1);  // no driver-word flash
    EXPECT_EQ(xelsim_flash_read(nullptr, 0, &byte, 1), -1);
    // The start address is valid, but the second byte would lie at 0x800000. The whole read is
    // refused instead of being cut to one byte.
    EXPECT_EQ(xelsim_flash_read(flashCard.c_str(), 0x7FFFFF, &byte, 2), -1);  // past the end
    EXPECT_EQ(xelsim_flash_read(flashCard.c_str(), 0x7FFFFF, &byte, 1), 0);
    EXPECT_EQ(xelsim_flash_write(flashCard.c_str(), 0x800000, &byte, 1), -1);
    EXPECT_EQ(xelsim_flash_erase_count(xpCard.c_str()), -1);
    EXPECT_EQ(xelsim_flash_sector_erased(flashCard.c_str(), 0x800000), -1);
    EXPECT_EQ(xelsim_remote_update_param(xpCard.c_str(), 0, &value), -1);
    EXPECT_EQ(xelsim_xp_identity(flashCard.c_str(), 0, &value), -1);
    // Identity indices run from 0 to 12, so 13 and -1 are the nearest values outside.
    EXPECT_EQ(xelsim_xp_identity(xpCard.c_str(), 13, &value), -1);
    EXPECT_EQ(xelsim_xp_identity(xpCard.c_str(), -1, &value), -1);
    EXPECT_EQ(xelsim_set_xp_identity(xpCard.c_str(), 13, 1), -1);
}

TEST_F(SimFlash, ResetBringsBackAFreshChassis) {
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    ASSERT_EQ(xelsim_flash_write(res.c_str(), 0x1F0000, Bytes{0x00}.data(), 1), 0);
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 0, 5), 0);
    {
        // The inner block closes this session before the reset, so that no card is held open
        // across it.
        RawCard card(res);
        card.out32(BAR2, SE_ADDR, 0x400000);
        card.out32(BAR2, SE_START, 1);
    }
    xelsim_reset();
    EXPECT_EQ(held(res, 0x1F0000, 1), (Bytes{0xFF}));
    EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 0);
    std::uint32_t value = 0;
    EXPECT_EQ(xelsim_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 0, &value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// The state file

class StateFile : public xeltest::SimTest {
protected:
    // The base class sets up first. Each test gets a directory of its own, so that state files of
    // tests running side by side do not meet.
    void SetUp() override {
        SimTest::SetUp();
        char pattern[] = "/tmp/xelpxi-state-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why pattern is a writable array and
        // is copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/chassis.state";
    }
    void TearDown() override {
        // The file is let go before the reset and before its directory is removed, so that later
        // tests start from cards without a state file.
        xelsim_set_state_file(nullptr);
        xelsim_reset();
        std::error_code ec;
        // With the error code argument a failed removal does not throw out of the teardown.
        std::filesystem::remove_all(dir_, ec);
        SimTest::TearDown();
    }
    // Gives an empty string when the file does not exist, so a missing file fails a comparison
    // instead of stopping the test.
    std::string fileText() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What a new program sees: a fresh library session on the same chassis.
    void nextProgram() { xelsim_reset(); }

    std::string dir_;
    std::string path_;
};

TEST_F(StateFile, SerialNumbersOutliveTheProgramThatSetThem) {
    // The file is named before the first change; from then on it receives the changes as they are
    // made.
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    ASSERT_EQ(XEL_SetCardSN(openType(XEL_TYPE_7350K), "12345678", "25"), 0);
    ASSERT_EQ(XEL_SetCardSN(openType(XEL_TYPE_7351), "23456789", "31"), 0);
    const XelHandle xp = openType(XEL_TYPE_7340);
    ASSERT_EQ(XEL_SetCardSN(xp, "12345678", "25"), 0);
    ASSERT_EQ(XEL_SetSlotSN(xp, 3, "23456789", "10"), 0);

    // The file stays named across the reset, and the fresh cards are filled from it. The handles
    // from before are not used again; each check opens its card anew.
    nextProgram();
    std::uint32_t serial = 0;
    char text[130] = {};
    EXPECT_EQ(XEL_GetCardSN(openType(XEL_TYPE_7350K), &serial), 0);
    EXPECT_EQ(serial, 12345678u);
    EXPECT_EQ(XEL_GetHWVersion(openType(XEL_TYPE_7351), text), 0);
    EXPECT_STREQ(text, "3.1");
    std::uint32_t values[12] = {};
    EXPECT_EQ(XEL_GetSlotSN(openType(XEL_TYPE_7340), values), 0);
    // Slot 3 is found at index 2. The value joins both texts: 23456789 * 100 + 10 = 2345678910.
    EXPECT_EQ(values[2], 2345678910u);
    EXPECT_EQ(xelsim_flash_erase_count(resourceOfType(XEL_TYPE_7350K).c_str()), 0);  // statistics are not kept

    const std::string text0 = fileText();
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the header.
    EXPECT_EQ(text0.rfind("xelsim-state 2\n", 0), 0u);
    EXPECT_NE(text0.find("\nPXI1::5::INSTR flash 1e0000 19191919ffff"), std::string::npos);
    EXPECT_NE(text0.find("\nPXI1::5::INSTR flash 1f0000 00bc614eff"), std::string::npos);
    EXPECT_NE(text0.find("\nPXI1::9::INSTR identity 0 49960291 #"), std::string::npos);  // 1234567825
    // A rewrite leaves no temporary file beside the state file.
    EXPECT_EQ(std::filesystem::exists(path_ + ".tmp"), false);
}

// Every change is in the file at once, before the program ends.
TEST_F(StateFile, ChangesAreAppendedAsTheyHappen) {
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    // Cards that hold nothing add no lines, so a new file consists of its header alone.
    EXPECT_EQ(fileText(), "xelsim-state 2\n");
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 4, 0x1234), 0);
    // Each line ends in the CRC-32 of its text.
    EXPECT_EQ(fileText(), "xelsim-state 2\nPXI1::9::INSTR identity 4 1234 #ccb2fd7e\n");

    ASSERT_EQ(XEL_SetCardSN(openType(XEL_TYPE_7362), "12345678", "25"), 0);
    const std::string text = fileText();
    const std::size_t erase = text.find("PXI1::6::INSTR erase 1f0000 #");
    const std::size_t record = text.find("PXI1::6::INSTR flash 1f0000 00bc614eff");
    ASSERT_NE(erase, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    // The lines take effect from top to bottom. If the erase came after the flash line, loading
    // would wipe the record that was just restored.
    EXPECT_LT(erase, record);

    // A file read by another program sees the same cards.
    std::filesystem::copy_file(path_, dir_ + "/copy.state");
    // The first file must be let go before the reset, or the cards would be filled from it and the
    // copy would prove nothing.
    ASSERT_EQ(xelsim_set_state_file(nullptr), 0);
    nextProgram();
    ASSERT_EQ(xelsim_set_state_file((dir_ + "/copy.state").c_str()), 0);
    std::uint32_t serial = 0;
    EXPECT_EQ(XEL_GetCardSN(openType(XEL_TYPE_7362), &serial), 0);
    EXPECT_EQ(serial, 12345678u);
}

// Naming a file rewrites it short: each card's content once.  A file of the
// earlier format (no checksums) loads, and is rewritten in the current one.
TEST_F(StateFile, NamingAFileRewritesItShort) {
    {
        std::ofstream out(path_);
        out << "xelsim-state 1\n"
               "PXI1::9::INSTR identity 1 5\n"
               "PXI1::9::INSTR identity 1 6\n"
               "PXI1::5::INSTR flash 000000 00\n"
               "PXI1::5::INSTR erase 000000\n";
    }
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    // The later line for identity 1 wins, so 6 stays. The byte 00 was erased again, and a sector
    // that is all 0xFF needs no line, so neither the flash nor the erase line is left.
    EXPECT_EQ(fileText(), "xelsim-state 2\nPXI1::9::INSTR identity 1 6 #81f802d0\n");
}

TEST_F(StateFile, AFullImageStaysCheapToKeep) {
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    xelsim_trace_enable(0);
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    std::vector<std::uint8_t> chunk(256);
    for (std::uint32_t a = 0x400000; a < 0x600000; a += 256) {
        // Each chunk starts one higher than the one before, so neighbouring chunks differ and one
        // stored at the wrong place can be told apart.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(a / 256 + i);
        ASSERT_EQ(xelsim_flash_write(res.c_str(), a, chunk.data(), chunk.size()), 0);
    }
    nextProgram();
    std::vector<std::uint8_t> last(256);
    ASSERT_EQ(xelsim_flash_read(res.c_str(), 0x5FFF00, last.data(), last.size()), 0);
    // 0x5FFF + 1 = 0x6000, of which the low byte 0x00 remains; erased flash would give 0xFF.
    EXPECT_EQ(last[1], static_cast<std::uint8_t>(0x5FFF00 / 256 + 1));
    // Rewritten short along the way: well below the size of every change.
    EXPECT_LT(std::filesystem::file_size(path_), 3u * 2097152u);
}

TEST_F(StateFile, NamingAnExistingFileLoadsItAtOnce) {
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 5, 777), 0);
    // Without letting the file go, the reset below would load it and the identity would not read
    // as unset.
    ASSERT_EQ(xelsim_set_state_file(nullptr), 0);
    nextProgram();  // no state file: fresh cards
    std::uint32_t value = 0;
    ASSERT_EQ(xelsim_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 5, &value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    // No reset comes between naming the file and this check: the loading happens within the call
    // itself.
    ASSERT_EQ(xelsim_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 5, &value), 0);
    EXPECT_EQ(value, 777u);
}

TEST_F(StateFile, ANewFileStartsFromWhatTheCardsHold) {
    // Written while no file is named, so the value can reach the file only by the cards' content
    // being saved when it is named.
    ASSERT_EQ(xelsim_flash_write(resourceOfType(XEL_TYPE_7363).c_str(), 0x1E0000, Bytes{42}.data(), 1), 0);
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    EXPECT_NE(fileText().find("\nPXI1::7::INSTR flash 1e0000 2aff"), std::string::npos);
    nextProgram();
    EXPECT_EQ(held(resourceOfType(XEL_TYPE_7363), 0x1E0000, 1), Bytes{42});
}

// A damaged line refuses the whole file, which stays as it is; the message
// names the file, the line and what is wrong.  Files of both formats.
TEST_F(StateFile, ADamagedFileIsRefusedWithItsLineAndKept) {
    const struct {
        const char *text;
        // A part of the expected message. The file name differs from run to run, so it is looked
        // for separately.
        const char *says;
    } cases[] = {
        {"xelsim-state 1\nPXI1::6::INSTR flash 1f0000 0102zz\n", "line 2: its bytes are not pairs"},
        {"xelsim-state 1\nPXI1::6::INSTR flash 1f0000 010\n", "line 2: its bytes are not pairs"},
        {"xelsim-state 1\nPXI1::6::INSTR flash 900000 00\n", "line 2: \"900000\" is no flash address"},
        {"xelsim-state 1\nPXI1::6::INSTR flash 7fffff 0000\n", "line 2: its bytes are not pairs of hexadecimal digits within the flash"},
        {"xelsim-state 1\nPXI1::6::INSTR something else\n", "line 2: \"something\" is no item"},
        {"xelsim-state 1\nPXI1::9::INSTR identity 1 10\nno resource\n", "line 3: \"no\" is no resource name"},
        {"xelsim-state 1\npxi1::9 identity 1 10\n", "line 2: \"pxi1::9\" is no resource name"},
        {"xelsim-state 1\nPXI1::9::INSTR identity 40 10\n", "line 2: \"40\" is no identity index"},
        {"xelsim-state 1\nPXI1::9::INSTR identity 1 123456789\n", "line 2: \"123456789\" is no identity value"},
        {"xelsim-state 1\nPXI1::9::INSTR erase 000000 00\n", "line 2: an erase item has one field"},
        {"xelsim-state 1\n\n", "line 2: \"\" is no resource name"},
        {"xelsim-state 2\nPXI1::9::INSTR identity 4 1234\n", "line 2: it has no checksum"},
        {"xelsim-state 2\nPXI1::9::INSTR identity 4 1235 #ccb2fd7e\n", "line 2: its checksum does not match"},
        {"xelsim-state 9\n", "a state file of another version"},
    };
    for (const auto &c : cases) {
        {
            // Truncating replaces the whole text of the case before, so that one bad line cannot
            // be blamed on another.
            std::ofstream out(path_, std::ios::trunc);
            out << c.text;
        }
        // The capture has to start before the call, as the reason is printed to stderr and the
        // return value only says -1.
        testing::internal::CaptureStderr();
        EXPECT_EQ(xelsim_set_state_file(path_.c_str()), -1) << c.text;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(path_), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.text << " -> " << said;
        // A refused file must not be rewritten, unlike one that loads, so that its content can
        // still be repaired by hand.
        EXPECT_EQ(fileText(), c.text) << "left as it is";
    }
}

// A last line without its newline (a program ended while appending it) is
// taken when it checks out and left out, with a note, when it does not.
TEST_F(StateFile, ALastLineCutShortIsTakenOnlyWhenItChecksOut) {
    const struct {
        const char *text;
        // 0xFFFFFFFF is the unset identity and means that the cut line was left out.
        std::uint32_t value;  // identity 4 as loaded
        bool noted;
    } cases[] = {
        {"xelsim-state 2\nPXI1::9::INSTR identity 4 1234 #ccb2fd7e", 0x1234, false},
        {"xelsim-state 2\nPXI1::9::INSTR identity 4 1234 #ccb2f", 0xFFFFFFFF, true},
        {"xelsim-state 2\nPXI1::9::INSTR identity 4 12", 0xFFFFFFFF, true},
        {"xelsim-state 1\nPXI1::9::INSTR identity 4 12", 0x12, false},  // the earlier format: no checksum to check
        {"xelsim-state 1\nPXI1::9::INSTR ident", 0xFFFFFFFF, true},
    };
    for (const auto &c : cases) {
        {
            std::ofstream out(path_, std::ios::trunc);
            out << c.text;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(xelsim_set_state_file(path_.c_str()), 0) << c.text;
        const std::string said = testing::internal::GetCapturedStderr();
        // Compares in both directions: the note must appear when a line is left out and must be
        // absent when it is taken.
        EXPECT_EQ(said.find("line 2 is cut short") != std::string::npos, c.noted) << c.text << " -> " << said;
        std::uint32_t value = 0;
        ASSERT_EQ(xelsim_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 4, &value), 0);
        EXPECT_EQ(value, c.value) << c.text;
        // Without this, the reset would fill the cards from this case's file, and a value left out
        // in the next case could still be seen from here.
        ASSERT_EQ(xelsim_set_state_file(nullptr), 0);
        nextProgram();
    }
}

// Changes anywhere in a file of real content: each mutated file is refused
// with a reason, or loads exactly what the file held (a lost newline at the
// end, a carriage return before a newline).
TEST_F(StateFile, MutatedFilesAreRefusedOrLoadWhatTheFileHeld) {
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    ASSERT_EQ(XEL_SetCardSN(openType(XEL_TYPE_7350K), "12345678", "25"), 0);
    const XelHandle xp = openType(XEL_TYPE_7340);
    ASSERT_EQ(XEL_SetCardSN(xp, "12345678", "25"), 0);
    ASSERT_EQ(XEL_SetSlotSN(xp, 3, "23456789", "10"), 0);
    // Naming the file again rewrites the appended lines to the short form. A mutated file that
    // loads is rewritten in the same way, so its text can be compared with this one directly.
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);  // the short form
    const std::string good = fileText();
    ASSERT_GT(good.size(), 200u);

    // The fixed seed gives the same mutations in each run, so the number in a failure message
    // leads back to the same text.
    std::mt19937 random(918);
    int refused = 0, harmless = 0;
    for (int i = 0; i < 150; ++i) {
        std::string text = good;
        // Any position can be hit, the header and the last newline included.
        const std::size_t at = random() % text.size();
        switch (i % 5) {
        case 0: text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8))); break;  // a bit flips
        case 1: text.erase(at, 1); break;                                                // a byte is lost
        case 2: text.insert(at, 1, "0a #\n x"[random() % 7]); break;                    // a byte comes in
        case 3: text[at] = "0123456789abcdef"[random() % 16]; break;                      // a digit changes
        // At the last byte the partner wraps round to the first one, which damages the header.
        case 4: std::swap(text[at], text[(at + 1) % text.size()]); break;                 // two bytes change places
        }
        // A digit may be replaced by itself, or two equal neighbours may be swapped. The inserted
        // character makes sure that each round tests a changed file.
        if (text == good) text.insert(at, 1, '!');  // a change that changed nothing: another
        nextProgram();
        {
            // Binary mode writes the bytes exactly as mutated, without any translation of
            // newlines.
            std::ofstream out(path_, std::ios::trunc | std::ios::binary);
            out << text;
        }
        testing::internal::CaptureStderr();
        const int result = xelsim_set_state_file(path_.c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        if (result != 0) {
            ++refused;
            EXPECT_NE(said.find(path_), std::string::npos) << said;
            // The comparison is with the mutated text, not with good: a refusal neither repairs
            // nor shortens the file.
            EXPECT_EQ(fileText(), text) << "a refused file is left as it is";
        } else {
            ++harmless;
            // Loading rewrites the file from what the cards then hold, so equal text means that
            // the mutation changed no card content.
            EXPECT_EQ(fileText(), good) << "loaded something else from mutation " << i << ":\n" << text;
        }
        // Letting the file go here makes the next round's reset give fresh cards, so that what it
        // loads can come only from its own file.
        xelsim_set_state_file(nullptr);
    }
    EXPECT_EQ(refused + harmless, 150);
    // The number goes into the test report and is not checked, as either outcome is allowed for a
    // single mutation.
    RecordProperty("refused", refused);
}

TEST_F(StateFile, AFileThatIsNoStateFileIsRefusedAndKept) {
    {
        std::ofstream out(path_);
        out << "my notes\n";
    }
    EXPECT_EQ(xelsim_set_state_file(path_.c_str()), -1);
    // A change made after the refusal: the refused file was not taken into use, so nothing may be
    // appended to it.
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 0, 1), 0);
    EXPECT_EQ(fileText(), "my notes\n");
    // The directory is missing, so the file can be neither read nor created, and the call reports
    // that instead of running on without one.
    EXPECT_EQ(xelsim_set_state_file((dir_ + "/no/such/dir/state").c_str()), -1);

    // The temporary stream creates the file and closes it with nothing written, not even a header.
    std::ofstream(dir_ + "/empty.state").close();  // an empty file is an empty state file
    EXPECT_EQ(xelsim_set_state_file((dir_ + "/empty.state").c_str()), 0);
}

TEST_F(StateFile, LinesOfCardsNotInTheChassisAreKept) {
    {
        std::ofstream out(path_);
        out << "xelsim-state 1\nPXI7::3::INSTR flash 000000 00\n";
    }
    ASSERT_EQ(xelsim_set_state_file(path_.c_str()), 0);
    // A change to another card follows the load, so the foreign line has to last through both the
    // rewrite and what is added after it.
    ASSERT_EQ(xelsim_set_xp_identity(resourceOfType(XEL_TYPE_7340).c_str(), 0, 1), 0);
    // The line came in without a checksum and is kept with one, as the rewrite puts it into the
    // current format.
    EXPECT_NE(fileText().find("\nPXI7::3::INSTR flash 000000 00 #"), std::string::npos);
}

}  // namespace
