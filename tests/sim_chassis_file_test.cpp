// Chassis files: a valid file builds the chassis the library then sees; an
// invalid one is refused with a message naming the file, the entry and the
// problem, and leaves the chassis as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/sim_fixture.h"

namespace {

// Exercises the loader for JSON chassis files through files written to a temporary folder. A test
// hands its content to load() or loadOk(), which go through write() to put it on disk and then
// call xelsim_load_chassis_file(). The result is read back from two sides: the simulator's own
// xelsim_ queries and the XEL_ calls of the library under test. The simulated chassis, its clock
// and its state file live outside the fixture object, so what a test changes there has to be put
// back by the test itself or by TearDown(). Files named inside a chassis file, such as the state
// file, are looked for beside it, in dir().
class ChassisFileTest : public xeltest::SimTest {
protected:
    void TearDown() override {
        // Comes while the folder still exists, because a state file named by a loaded chassis file
        // lies in dir().
        xelsim_set_state_file(nullptr);
        xeltest::SimTest::TearDown();
        std::error_code ignored;
        // The overload taking an error code doesn't throw, and a folder that was never created, as
        // when a test wrote no file, counts as nothing to remove.
        if (!HasFailure()) std::filesystem::remove_all(dir(), ignored);  // a failed test's files stay to be looked at
    }

    // Gives the same path throughout one test, so a test can name a file beside its chassis file
    // without passing the folder around. Two tests of one run get different folders because the
    // test's name is part of the path.
    std::string dir() const {
        // GoogleTest gives null here when no test is running, so dir() may be called from a test
        // body, SetUp() or TearDown(), but not from static or suite-wide setup.
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps runs of the suite from other build folders apart.
        return ::testing::TempDir() + "xelsim_chassis_" + info->name() + "_" + std::to_string(getpid());
    }

