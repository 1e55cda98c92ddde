// The xelpxi command run as a process against the simulated chassis: help,
// arguments, messages, chained runs, the shared chassis, completion and the
// man page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_run.h"

namespace {

using namespace cli_run;

// A chassis file of the test's own folder.
std::string chassisFile(const std::string &json) {
    // Each call overwrites the same chassis.json, so a test that needs two chassis files at once
    // must name its own. The stream is a temporary, so the file is written out and closed before
    // its path is used.
    const std::string file = scratchDir() + "/chassis.json";
    std::ofstream(file) << json;
    return file;
}

TEST(Cli, ListShowsTheRelayCardsOfTheDefaultChassis) {
    // The list leaves out the device at PXI1::14, which has a foreign vendor, but counts the 683
    // at PXI1::13, although that one has no type and shows a dash; so the total is 13.
    Result r = runXelpxi({"list"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR       0x10EE  0x001A  7350   1\n");
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR       0x10EE  0x021A  7340   9\n");
    EXPECT_CONTAINS(r.out, "PXI1::13::INSTR      0x10EE  0x0711  683    -\n");
    EXPECT_LACKS(r.out, "PXI1::14::INSTR");  // the foreign vendor's device
    EXPECT_CONTAINS(r.out, "13 cards\n");
}

TEST(Cli, HelpIsOnStdoutAndAMissingCommandIsAUsageError) {
    for (const char *form : {"help", "--help", "-h"}) {
        Result r = runXelpxi({form});
        EXPECT_EQ(r.exit, 0) << form;
        EXPECT_CONTAINS(r.out, "usage: xelpxi [OPTIONS] COMMAND");
        EXPECT_CONTAINS(r.out, "shell");
    }
    Result one = runXelpxi({"help", "matrix"});
    EXPECT_EQ(one.exit, 0);
    EXPECT_CONTAINS(one.out, "usage: xelpxi matrix RESOURCE 0xWORD...");
    Result none = runXelpxi({});
    EXPECT_EQ(none.exit, 2);
    EXPECT_CONTAINS(none.err, "usage: xelpxi");
}

// The command names of the overview ("Commands:" lines indented by two).
std::vector<std::string> commandNames() {
    // A name is the word after exactly two spaces: in "  list   ..." the next space is at index 6,
    // so 6 - 2 = 4 characters are taken. Lines indented deeper are passed over, and the length
    // test comes before text[2] is read. A name that ends its line makes find return npos, and
    // substr then stops at the end of the line. inList stays set, so a later line indented by two
    // spaces would count as a command too.
    std::istringstream overview(runXelpxi({"--help"}).out);
    std::vector<std::string> names;
    bool inList = false;
    for (std::string text; std::getline(overview, text);) {
        if (text == "Commands:") inList = true;
        if (!inList || text.size() < 3 || text[0] != ' ' || text[1] != ' ' || text[2] == ' ') continue;
        names.push_back(text.substr(2, text.find(' ', 2) - 2));
    }
    return names;
}

TEST(Cli, EveryCommandExplainsItselfWithHelpAndTouchesNoCard) {
    std::vector<std::string> names = commandNames();
    // An overview that parsed to nothing would let the loop pass without a check, so the number of
    // names is held above 25 first.
    ASSERT_GT(names.size(), 25u);
    for (const std::string &name : names) {
        for (const char *flag : {"--help", "-h"}) {
            Result r = runXelpxi({name, flag});
            EXPECT_EQ(r.exit, 0) << name << " " << flag << ": " << r.err;
            EXPECT_CONTAINS(r.out, "usage: xelpxi " + name);
            EXPECT_EQ(r.err, "") << name;
        }
    }
    // Help in the middle of a chain, and after the arguments.
    Result chained = runXelpxi({"init", card(1), "+", "matrix", card(1), "1:1", "--help"});
    EXPECT_EQ(chained.exit, 0) << chained.err;
    EXPECT_CONTAINS(chained.out, "usage: xelpxi matrix RESOURCE");
    // The matrix command reports "bitmap of" when it runs, so its absence shows that --help took
    // its place even with full arguments given.
    EXPECT_LACKS(chained.out, "bitmap of");
}

TEST(Cli, BadArgumentsGetAUsageErrorWithExitStatus2) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Some of these need the card's type before they can be refused: a 7350 takes ROW COLUMN
    // STATE, a 7361 a bare channel number. Point 9:1 for matrix is turned down by the command
    // itself, with status 2; row 9 for switch is passed on to the library and comes back with
    // status 1, as the next test shows.
    const Case cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--bogus", "list"}, "unknown option --bogus"},
        {{"list", "extra"}, "too many arguments ('extra')"},
        {{"init"}, "RESOURCE missing"},
        {{"switch"}, "RESOURCE missing"},
        {{"switch", card(1), "1", "x", "1"}, "COLUMN must be a whole number, not 'x'"},
        {{"switch", card(1), "1", "1"}, "the 7350 is a matrix card: give ROW COLUMN STATE"},
        {{"switch", card(1), "1", "1", "1", "--delay"}, "--delay needs a value"},
        {{"switch", card(1), "1", "1", "1", "--fast"}, "unknown option --fast"},
        {{"matrix", card(1), "9:1"}, "'9:1' is outside the card (the 7350 has rows 1-8, columns 1-26)"},
        {{"matrix", card(1), "0x1", "1:1"}, "not both"},
        {{"matrix", card(3), "1:1"}, "'1:1' is not a number (the 7361 has channels 1-48)"},
        {{"matrix", card(8), "0x1"}, "the 7920 has no bitmap operation"},
        {{"sn", "frob"}, "say \"sn get\" or \"sn set\""},
        {{"sn", "get", card(9), "extra"}, "too many arguments ('extra')"},
        {{"sn", "get", card(9), "--bogus"}, "unknown option --bogus"},
        {{"error", "-x"}, "unknown option -x"},
        {{"crosspoint", card(9), "1"}, "too few arguments (COL missing)"},
        {{"crosspoint", card(1), "1", "1", "1", "--stage"}, "--stage is for the 7340"},
        {{"list", "+"}, "a command is missing after \"+\""},
        {{"list", "+", "shell"}, "shell cannot be chained with other commands"},
        {{"--chassis"}, "--chassis needs a FILE"},
    };
    for (const Case &c : cases) {
        Result r = runXelpxi(c.args);
        EXPECT_EQ(r.exit, 2) << c.args[0] << " " << r.err;
        EXPECT_CONTAINS(r.err, c.message);
        EXPECT_CONTAINS(r.err, "xelpxi");
        EXPECT_EQ(r.out, "") << c.args[0];  // a chain is checked before anything runs
    }
}

TEST(Cli, LibraryStatusesAreShownWithTheirMessagesAndExitStatus1) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // These are well formed, so they reach the library and end with 1. The -15 case sets 6 x 32 +
    // 16 = 208 points at once. Some messages are cut short, because they are looked for as
    // fragments.
    const Case cases[] = {
        {{"switch", card(1), "1", "27", "1"}, "XEL_OpSwitch: -6 Matrix column value out of range."},
        {{"switch", card(1), "9", "1", "1"}, "XEL_OpSwitch: -3 Matrix row value out of range."},
        {{"switch", card(1), "1", "1", "2"}, "XEL_OpSwitch: -5 Matrix state value out of range."},
        {{"init", card(2)}, "XEL_Init: -9 This Device Type is Not Supported."},
        {{"open", card(14)}, "XEL_OpenSpecifiedCard: -9 This Device Type is Not Supported."},
        {{"open", "PXI1::99::INSTR"}, "XEL_OpenSpecifiedCard: -2 Card has no number with specified number."},
        {{"sn", "set", card(9), "1234567", "25"}, "XEL_SetCardSN: -8 Bad Input SN_Number."},
        {{"sn", "set", card(9), "12345678", "5"}, "XEL_SetCardSN: -12 Bad Input HW_Number."},
        {{"crosspoint", card(4), "1", "1", "1"}, "XEL_OpCrosspoint: -9"},
        {{"update", card(6), "image.bin"}, "XEL_OnlineUpdate: -9 This Device Type is Not Supported."},
        {{"selftest", card(1)}, "XEL_SelfTest: -9"},
        {{"matrix", card(5), "0xFFFFFFFF", "0xFFFFFFFF", "0xFFFFFFFF", "0xFFFFFFFF", "0xFFFFFFFF", "0xFFFFFFFF",
          "0xFFFF"},
         "XEL_OpMatrix: -15 Relay Closure Limit Exceeded."},
    };
    for (const Case &c : cases) {
        Result r = runXelpxi(c.args);
        EXPECT_EQ(r.exit, 1) << c.args[0] << " " << r.err;
        EXPECT_CONTAINS(r.err, c.message);
    }
}

