// The xelpxi command, run as a process against the simulated chassis, and
// its pure parts (bitmap arguments, update progress, matrix pictures).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap_args.h"
#include "card_models.h"
#include "matrix_picture.h"
#include "update_progress.h"

namespace {

// Runs the built xelpxi binary through the shell and compares its exit status, standard output and
// standard error with what a user should see; further down, the bitmap parser, the update progress
// reader and the matrix picture are called directly in the test process. A process test builds an
// argument list, a helper quotes it into one command line, runs it in a folder named after the
// running test, and reads the captured streams back into this struct. Runs get a private simulated
// chassis unless the test names a shared one, so relay state passes between commands only inside
// one chain or shell, or through that shared name. The exit status follows one scheme: 0 for
// success, 1 for a refused or failed operation, 2 for a command that is badly written. The initial
// -1 is none of these, so a run that never ended normally cannot pass for one that did.
struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// Wraps a word in single quotes, inside which the shell expands nothing, so arguments such as
// r1->c1; r2->c2 arrive as one word and not as a redirection and a second command. A single quote
// cannot be escaped there, so it closes the quotes, adds an escaped quote and opens them again:
// don't becomes 'don'\''t'. An empty word becomes '' and still counts as an argument.
std::string shellQuote(const std::string &word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads the file whole, line ends and a missing final newline included, since tests compare exact
// text. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the running test its own folder and makes it if needed; repeated calls within one test
// return the same path, which is how a test can place a file where the command will look for it.
// It asks GoogleTest for the current test, so it must be called from inside a running test and not
// from a global initialiser, where there is none.
std::string scratchDir() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name) {
        // Parameterised tests carry a slash in their names, which would otherwise be taken as a
        // subfolder.
        if (c == '/') c = '_';
    }
    // The process id keeps runs of the suite from other build folders apart.
    std::string dir = ::testing::TempDir() + "xelpxi_cli_" + name + "_" + std::to_string(getpid());
    // With -p an existing folder is no error, which matters because every run of the command calls
    // this again.
    std::system(("mkdir -p " + shellQuote(dir)).c_str());
    return dir;
}

// Runs xelpxi with args (and input on stdin); env is a list of VAR=value
// words for the command's environment, which never inherits XELSIM_CHASSIS
// or XELSIM_STATE_FILE.  The command runs in a folder of the test's own.
Result xelpxi(const std::vector<std::string> &args, const std::string &input = "",
           const std::vector<std::string> &env = {}) {
    // One test's runs reuse the files in, out and err in this folder, so they must follow one
    // another; the streams are copied into the Result before the next run overwrites them.
    const std::string dir = scratchDir();
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the command starts.
    std::ofstream(dir + "/in") << input;
    // XELSIM_SHARED= gives every run a private chassis (tests that share one name it in env).
    std::string command = "cd " + shellQuote(dir) + " && env -u XELSIM_CHASSIS -u XELSIM_STATE_FILE XELSIM_SHARED=";
    // These words come after the empty XELSIM_SHARED= on the env command line, and env lets the
    // later assignment win, so a test shares a chassis just by passing its own XELSIM_SHARED=name.
    for (const std::string &e : env) command += " " + shellQuote(e);
    command += " " + shellQuote(XELPXI_BINARY_DIR "/bin/xelpxi");
    for (const std::string &a : args) command += " " + shellQuote(a);
    // The redirections are relative and take effect after the cd, so the three files land in the
    // test's folder. They belong to the env command alone, not to the cd before it.
    command += " <in >out 2>err";
    Result run;
    int status = std::system(command.c_str());
    // system returns a wait status, not an exit code, so it has to be unpacked first; an exit
    // status of 2 is commonly stored as 512. If the shell did not end normally the result is -1,
    // which no test expects.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(dir + "/out");
    run.err = readFile(dir + "/err");
    return run;
}

// The text argument is written twice, and the second copy is evaluated only when the check fails.
// A run written directly as the argument is therefore made once on success and a second time for
// the failure message, where a shared chassis may already have changed.
#define EXPECT_CONTAINS(text, fragment) EXPECT_NE((text).find(fragment), std::string::npos) << (text)
#define EXPECT_LACKS(text, fragment) EXPECT_EQ((text).find(fragment), std::string::npos) << (text)

// Relies on the layout of the default chassis, where the slot number matches the card type:
// card(1) is the 7350 of type 1 and card(9) the 7340 of type 9. Slot 13 holds a card with no type
// number and slot 14 a foreign device, so those two serve only for tests of such cases.
std::string card(int type) { return "PXI1::" + std::to_string(type) + "::INSTR"; }

// ------------------------------------------------------------- processes