    // Writes content to a file of this test and gives its path.
    std::string write(const std::string &content, const std::string &name = "chassis.json") {
        std::string folder = dir();
        // An existing folder is no error, so one test can write several files or the same one
        // again.
        std::filesystem::create_directories(folder);
        std::string path = folder + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the caller hands the path to the loader. Binary mode keeps line ends as given, and
        // truncation drops what an earlier load() left under the same name.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    // Loads content; returns the status and puts the message into error.
    int load(const std::string &content, std::string &error) {
        std::string path = write(content);
        char text[512];
        // The filler makes a message that was never written show up as a run of x instead of
        // passing for an empty one.
        std::memset(text, 'x', sizeof text);
        int status = xelsim_load_chassis_file(path.c_str(), text, static_cast<int>(sizeof text));
        // After a success the buffer isn't read, since it may still be 512 filler characters with
        // no terminator.
        error = status == 0 ? "" : text;
        return status;
    }

    // ASSERT_EQ needs a function returning void, and on failure it leaves loadOk() alone: the
    // calling test carries on with its next line.
    void loadOk(const std::string &content) {
        std::string error;
        ASSERT_EQ(load(content, error), 0) << error;
    }
};

// Three cards cover three ways to name a type: a model text, a numeric model code, and a model
// that is listed without being a known type. The first two also differ in how a version text is
// turned into a register value.
TEST_F(ChassisFileTest, AValidFileBuildsTheChassisTheLibraryFinds) {
    loadOk(R"({
      "comment": "two cards and a device without a type",
      "cards": [
        {"resource": "PXI4::2::INSTR", "model": "7350K", "vendor": "0x002D", "fpgaVersion": "2.12"},
        {"resource": "pxi4::3::instr", "modelCode": "0x021A", "fpgaVersion": "1.0a", "temperature": 30.5,
         "modulesPresent": [1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12]},
        {"resource": "PXI4::9::INSTR", "model": "683", "comment": "listed, untyped"}
      ]})");
    ASSERT_EQ(xelsim_card_count(), 3);
    XelsimCardDescription spec{};
    ASSERT_EQ(xelsim_card_spec("PXI4::2::INSTR", &spec), 0);
    EXPECT_EQ(spec.vendorId, 0x002D);
    EXPECT_EQ(spec.modelCode, 0x001B);
    // "2.12" is packed as major and minor halves: 2 in the upper 16 bits and 12, which is 0x000C,
    // in the lower.
    EXPECT_EQ(spec.fpgaVersion, 0x0002000Cu);
    ASSERT_EQ(xelsim_card_spec("PXI4::3::INSTR", &spec), 0);  // names are stored in their canonical form
    EXPECT_EQ(spec.vendorId, 0x10EE);                         // the family's vendor when none is given
    // On this card the text "1.0a" becomes the plain number 110, not two halves, and the library
    // turns it back into "1.0a" further down.
    EXPECT_EQ(spec.fpgaVersion, 110u);
    // 30.5 * 8 = 244, and the library's reading below divides it back to 30.5.
    EXPECT_EQ(spec.temperature, 244u);  // eighths of a degree
    // A set bit means an absent module, with module n at bit n - 1. The file's list leaves out 3,
    // so bit 2 is set, giving 0x4.
    EXPECT_EQ(spec.inplace, 0x4u);      // module 3's loop is open

    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    ASSERT_EQ(XEL_FindRsrc(records, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(records[2].modelName, "683");

    XelHandle card5 = open("PXI4::2::INSTR");
    char version[XEL_FPGA_VERSION_SIZE];
    ASSERT_EQ(XEL_GetFGPAVersion(card5, version), 0);
    EXPECT_STREQ(version, "2.12");
    XelHandle card9 = open("PXI4::3::INSTR");
    ASSERT_EQ(XEL_GetFGPAVersion(card9, version), 0);
    EXPECT_STREQ(version, "1.0a");
    float temperature = 0;
    ASSERT_EQ(XEL_GetTemperature(card9, &temperature), 0);
    EXPECT_FLOAT_EQ(temperature, 30.5f);
    std::uint32_t presence = 0;
    ASSERT_EQ(XEL_BoardInPlaceInfo(card9, &presence), 0);
    // The library reports the opposite sense, set for present, over all 32 bits: the complement of
    // 0x4 is 0xFFFFFFFB.
    EXPECT_EQ(presence, 0xFFFFFFFBu);
}

TEST_F(ChassisFileTest, DefaultsFollowTheModel) {
    // A version can also be given as the raw register value: 65538 is 0x00010002, the same as
    // major 1, minor 2.
    loadOk(R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340"},
                         {"resource": "PXI1::2::INSTR", "model": "7351", "fpgaVersion": 65538}]})");
    XelsimCardDescription spec{};
    ASSERT_EQ(xelsim_card_spec("PXI1::1::INSTR", &spec), 0);
    EXPECT_EQ(spec.temperature, 200u);  // 25 degrees
    EXPECT_EQ(spec.inplace, 0u);        // every module present
    ASSERT_EQ(xelsim_card_spec("PXI1::2::INSTR", &spec), 0);
    EXPECT_EQ(spec.fpgaVersion, 0x00010002u);
}

TEST_F(ChassisFileTest, IdentityNumbersAreInitialValuesAndTheStateFileWins) {
    const std::string content = R"({"stateFile": "cards.state", "cards": [
        {"resource": "PXI1::5::INSTR", "model": "7350K", "serialNumber": 12345678, "hardwareNumber": 25},
        {"resource": "PXI1::10::INSTR", "model": "7351K", "serialNumber": "23456789"},
        {"resource": "PXI1::9::INSTR", "model": "7340", "serialNumber": 42949672, "hardwareNumber": 94,
         "modules": [{"module": 12, "serialNumber": 11111111, "hardwareNumber": 11}]}]})";
    // Numbers in a state file win over those in the chassis file, so a leftover from an earlier
    // run with the same folder name would hide the initial values checked below.
    std::remove((dir() + "/cards.state").c_str());
    loadOk(content);
    std::uint8_t record[4];
    // The serial number lies in flash as four bytes, highest first: 12345678 is 0x00BC614E.
    ASSERT_EQ(xelsim_flash_read("PXI1::5::INSTR", 0x1F0000, record, 4), 0);
    EXPECT_EQ(record[0], 0x00);
    EXPECT_EQ(record[1], 0xBC);
    EXPECT_EQ(record[2], 0x61);
    EXPECT_EQ(record[3], 0x4E);
    std::uint32_t value = 0;
    // Index 0 is the card itself and 12 its module 12. Each value joins both numbers as serial *
    // 100 + hardware, so module 12 gives 11111111 * 100 + 11 = 1111111111.
    ASSERT_EQ(xelsim_xp_identity("PXI1::9::INSTR", 0, &value), 0);
    EXPECT_EQ(value, 4294967294u);  // 42949672 * 100 + 94, the largest value that is not "unset"
    ASSERT_EQ(xelsim_xp_identity("PXI1::9::INSTR", 12, &value), 0);
    EXPECT_EQ(value, 1111111111u);

    XelHandle card5 = open("PXI1::5::INSTR");
    std::uint32_t serial = 0;
    ASSERT_EQ(XEL_GetCardSN(card5, &serial), 0);
    EXPECT_EQ(serial, 12345678u);
    XelHandle card10 = open("PXI1::10::INSTR");
    ASSERT_EQ(XEL_GetCardSN(card10, &serial), 0);
    EXPECT_EQ(serial, 23456789u);
    char hw[8];
    // This card was given a serial number without a hardware number, which is allowed for a 7351K:
    // the serial reads back while the hardware version reports itself unset. A 7340 needs both, as
    // the refused files below show.
    EXPECT_EQ(XEL_GetHWVersion(card10, hw), XEL_ERR_HW_UNSET);

    // A number written through the library is kept in the state file and
    // survives loading the chassis file again.
    ASSERT_EQ(XEL_SetCardSN(card5, "87654321", "31"), 0);
    // The content still says 12345678, so reading 87654321 afterwards proves that the value came
    // from the state file. The card is opened again because the chassis has been rebuilt.
    loadOk(content);
    card5 = open("PXI1::5::INSTR");
    ASSERT_EQ(XEL_GetCardSN(card5, &serial), 0);
    EXPECT_EQ(serial, 87654321u);
}

