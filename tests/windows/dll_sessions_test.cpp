// XelPxi.dll end to end under Wine: discovery, sessions, messages and the
// version, as a Windows test program calls them.
#include <cstdio>
#include <cstring>
#include <string>

#include "wine_fixture.h"

namespace {
using xeltest::resourceOf;
using xeltest::WineSimTest;

static_assert(sizeof(XelHandle) == 4, "a card handle is a 32-bit VISA session");
// A change of the record's size stops the build here, before any test reads records filled by the
// DLL with a different layout.
static_assert(sizeof(XelCardRecord) == 120, "card record layout");

TEST(WindowsDll, VersionText) {
    char version[16];
    // The text takes 8 characters and its NUL sits at index 8, so index 9 is the first byte that
    // must keep its 'x'.
    std::memset(version, 'x', sizeof version);
    XEL_GetLibVersion(version);
    EXPECT_STREQ(version, "1.0.1344");
    EXPECT_EQ(version[9], 'x') << "wrote past the version's NUL";
    XEL_GetLibVersion(nullptr);  // ignored
}

TEST(WindowsDll, ErrorMessages) {
    struct Case {
        int code;
        int length;
        int status;
        const char *text;
    };
    // "Success!" needs 8 characters and a NUL, so a length of 9 just fits and 8 is refused. A null
    // text means that the buffer's contents are not compared. Among the positive codes here only 1
    // has a text of its own; 2 gets the general one.
    const Case cases[] = {
        {0, 9, 0, "Success!"},
        {0, 8, XEL_ERR_SIZE_SHORT, nullptr},
        {-11, 64, 0, "Time Out."},
        {-4, XEL_MESSAGE_MAX, 0, "Card has no sub-unit with specified number."},
        {-17, 64, 0, "Unknown Error by VISA API"},
        {1, 64, 0, "Search incomplete: some cards not read."},  // XEL_WARN_INCOMPLETE
        {2, 64, 0, "Unknown Error by VISA API"},
        {static_cast<int>(0xBFFF0011u), 64, 0, "Unknown Error by VISA API"},
    };
    for (const Case &c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(XEL_GetErrorMessage(c.code, buffer, c.length), c.status) << "code " << c.code;
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer, c.text) << "code " << c.code;
        }
        // The byte just past the stated length must keep its filler. Every length in the table
        // therefore has to stay below the 80 bytes of buffer.
        EXPECT_EQ(buffer[c.length], '#') << "code " << c.code << ": wrote past the buffer";
    }
}

TEST_F(WineSimTest, FindListsTheRelayCardsOfTheChassis) {
    XelCardRecord records[XEL_MAX_RECORDS];
    std::memset(records, 0, sizeof records);
    // The start value -1 cannot be mistaken for a count the search delivered.
    int count = -1;
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    // Twelve card types and the 0x0711 device; the foreign vendor's device is
    // left out.
    ASSERT_EQ(count, 13);
    const char *models[] = {"7350", "7360", "7361", "7370K", "7350K", "7362", "7363",
                            "7920", "7340", "7351K", "7390", "7351", "683"};
    // Device i + 1 of the chassis must be record i. The left-out device still counts in remaining,
    // so record 0 carries 13 and record 12 carries 1, not 0.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::string(records[i].resourceName), resourceOf(i + 1));
        EXPECT_STREQ(records[i].modelName, models[i]) << records[i].resourceName;
        EXPECT_TRUE(records[i].vendorId == 0x002D || records[i].vendorId == 0x10EE);
        EXPECT_EQ(records[i].remaining, 13 - i) << "14 matches: the i-th carries 14 - i";
    }
    EXPECT_EQ(records[12].modelCode, 0x0711u);
}

TEST_F(WineSimTest, FindWithoutVisaLeavesTheCountAlone) {
    xelsim_fault_resource_manager(static_cast<int32_t>(0xBFFF0000u));
    XelCardRecord records[1];
    // 77 is a marker: a failed search must leave it as it is, while the VISA status itself becomes
    // the return value.
    int count = 77;
    EXPECT_EQ(XEL_FindRsrc(records, &count), static_cast<int>(0xBFFF0000u));
    EXPECT_EQ(count, 77);
}