// A resource the chassis lacks: what is wrong and the cards there are, from
// the library's commands, the path commands (the C++ layer) and show alike,
// with the library's status and text beside it.
TEST(Cli, AResourceTheChassisLacksIsNamedWithTheCardsThereAre) {
    // Pins the first two cards here and the 683, the last one, in the info and connect cases, so a
    // list cut off at either end fails. The show case is held to the opening part alone.
    const std::string cards = "its cards are PXI1::1::INSTR (7350), PXI1::2::INSTR (7360), ";
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"info", "PXI1::99::INSTR"},
         {"xelpxi: PXI1::99::INSTR is not a card of the chassis; " + cards,
          "PXI1::13::INSTR (683) (XEL_OpenSpecifiedCard: -2 Card has no number with specified number.)\n"}},
        {{"connect", "PXI1::99::INSTR", "r1", "c1"},
         {"xelpxi: open PXI1::99::INSTR: not a card of the chassis; " + cards,
          "PXI1::13::INSTR (683): Card has no number with specified number. (-2)\n"}},
        {{"show", "PXI9::9::INSTR"}, {"xelpxi: show: PXI9::9::INSTR is not a resource of the simulated chassis; " + cards}},
    };
    for (const auto &[args, fragments] : cases) {
        const Result r = runXelpxi(args);
        EXPECT_EQ(r.exit, 1) << args[0];
        for (const std::string &fragment : fragments) EXPECT_CONTAINS(r.err, fragment);
    }
    // An empty card array is a valid chassis: the message then says there is no card instead of
    // ending in an empty list.
    const Result empty = runXelpxi({"--chassis", chassisFile(R"({"cards": []})"), "info", "PXI1::1::INSTR"});
    EXPECT_CONTAINS(empty.err, "xelpxi: PXI1::1::INSTR is not a card of the chassis; it has no card (");
}

TEST(Cli, UpdateOfAMissingImageSaysSoInPlainLines) {
    Result r = runXelpxi({"update", card(5), "no-such-image.bin"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.err, "XEL_OnlineUpdate: -1");
    EXPECT_CONTAINS(r.err, "the image file 'no-such-image.bin' does not exist");
    // Not a terminal: no bar, and the library's own line is read, not echoed.
    EXPECT_LACKS(r.out, "\r");
    EXPECT_LACKS(r.out, "open error");
}

TEST(Cli, ChainedCommandsShareTheCardsAndShowDrawsWhatTheCardHolds) {
    // The four commands run in one process and so on one chassis, and the init at the head keeps
    // the "has not been initialised" note away. A row is drawn as 26 characters: 2:3 puts the X in
    // the third place, 8:26 in the last.
    Result r = runXelpxi({"init", card(1), "+", "switch", card(1), "2", "3", "1", "+", "switch", card(1), "8", "26", "1",
                    "+", "show", card(1)});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: closed row 2, column 3\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR  7350  8 rows x 26 columns");
    EXPECT_CONTAINS(r.out, "  2  ..X.......................\n");
    EXPECT_CONTAINS(r.out, "  8  .........................X\n");
    EXPECT_CONTAINS(r.out, "closed crosspoints: 2:3 8:26\n");
    EXPECT_LACKS(r.err, "has not been initialised");
}

TEST(Cli, ShowDrawsAClosedCrosspointWhosePathIsOpenApart) {
    const std::string c1 = card(1);
    // Opening 1:1 also opens the segment and row relays that 1:2 needs.
    Result shared = runXelpxi({"init", c1, "+", "switch", c1, "1", "1", "1", "+", "switch", c1, "1", "2", "1", "+",
                            "switch", c1, "1", "1", "0", "+", "show", c1});
    ASSERT_EQ(shared.exit, 0) << shared.err;
    // Cell 1:2 keeps its own relay closed, so it is drawn as o, yet it is listed under broken
    // paths and not among the closed crosspoints, because those are the ones that pass a signal.
    EXPECT_CONTAINS(shared.out, "  1  .o........................\n");
    EXPECT_CONTAINS(shared.out, "closed crosspoints: none\n");
    EXPECT_CONTAINS(shared.out, "broken paths (crosspoint relay closed, a relay of its path open: no signal passes): 1:2\n");
    EXPECT_CONTAINS(shared.out, "legend: X closed, the signal passes; o crosspoint relay closed, path open; . open\n");
    // The crosspoint operation of a 7350 moves the crosspoint relay alone, and says so.
    Result relayOnly = runXelpxi({"init", c1, "+", "crosspoint", c1, "2", "3", "1", "+", "show", c1, "--json"});
    ASSERT_EQ(relayOnly.exit, 0) << relayOnly.err;
    EXPECT_CONTAINS(relayOnly.out, c1 + ": closed the crosspoint relay of 2:3 (the relays of its path stay as they were)\n");
    // Both keys are matched as one stretch of text, so this relies on the compact form with broken
    // directly before closed.
    EXPECT_CONTAINS(relayOnly.out, "\"broken\":[[2,3]],\"closed\":[]");
}

TEST(Cli, WhatIsPrintedIsWhatHappened) {
    const std::string dir = scratchDir();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> present;  // in stdout or stderr
        std::vector<std::string> absent;
    };
    // An exit status of 0 does not mean that a relay moved: the 7360 case succeeds and must say
    // that nothing was done. In the last case eight words are given and seven read, so the 0x1 in
    // the eighth sets no bit and the count stays at 1.
    const Case cases[] = {
        // No switch path on a 7360: the library does nothing, nothing is claimed closed.
        {{"switch", card(2), "1", "1", "1"}, 0, {"the 7360 has no switch path; the library did nothing"}, {"closed row"}},
        // An update the library refuses at once draws no erase.
        {{"update", card(5), "no-such-image.bin"}, 1, {"'no-such-image.bin' does not exist"}, {"erasing"}},
        {{"update", card(5), dir}, 1, {"is a folder"}, {"erasing"}},
        {{"update", card(9), dir + "/in"}, 1, {"XEL_OnlineUpdate: -9"}, {"erasing"}},
        // A device of a foreign vendor is no 7350, whatever its model code.
        {{"show", card(14)}, 0, {"a device of vendor 0x8086, model code 0x001A: not a card of this family"}, {"7350"}},
        // Words past the card's bitmap are not read, and the count says so.
        {{"init", card(1), "+", "matrix", card(1), "0x1", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0", "0x1"}, 0,
         {"bitmap of 7 words applied (1 bit set); the 7350 reads 7 words, so the last 1 given was not read"},
         {"8 words"}},
    };
    for (const Case &c : cases) {
        Result r = runXelpxi(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << ": " << r.err;
        // The streams are joined so that an absent text is ruled out in both.
        for (const std::string &f : c.present) EXPECT_CONTAINS(r.out + r.err, f);
        for (const std::string &f : c.absent) EXPECT_LACKS(r.out + r.err, f);
    }
}

TEST(Cli, ARefusedArgumentIsNamedWithItsRangeOnTheCard) {
    // The limits depend on the operation as well as on the card. A 7362 switches channels 1-28 but
    // stages 1-26; column 13 of a 7350 belongs to sub-units 1 and 3 both. For a 7340, serial
    // 42949673 x 100 = 4294967300 is past 32 bits, and 42949672 with hardware 95 gives 4294967295,
    // all 32 bits set, which is refused too, so 94 is the last for that serial.
    const std::pair<std::vector<std::string>, const char *> cases[] = {
        {{"switch", card(1), "9", "1", "1"}, "(row 9 is outside 1-8 on a 7350)"},
        {{"switch", card(6), "29", "1"}, "(channel 29 is outside 1-28 on a 7362)"},
        {{"crosspoint", card(9), "1", "133", "1"}, "(column 133 is outside 1-132 on a 7340)"},
        {{"stage", card(4), "13", "1", "1"}, "(row 13 is outside 1-12 on a 7370K)"},
        {{"stage", card(6), "27", "1"}, "(channel 27 is outside 1-26 on a 7362 (it stages 26 of its 28))"},
        {{"switch", card(12), "1", "1", "2"}, "(state 2 is neither 0 (open) nor 1 (closed))"},
        {{"row", card(1), "5", "1", "1"}, "(sub-unit 5 is outside 1-4 on a 7350)"},
        {{"col", card(1), "1", "20", "1"}, "(column 20 is outside 1-13 of sub-unit 1 on a 7350)"},
        {{"col", card(1), "3", "2", "1"}, "(column 2 is outside 13-26 of sub-unit 3 on a 7350)"},
        {{"ma", card(1), "3", "1", "1"}, "(sub-unit 3 of a 7350 has no MA relays: only sub-units 1 and 2 have them)"},
        {{"ma", card(4), "1", "33", "1"}, "(MA 33 is outside 1-32 on a 7370K)"},
        {{"lt", card(1), "2", "9", "1"}, "(LT 9 is outside 1-8 on a 7350)"},
        {{"dc", card(4), "6", "1"}, "(DC-power channel 6 is outside 1-5 on a 7370K)"},
        {{"sn", "set", card(9), "42949673", "10"}, "(a 7340 keeps serial x 100 + hardware in 32 bits: serial numbers "
                                                   "up to 42949672, and 42949672 only with a hardware number up to 94)"},
        {{"sn", "set", card(9), "42949672", "95"}, "serial numbers up to 42949672"},
        {{"sn", "set", card(12), "1234567", "25"}, "(SN 1234567 is not a serial number of eight digits, 10000000-99999999)"},
        {{"sn", "set", card(9), "12345678", "5"}, "(HW 5 is not a hardware number of two digits, 10-99)"},
        {{"sn", "set", card(9), "12345678", "25", "--slot", "13"}, "(module 13 is outside 1-12 on a 7340)"},
    };
    for (const auto &c : cases) {
        Result r = runXelpxi(c.first);
        EXPECT_EQ(r.exit, 1) << c.first[0];
        EXPECT_CONTAINS(r.err, c.second);
    }
}


TEST(Cli, TheRelayTestOfA7340ModuleGetsAVerdict) {
    Result good = runXelpxi({"selftest", card(9), "--module", "3"});
    EXPECT_EQ(good.exit, 0) << good.err;
    // The words are held to their values as printed, four to a line, so a change in the
    // simulator's module model or in the printed layout shows here.
    EXPECT_CONTAINS(good.out, "  0: 0x00000005    1: 0x00155555    2: 0x00155555    3: 0x16155555\n");
    EXPECT_CONTAINS(good.out, "PXI1::9::INSTR: module 3 good (every word as a good module's)\n");
    // Row 7, local column 4 of module 2 (driver 4, bit 2) stuck open: word 7
    // parts rows 1 and 2 at step 6, where (7,4) and (1,4) should join them.
    const std::string file = chassisFile(R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340"}],
        "faults": [{"fault": "stuckRelay", "resource": "PXI2::1::INSTR", "module": 2, "driver": 4, "bit": 2, "state": 0}]})");
    Result stuck = runXelpxi({"--chassis", file, "selftest", "PXI2::1::INSTR", "--module", "2"});
    EXPECT_EQ(stuck.exit, 1);
    EXPECT_CONTAINS(stuck.out, "module 2 FAULTY: word 7 differs from a good module's (docs/self-test.md)\n");
    // The word differs from the good one by 0x40, which is bit 6, in line with the step named
    // above. One word cannot tell which of the two relays in the path is open, so both are named;
    // local column 4 of module 2 is column 11 + 4 = 15.
    EXPECT_CONTAINS(stuck.out, "  word 7: 0x16155515, good 0x16155555\n");
    EXPECT_CONTAINS(stuck.out, "row 7, column 15 (local column 4) or row 1, column 15 (local column 4) stuck open");
    Result json = runXelpxi({"--chassis", file, "selftest", "PXI2::1::INSTR", "--module", "2", "--json"});
    EXPECT_EQ(json.exit, 1);
    nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["pass"], false);
    EXPECT_EQ(doc["module"], 2);
    // The document carries the full set of 33 words, good ones included, beside the list of
    // differences.
    EXPECT_EQ(doc["words"].size(), 33u);
    EXPECT_EQ(doc["differences"][0]["word"], 7);
    // A module number outside 1-12 is an argument error.
    Result bad = runXelpxi({"selftest", card(9), "--module", "13"});
    // The module number is checked by the command, hence 2; the same 13 given to sn set as --slot
    // goes on to the library and ends with 1.
    EXPECT_EQ(bad.exit, 2);
    EXPECT_CONTAINS(bad.err, "--module must be a whole number from 1 to 12, not '13'");
}