TEST_F(ChassisFileTest, FaultsOfTheFileAreInjected) {
    // A status may be a VISA name or its signed number: -1073807343 is 0xBFFF0011,
    // VI_ERROR_RSRC_NFOUND. Offsets may be hexadecimal text.
    loadOk(R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"},
                         {"resource": "PXI1::2::INSTR", "model": "7362"},
                         {"resource": "PXI1::3::INSTR", "model": "7351"}],
      "faults": [{"fault": "busy", "resource": "PXI1::1::INSTR", "register": "spi"},
                 {"fault": "status", "resource": "PXI1::2::INSTR", "op": "out32", "space": "bar2",
                  "offset": "0x40058", "status": "VI_ERROR_TMO"},
                 {"fault": "open", "resource": "PXI1::3::INSTR", "status": -1073807343}]})");
    XelHandle busy = open("PXI1::1::INSTR");
    EXPECT_EQ(XEL_Init(busy), XEL_ERR_TIMEOUT);
    XelHandle latch = open("PXI1::2::INSTR");
    // 0xBFFF0015 is VI_ERROR_TMO. The injected status comes back unchanged from this call, whereas
    // the failed open below is reported as the library's own XEL_ERR_CARD_NUMBER.
    EXPECT_EQ(XEL_SPI_LE(latch, 1), static_cast<int>(0xBFFF0015u));
    XelHandle handle = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard("PXI1::3::INSTR", &handle), XEL_ERR_CARD_NUMBER);
}