TEST(Cli, ListShowsTheRelayCardsOfTheDefaultChassis) {
    Result r = xelpxi({"list"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR       0x10EE  0x001A  7350   1\n");
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR       0x10EE  0x021A  7340   9\n");
    EXPECT_CONTAINS(r.out, "PXI1::13::INSTR      0x10EE  0x0711  683    -\n");
    EXPECT_LACKS(r.out, "PXI1::14::INSTR");  // the foreign vendor's device
    EXPECT_CONTAINS(r.out, "13 cards\n");
}

TEST(Cli, HelpIsOnStdoutAndAMissingCommandIsAUsageError) {
    for (const char *form : {"help", "--help", "-h"}) {
        Result r = xelpxi({form});
        EXPECT_EQ(r.exit, 0) << form;
        EXPECT_CONTAINS(r.out, "usage: xelpxi [--chassis FILE] [--shared NAME | --private] COMMAND");
        EXPECT_CONTAINS(r.out, "shell");
    }
    Result one = xelpxi({"help", "matrix"});
    EXPECT_EQ(one.exit, 0);
    EXPECT_CONTAINS(one.out, "usage: xelpxi matrix RESOURCE 0xWORD...");
    // An empty command line is a usage error with its text on standard error, while asked-for help
    // goes to standard output with status 0.
    Result none = xelpxi({});
    EXPECT_EQ(none.exit, 2);
    EXPECT_CONTAINS(none.err, "usage: xelpxi");
}

// The command names of the overview ("Commands:" lines indented by two).
std::vector<std::string> commandNames() {
    std::istringstream overview(xelpxi({"--help"}).out);
    std::vector<std::string> names;
    bool inList = false;
    for (std::string text; std::getline(overview, text);) {
        if (text == "Commands:") inList = true;
        // The size test comes first so that the third character may be read. Lines indented deeper
        // are taken as continuations and skipped. The list is never closed again, so any later
        // line of the help indented by exactly two spaces would count as a command name too.
        if (!inList || text.size() < 3 || text[0] != ' ' || text[1] != ' ' || text[2] == ' ') continue;
        // The name runs from the third character to the next space. If there is no space, find
        // returns npos and the huge length is cut to the end of the line, so a bare name still
        // comes out whole.
        names.push_back(text.substr(2, text.find(' ', 2) - 2));
    }
    return names;
}

TEST(Cli, EveryCommandExplainsItselfWithHelpAndTouchesNoCard) {
    std::vector<std::string> names = commandNames();
    // Guards against a test that passes without checking anything: if the heading or the
    // indentation of the help changed, the list would come out empty and the loop below would not
    // run at all.
    ASSERT_GT(names.size(), 25u);
    for (const std::string &name : names) {
        if (name == "shell") continue;
        for (const char *flag : {"--help", "-h"}) {
            Result r = xelpxi({name, flag});
            EXPECT_EQ(r.exit, 0) << name << " " << flag << ": " << r.err;
            EXPECT_CONTAINS(r.out, "usage: xelpxi " + name);
            EXPECT_EQ(r.err, "") << name;
        }
    }
    // Help in the middle of a chain, and after the arguments.
    Result chained = xelpxi({"init", card(1), "+", "matrix", card(1), "1:1", "--help"});
    EXPECT_EQ(chained.exit, 0) << chained.err;
    EXPECT_CONTAINS(chained.out, "usage: xelpxi matrix RESOURCE");
    // A matrix command that runs reports "bitmap of N words applied", so the lack of that text
    // shows that --help stopped it from being carried out even with a valid point in front of it.
    EXPECT_LACKS(chained.out, "bitmap of");
}

TEST(Cli, BadArgumentsGetAUsageErrorWithExitStatus2) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Status 2 covers what the command line can judge by itself: spelling, argument counts,
    // options that do not fit the card's model, and matrix points outside its grid. The count
    // depends on the card: the 7350 wants ROW COLUMN STATE, so two numbers are too few, while a
    // channel card takes CHANNEL STATE.
    const Case cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--bogus", "list"}, "unknown option --bogus"},
        {{"list", "extra"}, "too many arguments ('extra')"},
        {{"init"}, "RESOURCE missing"},
        {{"crosspoint", card(9), "1"}, "too few arguments (COL missing)"},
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
        {{"crosspoint", card(1), "1", "1", "1", "--stage"}, "--stage is for the 7340"},
        {{"list", "+"}, "a command is missing after \"+\""},
        {{"--chassis"}, "--chassis needs a FILE"},
    };
    for (const Case &c : cases) {
        Result r = xelpxi(c.args);
        EXPECT_EQ(r.exit, 2) << c.args[0] << " " << r.err;
        EXPECT_CONTAINS(r.err, c.message);
        EXPECT_CONTAINS(r.err, "xelpxi");
    }
}

TEST(Cli, LibraryStatusesAreShownWithTheirMessagesAndExitStatus1) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // These arguments are well formed but refused by the library, hence status 1 and a message
    // with the call's name and code. Column 27 is one past the 7350's 26 and row 9 one past its 8;
    // switch hands such numbers on, whereas matrix rejects 9:1 itself with status 2. The last case
    // sets 6 x 32 + 16 = 208 bits, too many relays closed at once.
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
        Result r = xelpxi(c.args);
        EXPECT_EQ(r.exit, 1) << c.args[0] << " " << r.err;
        EXPECT_CONTAINS(r.err, c.message);
    }
}