TEST_F(WineSimTest, OpenGivesAHandleThatOperationsAccept) {
    XelHandle first = 0, again = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard("PXI1::6::INSTR", &first), 0);
    EXPECT_NE(first, 0u);
    uint16_t model = 0;
    EXPECT_EQ(XEL_GetMODEID(first, &model), 0);
    EXPECT_EQ(model, 0x031Cu);
    EXPECT_EQ(XEL_Init(first), 0);
    EXPECT_EQ(XEL_CloseSpecifiedCard(first), 0);
    // The same name again: a working handle once more.
    ASSERT_EQ(XEL_OpenSpecifiedCard("PXI1::6::INSTR", &again), 0);
    // The two handle values are not compared, since the test asks only that the handle from the
    // second open works after the first was closed.
    EXPECT_EQ(XEL_Init(again), 0);
}

TEST_F(WineSimTest, OpenFailures) {
    XelHandle handle = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI9::99::INSTR", &handle), XEL_ERR_CARD_NUMBER);
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::14::INSTR", &handle), XEL_ERR_UNSUPPORTED)
        << "a foreign vendor's device";
    // The 0x0711 device opens but has no type.
    ASSERT_EQ(XEL_OpenSpecifiedCard("PXI1::13::INSTR", &handle), 0);
    EXPECT_EQ(XEL_Init(handle), XEL_ERR_UNSUPPORTED);
    // The fault comes last because the opens above need a working resource manager. Unlike
    // XEL_FindRsrc, which returns the VISA status, opening reports XEL_ERR_NO_CARD.
    xelsim_fault_resource_manager(static_cast<int32_t>(0xBFFF0000u));
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", &handle), XEL_ERR_NO_CARD);
}

TEST_F(WineSimTest, AHandleNoCardHoldsIsRejected) {
    // One card is held open, so the rejections below come from the handle's value and not from
    // there being no session at all.
    open(1);
    EXPECT_EQ(XEL_Init(0xDEADBEEFul), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_OpSwitch(0xDEADBEEFul, 1, 1, 1), XEL_ERR_INVALID_SESSION);
    EXPECT_EQ(XEL_CloseSpecifiedCard(0xDEADBEEFul), XEL_ERR_INVALID_SESSION);
}

// devtype.txt in the working directory puts the process into single-card
// mode: every open uses slot 0 with the type of the file.
TEST_F(WineSimTest, DevtypeFileSetsSingleCardMode) {
    // A file left over from an earlier run would make the first read succeed, so it is removed
    // before -1 is expected.
    std::remove("devtype.txt");
    EXPECT_EQ(XEL_ReadDevType(), -1) << "no file";
    std::FILE *file = std::fopen("devtype.txt", "w");  // text mode: CR LF line end
    ASSERT_NE(file, nullptr);
    std::fputs("DEVTYPE=6\n", file);
    std::fclose(file);
    EXPECT_EQ(XEL_ReadDevType(), 6);
    // The file is gone before the card is opened, so the type used below is the one
    // XEL_ReadDevType kept in the process.
    std::remove("devtype.txt");
    // The 7350 card is then driven as a 7362: two driver words.
    XelHandle handle = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard("PXI1::1::INSTR", &handle), 0);
    // Drops the accesses made while opening, so the loop counts only the 32-bit writes to offset
    // 0x40000 that XEL_ClearAll makes.
    xelsim_trace_clear();
    EXPECT_EQ(XEL_ClearAll(handle), 0);
    int dataWrites = 0;
    for (std::size_t i = 0; i < xelsim_trace_size(); ++i) {
        XelsimTraceEntry entry;
        xelsim_trace_entry(i, &entry);
        if (entry.op == XELSIM_OP_OUT32 && entry.offset == 0x40000) ++dataWrites;
    }
    EXPECT_EQ(dataWrites, 2);
}

}  // namespace
