// Paths shared by the programs of the machine: several processes on one card
// of a shared simulated chassis, each with its own Card, see and keep each
// other's paths; owners, orphans, reservations, kills at any point of a
// change, power cycles, other spellings of a card, and state files that
// cannot be trusted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpp_fixture.h"
#include "paths_program.h"
#include "xelpxi/xelpxi.hpp"
#include "xelsim.h"

namespace xelcpptest {
namespace {

namespace fs = std::filesystem;

// A shared chassis and a state directory of the test's own: tests running
// in parallel share nothing.
class MachinePaths : public ::testing::Test {
protected:
    // The process id keeps chassis names apart between test processes, and the counter between
    // tests of one process. The variables are set before a test starts any helper program, so the
    // helper inherits the same chassis and state directory.
    void SetUp() override {
        static int count = 0;
        chassis_ = "layer-paths-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/xelpxi-paths-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        state_dir_ = dir;
        setenv("XELPXI_STATE_DIR", (state_dir_ + "/state").c_str(), 1);
        setenv("XELPXI_DATA_DIR", (state_dir_ + "/data").c_str(), 1);  // relay counts
        setenv("XELSIM_SHARED", chassis_.c_str(), 1);
        ASSERT_EQ(xelsim_use_shared_chassis(chassis_.c_str()), 0);
    }
    void TearDown() override {
        xelsim_use_shared_chassis(nullptr);
        unsetenv("XELSIM_SHARED");
        xelpxi::flush_relay_counts();  // into the test's store, before the variable goes
        unsetenv("XELPXI_STATE_DIR");
        unsetenv("XELPXI_DATA_DIR");
        // The overloads that take an error code report a failed removal through it instead of
        // throwing, so cleanup cannot end the test with an exception. The second removal takes the
        // chassis's file out of shared memory, where it would outlive the process.
        std::error_code ignored;
        fs::remove_all(state_dir_, ignored);
        fs::remove("/dev/shm/xelsim-" + std::to_string(getuid()) + "-" + chassis_, ignored);
    }
    std::string state_dir_;
    std::string chassis_;
};

std::string res(int type) { return xeltest::resourceOfType(type); }

// Puts matrix routes into the (row, column) order viewCells uses: {"c2", "r1"} becomes {"r1",
// "c2"}. A switch route such as {"ch1", "com"} stays as it is, because its second name does not
// begin with 'r'. The result is a set, so the order of connecting is lost; compare the vectors
// where order matters.
Pairs pairs_of(const std::vector<xelpxi::Route> &routes) {
    Pairs out;
    for (const auto &[a, b] : routes) {
        if (a[0] == 'c' && b[0] == 'r')
            out.insert({b, a});
        else
            out.insert({a, b});
    }
    return out;
}

// "ok r1->c1:123:mine:live ..." as routes in order.
std::vector<xelpxi::Route> listed(const std::string &answer) {
    std::vector<xelpxi::Route> out;
    // A bare "ok" has no space, so the substring starts at the end of the answer and the list
    // comes out empty.
    std::istringstream in(answer.substr(answer.find(' ') == std::string::npos ? answer.size() : answer.find(' ')));
    std::string item;
    while (in >> item) {
        const std::string route = item.substr(0, item.find(':'));
        // For "r1->c1:123:mine:live" the route is "r1->c1", the arrow is at 2, and the second name
        // starts at 4.
        const std::size_t arrow = route.find("->");
        out.emplace_back(route.substr(0, arrow), route.substr(arrow + 2));
    }
    return out;
}

// The three paths are connected in the order mine1, theirs, mine2, so the other program's path
// lies between two of this one's in the shared list.
struct TypePaths {
    int type;
    xelpxi::Route mine1, theirs, mine2;  // mine2 shares a line with mine1
};

class EachKind : public MachinePaths, public ::testing::WithParamInterface<TypePaths> {};

// 7350, 7340, a switch card (7363) and the 7362 (its channels 27 and 28 go
// by their own transfers).
INSTANTIATE_TEST_SUITE_P(Types, EachKind,
                         ::testing::Values(TypePaths{1, {"r1", "c1"}, {"r2", "c3"}, {"r1", "c20"}},
                                           TypePaths{9, {"r1", "c1"}, {"r2", "c70"}, {"r1", "c131"}},
                                           TypePaths{7, {"ch1", "com"}, {"ch9", "com"}, {"ch28", "com"}},
                                           TypePaths{6, {"ch27", "com"}, {"ch2", "com"}, {"ch28", "com"}}));

TEST_P(EachKind, TwoProgramsKeepEachOthersPathsWholeAndSeeTheSameList) {
    const TypePaths &t = GetParam();
    // This Card opens first, on a fresh chassis; the helper program then opens a card already in
    // use.
    xelpxi::Card mine(res(t.type));
    mine.connect(t.mine1.first, t.mine1.second);

    Program other;
    ASSERT_EQ(other.ask("open " + res(t.type)), "ok");  // joins: no initialisation
    ASSERT_EQ(other.ask("connect " + t.theirs.first + " " + t.theirs.second), "ok");
    mine.connect(t.mine2.first, t.mine2.second);
    const std::vector<xelpxi::Route> want = {t.mine1, t.theirs, t.mine2};
    // Compared as vectors: both programs must report the paths in the order they were made,
    // whichever program made them.
    EXPECT_EQ(mine.connections(), want);
    EXPECT_EQ(listed(other.ask("list")), want);
    EXPECT_CARD_HOLDS(t.type, pairs_of(want));

    // Owners: each program's own, the other's by its process id.
    const std::vector<xelpxi::Connection> details = mine.connection_details();
    // An assertion that stops the test, since the entries are indexed below.
    ASSERT_EQ(details.size(), 3u);
    EXPECT_TRUE(details[0].mine);
    EXPECT_FALSE(details[1].mine);
    EXPECT_EQ(details[1].owner.pid, other.pid());
    EXPECT_EQ(details[1].owner.program, "xelpxi_paths_pr");  // the kernel's 15 letters
    EXPECT_FALSE(details[1].orphaned);

    // Each disconnects its own; another's needs everyone.
    EXPECT_NE(other.ask("disconnect " + t.mine1.first + " " + t.mine1.second).find("disconnect(a, b, everyone)"),
              std::string::npos);
    EXPECT_THROW(mine.disconnect(t.theirs.first, t.theirs.second), xelpxi::Error);
    // On the matrix types mine1 and mine2 share row r1, so taking mine2 away must leave the relays
    // mine1 still needs closed.
    mine.disconnect(t.mine2.first, t.mine2.second);
    EXPECT_CARD_HOLDS(t.type, pairs_of({t.mine1, t.theirs}));
    mine.disconnect_all();  // its own only
    EXPECT_EQ(mine.connections(), (std::vector<xelpxi::Route>{t.theirs}));
    EXPECT_CARD_HOLDS(t.type, pairs_of({t.theirs}));
    // Made again after theirs, so the list now reads theirs, mine1; the indexes after the kill
    // rely on that order.
    mine.connect(t.mine1.first, t.mine1.second);

    // A program that ends leaves its paths connected, orphaned; anyone may
    // disconnect them.
    other.kill_now();
    // The list is read after the owner's death, and the dead program's path must still be in it,
    // now marked orphaned.
    const std::vector<xelpxi::Connection> after = mine.connection_details();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].orphaned);
    EXPECT_FALSE(after[1].orphaned);
    EXPECT_CARD_HOLDS(t.type, pairs_of({t.theirs, t.mine1}));
    // The same call threw while the owner was alive; for an orphan it needs no everyone.
    mine.disconnect(t.theirs.first, t.theirs.second);
    EXPECT_CARD_HOLDS(t.type, pairs_of({t.mine1}));
}