TEST(Cli, ALoopFailureNamesTheModulesWhoseLoopsAreOpen) {
    const std::string file = chassisFile(R"({"cards": [{"resource": "PXI2::1::INSTR", "model": "7340",
        "modulesPresent": [1, 2, 3, 5, 6, 7, 8, 9, 10, 11]}]})");
    // Modules 4 and 12 are missing from modulesPresent, and those are the loops reported open, in
    // text and JSON alike.
    Result r = runXelpxi({"--chassis", file, "selftest", "PXI2::1::INSTR"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.out, "PXI2::1::INSTR: SelfTest:X7340 Loop Failed\nPXI2::1::INSTR: open presence loops: modules 4 12\n");
    Result json = runXelpxi({"--chassis", file, "selftest", "PXI2::1::INSTR", "--json"});
    EXPECT_EQ(json.exit, 1);
    // Comparing parsed documents leaves key order and spacing out of it, but an extra key fails.
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::parse(R"({"resource": "PXI2::1::INSTR", "text": "SelfTest:X7340 Loop Failed",
                                        "pass": false, "openLoops": [4, 12]})"));
}

TEST(Cli, FailedRegisterAccessesAreNamed) {
    // The faulty example chassis: the 7362's first LATCH0 write times out.
    // The library reports the failure; the command names the access.
    const std::string faulty = XELPXI_SOURCE_DIR "/examples/chassis/faulty-cards.json";
    // Each command is a run of its own that loads the file anew, so the fault set for the first
    // write strikes each of them, and each note counts one access.
    for (const char *command : {"init", "clear", "selftest"}) {
        Result r = runXelpxi({"--chassis", faulty, command, "PXI1::4::INSTR"});
        EXPECT_EQ(r.exit, 1) << command << ": " << r.err;
        EXPECT_CONTAINS(r.err, "VI_ERROR_TMO (0xBFFF0015)");
        EXPECT_CONTAINS(r.err, std::string("note: ") + command +
                                   ": the simulated chassis saw 1 register access fail:\n"
                                   "  viOut32 BAR2 0x40058 (value 1): VI_ERROR_TMO (0xBFFF0015)\n");
    }
    Result healthy = runXelpxi({"init", card(6), "+", "switch", card(6), "1", "1"});
    EXPECT_EQ(healthy.exit, 0) << healthy.err;
    EXPECT_LACKS(healthy.err, "register access");
}