// A stuck relay's module counts from 1 to 12, as the other module numbers of
// a chassis file do: module 1 and module 12 are the first and last columns.
TEST_F(ChassisFileTest, AStuckRelayNamesItsModuleFromOne) {
    loadOk(R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340"}],
      "faults": [{"fault": "stuckRelay", "resource": "PXI1::1::INSTR", "module": 1, "driver": 0, "bit": 7, "state": 1},
                 {"fault": "stuckRelay", "resource": "PXI1::1::INSTR", "module": 12, "driver": 26, "bit": 2, "state": 1}]})");
    std::uint8_t crosspoints[32][132];
    ASSERT_EQ(xelsim_xp_crosspoints("PXI1::1::INSTR", &crosspoints[0][0], nullptr), 0);
    EXPECT_EQ(crosspoints[0][0], 1) << "module 1: row 1, column 1";
    EXPECT_EQ(crosspoints[31][131], 1) << "module 12: row 32, column 132";
    // No relay was commanded, so the two stuck ones must be the only closed crosspoints. Using
    // sizeof as the element count holds because each element is one byte.
    EXPECT_EQ(std::count(&crosspoints[0][0], &crosspoints[0][0] + sizeof crosspoints, 1), 2);
    // The nearest numbers outside the range on either side. A count from zero would accept 0 and
    // refuse 12.
    for (const char *module : {"0", "13"}) {
        std::string error;
        EXPECT_EQ(load(std::string(R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340"}],
          "faults": [{"fault": "stuckRelay", "resource": "PXI1::1::INSTR", "module": )") + module +
                           R"(, "driver": 0, "bit": 7, "state": 1}]})",
                       error),
                  -1);
        EXPECT_NE(error.find("faults[0]: module: expected a whole number from 1 to 12"), std::string::npos) << error;
    }
}

TEST_F(ChassisFileTest, ABadFileIsRefusedWithItsEntryAndLeavesTheChassis) {
    // Pairs a file's content with a part of the message it must produce. The path in front is
    // checked separately, so it is left out here.
    struct Case {
        const char *content;
        const char *message;
    };
    const Case cases[] = {
        {"{\"cards\": [\n  {\"resource\": }\n]}", "not valid JSON: parse error at line 2, column 16"},
        {R"({"card": []})", "top level: unknown key \"card\" (known keys: cards, stateFile, faults, shared, journal, wires)"},
        {R"({"faults": []})", "top level: \"cards\" must be a list of cards"},
        {R"({"cards": [{"model": "7350"}]})", "cards[0]: \"resource\" is missing"},
        {R"({"cards": [{"resource": "GPIB0::3::INSTR", "model": "7350"}]})",
         "cards[0]: resource: \"GPIB0::3::INSTR\" is not a PXI resource name"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}, {"resource": "pxi1::1::INSTR", "model": "7351"}]})",
         "cards[1]: PXI1::1::INSTR is given twice"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR"}]})",
         "cards[0] (PXI1::1::INSTR): give \"model\" (such as \"7350\") or \"modelCode\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7777"}]})",
         "cards[0] (PXI1::1::INSTR): model: unknown model \"7777\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350", "modelCode": 28}]})",
         "\"model\" 7350 and \"modelCode\" 28 disagree"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "modelCode": 70000}]})",
         "modelCode: expected a whole number from 0 to 65535"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7351", "fpgaVersion": "1.0a"}]})",
         "fpgaVersion: expected the register value or a version text such as \"1.03\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7351", "temperature": 20}]})",
         "cards[0] (PXI1::1::INSTR): temperature: only a 7340 has this (the 7351 does not)"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340", "modulesPresent": [13]}]})",
         "modulesPresent: expected a whole number from 1 to 12"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7351", "serialNumber": 1234567}]})",
         "serialNumber: expected a whole number from 10000000 to 99999999"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350", "serialNumber": 12345678}]})",
         "serialNumber: the 7350 keeps no identity numbers"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340", "serialNumber": 42949672, "hardwareNumber": 95}]})",
         "does not fit the 7340's 32-bit identity value"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340", "serialNumber": 12345678}]})",
         "give both \"serialNumber\" and \"hardwareNumber\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7340", "modules": [{"module": 2, "serialNumber": 12345678}]}]})",
         "modules[0]: \"hardwareNumber\" is missing"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350", "colour": "red"}]})",
         "unknown key \"colour\""},
        {R"({"cards": [], "faults": [{"fault": "flood"}]})", "faults[0]: fault: unknown fault \"flood\""},
        {R"({"cards": [], "faults": [{"fault": "busy", "resource": "PXI1::1::INSTR", "register": "spi"}]})",
         "faults[0]: resource: PXI1::1::INSTR is not a card of this file"},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}], "faults": [{"fault": "busy", "resource": "PXI1::1::INSTR", "register": "bus"}]})",
         "faults[0]: register: expected spi, xp, step or id"},
        {R"({"cards": [], "faults": [{"fault": "resourceManager", "status": "VI_ERROR_OOPS"}]})",
         "faults[0]: status: unknown status \"VI_ERROR_OOPS\""},
        {R"({"cards": [], "faults": [{"fault": "status", "op": "poke", "status": -1}]})",
         "faults[0]: op: unknown operation \"poke\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}], "wires": ["PXI1::1::INSTR/r1 - PXI1::2::INSTR/r1"]})",
         "wires[0]: expected \"RESOURCE/channel = RESOURCE/channel\""},
        {R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}], "wires": ["PXI1::1::INSTR/r1 = PXI1::2::INSTR/r1"]})",
         "wires[0]: PXI1::2::INSTR is not a card of the file"},
        // Every fault of a wire is found before any card is racked.
        {R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340"}, {"resource": "PXI2::2::INSTR", "model": "7361"}],
             "wires": ["PXI2::1::INSTR/c132 = PXI2::2::INSTR/com", "PXI2::1::INSTR/c133 = PXI2::2::INSTR/ch1"]})",
         "wires[1]: the chassis has no channel PXI2::1::INSTR/c133"},
        {R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340"}, {"resource": "PXI2::2::INSTR", "model": "7361"}],
             "wires": ["PXI2::1::INSTR/c1 = PXI2::2::INSTR/ch49"]})",
         "wires[0]: the chassis has no channel PXI2::2::INSTR/ch49"},
        {R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7360"}, {"resource": "PXI2::2::INSTR", "model": "7361"}],
             "wires": ["PXI2::1::INSTR/r1 = PXI2::2::INSTR/com"]})",
         "wires[0]: the chassis has no channel PXI2::1::INSTR/r1"},
        {R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340"}, {"resource": "PXI2::2::INSTR", "model": "7361"}],
             "wires": ["PXI2::1::INSTR/c1 = PXI2::2::INSTR/com", "pxi2::2::instr/COM = PXI2::1::INSTR/r1"]})",
         "wires[1]: PXI2::2::INSTR/com is wired already (wires[0])"},
        {R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340"}], "wires": ["PXI2::1::INSTR/C7 = PXI2::1::INSTR/c7"]})",
         "wires[0]: a wire joins PXI2::1::INSTR/c7 to itself"},
    };
    // The chassis keeps its cables too.
    ASSERT_EQ(xelsim_add_wire("PXI1::9::INSTR", "c1", "PXI1::9::INSTR", "r1"), 0);
    // All cases run against one chassis without a reset between them, which works because a
    // refused file must change nothing. A case that did leave something behind would show in the
    // counts of the cases after it too.
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(load(c.content, error), -1) << c.content;
        const std::string path = dir() + "/chassis.json";
        // Compares the start of the message with the path, a colon and a space; the 2 stands for
        // those last two characters.
        EXPECT_EQ(error.compare(0, path.size() + 2, path + ": "), 0) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Some cases hold valid cards ahead of the bad entry, so an unchanged count shows that
        // none of them was added before the refusal.
        EXPECT_EQ(xelsim_card_count(), 14) << "the default chassis stays";
        EXPECT_EQ(xelsim_wire_count(), 1) << c.content;
    }
}