TEST(Cli, UpdateOfAMissingImageSaysSoInPlainLines) {
    Result r = xelpxi({"update", card(5), "no-such-image.bin"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.err, "XEL_OnlineUpdate: -1");
    EXPECT_CONTAINS(r.err, "the image file 'no-such-image.bin' cannot be opened");
    // Not a terminal: no bar, and the library's own line is read, not echoed.
    EXPECT_LACKS(r.out, "\r");
    EXPECT_LACKS(r.out, "open error");
}

TEST(Cli, ChainedCommandsShareTheCardsAndShowDrawsWhatTheCardHolds) {
    Result r = xelpxi({"init", card(1), "+", "switch", card(1), "2", "3", "1", "+", "switch", card(1), "8", "26", "1",
                    "+", "show", card(1)});
    // The commands joined by + run in one process, so the init at the front still holds for both
    // switches and the show; the last check of this test confirms that no warning about a missing
    // init appears.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: closed row 2, column 3\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR  7350  8 rows x 26 columns");
    EXPECT_CONTAINS(r.out, "  2  ..X.......................\n");
    EXPECT_CONTAINS(r.out, "  8  .........................X\n");
    EXPECT_CONTAINS(r.out, "closed crosspoints: 2:3 8:26\n");
    EXPECT_LACKS(r.err, "has not been initialised");
}

TEST(Cli, AChainStopsAtTheFirstFailure) {
    Result r = xelpxi({"switch", card(1), "1", "27", "1", "+", "list"});
    EXPECT_EQ(r.exit, 1);
    // The word is one that the output of list contains, so its absence shows that the command
    // after the failing switch was not started.
    EXPECT_LACKS(r.out, "RESOURCE");
}

TEST(Cli, RelayCommandsOnACardNotInitialisedInThisRunSayHowToChainThem) {
    Result r = xelpxi({"switch", card(12), "1", "1", "1"});
    // The missing init is only a warning on standard error: the switch is still carried out and
    // the status stays 0.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.err, "PXI1::12::INSTR has not been initialised in this run");
}

// The shared simulated chassis: what one run switches, the next one shows,
// with the relays' wear; a power cycle opens the relays and keeps the wear.
TEST(Cli, RunsOnASharedChassisSeeEachOthersRelaysAndWear) {
    // The name lies in the test's own folder, so neither another test nor a second run of the
    // suite can touch these relays. The order of the steps below matters, as each one builds on
    // the relays and the wear left by the one before.
    const std::string shared = "XELSIM_SHARED=" + scratchDir() + "/chassis";
    ASSERT_EQ(xelpxi({"switch", card(1), "1", "1", "1"}, "", {shared}).exit, 0);
    Result show = xelpxi({"show", card(1), "--wear"}, "", {shared});
    ASSERT_EQ(show.exit, 0) << show.err;
    EXPECT_CONTAINS(show.out, "closed crosspoints: 1:1\n");
    EXPECT_CONTAINS(show.out, "relay wear\n     1       10        20\n  1  9.........................\n");
    // The wear digits are relative: 9 marks the highest count on the card, here 1. The total of 4
    // is larger because it takes in relays of the card beyond the one crosspoint drawn. The power
    // cycle below doubles both figures, 1 to 2 and 4 to 8.
    EXPECT_CONTAINS(show.out, "9 = 1 (the most worn); 4 operations of all the card's relays\n");
    EXPECT_CONTAINS(xelpxi({"chassis", "info"}, "", {shared}).out, "shared simulated chassis ");

    Result cycle = xelpxi({"chassis", "power-cycle", "+", "show", card(1), "--wear"}, "", {shared});
    ASSERT_EQ(cycle.exit, 0) << cycle.err;
    EXPECT_CONTAINS(cycle.out, "closed crosspoints: none\n");
    EXPECT_CONTAINS(cycle.out, "9 = 2 (the most worn); 8 operations");  // dropping open counts
    ASSERT_EQ(xelpxi({"chassis", "reset-wear", card(1)}, "", {shared}).exit, 0);
    EXPECT_CONTAINS(xelpxi({"show", card(1), "--wear"}, "", {shared}).out, "most worn: none\n");

    // --private (or XELSIM_SHARED=) gives a run a chassis of its own.
    ASSERT_EQ(xelpxi({"switch", card(1), "2", "2", "1"}, "", {shared}).exit, 0);
    // The shared chassis holds 2:2 closed at this moment, so an empty picture proves that this run
    // did not look at it; the later run with --shared still finds 2:2 closed and proves that it
    // was not changed either.
    Result alone = xelpxi({"--private", "show", card(1)});
    EXPECT_CONTAINS(alone.out, "closed crosspoints: none\n");
    EXPECT_CONTAINS(xelpxi({"--private", "chassis", "info"}).out, "private simulated chassis");
    const std::string path = scratchDir() + "/chassis";
    EXPECT_CONTAINS(xelpxi({"--shared", path, "show", card(1)}).out, "closed crosspoints: 2:2\n");
    // A shared chassis outlives the runs that use it, so the test clears away what it left at this
    // path.
    std::remove(path.c_str());
}

TEST(Cli, OperationsWithoutAPathOnTheCardSaySoButSucceed) {
    // A card that lacks the addressed relays is not treated as a failure: the status is 0 and a
    // note on standard error tells the user that nothing happened.
    Result r = xelpxi({"row", card(5), "1", "1", "1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.err, "the 7350K has no row relays; the library did nothing");
}

TEST(Cli, ShellKeepsTheChassisAliveAndGoesOnAfterAFailure) {
    Result r = xelpxi({"shell"},
                   "# a comment line\n"
                   "init PXI1::6::INSTR\n"
                   "switch PXI1::6::INSTR 5 1\n"
                   "switch PXI1::6::INSTR 29 1\n"
                   "\n"
                   "stage PXI1::3::INSTR 7 1 + write PXI1::3::INSTR\n"
                   "show PXI1::6::INSTR\n"
                   "show PXI1::3::INSTR\n"
                   "exit\n"
                   "list\n");
    // Unlike a chain joined with +, the shell carries on after a failed line but remembers it, so
    // even a plain exit ends with status 1. The failing line asks for channel 29 on a card of 28.
    EXPECT_EQ(r.exit, 1);  // the failed switch
    EXPECT_CONTAINS(r.err, "XEL_OpSwitch: -6");
    EXPECT_CONTAINS(r.out, "PXI1::6::INSTR: closed channel 5\n");
    EXPECT_CONTAINS(r.out, "channel  ....X.......................\n");
    EXPECT_CONTAINS(r.out, "closed channels: 5\n");
    // stage only prepares channel 7, and the write chained to it sends it to the card; the picture
    // drawn two lines later shows that the pair took effect.
    EXPECT_CONTAINS(r.out, "closed channels: 7\n");
    EXPECT_LACKS(r.out, "RESOURCE");  // nothing runs after exit
    EXPECT_LACKS(r.out, "xelpxi> ");  // no prompt when the input is not a terminal
}

TEST(Cli, LineRelaysRegistersAndCrosspointsReachTheCard) {
    const std::string c1 = card(1), c4 = card(4), c9 = card(9);
    // With --words the card's registers are printed eight to a line, so the second line starts at
    // word 8. In the first case it reads word 8 empty, word 9 with bit 22 = 0x00400000, and word
    // 10 with bits 24, 8 and 7 = 0x01000000 + 0x100 + 0x80 = 0x01000180.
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
         {c1 + ": serial clock set to 1000000 Hz\n", c1 + ": LATCH0 written with 0\n",
          c1 + ": LATCH1 written with 1\n", c1 + ": card closed\n", "XelPxi library 1.0.1344\n"}},
        // The test pattern has no path on a 7350: the library did nothing.
        {{"test7340", c1}, {c1 + ": test7340 returned 0\n"}},
    };
    for (const Case &c : cases) {
        Result r = xelpxi(c.args);
        EXPECT_EQ(r.exit, 0) << c.args[0] << ": " << r.err;
        for (const std::string &f : c.fragments) EXPECT_CONTAINS(r.out, f);
    }
    // The message belongs to the status number and not to the call, so a clock of 0 Hz is refused
    // with the same text about a matrix row that a bad row gets from switch.
    Result refused = xelpxi({"clock", c1, "0"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_CONTAINS(refused.err, "XEL_SPI_SetClock: -3 Matrix row value out of range.");
}

TEST(Cli, MatrixTakesPointsOrWords) {
    // This card has 4 rows of 16 columns, 64 points in 2 words. Point 1:1 is bit 0 of the first
    // word and 4:16 is number 3 x 16 + 15 = 63, bit 31 of the second.
    Result points = xelpxi({"init", card(10), "+", "matrix", card(10), "1:1", "4:16", "+", "show", card(10)});
    ASSERT_EQ(points.exit, 0) << points.err;
    EXPECT_CONTAINS(points.out, "bitmap of 2 words applied (2 bits set)");
    EXPECT_CONTAINS(points.out, "closed crosspoints: 1:1 4:16\n");
    // Bits 0 and 16 are set, and with 16 columns a row bit 16 is the first point of row 2. Only
    // one word is given for a card of two; the points of the other one stay open.
    Result words = xelpxi({"init", card(10), "+", "matrix", card(10), "0x00010001", "+", "show", card(10)});
    ASSERT_EQ(words.exit, 0) << words.err;
    EXPECT_CONTAINS(words.out, "closed crosspoints: 1:1 2:1\n");
}

TEST(Cli, InfoShowsUnsetIdentityPlainlyAndTheNumbersOnceWritten) {
    Result unset = xelpxi({"info", card(9)});
    // An identity that was never written is shown as a value like the others, with the library's
    // -13 beside it, and does not turn the command into a failure.
    EXPECT_EQ(unset.exit, 0) << unset.err;
    EXPECT_CONTAINS(unset.out, "FPGA version     1.02\n");
    EXPECT_CONTAINS(unset.out, "temperature      25.000\n");
    EXPECT_CONTAINS(unset.out, "serial number    -13 SN Unset.\n");
    EXPECT_CONTAINS(unset.out, "module 12        unset\n");
    Result set = xelpxi({"sn", "set", card(9), "12345678", "25", "+", "sn", "set", card(9), "41234567", "31", "--slot",
                      "3", "+", "sn", "get", card(9)});
    EXPECT_EQ(set.exit, 0) << set.err;
    EXPECT_CONTAINS(set.out, "serial number    12345678\n");
    EXPECT_CONTAINS(set.out, "hardware         2.5");
    // The module's number is the serial number followed by the two hardware digits: 41234567 and
    // 31 give 4123456731. That is above 2147483647, so it would not survive in a signed 32-bit
    // integer.
    EXPECT_CONTAINS(set.out, "module 3         4123456731 (SN 41234567, HW 3.1)\n");
}

TEST(Cli, SelfTestPassesOnAHealthyCardAndFailsWithExit1OnABrokenChain) {
    Result pass = xelpxi({"selftest", card(12)});
    EXPECT_EQ(pass.exit, 0) << pass.err;
    EXPECT_CONTAINS(pass.out, "PXI1::12::INSTR: SelfTest Pass!\n");
    const std::string file = scratchDir() + "/broken.json";
    // The command changes into the scratch folder before it starts, so the chassis file is passed
    // by its full path. The stream is a temporary and closes with the statement, which puts the
    // whole file on disk before the run below reads it.
    std::ofstream(file) << R"({"cards": [{"resource": "PXI3::4::INSTR", "model": "7351"}],
        "faults": [{"fault": "chainBit", "resource": "PXI3::4::INSTR", "word": 0, "bit": 3, "value": 0}]})";
    Result fail = xelpxi({"--chassis", file, "selftest", "PXI3::4::INSTR"});
    EXPECT_EQ(fail.exit, 1);
    EXPECT_CONTAINS(fail.out, "PXI3::4::INSTR: SelfTest Fail!\n");
}

TEST(Cli, ChassisFileFromTheOptionOrTheEnvironment) {
    const std::string file = scratchDir() + "/two.json";
    std::ofstream(file) << R"({"cards": [{"resource": "PXI2::3::INSTR", "model": "7350K", "fpgaVersion": "2.12"},
                                         {"resource": "PXI2::4::INSTR", "model": "7340", "vendor": "0x002D"}]})";
    // Both runs finish before the loop body starts, and the same checks then apply to each, so the
    // option and the environment variable are held to identical output. The file may be rewritten
    // only after this loop.
    for (const Result &r : {xelpxi({"--chassis", file, "list", "+", "info", "PXI2::3::INSTR"}),
                         xelpxi({"list", "+", "info", "PXI2::3::INSTR"}, "", {"XELSIM_CHASSIS=" + file})}) {
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_CONTAINS(r.out, "PXI2::3::INSTR       0x10EE  0x001B  7350K  5\n");
        EXPECT_CONTAINS(r.out, "PXI2::4::INSTR       0x002D  0x021A  7340   9\n");
        EXPECT_CONTAINS(r.out, "2 cards\n");
        EXPECT_CONTAINS(r.out, "FPGA version     2.12\n");
    }
    // A chassis without cards is a valid file; the failure comes later, from the search for
    // instruments. The unknown model below is refused while the file is read, and the message
    // names the file and the entry at fault.
    std::ofstream(file) << R"({"cards": []})";
    Result empty = xelpxi({"--chassis", file, "list"});
    EXPECT_EQ(empty.exit, 1);
    EXPECT_CONTAINS(empty.err, "XEL_FindRsrc: -1073807343 (0xBFFF0011) Unknown Error by VISA API\n");
    EXPECT_CONTAINS(empty.err, "VISA found no PXI instrument");
    std::ofstream(file) << R"({"cards": [{"resource": "PXI2::3::INSTR", "model": "7777"}]})";
    Result bad = xelpxi({"--chassis", file, "list"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_CONTAINS(bad.err, file + ": cards[0] (PXI2::3::INSTR): model: unknown model \"7777\"");
}

TEST(Cli, TourRunsTheWholeJobOnTheSimulatedChassis) {
    Result r = xelpxi({"tour"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "$ xelpxi list\n");
    EXPECT_CONTAINS(r.out, "== PXI1::9::INSTR (7340) ==\n");
    EXPECT_CONTAINS(r.out, "closed crosspoints: 1:1 32:132\n");
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: SelfTest Pass!\n");
    EXPECT_CONTAINS(r.out, "serial number    12345678\n");
    EXPECT_CONTAINS(r.out, "== summary ==\n");
    EXPECT_CONTAINS(r.out, "13 cards, 0 steps failed\n");
}

TEST(Cli, DevTypeEntersSingleCardModeForTheRestOfTheRun) {
    // The folder's name depends only on the test and the process, so a repeat within the same
    // process finds the file written further down. Without the removal the first run would then
    // succeed instead of reporting that no type is set.
    std::remove((scratchDir() + "/devtype.txt").c_str());
    Result missing = xelpxi({"devtype"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_CONTAINS(missing.err, "no card type in devtype.txt");
    std::ofstream(scratchDir() + "/devtype.txt") << "cardtype4\n";
    // The 7350 at PXI1::1 is then driven as a 7370K: 12 rows of 10 columns.
    Result r = xelpxi({"devtype", "+", "switch", card(1), "12", "10", "1", "+", "switch", card(1), "1", "11", "1"});
    // The type from the file replaces the real one in both directions: 12:10 would be outside the
    // 7350's 8 rows but is accepted, and 1:11 would fit its 26 columns but is refused with -6.
    // That refusal gives the whole chain status 1.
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
    // The first three commands need the simulator itself and are refused with a reason of their
    // own. The last two would work with any VISA library and fail only because this one finds no
    // instrument.
    const Case cases[] = {
        {{"show", card(1)}, "the relays of a real card cannot be read back"},
        {{"tour"}, "it runs on the simulated chassis only"},
        {{"--chassis", "any.json", "list"}, "the VISA library in use is not the simulated chassis"},
        {{"list"}, "VISA found no PXI instrument"},
        {{"init", card(1)}, "XEL_OpenSpecifiedCard: -2"},
    };
    for (const Case &c : cases) {
        Result r = xelpxi(c.args, "", foreign);
        EXPECT_EQ(r.exit, 1) << c.args[0];
        EXPECT_CONTAINS(r.err, c.message);
    }
}

TEST(Cli, ErrorAndVersionNeedNoCard) {
    Result e = xelpxi({"error", "-11"});
    EXPECT_EQ(e.exit, 0);
    EXPECT_EQ(e.out, "-11 Time Out.\n");
    // VISA codes have the top bit set and appear as negative numbers, so the hexadecimal form is
    // printed too: 0xBFFF0011 is 3221159953, and less 4294967296 that gives -1073807343.
    Result visa = xelpxi({"error", "-1073807343"});
    EXPECT_EQ(visa.out, "-1073807343 (0xBFFF0011) Unknown Error by VISA API\n");
    Result v = xelpxi({"--version"});
    EXPECT_EQ(v.out, "XelPxi library 1.0.1344\n");
}

// ------------------------------------------------------------- pure parts

using xelcli::modelOfType;
using xelcli::parseBitmap;

TEST(CliBitmap, PointsBecomeBitsOfTheWholeBitmap) {
    struct Case {
        int type;
        std::vector<std::string> args;
        std::vector<std::uint32_t> words;
    };
    // A point's place is (row - 1) x columns + column - 1, counted on through words of 32 bits. On
    // the 7350 8:26 is 7 x 26 + 25 = 207 = 6 x 32 + 15. Type 6 has no bit for channels 15 and 16,
    // so channel 17 follows 14 directly and takes bit 14, and channel 28 takes bit 25.
    const Case cases[] = {
        {1, {"1:1"}, {0x1, 0, 0, 0, 0, 0, 0}},
        {1, {"1:14", "8:26"}, {1u << 13, 0, 0, 0, 0, 0, 1u << 15}},  // point 207 is bit 15 of word 6
        {5, {"2:1"}, {1u << 28, 0, 0, 0, 0, 0, 0}},                  // 28 columns a row
        {6, {"14", "17", "28"}, {(1u << 13) | (1u << 14) | (1u << 25)}},  // channels 15, 16 have no bit
        {11, {"110"}, {0, 0, 0, 1u << 13}},
        {9, {"32:132"}, std::vector<std::uint32_t>(132, 0)},
        {1, {"0x1", "0xffffffff"}, {0x1, 0xFFFFFFFF}},  // words: exactly as given
    };
    for (const Case &c : cases) {
        std::vector<std::uint32_t> expected = c.words;
        // The table only gives the size of this bitmap. 32 rows of 132 columns are 4224 points in
        // 132 words, so the last point, 32:132, is bit 31 of word 131.
        if (c.type == 9) expected[131] = 1u << 31;
        xelcli::BitmapRequest req = parseBitmap(*modelOfType(c.type), c.args);
        EXPECT_EQ(req.error, "") << c.type;
        EXPECT_EQ(req.words, expected) << c.type << " " << c.args[0];
    }
    xelcli::BitmapRequest always = parseBitmap(*modelOfType(6), {"15"});
    EXPECT_EQ(always.error, "");
    // Channel 15 exists on the card but has no bit, so asking for it is no error: the bitmap stays
    // 0 and a note is returned for the user.
    ASSERT_EQ(always.notes.size(), 1u);
    EXPECT_EQ(always.words, std::vector<std::uint32_t>{0});
}

TEST(CliBitmap, ArgumentsOutsideTheCardOrMalformedAreRefused) {
    // Most entries lie just past a limit: column 27 of 26, row 13 of 12, channel 49 of 48, channel
    // 111 of 110, and 0, since counting starts at 1. 0x1FFFFFFFF needs 33 bits and does not fit a
    // word. The others are malformed, and an empty list is refused as well.
    const std::pair<int, std::string> cases[] = {
        {1, "0:1"}, {1, "1:27"}, {4, "13:1"}, {3, "49"}, {3, "0"}, {11, "111"}, {1, "1:"}, {1, "0x1FFFFFFFF"},
        {1, "0xg"}, {12, "1-1"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(parseBitmap(*modelOfType(c.first), {c.second}).error, "") << c.first << " " << c.second;
    }
    EXPECT_NE(parseBitmap(*modelOfType(1), {}).error, "");
}

TEST(CliProgress, ReadsTheLibraryLinesOfA600ByteImage) {
    xelcli::UpdateProgress p(600);
    // 600 bytes in chunks of 256 make 256 + 256 + 88, which is three.
    EXPECT_EQ(p.expectedChunks(), 3);
    EXPECT_EQ(p.phase(), xelcli::UpdateProgress::Phase::Erasing);
    EXPECT_EQ(p.plainLine(0), "update: erasing the image area (about 2:41)");
    EXPECT_EQ(p.plainLine(5), "");
    // Half of the expected 161 seconds has passed, so half of the ten places are filled; the time
    // is cut to whole seconds, 80.5 becoming 1:20.
    EXPECT_NE(p.bar(80.5, 10).find("erasing  [#####.....] 1:20 of about 2:41"), std::string::npos)
        << p.bar(80.5, 10);
    EXPECT_TRUE(p.feed("erase 1 over\r\n"));
    EXPECT_TRUE(p.feed("while 1 tempLen 256 len 256 addr 400000\r\n"));
    EXPECT_EQ(p.plainLine(161), "update: erased after 2:41; writing 3 chunks of 256 bytes");
    // plainLine gives each piece of news once, so the same time can yield first the end of the
    // erasing, then the progress, and later an empty string. The share is rounded down to tens: 1
    // of 3 is 33 and shows as 30, 2 of 3 is 66 and shows as 60.
    EXPECT_EQ(p.plainLine(161), "update: 30% (1 of 3 chunks)");
    EXPECT_TRUE(p.feed("while 2 tempLen 512 len 256 addr 400100"));
    EXPECT_EQ(p.plainLine(161), "update: 60% (2 of 3 chunks)");
    EXPECT_TRUE(p.feed("while 3 tempLen 600 len 88 addr 400200\r"));
    EXPECT_EQ(p.chunks(), 3);
    EXPECT_EQ(p.bytes(), 600);
    // The library prints the address in hexadecimal without a prefix, so 400200 must not be read
    // as a decimal number.
    EXPECT_EQ(p.address(), 0x400200u);
    EXPECT_NE(p.bar(162, 10).find("writing  [##########] 3/3 chunks, 600 bytes"), std::string::npos);
    EXPECT_TRUE(p.feed("totalLen = 600\r\n"));
    EXPECT_EQ(p.phase(), xelcli::UpdateProgress::Phase::Finished);
    EXPECT_EQ(p.totalLength(), 600);
    EXPECT_EQ(p.plainLine(163), "update: wrote 600 bytes in 3 chunks, 2:43 in all");
    EXPECT_EQ(p.plainLine(163), "");
    EXPECT_FALSE(p.feed("something else"));
    // A line has to match to its end; trailing words make it foreign text, and feed reports that
    // it was not used.
    EXPECT_FALSE(p.feed("while 1 tempLen 2 len 3 addr 4 and more"));
}

TEST(CliProgress, SizesAndTheOpenError) {
    EXPECT_EQ(xelcli::UpdateProgress(0).expectedChunks(), 1);    // one empty pass
    // The count is size / 256 + 1, because a pass that reads nothing ends the loop when the size
    // is an exact multiple: 512 gives 2 + 1 and 0 gives 0 + 1.
    EXPECT_EQ(xelcli::UpdateProgress(512).expectedChunks(), 3);  // two chunks and an empty pass
    EXPECT_EQ(xelcli::UpdateProgress(-1).expectedChunks(), 1);   // size unknown
    xelcli::UpdateProgress p(100);
    EXPECT_TRUE(p.feed("open error\r\n"));
    EXPECT_TRUE(p.openError());
    EXPECT_EQ(p.plainLine(0), "update: the image file could not be opened");
    EXPECT_EQ(p.plainLine(0), "");
}

TEST(CliPicture, MatrixAndChannelGrids) {
    // The braces set every cell to 0, which is an open relay, so only the cells written below
    // appear as closed.
    XelsimMatrixView view{};
    view.rows = 2;
    view.columns = 12;
    view.cells[0 * 12 + 0] = 1;
    // Cells lie row after row with the view's own column count as the step: 1 x 12 + 11 is row 2,
    // column 12. In the heading the last digit of 10 stands over column 10.
    view.cells[1 * 12 + 11] = 1;
    EXPECT_EQ(xelcli::matrixPicture(view, xelcli::Layout::Matrix),
              "     1       10\n"
              "  1  X...........\n"
              "  2  ...........X\n"
              "closed crosspoints: 1:1 2:12\n");
    XelsimMatrixView channels{};
    channels.rows = 1;
    channels.columns = 3;
    EXPECT_EQ(xelcli::matrixPicture(channels, xelcli::Layout::Channels),
              "         1\n"
              "channel  ...\n"
              "closed channels: none\n");
}

// ------------------------------------------------------------- path commands
// connect, disconnect, paths, can-connect and channels stand on the C++
// signal layer; the relay test's verdict is the layer's too.

const std::string k7350 = "PXI1::1::INSTR";

TEST(CliPaths, ConnectReadBackAndDisconnectInOneRun) {
    // Two rows can only meet through a column set aside with --config, so r2->r3 closes 2:26 and
    // 3:26, while r1->c2 is the single crosspoint 1:2. The capital R2 is accepted and reported in
    // lower case, and one argument may hold several routes parted by semicolons.
    const Result r = xelpxi({"connect", k7350, "r1", "c1", "+", "connect", k7350, "--config", "c26", "R2->r3; r1->c2", "+",
                          "disconnect", k7350, "r1", "c1", "+", "paths", k7350, "+", "show", k7350});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: connected r1->c1\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: connected r2->r3 (through c26)\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: disconnected r1->c1\n");
    EXPECT_CONTAINS(r.out, "\nr2->r3 (through c26)\nr1->c2\n");
    // What the card holds: the two paths whole, r1->c1 gone.
    EXPECT_CONTAINS(r.out, "closed crosspoints: 1:2 2:26 3:26\n");
}

TEST(CliPaths, PathsAsJson) {
    // Here two columns are joined, so the channel set aside is a row: c1 reaches c2 through r8,
    // which is why the path lists three hops.
    const Result r = xelpxi({"connect", k7350, "--source", "r1", "--config", "r8", "c1", "c2", "+", "paths", k7350,
                          "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "\"hops\": [\n        \"c1\",\n        \"r8\",\n        \"c2\"\n      ]");
    EXPECT_CONTAINS(r.out, "\"sources\": [\n    \"r1\"\n  ]");
    EXPECT_CONTAINS(r.out, "\"configuration_channels\": [\n    \"r8\"\n  ]");
}

TEST(CliPaths, RefusalsAndTheirExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char *text;  // in the output or the errors
    };
    // A question answered with no, such as can-connect on an impossible path, ends with 1 like a
    // refusal, and only a route that cannot be read ends with 2. r1->r2 is unsupported because no
    // channel is set aside to join two rows; r4->r5 has c9 for that, but r2->r3 already holds it.
    const Case cases[] = {
        {{"can-connect", k7350, "r1", "c1"}, 0, "r1->c1: path_available\n"},
        {{"can-connect", k7350, "r1", "r2"}, 1, "r1->r2: path_unsupported\n"},
        {{"can-connect", k7350, "--source", "r1", "--source", "c1", "r1", "c1"}, 1, "r1->c1: source_conflict\n"},
        {{"connect", k7350, "--config", "c9", "r2", "r3", "+", "can-connect", k7350, "r4", "r5"},
         1,
         "r4->r5: resource_in_use\n"},
        {{"connect", k7350, "r1->c1; r2->c99; r3->c3"}, 1, "r2->c99"},
        {{"disconnect", k7350, "r1", "c1"}, 1, "disconnect r1->c1 on PXI1::1::INSTR: the path is not connected"},
        {{"connect", k7350, "r1->"}, 2, "not of the form a->b"},
        {{"connect", k7350}, 2, "give the path as A B"},
        {{"disconnect", k7350, "--all", "r1", "c1"}, 2, "or --all"},
        {{"connect", "PXI1::2::INSTR", "r1", "c1"}, 1, "This Device Type is Not Supported. (-9)"},
    };
    for (const Case &c : cases) {
        const Result r = xelpxi(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args.back() << "\n" << r.err;
        // The answer of can-connect goes to standard output and a refusal to standard error, so
        // both are searched together.
        EXPECT_CONTAINS(r.out + r.err, c.text);
    }
    // A route list with a bad route changes nothing (the shell goes on after it).
    const Result r = xelpxi({"shell"}, "connect " + k7350 + " r5 c5\nconnect " + k7350 + " 'r1->c1; r2->c99'\npaths " +
                                            k7350 + "\nshow " + k7350 + "\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.out, "\nr5->c5\n");
    // r1->c1 is valid and stands before the bad route, so the absence of 1:1 shows that the list
    // is refused whole. Crosspoint 5:5 from the earlier line is untouched.
    EXPECT_CONTAINS(r.out, "closed crosspoints: 5:5\n");
}

TEST(CliPaths, ChannelsOfATypeTouchNoRelay) {
    Result r = xelpxi({"channels", "PXI1::6::INSTR"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::6::INSTR: 7362, 27 channels\n");
    EXPECT_CONTAINS(r.out, "ch13 ch14 ch17 ch18");
    EXPECT_CONTAINS(r.out, "\n  com\n");
    r = xelpxi({"channels", "PXI1::2::INSTR", "--json"});
    // A card without channels can still be listed, with an empty result and status 0; only
    // connecting on it is an error.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "\"channels\": []");
    r = xelpxi({"channels", "PXI1::11::INSTR"});
    EXPECT_CONTAINS(r.out, "p109 p110\n  com\n");
}

TEST(CliPaths, EveryPathCommandHasHelp) {
    for (const char *verb : {"connect", "disconnect", "paths", "can-connect", "channels"}) {
        const Result r = xelpxi({verb, "--help"});
        EXPECT_EQ(r.exit, 0) << verb;
        EXPECT_CONTAINS(r.out, std::string("xelpxi ") + verb);
    }
    EXPECT_CONTAINS(xelpxi({"help"}).out, "can-connect");
}

TEST(CliPaths, RelayTestVerdict) {
    Result r = xelpxi({"selftest", "PXI1::9::INSTR", "--module", "2"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: module 2 good (every word as a good module's)\n");
    // Row 7, local column 4 of module 1 stuck open: word 7 differs.
    const std::string chassis = ::testing::TempDir() + "xelpxi_paths_stuck_" + std::to_string(getpid()) + ".json";
    std::ofstream(chassis) << R"({"cards": [{"resource": "PXI1::9::INSTR", "model": "7340"}],
        "faults": [{"fault": "stuckRelay", "resource": "PXI1::9::INSTR", "module": 0, "driver": 4, "bit": 2, "state": 0}]})";
    r = xelpxi({"--chassis", chassis, "selftest", "PXI1::9::INSTR", "--module", "1"});
    // The verdict is already held in r, so the file can go before the checks.
    std::remove(chassis.c_str());
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: module 1 FAULTY: word 7 differs from a good module's");
}

}  // namespace