// Opens the card in three ways while another program holds r3->c4: with the initialising
// constructor, with keep_relays, and with explicit calls to initialise. Only the forced initialise
// may open that path.
TEST_F(MachinePaths, OpeningNeverInitialisesACardOthersHoldPathsOnAndClosingOpensOnlyOwnPaths) {
    Program first;
    ASSERT_EQ(first.ask("open " + res(1)), "ok");
    ASSERT_EQ(first.ask("connect r3 c4"), "ok");
    {
        xelpxi::Card joined(res(1));  // the initialising constructor
        // Joining counts as initialised, though the other program's path shows that no relay was
        // reset.
        EXPECT_TRUE(joined.initialised());
        EXPECT_EQ(joined.connections(), (std::vector<xelpxi::Route>{{"r3", "c4"}}));
        joined.connect("r5", "c6");
        EXPECT_CARD_HOLDS(1, {{"r3", "c4"}, {"r5", "c6"}});
    }  // the destructor: its own path only, and no library close under the other's
    EXPECT_CARD_HOLDS(1, {{"r3", "c4"}});
    EXPECT_EQ(listed(first.ask("list")), (std::vector<xelpxi::Route>{{"r3", "c4"}}));

    xelpxi::Card again(res(1), xelpxi::keep_relays);
    EXPECT_EQ(again.connections(), (std::vector<xelpxi::Route>{{"r3", "c4"}}));
    try {
        // Without force this must refuse, and the message must say which path stands in the way
        // and which process holds it.
        again.initialise();
        FAIL() << "initialise opened another program's path";
    } catch (const xelpxi::Error &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("r3->c4"), std::string::npos) << text;
        EXPECT_NE(text.find("pid " + std::to_string(first.pid())), std::string::npos) << text;
    }
    EXPECT_CARD_HOLDS(1, {{"r3", "c4"}});
    again.initialise(true);
    EXPECT_CARD_HOLDS(1, {});
    // A bare "ok" is an empty list: the forced initialise also removed the path from the state the
    // other program reads.
    EXPECT_EQ(first.ask("list"), "ok");
}