TEST_F(ChassisFileTest, AMissingFileAndShortOrNoMessageBuffers) {
    // Deliberately too small for the message, which begins with the whole path: 7 characters and
    // the terminator fill it.
    char text[8];
    EXPECT_EQ(xelsim_load_chassis_file((dir() + "/none.json").c_str(), text, static_cast<int>(sizeof text)), -1);
    EXPECT_EQ(std::strlen(text), 7u);  // cut to the buffer, terminated
    // A caller that wants no message passes null and size 0 and still gets the status. A null path
    // is answered with -1 as well.
    EXPECT_EQ(xelsim_load_chassis_file((dir() + "/none.json").c_str(), nullptr, 0), -1);
    EXPECT_EQ(xelsim_load_chassis_file(nullptr, nullptr, 0), -1);
    std::string error;
    std::string path = dir() + "/none.json";
    char full[256];
    ASSERT_EQ(xelsim_load_chassis_file(path.c_str(), full, static_cast<int>(sizeof full)), -1);
    EXPECT_EQ(std::string(full), path + ": cannot open the file");
    EXPECT_EQ(xelsim_card_count(), 14);
}

TEST_F(ChassisFileTest, AStateFileThatIsNotOneIsRefusedBeforeTheChassisChanges) {
    // Lies in the same folder as the chassis file that load() writes, so the bare name "other.txt"
    // finds it.
    write("not a state file\n", "other.txt");
    std::string error;
    EXPECT_EQ(load(R"({"stateFile": "other.txt", "cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}]})", error),
              -1);
    EXPECT_NE(error.find("stateFile: "), std::string::npos) << error;
    EXPECT_NE(error.find("is not a state file"), std::string::npos) << error;
    EXPECT_EQ(xelsim_card_count(), 14);
}

