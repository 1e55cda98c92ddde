// XelPxi.dll end to end under Wine: identity queries and the self tests,
// including the C++ operation XEL_SelfTestCommand through its Windows C++
// name.
#include <cstring>
#include <string>

#include "wine_fixture.h"

namespace {
using xeltest::resourceOf;
using xeltest::WineSimTest;

// The handle is opened without XEL_Init, so both queries have to work on a card that has only been
// opened. The last check uses a number that is no session and must be refused.
TEST_F(WineSimTest, VendorAndModelOfASession) {
    const XelHandle handle = open(9, false);
    uint16_t vendor = 0, model = 0;
    EXPECT_EQ(XEL_GetMANFID(handle, &vendor), 0);
    EXPECT_TRUE(vendor == 0x002D || vendor == 0x10EE) << vendor;
    EXPECT_EQ(XEL_GetMODEID(handle, &model), 0);
    EXPECT_EQ(model, 0x021Au);
    EXPECT_EQ(XEL_GetMODEID(0xDEADBEEFul, &model), XEL_ERR_INVALID_SESSION);
}

// Each case sets the version register before the open and reads it back as text. The buffer is
// pre-filled so that the unsupported type 4 can be seen to leave it alone.
TEST_F(WineSimTest, FpgaVersionTexts) {
    struct Case {
        int type;
        uint32_t value;
        int status;
        const char *text;
    };
    // Types 5 and 12 print the high half, a point and the low half in two decimal digits:
    // 0x0002000C gives 2.12. Type 9 splits the decimal value by 100 and prints both parts in
    // hexadecimal: 1234 is 12 and 34, hence c.22.
    const Case cases[] = {
        {5, 0x00010003u, 0, "1.03"},
        {12, 0x0002000Cu, 0, "2.12"},
        {9, 1234, 0, "c.22"},
        {9, 110, 0, "1.0a"},
        {4, 0x00010003u, XEL_ERR_UNSUPPORTED, "untouched"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(xelsim_set_property(resourceOf(c.type).c_str(), XELSIM_PROP_FPGA_VERSION, c.value), 0);
        const XelHandle handle = open(c.type, false);
        char text[XEL_FPGA_VERSION_SIZE + 4];
        std::strcpy(text, "untouched");
        EXPECT_EQ(XEL_GetFGPAVersion(handle, text), c.status) << "type " << c.type;
        EXPECT_STREQ(text, c.text) << "type " << c.type;
    }
}

TEST_F(WineSimTest, TemperatureAndModulePresenceOfThe7340) {
    ASSERT_EQ(xelsim_set_property(resourceOf(9).c_str(), XELSIM_PROP_TEMPERATURE, 3), 0);
    ASSERT_EQ(xelsim_set_property(resourceOf(9).c_str(), XELSIM_PROP_INPLACE, 5), 0);
    const XelHandle handle = open(9, false);
    float temperature = -1.0f;
    EXPECT_EQ(XEL_GetTemperature(handle, &temperature), 0);
    // The raw reading counts eighths of a degree: 3 * 0.125 = 0.375, which a float holds exactly.
    EXPECT_EQ(temperature, 0.375f);
    uint32_t presence = 0;
    EXPECT_EQ(XEL_BoardInPlaceInfo(handle, &presence), 0);
    // The presence word is the complement of the register: ~5 is 0xFFFFFFFA.
    EXPECT_EQ(presence, 0xFFFFFFFAu);
    EXPECT_EQ(XEL_GetTemperature(open(6, false), &temperature), XEL_ERR_UNSUPPORTED);
}

TEST_F(WineSimTest, SelfTestTexts) {
    char text[XEL_SELFTEST_TEXT_SIZE];
    EXPECT_EQ(XEL_SelfTest(open(6, false), text), 0);
    EXPECT_STREQ(text, "SelfTest Pass!");
    // The loop-back pattern 0xAA5555AA has bit 3 set; hold it at 0.
    ASSERT_EQ(xelsim_fault_chain_bit(resourceOf(7).c_str(), 0, 3, 0), 0);
    // A failed loop-back still returns 0; the text alone carries the verdict. A non-zero status
    // means that the card type has no self test.
    EXPECT_EQ(XEL_SelfTest(open(7, false), text), 0);
    EXPECT_STREQ(text, "SelfTest Fail!");
    EXPECT_EQ(XEL_SelfTest(open(1, false), text), XEL_ERR_UNSUPPORTED);
}

TEST_F(WineSimTest, MeasuringStepOfThe7340) {
    const XelHandle handle = open(9);
    EXPECT_EQ(XEL_SelfTestCommand(handle), 0);
    // The fault comes after the good run on the same handle, so the timeout can only stem from the
    // step staying busy.
    ASSERT_EQ(xelsim_fault_busy(resourceOf(9).c_str(), XELSIM_BUSY_STEP, 1), 0);
    EXPECT_EQ(XEL_SelfTestCommand(handle), XEL_ERR_TIMEOUT);
}

}  // namespace