// Follows a reservation through its life: held by another process, ended by killing that process,
// then taken here and ended by leaving a scope.
TEST_F(MachinePaths, AReservationLetsOthersReadAndEndsWithItsProcess) {
    xelpxi::Card mine(res(9));
    // Made before the reservation, so that there is a path to read, and one to try to disconnect,
    // while the card is reserved.
    mine.connect("r1", "c1");
    Program holder;
    ASSERT_EQ(holder.ask("open " + res(9)), "ok");
    // The label is set before reserving and must show up both in reserved_by and in the text of
    // each refusal.
    ASSERT_EQ(holder.ask("label sequencer"), "ok");
    ASSERT_EQ(holder.ask("reserve"), "ok");
    ASSERT_TRUE(mine.reserved_by().has_value());
    EXPECT_EQ(mine.reserved_by()->pid, holder.pid());
    EXPECT_EQ(mine.reserved_by()->label, "sequencer");
    // Each of these would change the card, and each must be refused with the holder's label. Even
    // the forced initialise gives way to a reservation, although force overrides other programs'
    // paths.
    for (auto change : std::vector<std::function<void()>>{[&] { mine.connect("r2", "c2"); },
                                                          [&] { mine.disconnect("r1", "c1"); },
                                                          [&] { mine.set_source_channel("r4"); },
                                                          [&] { mine.initialise(true); }}) {
        try {
            change();
            ADD_FAILURE() << "a reserved card changed";
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find("reserved by"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("sequencer"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(mine.connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));  // reads go on
    // Reserving is refused as well while another program holds the reservation.
    EXPECT_THROW(mine.reserve(), xelpxi::Error);
    EXPECT_EQ(holder.ask("connect r3 c3"), "ok");  // the holder changes it

    // Killed without unreserve, so the reservation has to end with the process. The holder's path
    // r3->c3 stays, as the last check of the test shows.
    holder.kill_now();
    EXPECT_FALSE(mine.reserved_by().has_value());
    mine.connect("r2", "c2");
    {
        // Lives until the closing brace. The other program is refused while it is active, and
        // reserved_by is empty again once it is destroyed.
        xelpxi::Reservation r = mine.reserve();
        EXPECT_TRUE(r.active());
        Program other;
        ASSERT_EQ(other.ask("open " + res(9)), "ok");
        EXPECT_NE(other.ask("connect r5 c5").find("reserved by"), std::string::npos);
    }
    EXPECT_FALSE(mine.reserved_by().has_value());
    EXPECT_CARD_HOLDS(9, {{"r1", "c1"}, {"r3", "c3"}, {"r2", "c2"}});
}

TEST_F(MachinePaths, OneCardUnderAnotherSpellingIsTheSameCard) {
    xelpxi::Card card(res(1));
    card.connect("r1", "c2");
    // Lower case, a bus-and-device form, and a lower-case suffix. Each must be recognised as the
    // card already open in this process, not opened a second time.
    for (const std::string name : {"pxi1::1", "PXI0::1-1::INSTR", "pxi1::1::instr"}) {
        try {
            xelpxi::Card again(name);
            ADD_FAILURE() << name << " opened a second Card";
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find("already open"), std::string::npos) << e.what();
        }
    }
    // The explicit length of 16 keeps the zero byte and the 'x' after the 14 letters of the name.
    // Read as a C string it would look exactly like the card's own name, so it has to be refused.
    EXPECT_THROW(xelpxi::Card(std::string("PXI1::1::INSTR\0x", 16)), xelpxi::Error);
    EXPECT_CARD_HOLDS(1, {{"r1", "c2"}});
    card.connect("r2", "c2");  // the first Card goes on

    Program other;  // another program under another spelling joins the same state
    ASSERT_EQ(other.ask("open PXI0::1-1::INSTR"), "ok");
    EXPECT_EQ(listed(other.ask("list")), (std::vector<xelpxi::Route>{{"r1", "c2"}, {"r2", "c2"}}));
}

// The state outlives the power that held the relays, so a record made before the cycle must not be
// reported as paths still connected.
TEST_F(MachinePaths, APowerCycleDropsThePathsAndSaysSo) {
    xelpxi::Card card(res(12));
    card.connect("r1", "c1");
    card.connect("r2", "c2");
    EXPECT_EQ(card.notice(), "");
    xelsim_power_cycle();
    // Reading the list is enough to drop the two paths, and the notice then gives their number.
    EXPECT_TRUE(card.connections().empty());
    EXPECT_EQ(card.notice(), "the card was power-cycled since these paths were made (2 paths dropped)");
    try {
        // Disconnecting a dropped path fails, and the error must give the power cycle as the
        // reason.
        card.disconnect("r1", "c1");
        ADD_FAILURE();
    } catch (const xelpxi::PathError &e) {
        EXPECT_NE(std::string(e.what()).find("power-cycled"), std::string::npos) << e.what();
    }
    // The first new path clears the notice, and the card must then hold that path alone.
    card.connect("r3", "c3");
    EXPECT_EQ(card.notice(), "");
    EXPECT_CARD_HOLDS(12, {{"r3", "c3"}});
}

// Starts a program that switches at random, kills it after a delay that grows with each round, and
// then checks that the surviving program can still use the card and that the list agrees with the
// relays.
TEST_F(MachinePaths, AProgramKilledAtAnyPointOfAChangeLeavesTheCardUnlockedAndWhole) {
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7340}) {
        xelpxi::Card mine(res(type));
        // Made before any victim opens the card, so it stays first in the list. The victim
        // disconnects only paths of its own, so this one must survive every kill.
        mine.connect("r4", "c4");
        for (int round = 0; round < 12; ++round) {
            Program victim;
            ASSERT_EQ(victim.ask("open " + res(type)), "ok");
            // Sent without waiting for the answer: a million steps are meant to be still running
            // when the kill comes. The round is the seed, so each round takes another sequence of
            // changes.
            victim.send("random 1000000 " + std::to_string(round));
            // Kill points spread over the changes; whichever one it hits,
            // the checks below hold.
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 700 * round));
            victim.kill_now();
            const std::vector<xelpxi::Route> now = mine.connections();  // not locked
            SCOPED_TRACE("round " + std::to_string(round));
            // The macro also demands that no crosspoint is closed on a broken path, so a change
            // cut off halfway must not show on the card.
            EXPECT_CARD_HOLDS(type, pairs_of(now));
            EXPECT_EQ(now.front(), (xelpxi::Route{"r4", "c4"}));
            // Clears the victim's orphans too, so that the next round starts again from r4->c4
            // alone.
            mine.disconnect_all(xelpxi::everyone);
            mine.connect("r4", "c4");
        }
    }
}