TEST(Cli, JsonForScripts) {
    nlohmann::json list = nlohmann::json::parse(runXelpxi({"list", "--json"}).out);
    ASSERT_EQ(list["cards"].size(), 13u);
    // Vendor 4334 is 0x10EE and model code 538 is 0x021A: JSON carries plain numbers where the
    // table shows hexadecimal. Index 8 is the ninth card.
    EXPECT_EQ(list["cards"][8], nlohmann::json::parse(R"({"resource": "PXI1::9::INSTR", "vendor": 4334,
        "modelCode": 538, "name": "7340", "type": 9})"));
    EXPECT_TRUE(list["cards"][12]["type"].is_null());  // the untyped 0x0711 device

    Result info = runXelpxi({"sn", "set", card(9), "12345678", "25", "+", "info", card(9), "--json"});
    ASSERT_EQ(info.exit, 0) << info.err;
    // sn set prints its own lines first, so parsing starts at the first brace.
    nlohmann::json i = nlohmann::json::parse(info.out.substr(info.out.find('{')));
    EXPECT_EQ(i["model"], "7340");
    EXPECT_EQ(i["fpgaVersion"], "1.02");
    EXPECT_EQ(i["temperature"], 25.0);
    EXPECT_EQ(i["modulesPresent"].size(), 12u);
    EXPECT_EQ(i["identity"]["serialNumber"], 12345678);  // although the unset modules give -13
    EXPECT_EQ(i["identity"]["hardware"], "2.5");
    // sn set without --slot writes the card's own number and leaves the modules unset, which is
    // null here.
    EXPECT_TRUE(i["identity"]["modules"][0].is_null());

    // An unset number is null with its status beside it, -13 for the serial and -14 for the
    // hardware, so a script need not take a negative number for a serial.
    nlohmann::json sn = nlohmann::json::parse(runXelpxi({"sn", "get", card(12), "--json"}).out);
    EXPECT_EQ(sn, nlohmann::json::parse(R"({"resource": "PXI1::12::INSTR", "serialNumber": null, "serialStatus": -13,
        "hardware": null, "hardwareStatus": -14})"));

    Result show = runXelpxi({"switch", card(3), "7", "1", "+", "show", card(3), "--json"});
    nlohmann::json sh = nlohmann::json::parse(show.out.substr(show.out.find('{')));
    EXPECT_EQ(sh["layout"], "channels");
    EXPECT_EQ(sh["closed"], nlohmann::json::parse("[7]"));
    EXPECT_EQ(sh["broken"], nlohmann::json::array());
    EXPECT_EQ(sh["words"].size(), 4u);

    nlohmann::json st = nlohmann::json::parse(runXelpxi({"selftest", card(12), "--json"}).out);
    EXPECT_EQ(st, nlohmann::json::parse(R"({"resource": "PXI1::12::INSTR", "text": "SelfTest Pass!", "pass": true})"));
}