// The simulated clock is the process's: neither a reset of the chassis nor a
// chassis file turns its running total back or changes its scale.
TEST_F(ChassisFileTest, TheSimulatedClockOutlivesResetsAndChassisFiles) {
    // Kept so that the last line can put it back: the scale would otherwise carry over into later
    // tests of this process.
    const double scale = xelsim_time_scale();
    ASSERT_EQ(xelsim_set_time_scale(0.0), 0);
    // The total already holds whatever earlier tests slept, so the checks use differences from
    // this value.
    const long long before = xelsim_clock_elapsed_ms();
    xelsim_clock_sleep(162000);  // a firmware update's waits, at no real time
    xelsim_reset();
    loadOk(R"({"cards": [{"resource": "PXI1::1::INSTR", "model": "7350"}]})");
    xelsim_reset();
    EXPECT_EQ(xelsim_clock_elapsed_ms() - before, 162000);
    EXPECT_EQ(xelsim_time_scale(), 0.0);
    // At scale 0 a sleep still adds to the total: 162000 + 1000 = 163000.
    xelsim_clock_sleep(1000);
    EXPECT_EQ(xelsim_clock_elapsed_ms() - before, 163000);
    // Reached even when a check above fails, since those are EXPECTs and a failure inside loadOk()
    // doesn't end this test.
    ASSERT_EQ(xelsim_set_time_scale(scale), 0);
}

TEST_F(ChassisFileTest, TheExampleChassisFilesLoad) {
    // The order matters: shared-bench.json comes last, so its shared chassis is the one in use
    // after the loop.
    for (const char *name : {"lab-rack.json", "faulty-cards.json", "shared-bench.json"}) {
        // A copy, so that the state file it names is made here.
        std::ifstream example(std::string(XELPXI_SOURCE_DIR) + "/examples/chassis/" + name, std::ios::binary);
        std::stringstream content;
        content << example.rdbuf();
        std::string path = write(content.str(), name);
        // Zeroed so that printing it is well defined even if the loader writes no message.
        char error[512] = {};
        EXPECT_EQ(xelsim_load_chassis_file(path.c_str(), error, static_cast<int>(sizeof error)), 0) << error;
        EXPECT_GT(xelsim_card_count(), 0) << name;
        if (std::string(name) == "faulty-cards.json") {  // its comment: row 1, column 1 of the 7340 stuck closed
            std::uint8_t crosspoints[32][132];
            ASSERT_EQ(xelsim_xp_crosspoints("PXI1::3::INSTR", &crosspoints[0][0], nullptr), 0);
            EXPECT_EQ(crosspoints[0][0], 1);
        }
    }
    // The shared bench: its chassis and journal beside the copy.
    EXPECT_EQ(xelsim_chassis_shared(nullptr, 0), 1);
    // The journal and the shared chassis are both set to null before the file is checked and
    // removed.
    xelsim_set_journal(nullptr);
    xelsim_use_shared_chassis(nullptr);
#if !defined(_WIN32)  // on Windows a shared chassis is a named mapping, not a file
    EXPECT_TRUE(std::filesystem::exists(dir() + "/shared-bench.chassis"));
#endif
    // Removed here even after a failed check, when TearDown() keeps the rest of the folder. Where
    // no such file exists the call just returns false.
    std::filesystem::remove(dir() + "/shared-bench.chassis");
}

}  // namespace