// Three programs switch at random on one card while this one holds a path. Afterwards all four
// must agree on the list, and the wear count shows whether the held path was ever disturbed.
TEST_F(MachinePaths, ProgramsChangingAtOnceNeverOpenAnotherProgramsPath) {
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7340}) {
        // Clears earlier switching from the counts, which the check for exactly one closing below
        // depends on.
        xelsim_reset_wear(nullptr);
        xelpxi::Card mine(res(type));
        mine.connect("r3", "c9");
        std::vector<std::unique_ptr<Program>> programs;
        // Each program has the card open before any of them starts switching.
        for (int i = 0; i < 3; ++i) {
            programs.push_back(std::make_unique<Program>());
            ASSERT_EQ(programs.back()->ask("open " + res(type)), "ok");
        }
        // Sent to all three before any answer is read, so that they run at the same time; asking
        // them in turn would make them take turns. The seeds are 7, 8 and 9.
        for (std::size_t i = 0; i < programs.size(); ++i) programs[i]->send("random 150 " + std::to_string(i + 7));
        for (auto &p : programs) EXPECT_EQ(p->answer(), "ok");
        const std::vector<xelpxi::Route> now = mine.connections();
        for (auto &p : programs) EXPECT_EQ(listed(p->ask("list")), now);
        EXPECT_CARD_HOLDS(type, pairs_of(now));
        // The crosspoint relay of this program's path closed once and never
        // opened under it, whatever the others switched.
        XelsimWearView wear;
        ASSERT_EQ(xelsim_matrix_wear(res(type).c_str(), &wear), 0);
        // Path r3->c9 is row 2 and column 8 counted from zero: with 26 columns that is cell 2 * 26
        // + 8 = 60. A count above 1 would mean the relay had opened and closed again under the
        // path.
        EXPECT_EQ(wear.cells[2 * wear.columns + 8], 1u) << "type " << type;
        mine.disconnect_all(xelpxi::everyone);
    }
}