TEST(Cli, TheSimulatedChassisRunsTheLongWaitsFasterWhenAskedAndSaysSo) {
    const std::string image = scratchDir() + "/image.bin";
    std::ofstream(image, std::ios::binary) << std::string(600, '\x5A');
    // About 162 s and 12 s of the library's waits, none of them in real time.
    Result update = runXelpxi({"update", card(5), image}, "", {"XELSIM_TIME_SCALE=0"});
    EXPECT_EQ(update.exit, 0) << update.err;
    EXPECT_CONTAINS(update.out, "update: erasing the image area (about 0:00)\n");
    EXPECT_CONTAINS(update.out, "PXI1::5::INSTR: 600 bytes programmed\n");
    // 162 s is 2:42; the fragment stops after 2:4, so the waits may add up to anything from 2:40
    // to 2:49.
    EXPECT_CONTAINS(update.err, "note: update: the simulated chassis ran 2:4");
    EXPECT_CONTAINS(update.err, "of the library's waits in ");  // real time: whatever the machine took
    EXPECT_CONTAINS(update.err, "s (time scale 0, from XELSIM_TIME_SCALE or --time-scale; a vendor's VISA keeps real time)");
    Result sn = runXelpxi({"--time-scale", "0", "sn", "set", card(12), "12345678", "25", "+", "sn", "get", card(12), "+",
                        "list"},
                       "", {"XELSIM_TIME_SCALE="});
    // Here the option sets the scale instead of the environment. The write takes 12 s of simulated
    // time and no real waiting, and the note is tied to the command that waited: sn gets one, the
    // list after it none.
    EXPECT_EQ(sn.exit, 0) << sn.err;
    EXPECT_CONTAINS(sn.err, "note: writing the flash records of the 7351 takes about 12 s of simulated time "
                            "(0.0 s at time scale 0)\n");
    EXPECT_CONTAINS(sn.err, "note: sn: the simulated chassis ran 0:12 of the library's waits");
    // Numbers the library refuses at once announce no wait.
    Result refused = runXelpxi({"sn", "set", card(12), "1234", "25"});
    EXPECT_EQ(refused.exit, 1);
    // Serial 1234 lacks its eight digits, so the library turns it down before a flash write
    // starts; a wait announced here would be one that does not happen.
    EXPECT_LACKS(refused.err, "takes about 12 s");
    EXPECT_LACKS(sn.err, "note: list:");  // only a command that waited says so
    EXPECT_CONTAINS(sn.out, "serial number    12345678\n");
    // Real time is the default (11 waits of 1 ms here), and a vendor's VISA keeps it.
    Result real = runXelpxi({"switch", card(1), "1", "1", "1", "--delay", "1"}, "", {"XELSIM_TIME_SCALE="});
    EXPECT_EQ(real.exit, 0) << real.err;
    EXPECT_LACKS(real.err, "simulated chassis ran");
    Result foreign = runXelpxi({"--time-scale", "0", "list"}, "", {"LD_LIBRARY_PATH=" XELPXI_BINARY_DIR "/foreign-visa"});
    // On a foreign VISA the time scale is refused and the run stops, rather than going on at real
    // time.
    EXPECT_EQ(foreign.exit, 1);
    EXPECT_CONTAINS(foreign.err, "--time-scale: the VISA library in use is not the simulated chassis");
    Result bad = runXelpxi({"--time-scale", "-1", "list"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_CONTAINS(bad.err, "--time-scale must be a number of 0 or more");
}

TEST(Cli, AVisaLibraryNamedOnTheCommandLineIsLoadedFirst) {
    const std::string foreign = XELPXI_BINARY_DIR "/foreign-visa/libvisa.so";
    // Option and environment variable must lead to the same library. The runs in the braces finish
    // before the first check. The foreign VISA has no instruments, so this message, where the
    // simulator would list 13 cards, shows which library answered.
    for (const Result &r : {runXelpxi({"--visa", foreign, "list"}), runXelpxi({"list"}, "", {"XELPXI_VISA=" + foreign})}) {
        EXPECT_EQ(r.exit, 1);
        EXPECT_CONTAINS(r.err, "VISA found no PXI instrument");  // the instrument-less VISA answered
    }
    // A library that was named and cannot be loaded ends the run; it does not fall back to
    // another. A --visa without a value is a usage error.
    Result missing = runXelpxi({"--visa", "/no/such/libvisa.so", "list"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_CONTAINS(missing.err, "xelpxi: the VISA library /no/such/libvisa.so cannot be loaded");
    Result noPath = runXelpxi({"--visa"});
    EXPECT_EQ(noPath.exit, 2);
    // "sim" is the simulated chassis beside the command (here the build's),
    // as for the Python package; "system" only the system's libvisa.so.
    for (const Result &r : {runXelpxi({"--visa", "sim", "list"}), runXelpxi({"list"}, "", {"XELPXI_VISA=sim"}),
                            runXelpxi({"--visa", "system", "list"})}) {
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_CONTAINS(r.out, "13 cards\n");
    }
}

// Runs the generated completion function on a command line (the cursor at
// its end) and gives the candidates, one per line.
std::string complete(const std::string &line) {
    // The line goes into the script between single quotes, so it must hold none itself. COMP_LINE
    // and COMP_POINT are set before the function runs. With no candidates printf still prints its
    // newline, so "\n" is the expected result for none. Errors of bash join the output and so
    // break the comparison.
    const std::string script = scratchDir() + "/complete.sh";
    std::ofstream(script) << "source '" XELPXI_BINARY_DIR "/share/bash-completion/completions/xelpxi'\n"
                          << "COMP_LINE='" << line << "'; COMP_POINT=${#COMP_LINE}\n"
                          << "_xelpxi; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string out = scratchDir() + "/completed";
    // The command the script runs lists a private chassis' cards, never the
    // machine's shared one (another user's cards would show).
    std::system(("env -u XELSIM_CHASSIS XELSIM_SHARED= XELPXI_STATE_DIR='" + scratchDir() + "/state' PATH='" XELPXI_BINARY_DIR
                 "/bin':\"$PATH\" bash '" + script + "' > '" + out + "' 2>&1")
                    .c_str());
    return readFile(out);
}

TEST(Cli, BashCompletesCommandsOptionsAndResourceNames) {
    EXPECT_EQ(complete("xelpxi sel"), "selftest\n");
    EXPECT_EQ(complete("xelpxi --ch"), "--chassis\n");
    EXPECT_CONTAINS(complete("xelpxi switch "), "PXI1::1::INSTR\nPXI1::2::INSTR\n");
    // After a colon bash replaces only what follows it (colons break words).
    EXPECT_EQ(complete("xelpxi init PXI1::9::INSTR + show PXI1::1"),
              "1::INSTR\n10::INSTR\n11::INSTR\n12::INSTR\n13::INSTR\n");
    // sn takes its own subcommand before a resource, so card names are offered after get and not
    // before it.
    EXPECT_EQ(complete("xelpxi sn "), "get\nset\n");
    EXPECT_EQ(complete("xelpxi sn get PXI1::9"), "9::INSTR\n");
    EXPECT_EQ(complete("xelpxi selftest PXI1::9::INSTR --m"), "--module\n");
    EXPECT_EQ(complete("xelpxi help sw"), "switch\n");
    EXPECT_EQ(complete("xelpxi switch PXI1::1::INSTR 1 "), "\n");  // no resource name for ROW
    // After the resource of a path command: the card's channels.
    EXPECT_EQ(complete("xelpxi connect PXI1::6::INSTR ch2"), "ch2\nch20\nch21\nch22\nch23\nch24\nch25\nch26\nch27\nch28\n");
    // A matrix card offers its rows and then its columns, so r8 is followed by c1; --source r
    // narrows the same names to the rows.
    EXPECT_CONTAINS(complete("xelpxi connect PXI1::1::INSTR r1 "), "r8\nc1\nc2\n");
    EXPECT_EQ(complete("xelpxi can-connect PXI1::1::INSTR --source r"), "r1\nr2\nr3\nr4\nr5\nr6\nr7\nr8\n");
    EXPECT_EQ(complete("xelpxi --visa s"), "sim\nsystem\n");
}

TEST(Cli, TheManPageIsMadeFromTheHelp) {
    Result man = runXelpxi({"help", "--man"});
    EXPECT_EQ(man.exit, 0);
    // Compares the whole text, so a man page built before the help last changed fails here.
    EXPECT_EQ(man.out, readFile(XELPXI_BINARY_DIR "/share/man/man1/xelpxi.1"));  // the built page is this one
    EXPECT_CONTAINS(man.out, ".TH XELPXI 1");
    EXPECT_LACKS(man.out, "usage:");  // the SYNOPSIS gives the usage, once
    for (const std::string &name : commandNames()) {
        // can-connect becomes can\-connect: the section headings are searched for in the form the
        // page holds.
        std::string roff;  // the page escapes dashes
        for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_CONTAINS(man.out, ".SS " + roff);
    }
    EXPECT_CONTAINS(man.out, ".B \\-\\-delay MS\nthe timed switch of a 7350: wait MS after each driver word\n");
    EXPECT_CONTAINS(man.out, ".B XELSIM_TIME_SCALE\n");
}

TEST(Cli, TheExampleChassisFilesWriteNothingIntoTheCheckout) {
    const std::string folder = XELPXI_SOURCE_DIR "/examples/chassis";
    // Lists file names, not contents, so it notices a file added or removed. The two listings are
    // compared as they come.
    auto listing = [&] {
        std::string names;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) names += entry.path().string() + "\n";
        return names;
    };
    const std::string before = listing();
    for (const char *name : {"lab-rack.json", "faulty-cards.json"}) {
        // Identity writes change what a state file would keep.
        Result r = runXelpxi({"--chassis", folder + "/" + name, "--time-scale", "0", "list", "+", "tour"});
        // The tour must get to its summary even on the chassis with faulty cards; its exit status
        // is left unchecked, as failing steps there are part of the example.
        EXPECT_CONTAINS(r.out, "== summary ==") << name << r.err;
    }
    Result lab = runXelpxi({"--chassis", folder + "/lab-rack.json", "sn", "set", "PXI3::2::INSTR", "21000103", "26"});
    EXPECT_EQ(lab.exit, 0) << lab.err;
    EXPECT_EQ(listing(), before);
}

TEST(Cli, AChainStopsAtTheFirstFailure) {
    // Column 27 is past the 26 of a 7350. RESOURCE stands in the heading of list, so its absence
    // shows that the second command did not run.
    Result r = runXelpxi({"switch", card(1), "1", "27", "1", "+", "list"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_LACKS(r.out, "RESOURCE");
}

TEST(Cli, RelayCommandsOnACardNotInitialisedInThisRunSayHowToChainThem) {
    // The switch itself goes through and the run ends with 0; the hint goes to stderr as a note.
    Result r = runXelpxi({"switch", card(12), "1", "1", "1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.err, "PXI1::12::INSTR has not been initialised in this run");
}

// The shared simulated chassis: what one run switches, the next one shows,
// with the relays' wear; a power cycle opens the relays and keeps the wear.
TEST(Cli, RunsOnASharedChassisSeeEachOthersRelaysAndWear) {
    // Naming a path makes the chassis shared: its state outlasts the process, so the separate runs
    // below act on the same relays. A switch of 1:1 moves 4 relays once each.
    const std::string shared = "XELSIM_SHARED=" + scratchDir() + "/chassis";
    ASSERT_EQ(runXelpxi({"switch", card(1), "1", "1", "1"}, "", {shared}).exit, 0);
    Result show = runXelpxi({"show", card(1), "--wear"}, "", {shared});
    ASSERT_EQ(show.exit, 0) << show.err;
    EXPECT_CONTAINS(show.out, "closed crosspoints: 1:1\n");
    EXPECT_CONTAINS(show.out, "relay wear\n     1       10        20\n  1  9.........................\n");
    // The wear map scales to the most worn crosspoint relay, drawn as 9, and a dot is an unmoved
    // one. 352 relays are 11 words of 32.
    EXPECT_CONTAINS(show.out, "9 = 1 (the most worn crosspoint relay); 4 operations of all the card's 352 relays\n");
    EXPECT_CONTAINS(runXelpxi({"chassis", "info"}, "", {shared}).out, "shared simulated chassis ");

    Result cycle = runXelpxi({"chassis", "power-cycle", "+", "show", card(1), "--wear"}, "", {shared});
    ASSERT_EQ(cycle.exit, 0) << cycle.err;
    EXPECT_CONTAINS(cycle.out, "closed crosspoints: none\n");
    // The 4 closed relays fall open without power and each counts one more move: 4 + 4 = 8 in all,
    // and 2 for the crosspoint relay.
    EXPECT_CONTAINS(cycle.out, "9 = 2 (the most worn crosspoint relay); 8 operations");  // dropping open counts
    ASSERT_EQ(runXelpxi({"chassis", "reset-wear", card(1)}, "", {shared}).exit, 0);
    const Result unworn = runXelpxi({"show", card(1), "--wear"}, "", {shared});
    EXPECT_CONTAINS(unworn.out, "wear: no relay has moved since the card was made or its wear was reset\n");
    EXPECT_LACKS(unworn.out, "9 =");
    EXPECT_LACKS(unworn.out, "most worn");

    // --private (or XELSIM_SHARED=) gives a run a chassis of its own.
    ASSERT_EQ(runXelpxi({"switch", card(1), "2", "2", "1"}, "", {shared}).exit, 0);
    Result alone = runXelpxi({"--private", "show", card(1)});
    EXPECT_CONTAINS(alone.out, "closed crosspoints: none\n");
    EXPECT_CONTAINS(runXelpxi({"--private", "chassis", "info"}).out, "private simulated chassis");
    const std::string path = scratchDir() + "/chassis";
    // The --shared option reaches the same chassis as the environment variable: 2:2 is still
    // closed there, untouched by the private run.
    EXPECT_CONTAINS(runXelpxi({"--shared", path, "show", card(1)}).out, "closed crosspoints: 2:2\n");

    // --chassis FILE racks the file's cards into the shared chassis for the
    // runs after it too; with --private it lasts for its run.
    const std::string lab = XELPXI_SOURCE_DIR "/examples/chassis/lab-rack.json";
    EXPECT_CONTAINS(runXelpxi({"--private", "--chassis", lab, "list"}).out, "PXI2::5::INSTR");
    // The private run above left nothing behind: the lab card appears in the shared chassis only
    // after the next run loads the file into it.
    EXPECT_LACKS(runXelpxi({"list"}, "", {shared}).out, "PXI2::5::INSTR");
    ASSERT_EQ(runXelpxi({"--chassis", lab, "list"}, "", {shared}).exit, 0);
    EXPECT_CONTAINS(runXelpxi({"list"}, "", {shared}).out, "PXI2::5::INSTR");
    // chassis reset racks the start-up cards again, before any card is opened.
    Result late = runXelpxi({"init", "PXI2::5::INSTR", "+", "chassis", "reset"}, "", {shared});
    // init has already opened a card when reset comes, so it is refused; put first in its chain,
    // as in the next run, it works.
    EXPECT_EQ(late.exit, 1);
    EXPECT_CONTAINS(late.err, "chassis reset: it closes every VISA session, so it comes before");
    Result reset = runXelpxi({"chassis", "reset", "+", "list"}, "", {shared});
    ASSERT_EQ(reset.exit, 0) << reset.err;
    EXPECT_CONTAINS(reset.out, "simulated chassis racked afresh with its default cards, one of each type");
    EXPECT_CONTAINS(reset.out, "\nPXI1::1::INSTR ");
    EXPECT_LACKS(runXelpxi({"list"}, "", {shared}).out, "PXI2::5::INSTR");
    // The shared chassis outlasts its runs, so the file goes at the end and takes its cards and
    // wear with it.
    std::remove(path.c_str());
}

TEST(Cli, OperationsWithoutAPathOnTheCardSaySoButSucceed) {
    // The library reports no error for an operation the card has no path for, so the note on
    // stderr is the one sign that no relay moved.
    Result r = runXelpxi({"row", card(5), "1", "1", "1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.err, "the 7350K has no row relays; the library did nothing");
}

TEST(Cli, ShellKeepsTheChassisAliveAndGoesOnAfterAFailure) {
    // One process reads the lines, so relays switched by one are still closed for show further
    // down. The comment and the empty line are skipped. The second shell and channel 29 of a
    // 28-channel card fail without stopping the rest, and exit ends the session before list.
    Result r = runXelpxi({"shell"},
                   "# a comment line\n"
                   "init PXI1::6::INSTR\n"
                   "switch PXI1::6::INSTR 5 1\n"
                   "shell\n"
                   "switch PXI1::6::INSTR 29 1\n"
                   "\n"
                   "stage PXI1::3::INSTR 7 1 + write PXI1::3::INSTR\n"
                   "show PXI1::6::INSTR\n"
                   "show PXI1::3::INSTR\n"
                   "exit\n"
                   "list\n");
    // One failed line is enough for status 1, although later lines succeeded.
    EXPECT_EQ(r.exit, 1);  // the failed switch
    EXPECT_CONTAINS(r.err, "XEL_OpSwitch: -6");
    EXPECT_CONTAINS(r.err, "xelpxi: shell: the shell runs already");
    EXPECT_CONTAINS(r.out, "PXI1::6::INSTR: closed channel 5\n");
    EXPECT_CONTAINS(r.out, "channel  ....X.......................\n");
    EXPECT_CONTAINS(r.out, "closed channels: 5\n");
    EXPECT_CONTAINS(r.out, "closed channels: 7\n");
    EXPECT_LACKS(r.out, "RESOURCE");  // nothing runs after exit
    EXPECT_LACKS(r.out, "xelpxi> ");  // no prompt when the input is not a terminal
}

TEST(Cli, LineRelaysRegistersAndCrosspointsReachTheCard) {
    const std::string c1 = card(1), c4 = card(4), c9 = card(9);
    // show --words prints eight words to a line, so the second line of the first case starts at
    // word 8, and 0x01000180 is word 10 with bits 24, 8 and 7 set. The 7370K fragment is that
    // second line too: words 8 to 12.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> fragments;  // in standard output
    } cases[] = {
        // Column 20 of sub-unit 3: word 9 bit 22; row 4 of sub-unit 2: word 3
        // bit 14; LT 1 of sub-unit 2: word 10 bits 24 and 8; MA 8 of
        // sub-unit 1: word 10 bit 7.
        {{"init", c1, "+", "col", c1, "3", "20", "1", "+", "row", c1, "2", "4", "1", "+", "lt", c1, "2", "1", "1", "+",
          "ma", c1, "1", "8", "1", "+", "show", c1, "--words"},
         {"  0x00000000 0x00000000 0x00000000 0x00004000 0x00000000 0x00000000 0x00000000 0x00000000\n"
          "  0x00000000 0x00400000 0x01000180\n"}},
        // DC power 5 of a 7370K: word 8 bit 13; MA 32: word 12 bit 31.
        {{"init", c4, "+", "dc", c4, "5", "1", "+", "ma", c4, "1", "32", "1", "+", "show", c4, "--words"},
         {"  0x00002000 0x00000000 0x00000000 0x00000000 0x80000000\n"}},
        // A crosspoint of the 7350 by row and column; clear opens it again.
        {{"init", c1, "+", "crosspoint", c1, "2", "14", "1", "+", "show", c1, "--words"},
         {"  0x00000000 0x00010000 0x00000000"}},
        {{"init", c1, "+", "switch", c1, "1", "1", "1", "+", "clear", c1, "+", "show", c1},
         {c1 + ": every relay open\n", "closed crosspoints: none\n"}},
        // A staged 7340 crosspoint goes with the next applied one.
        {{"init", c9, "+", "crosspoint", c9, "1", "1", "1", "--stage", "+", "crosspoint", c9, "2", "2", "1", "+", "show",
          c9},
         {"closed crosspoints: 1:1 2:2\n"}},
        {{"clock", c1, "1000000", "+", "le", c1, "0", "+", "oe", c1, "1", "+", "close", c1, "+", "version"},
         {c1 + ": serial clock set to 1000000 Hz\n", c1 + ": LATCH0 (the first latch register) written with 0\n",
          c1 + ": LATCH1 (the second latch register) written with 1\n", c1 + ": every relay opened, card closed\n", "XelPxi library 1.0.1344\n"}},
        // The 7340 keeps its relays through a close.
        {{"close", c9}, {c9 + ": card closed (the 7340 keeps its relays as they were)\n"}},
        // The test pattern has no path on a 7350: the library did nothing.
        {{"test7340", c1}, {c1 + ": test7340 returned 0\n"}},
    };
    for (const Case &c : cases) {
        Result r = runXelpxi(c.args);
        EXPECT_EQ(r.exit, 0) << c.args[0] << ": " << r.err;
        for (const std::string &f : c.fragments) EXPECT_CONTAINS(r.out, f);
    }
    // Status -3 has one text whatever call returns it, so a clock of 0 is answered with the words
    // about matrix rows.
    Result refused = runXelpxi({"clock", c1, "0"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_CONTAINS(refused.err, "XEL_SPI_SetClock: -3 Matrix row value out of range.");
}

TEST(Cli, MatrixTakesPointsOrWords) {
    // Points and words end in the same bitmap. Card 10 has 16 columns, so 4:16 is point 3 x 16 +
    // 15 = 63, the top bit of the second word, and 0x00010001 sets points 0 and 16, which are 1:1
    // and 2:1. One word is enough where the rest are to stay open.
    Result points = runXelpxi({"init", card(10), "+", "matrix", card(10), "1:1", "4:16", "+", "show", card(10)});
    ASSERT_EQ(points.exit, 0) << points.err;
    EXPECT_CONTAINS(points.out, "bitmap of 2 words applied (2 bits set)");
    EXPECT_CONTAINS(points.out, "closed crosspoints: 1:1 4:16\n");
    Result words = runXelpxi({"init", card(10), "+", "matrix", card(10), "0x00010001", "+", "show", card(10)});
    ASSERT_EQ(words.exit, 0) << words.err;
    EXPECT_CONTAINS(words.out, "closed crosspoints: 1:1 2:1\n");
}

TEST(Cli, InfoShowsUnsetIdentityPlainlyAndTheNumbersOnceWritten) {
    // An unset identity is no failure: info prints the status in place of the number and still
    // ends with 0.
    Result unset = runXelpxi({"info", card(9)});
    EXPECT_EQ(unset.exit, 0) << unset.err;
    EXPECT_CONTAINS(unset.out, "FPGA version     1.02\n");
    EXPECT_CONTAINS(unset.out, "temperature      25.000\n");
    EXPECT_CONTAINS(unset.out, "serial number    -13 SN Unset.\n");
    EXPECT_CONTAINS(unset.out, "module 12        unset\n");
    // Without --slot the number goes to the card, with --slot 3 to that module. A module's number
    // is serial x 100 + hardware: 41234567 and 31 give 4123456731.
    Result set = runXelpxi({"sn", "set", card(9), "12345678", "25", "+", "sn", "set", card(9), "41234567", "31", "--slot",
                      "3", "+", "sn", "get", card(9)});
    EXPECT_EQ(set.exit, 0) << set.err;
    EXPECT_CONTAINS(set.out, "serial number    12345678\n");
    EXPECT_CONTAINS(set.out, "hardware         2.5");
    EXPECT_CONTAINS(set.out, "module 3         4123456731 (SN 41234567, HW 3.1)\n");
}

TEST(Cli, SelfTestPassesOnAHealthyCardAndFailsWithExit1OnABrokenChain) {
    Result pass = runXelpxi({"selftest", card(12)});
    EXPECT_EQ(pass.exit, 0) << pass.err;
    EXPECT_CONTAINS(pass.out, "PXI1::12::INSTR: SelfTest Pass!\n");
    // The fault holds bit 3 of word 0 in the chain at 0, enough to fail the card's test.
    const std::string file = scratchDir() + "/broken.json";
    std::ofstream(file) << R"({"cards": [{"resource": "PXI3::4::INSTR", "model": "7351"}],
        "faults": [{"fault": "chainBit", "resource": "PXI3::4::INSTR", "word": 0, "bit": 3, "value": 0}]})";
    Result fail = runXelpxi({"--chassis", file, "selftest", "PXI3::4::INSTR"});
    EXPECT_EQ(fail.exit, 1);
    EXPECT_CONTAINS(fail.out, "PXI3::4::INSTR: SelfTest Fail!\n");
}

TEST(Cli, ChassisFileFromTheOptionOrTheEnvironment) {
    // The same path is written three times with different contents; opening an ofstream truncates
    // the file, and both runs in the braces are over before it is rewritten.
    const std::string file = scratchDir() + "/two.json";
    std::ofstream(file) << R"({"cards": [{"resource": "PXI2::3::INSTR", "model": "7350K", "fpgaVersion": "2.12"},
                                         {"resource": "PXI2::4::INSTR", "model": "7340", "vendor": "0x002D"}]})";
    for (const Result &r : {runXelpxi({"--chassis", file, "list", "+", "info", "PXI2::3::INSTR"}),
                         runXelpxi({"list", "+", "info", "PXI2::3::INSTR"}, "", {"XELSIM_CHASSIS=" + file})}) {
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_CONTAINS(r.out, "PXI2::3::INSTR       0x10EE  0x001B  7350K  5\n");
        // The first card names no vendor and is given 0x10EE; the 7340 of vendor 0x002D is still
        // type 9.
        EXPECT_CONTAINS(r.out, "PXI2::4::INSTR       0x002D  0x021A  7340   9\n");
        EXPECT_CONTAINS(r.out, "2 cards\n");
        EXPECT_CONTAINS(r.out, "FPGA version     2.12\n");
    }
    std::ofstream(file) << R"({"cards": []})";
    Result empty = runXelpxi({"--chassis", file, "list"});
    // A chassis without cards loads, so the failure is VISA's own when no instrument is found; an
    // unknown model stops the run with the file, the entry and its resource named.
    EXPECT_EQ(empty.exit, 1);
    EXPECT_CONTAINS(empty.err, "XEL_FindRsrc: -1073807343 VI_ERROR_RSRC_NFOUND (0xBFFF0011) Insufficient location information, or the requested device or resource is not present in the system.\n");
    EXPECT_CONTAINS(empty.err, "VISA found no PXI instrument");
    std::ofstream(file) << R"({"cards": [{"resource": "PXI2::3::INSTR", "model": "7777"}]})";
    Result bad = runXelpxi({"--chassis", file, "list"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_CONTAINS(bad.err, file + ": cards[0] (PXI2::3::INSTR): model: unknown model \"7777\"");
}

TEST(Cli, TourRunsTheWholeJobOnTheSimulatedChassis) {
    // 1:1 and 32:132 are opposite corners of the 7340. The serial number shows that the tour
    // writes an identity as well as switching relays.
    Result r = runXelpxi({"tour"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "$ xelpxi list\n");
    EXPECT_CONTAINS(r.out, "== PXI1::9::INSTR (7340) ==\n");
    EXPECT_CONTAINS(r.out, "closed crosspoints: 1:1 32:132\n");
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: SelfTest Pass!\n");
    EXPECT_CONTAINS(r.out, "serial number    12345678\n");
    EXPECT_CONTAINS(r.out, "== summary ==\n");
    EXPECT_CONTAINS(r.out, "switch system wide-matrix.yaml (4 cards, a chassis of its own): ok\n13 cards, 0 steps failed\n");
}

// The example switch system needs cards and wires the user's chassis lacks:
// the tour runs it on a chassis of its own and leaves the user's chassis,
// its state file, journal and the cards' machine-wide state as they were.
TEST(Cli, TheToursSwitchSystemRunsOnAChassisOfItsOwn) {
    const std::string dir = scratchDir();
    // The folder is emptied first because the test later asks that it be empty again, and
    // leftovers of an earlier run would fail that.
    std::filesystem::remove_all(dir + "/tmp");
    std::filesystem::create_directories(dir + "/tmp");
    // Shared chassis, state file, journal and temporary folder all lie in the scratch folder, so
    // that what the tour writes can be read afterwards.
    const std::vector<std::string> env = {"XELSIM_SHARED=" + dir + "/chassis", "XELSIM_STATE_FILE=" + dir + "/state.json",
                                          "XELSIM_JOURNAL=" + dir + "/journal.jsonl", "TMPDIR=" + dir + "/tmp"};
    Result r = runXelpxi({"tour"}, "", env);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "--private --chassis wide-matrix.json --time-scale 0 tour --system-part wide-matrix.yaml\n");
    // PIN140 lies behind two cards, with one relay closed on each: row 1, column 132 of matrixA
    // leads on to row 1 of matrixB, whose column 8 is the pin.
    EXPECT_CONTAINS(r.out, "connected DMM_HI->PIN140: matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8 (2 relays)\n");
    EXPECT_CONTAINS(r.out, "connected source_load: matrixA/r3->matrixA/c127,pins/r1->pins/c16->pins/r3 (3 relays)\n");
    // This route is meant to be refused by an exclusion, and the tour counts the refusal as a step
    // that went right, hence 0 steps failed.
    EXPECT_CONTAINS(r.out, "SOURCE_HI->PIN140: source_conflict: exclusion source_off_the_dmm");
    EXPECT_CONTAINS(r.out, "DMM_HI PIN140: matrixA/c132 matrixA/r1 matrixB/c8 matrixB/r1\n");
    EXPECT_CONTAINS(r.out, "switch system: 0 steps failed\n");
    EXPECT_CONTAINS(r.out, "switch system wide-matrix.yaml (4 cards, a chassis of its own): ok\n");
    // The example's card PXI1::15 and its routes never reached the user's chassis or files.
    Result list = runXelpxi({"list"}, "", env);
    EXPECT_CONTAINS(list.out, "13 cards\n");
    EXPECT_LACKS(list.out, "PXI1::15::INSTR");
    const std::string journal = readFile(dir + "/journal.jsonl");
    EXPECT_CONTAINS(journal, "PXI1::9::INSTR");  // the tour's own steps are there
    // The check before this one matters: without it, a journal left empty would satisfy the search
    // for PXI1::15.
    EXPECT_LACKS(journal, "PXI1::15");
    EXPECT_LACKS(readFile(dir + "/state.json"), "PXI1::15");
    // The folder may not exist, and walking a missing one would throw.
    if (std::filesystem::exists(dir + "/state")) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir + "/state"))
            EXPECT_LACKS(entry.path().filename().string(), "system") << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp")) << "the example's folder is removed";

    // A failing step makes the part, and the tour, fail.
    Result part = runXelpxi({"--private", "tour", "--system-part", XELPXI_SOURCE_DIR "/examples/systems/wide-matrix.yaml"});
    EXPECT_EQ(part.exit, 1);
    EXPECT_CONTAINS(part.err, "PXI1::15::INSTR");  // the default chassis lacks the example's second 7340
    EXPECT_CONTAINS(part.out, "switch system: 7 steps failed\n");
}

TEST(Cli, DevTypeEntersSingleCardModeForTheRestOfTheRun) {
    // A devtype.txt left in the scratch folder would hide the missing-file case.
    std::remove((scratchDir() + "/devtype.txt").c_str());
    Result missing = runXelpxi({"devtype"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_CONTAINS(missing.err, "no card type in devtype.txt");
    std::ofstream(scratchDir() + "/devtype.txt") << "cardtype4\n";
    // The 7350 at PXI1::1 is then driven as a 7370K: 12 rows of 10 columns.
    Result r = runXelpxi({"devtype", "+", "switch", card(1), "12", "10", "1", "+", "switch", card(1), "1", "11", "1"});
    // Each switch tells the two types apart: 12:10 is past the 8 rows of a 7350 but fits the
    // 7370K, while 1:11 fits the 26 columns of a 7350 and gets -6 on a card of 10.
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.out, "single-card mode: every open uses slot 0 with card type 4\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: closed row 12, column 10\n");
    EXPECT_CONTAINS(r.err, "XEL_OpSwitch: -6");
}

TEST(Cli, OnAnotherVisaWhatOnlyTheSimulatorCanDoIsRefused) {
    // A VISA library without instruments and without the control functions.
    const std::vector<std::string> foreign = {"LD_LIBRARY_PATH=" XELPXI_BINARY_DIR "/foreign-visa"};
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The test writes no any.json for the --chassis case: the expected message is about the VISA
    // library, not about a file. list and init are not refused as simulator-only; they fail
    // because there are no instruments.
    const Case cases[] = {
        {{"show", card(1)}, "the relays of a real card cannot be read back"},
        {{"tour"}, "it runs on the simulated chassis only"},
        {{"--chassis", "any.json", "list"}, "the VISA library in use is not the simulated chassis"},
        {{"list"}, "VISA found no PXI instrument"},
        {{"init", card(1)}, "XEL_OpenSpecifiedCard: -2"},
    };
    for (const Case &c : cases) {
        Result r = runXelpxi(c.args, "", foreign);
        EXPECT_EQ(r.exit, 1) << c.args[0];
        EXPECT_CONTAINS(r.err, c.message);
    }
}

TEST(Cli, ErrorAndVersionNeedNoCard) {
    Result e = runXelpxi({"error", "-11"});
    EXPECT_EQ(e.exit, 0);
    EXPECT_EQ(e.out, "-11 Time Out.\n");
    // A VISA status is shown as a signed 32-bit number beside its hexadecimal form: 0xBFFF0011 is
    // -1073807343. A status without a name prints the hexadecimal value in its place.
    Result visa = runXelpxi({"error", "-1073807343"});
    EXPECT_EQ(visa.out, "-1073807343 VI_ERROR_RSRC_NFOUND (0xBFFF0011) Insufficient location information, or the requested device or resource is not present in the system.\n");
    Result unnamed = runXelpxi({"error", "0xBFFF0FFF"});
    EXPECT_EQ(unnamed.out, "-1073803265 0xBFFF0FFF Unknown Error by VISA API\n");
    // A VISA status by the name the messages give it, in either case.
    for (const char *name : {"VI_ERROR_TMO", "vi_error_tmo", "0xBFFF0015"}) {
        Result named = runXelpxi({"error", name});
        EXPECT_EQ(named.exit, 0) << name;
        EXPECT_EQ(named.out, "-1073807339 VI_ERROR_TMO (0xBFFF0015) Timeout expired before operation completed.\n") << name;
    }
    // A name that is not known is an argument error, where an unnamed number is still answered.
    Result unknown = runXelpxi({"error", "VI_ERROR_OOPS"});
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_CONTAINS(unknown.err, "or a VISA status's name such as VI_ERROR_TMO, not 'VI_ERROR_OOPS'");
    Result v = runXelpxi({"--version"});
    EXPECT_EQ(v.out, "XelPxi library 1.0.1344\n");
}


// The wear of every relay, not only the crosspoint relays: five crosspoints
// of one row closed and opened move each crosspoint relay twice, and the
// row's segment and row relay ten times; a card whose only moves were of
// other relays says so.
TEST(Cli, WearShowsTheMostWornRelaysBesidesTheCrosspointMap) {
    const std::string shared = "XELSIM_SHARED=" + scratchDir() + "/wear";
    std::vector<std::string> run;
    // Each switch ends with +, so the chain is complete only when show is added after the loop.
    // Five columns by two states make 10 switches, and at 4 relays each they come to 40
    // operations.
    for (const char *column : {"1", "2", "3", "4", "5"})
        for (const char *state : {"1", "0"}) run.insert(run.end(), {"switch", card(1), "1", column, state, "+"});
    run.insert(run.end(), {"show", card(1), "--wear"});
    const Result r = runXelpxi(run, "", {shared});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The five crosspoint relays share the highest count, 2, so all are drawn as 9; the map leaves
    // out the relays that moved 10 times, which the list below names.
    EXPECT_CONTAINS(r.out, "  1  99999.....................\n");
    EXPECT_CONTAINS(r.out, "9 = 2 (the most worn crosspoint relay); 40 operations of all the card's 352 relays\n");
    EXPECT_CONTAINS(r.out, "most worn crosspoints: 1:1 2, 1:2 2, 1:3 2, 1:4 2, 1:5 2\n");
    EXPECT_CONTAINS(r.out, "most worn relays (word.bit, as the relay journal names them): 0.13 10 (not a crosspoint "
                           "relay), 10.0 10 (not a crosspoint relay), 0.0 2, 0.1 2, 0.2 2\n");

    // Row relay 1 of the 7350 alone (XEL_SetRowState): no crosspoint moved.
    const Result row = runXelpxi({"row", card(1), "1", "1", "1", "+", "show", card(1), "--wear"}, "", {shared + "2"});
    // The suffix 2 gives this run a chassis file of its own, so the 40 operations above are not in
    // its count.
    ASSERT_EQ(row.exit, 0) << row.err;
    EXPECT_CONTAINS(row.out, "wear: no crosspoint relay has moved; 1 operations of all the card's 352 relays\n");
    EXPECT_CONTAINS(row.out, "(not a crosspoint relay)\n");
}

}  // namespace