#ifdef XELPXI_COMMAND
struct CommandRun {
    int exit;
    std::string out;
};

// The xelpxi command on the test's shared chassis and state.
CommandRun command(const std::string &words) {
    // Error output is joined to standard output, so that refusals land in the same text the tests
    // search. The words pass through a shell.
    const std::string line = std::string(XELPXI_COMMAND) + " " + words + " 2>&1";
    FILE *pipe = popen(line.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A command that did not exit normally, for
    // example one ended by a signal, gives -1 and so cannot pass for 0 or 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The text is evaluated twice, so pass a stored string and not a call that runs a command.
#define EXPECT_CONTAINS(text, fragment) EXPECT_NE((text).find(fragment), std::string::npos) << (text)

// Covers the two reasons to skip a card: paths held by another program on the first card, and a
// reservation without any path on the second.
TEST_F(MachinePaths, TheTourSkipsCardsOtherProgramsUseAndSaysSo) {
    Program program, holder;
    ASSERT_EQ(program.ask("open " + res(1)), "ok");
    ASSERT_EQ(program.ask("connect r2 c5"), "ok");
    ASSERT_EQ(program.ask("connect r3 c5"), "ok");
    ASSERT_EQ(holder.ask("open " + res(9)), "ok");
    ASSERT_EQ(holder.ask("label panel"), "ok");
    ASSERT_EQ(holder.ask("reserve"), "ok");
    const CommandRun tour = command("tour");
    // Skipped cards do not count as failed steps, so the exit code stays 0.
    EXPECT_EQ(tour.exit, 0) << tour.out;
    const std::string pid = std::to_string(program.pid());
    // The paths are listed in the order they were connected, with the name and process id of their
    // owner.
    EXPECT_CONTAINS(tour.out, "skipped: other programs use this card (paths of xelpxi_paths_pr (pid " + pid +
                                  "): r2->c5, r3->c5)\n");
    EXPECT_CONTAINS(tour.out, "skipped: other programs use this card (reserved by xelpxi_paths_pr (pid " +
                                  std::to_string(holder.pid()) + ", \"panel\"))\n");
    // The closing summary has to repeat the skips, so that a tour with nothing failed is not
    // mistaken for one that covered every card.
    EXPECT_CONTAINS(tour.out, "0 steps failed, 2 cards skipped: other programs use them\n");
    EXPECT_CONTAINS(tour.out, "  skipped PXI1::1::INSTR (paths of");
    EXPECT_CARD_HOLDS(1, {{"r2", "c5"}, {"r3", "c5"}});
    EXPECT_EQ(listed(program.ask("list")), (std::vector<xelpxi::Route>{{"r2", "c5"}, {"r3", "c5"}}));
}

TEST_F(MachinePaths, RegisterLevelCommandsNeedForceWhereOthersHoldPaths) {
    Program program;
    ASSERT_EQ(program.ask("open " + res(1)), "ok");
    ASSERT_EQ(program.ask("connect r2 c5"), "ok");
    // Each command is tried without --force; it must exit with 1 and leave r2->c5 closed, which is
    // checked once after the loop.
    for (const std::string words : {"init PXI1::1::INSTR", "switch PXI1::1::INSTR 2 5 0", "clear PXI1::1::INSTR",
                                    "selftest PXI1::1::INSTR", "close PXI1::1::INSTR"}) {
        const CommandRun run = command(words);
        EXPECT_EQ(run.exit, 1) << words;
        EXPECT_CONTAINS(run.out, "would open the paths of other programs: xelpxi_paths_pr (pid " +
                                     std::to_string(program.pid()) + "): r2->c5; add --force");
    }
    EXPECT_CARD_HOLDS(1, {{"r2", "c5"}});
    EXPECT_EQ(command("switch PXI1::3::INSTR 1 1").exit, 0);  // another card is free
    // Force lets the command run but does not silence it: the note about the other programs' paths
    // must still appear.
    const CommandRun forced = command("init PXI1::1::INSTR --force");
    EXPECT_EQ(forced.exit, 0) << forced.out;
    EXPECT_CONTAINS(forced.out, "note: init PXI1::1::INSTR opens the paths of other programs");
    EXPECT_CARD_HOLDS(1, {});  // the simulator shows what it did
    // The forced init opened the relays but left r2->c5 in the shared state, so this connect must
    // bring the card back to both paths.
    ASSERT_EQ(program.ask("connect r4 c4"), "ok");  // the next change sends the union again
    EXPECT_CARD_HOLDS(1, {{"r2", "c5"}, {"r4", "c4"}});

    // A path command's reservation lasts for its run.
    const CommandRun reserved = command("reserve PXI1::1::INSTR + connect PXI1::1::INSTR r6 c6 + paths PXI1::1::INSTR");
    // The "+" joins three commands into one process, so the reservation taken by the first still
    // holds during the connect and the listing.
    EXPECT_EQ(reserved.exit, 0) << reserved.out;
    EXPECT_CONTAINS(reserved.out, "PXI1::1::INSTR: reserved by xelpxi (pid ");
    EXPECT_CONTAINS(reserved.out, "r6->c6  (this run)\n");
}
#endif

// State files that cannot be trusted are refused with the file's name.
TEST_F(MachinePaths, AStateFileThatCannotBeTrustedIsRefusedNamingIt) {
    std::string file;
    {
        xelpxi::Card card(res(1));
        file = card.state_file();
        card.connect("r1", "c1");
        // Releasing, rather than letting the destructor close the Card, leaves r1->c1 on the
        // relays and in the file; the final check needs it there.
        card.release();
    }
    ASSERT_FALSE(file.empty());
    // The file lies exactly one directory below the state directory.
    EXPECT_EQ(fs::path(file).parent_path().parent_path(), fs::path(state_dir_ + "/state"));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string saved = state_dir_ + "/saved";
    fs::copy_file(file, saved);
    // One way to spoil the file: what labels a failure, spoil does the damage, and said is the
    // fragment the refusal must contain.
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *said;
    };
    // Opens the file anew on every call, so it reads what is on disk after earlier writes.
    auto byte_at = [&](long offset) {
        std::ifstream f(file, std::ios::binary);
        f.seekg(offset);
        return static_cast<unsigned char>(f.get());
    };
    auto poke = [&](long offset, unsigned char value) {
        // Opening for input as well as output keeps the rest of the file; output alone would empty
        // it first.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.put(static_cast<char>(value));
    };
    const std::vector<Case> cases = {
        {"another version", [&] { poke(8, 7); }, "has format 7"},
        {"truncated", [&] { fs::resize_file(file, 4096); }, "is 4096 bytes"},
        {"corrupted record",
         [&] {
             // A byte of each record's header, whichever is current: the
             // low byte of its last change's time, flipped (a value set
             // there could be the byte's own, one time in 256).
             const long header = 192, record = (static_cast<long>(fs::file_size(file)) - header) / 2;
             // After the 192-byte header come two records of equal size, and byte 24 of each is
             // flipped. The complement always differs from the old value: 5 becomes 250.
             poke(header + 24, static_cast<unsigned char>(~byte_at(header + 24)));
             poke(header + record + 24, static_cast<unsigned char>(~byte_at(header + record + 24)));
         },
         "is corrupted"},
        {"open to others", [&] { fs::permissions(file, fs::perms::others_read, fs::perm_options::add); }, "0604"},
        {"symbolic link",
         [&] {
             // The name must be free before a link can be made there. The link points to the sound
             // copy, so only its being a link can cause the refusal.
             fs::remove(file);
             fs::create_symlink(saved, file);
         },
         "symbolic link"},
    };
    for (const Case &c : cases) {
        // Every case starts from the sound copy with owner-only permissions, so damage or an open
        // mode left by the case before cannot be what is refused.
        fs::remove(file);
        fs::copy_file(saved, file);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        c.spoil();
        try {
            // keep_relays, so that opening does not reset the card. The refusal may come from the
            // constructor or from the read after it; both lie inside the try.
            xelpxi::Card card(res(1), xelpxi::keep_relays);
            (void)card.connections();
            ADD_FAILURE() << c.what << ": trusted";
        } catch (const xelpxi::Error &e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(file), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find(c.said), std::string::npos) << c.what << ": " << text;
            // Matches both "Remove" and "remove": the message must also tell the user what to do
            // with the file.
            EXPECT_NE(text.find("emove"), std::string::npos) << c.what << ": " << text;
        }
    }
    EXPECT_CARD_HOLDS(1, {{"r1", "c1"}});  // refused before any relay moved
}

// A private chassis shares nothing: its cards' state is in the process.
TEST(MachinePathsPrivate, APrivateChassisKeepsItsStateInTheProcess) {
    // A plain test without the MachinePaths fixture, so no shared chassis is chosen; an empty
    // state_file is how a Card says that its state is not kept on disk.
    xelsim_reset();
    xelpxi::Card card(res(1));
    EXPECT_EQ(card.state_file(), "");
    card.connect("r1", "c1");
    // at() throws on an empty list, so a missing path fails the test instead of reading past the
    // end.
    EXPECT_EQ(card.connection_details().at(0).mine, true);
}

}  // namespace
}  // namespace xelcpptest
