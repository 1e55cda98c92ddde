// Scans on the simulated chassis, on the layer's manual clock: the relay
// journal's order of every step in each mode, the whole-list check,
// triggers, aborts, the busy rule and a card failing mid-scan.
#include "cpp_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "XelPxi.h"
#include "support/registers.h"
#include "xelpxi/system_scan.hpp"

namespace xelcpptest {
namespace {

using namespace std::chrono_literals;
using xelpxi::ScanMode;

// One crosspoint relay's move in the journal: "+r1c2" closes, "-r1c2" opens.
std::vector<std::string> crosspointMoves(const std::string &journal) {
    // Lines without a crosspoint object are skipped, so what else the journal records does not
    // show here. The moves come back in the order of the journal's lines, which is what the tests
    // compare.
    std::vector<std::string> moves;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("\"crosspoint\":{\"row\":");
        if (at == std::string::npos) continue;
        int row = 0, column = 0, to = 0;
        // The search above matched the row part alone. Asking for both conversions drops a line
        // whose column does not follow, where otherwise it would be returned as column 0.
        if (std::sscanf(line.c_str() + at, "\"crosspoint\":{\"row\":%d,\"column\":%d}", &row, &column) != 2) continue;
        // The value of "to" gives the direction: row 1, column 2 with "to":1 becomes "+r1c2", and
        // with "to":0 it becomes "-r1c2".
        const std::size_t t = line.find("\"to\":");
        if (t == std::string::npos || std::sscanf(line.c_str() + t, "\"to\":%d", &to) != 1) continue;
        moves.push_back((to != 0 ? "+r" : "-r") + std::to_string(row) + "c" + std::to_string(column));
    }
    return moves;
}

// Waits (bounded, in real time) until the condition holds: for the scan's
// thread to get somewhere, never to let time pass.
bool eventually(const std::function<bool()> &condition) {
    // 20000 sleeps of at least 1 ms give the scan's thread 20 s or more of real time. The layer's
    // manual clock is not touched, so waiting here cannot make a timeout or a settling time of the
    // layer run out.
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// Holds one open card and a journal file of its own for each test. A test drives the card, usually
// through scanToEnd, and then compares moves() with the exact order it expects. Since the journal
// keeps growing until it is restarted, connects made by hand in the test show up in moves() too.
class Scan : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        std::remove(journal_.c_str());
        k_ = std::make_unique<xelpxi::Card>(xeltest::resourceOfType(1));  // the 7350: r1..r8, c1..c26
        // Switched on after the card is open, so a test's journal starts with the test's own moves
        // and not with anything done while opening the card.
        ASSERT_EQ(xelsim_set_journal(journal_.c_str()), 0);
    }
    void TearDown() override {
        // The card goes first, while the journal and the base fixture it was opened under are
        // still in place.
        k_.reset();
        xelsim_set_journal(nullptr);
        std::remove(journal_.c_str());
        LayerTest::TearDown();
    }
    xelpxi::Card &card() { return *k_; }
    // Reads the file anew at each call and returns everything since the journal was last started,
    // not just what is new since the previous call.
    std::vector<std::string> moves() const { return crosspointMoves(journal_); }
    // Stops the journal before removing its file, so that the simulator starts a new one instead
    // of going on with the old. The ASSERT leaves only this function when it fails; the calling
    // test goes on.
    void restartJournal() {
        xelsim_set_journal(nullptr);
        std::remove(journal_.c_str());
        ASSERT_EQ(xelsim_set_journal(journal_.c_str()), 0);
    }
    // Runs a list to its end with the immediate trigger.
    void scanToEnd(const std::string &list, ScanMode mode) {
        // No trigger is set here: the card's current one applies. After a test has chosen the
        // software trigger, this would wait for triggers that nobody sends. A scan that fails
        // throws out of the wait and so fails the test.
        card().configure_scan_list(list, mode);
        card().initiate_scan();
        card().wait_for_scan_complete(60s);
    }

    // The process id keeps test processes that run side by side from writing to one journal.
    const std::string journal_ = ::testing::TempDir() + "xelpxi-scan-journal-" + std::to_string(getpid());
    // A pointer, because the card has to be opened after the base SetUp and closed before the base
    // TearDown, which a plain member could not do.
    std::unique_ptr<xelpxi::Card> k_;
};

// The list r1->c1:3 stands for three steps: r1->c1, r1->c2 and r1->c3. In break before make the
// journal shows one relay closed at a time; in break after make c1 and c2 are closed together
// until -r1c1, then c2 and c3 until -r1c2. Both end on r1->c3.
TEST_F(Scan, EachModeOrdersTheOpensAndClosesOfEveryStep) {
    struct Case {
        ScanMode mode;
        std::vector<std::string> moves;
        xelpxi::Route left;  // the path the scan leaves
    };
    const Case cases[] = {
        // Every open of step k before any close of step k+1.
        {ScanMode::break_before_make, {"+r1c1", "-r1c1", "+r1c2", "-r1c2", "+r1c3"}, {"r1", "c3"}},
        // Every close of step k+1 before any open of step k.
        {ScanMode::break_after_make, {"+r1c1", "+r1c2", "-r1c1", "+r1c3", "-r1c2"}, {"r1", "c3"}},
    };
    for (const Case &c : cases) {
        // The moves are compared as a whole list, so the "-r1c3" of the previous case's disconnect
        // must not be in it.
        restartJournal();
        scanToEnd("r1->c1:3", c.mode);
        EXPECT_EQ(moves(), c.moves) << xelpxi::to_string(c.mode);
        EXPECT_EQ(card().connections(), std::vector<xelpxi::Route>{c.left});
        EXPECT_CARD_HOLDS(1, {c.left});
        // Without this the next case would start with r1->c3 still connected, and its moves would
        // not be those of a scan on an empty card.
        card().disconnect_all();
    }
}

TEST_F(Scan, ModeNoneKeepsPathsUntilAStepDisconnectsThem) {
    // Nothing is broken between steps in this mode. Only ~r1->c1 opens a path, and within step 2
    // that open comes before r3->c3 closes. r2->c2 is named by no ~ and so is still there at the
    // end.
    scanToEnd("r1->c1; r2->c2; ~r1->c1 & r3->c3", ScanMode::none);
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r1c1", "+r2c2", "-r1c1", "+r3c3"}));
    EXPECT_CARD_HOLDS(1, {{"r2", "c2"}, {"r3", "c3"}});
}

TEST_F(Scan, PathsOfTheScanOnlyBreakAndAPathOfBothStepsStays) {
    card().connect("r8", "c26");  // connected before the scan: not the scan's to break
    // Step 1 wants r1->c1 as well, so its relay does not move: going from step 0 to step 1 takes
    // just -r2c2 and +r2c3. The +r8c26 at the head of the moves is the connect by hand above,
    // which no later move undoes.
    scanToEnd("r1->c1 & r2->c2; r1->c1 & r2->c3", ScanMode::break_before_make);
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r8c26", "+r1c1", "+r2c2", "-r2c2", "+r2c3"}));
    EXPECT_CARD_HOLDS(1, {{"r8", "c26"}, {"r1", "c1"}, {"r2", "c3"}});
}

TEST_F(Scan, AScanAgainTakesOverThePathsTheLastOneLeft) {
    scanToEnd("r1->c1; r1->c2 & r2->c2", ScanMode::break_before_make);
    // Leaves just the second scan's moves to compare. The paths r1->c2 and r2->c2 of the first
    // scan stay connected, as this touches the journal and not the card.
    restartJournal();
    scanToEnd("r1->c1; r1->c2 & r2->c2", ScanMode::break_before_make);
    // The second scan first opens both paths the first one left and then runs its steps as on an
    // empty card. Had they counted as connected by others, the list would have been refused, as
    // below.
    EXPECT_EQ(moves(), (std::vector<std::string>{"-r1c2", "-r2c2", "+r1c1", "-r1c1", "+r1c2", "+r2c2"}));
    // A path connected by hand is no scan's: it stays, and a list that
    // connects it again is refused.
    card().disconnect_all();
    card().connect("r1", "c1");
    EXPECT_THROW(card().configure_scan_list("r1->c1"), xelpxi::PathError);
}

TEST_F(Scan, ConfigurationChannelsRouteRowsToRowsInsideAScan) {
    // With c10 as configuration channel a path between two rows takes two relays: r1->r2 closes
    // r1c10 and r2c10. Both steps need c10, so step 0's two relays open before step 1's two close.
    card().set_configuration_channel("c10");
    scanToEnd("r1->r2; r3->r4", ScanMode::break_before_make);
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r1c10", "+r2c10", "-r1c10", "-r2c10", "+r3c10", "+r4c10"}));
    EXPECT_EQ(card().path("r3", "r4"), (std::vector<std::string>{"r3", "c10", "r4"}));
    // Break after make would need c10 for two paths at once.
    card().disconnect_all();
    EXPECT_THROW(card().configure_scan_list("r1->r2; r3->r4", ScanMode::break_after_make), xelpxi::PathError);
}

TEST_F(Scan, EachStepSettlesAndAGroupAfterAndAndSettlesBeforeTheNext) {
    card().set_settling_time(2ms);
    // Filled by the callback while the scan runs and read after scanToEnd has waited for its end.
    std::vector<xelpxi::ScanAdvance> seen;
    card().on_scan_advanced([&](const xelpxi::ScanAdvance &a) {
        EXPECT_TRUE(card().is_debounced());  // fired once settled
        seen.push_back(a);
    });
    // The 3 ms are the delay between steps. With two steps they appear once in the waits below,
    // between the waits of step 0 and those of step 1, and not after the last step.
    card().configure_scan_trigger(xelpxi::ScanTrigger::immediate, 3ms);
    // The fixture's clock may have recorded waits before the scan, so the comparison starts from
    // this count.
    const auto before = layerClock.sleeps().size();
    scanToEnd("r1->c1 && r2->c2; r3->c3", ScanMode::break_before_make);
    const auto sleeps = layerClock.sleeps();
    // Step 0: two groups, each settling; the scan delay; step 1: its opens
    // and its close, each settling.
    EXPECT_EQ(std::vector<std::chrono::steady_clock::duration>(sleeps.begin() + static_cast<long>(before), sleeps.end()),
              (std::vector<std::chrono::steady_clock::duration>{2ms, 2ms, 3ms, 2ms, 2ms}));
    ASSERT_EQ(seen.size(), 2u);
    // The index is the step's place in the list, from 0; the count is how many steps have been
    // done, from 1. Both groups of step 0 are reported together in one advance, though each
    // settled by itself.
    EXPECT_EQ(seen[0].index, 0);
    EXPECT_EQ(seen[0].count, 1);
    EXPECT_EQ(seen[0].paths, (std::vector<xelpxi::Route>{{"r1", "c1"}, {"r2", "c2"}}));
    EXPECT_EQ(seen[1].paths, (std::vector<xelpxi::Route>{{"r3", "c3"}}));
    EXPECT_EQ(card().scan_status().steps, 2);
    EXPECT_EQ(card().scan_status().last_index, 1);
}

TEST_F(Scan, TheWholeListIsCheckedBeforeAnythingMoves) {
    // With r1 and r2 marked as sources, a list that would bring them onto one column is refused
    // with source_conflict. The path r8->c26 connected next is there for the path_exists case.
    card().set_source_channel("r1");
    card().set_source_channel("r2");
    card().connect("r8", "c26");
    struct Case {
        const char *list;
        ScanMode mode;
        xelpxi::PathCapability capability;
        const char *says;
    };
    // Each list has its fault in a later step or a later part, behind steps that would be sound
    // alone, so accepting it step by step would already have moved relays. Steps are numbered from
    // 0 in the texts: the r1->c99 of the first list is step 2.
    const Case cases[] = {
        {"r1->c1; r1->c2; r1->c99", ScanMode::break_before_make, xelpxi::PathCapability::path_unsupported,
         "step 2 \"r1->c99\""},
        {"r3->c1; r1->c5 & r2->c5", ScanMode::break_before_make, xelpxi::PathCapability::source_conflict,
         "step 1 \"r1->c5 & r2->c5\""},
        // Break after make holds both steps' paths at once: r1 and r2 meet on c1.
        {"r1->c1; r2->c1", ScanMode::break_after_make, xelpxi::PathCapability::source_conflict, "step 1"},
        {"r3->c3; r8->c26", ScanMode::break_before_make, xelpxi::PathCapability::path_exists, "step 1"},
        {"r3->c3; ~r4->c4", ScanMode::break_before_make, xelpxi::PathCapability::path_available, "not connected"},
    };
    for (const Case &c : cases) {
        try {
            card().configure_scan_list(c.list, c.mode);
            // Records the failure and lets the loop go on to the next list. An exception other
            // than PathError would leave the test at once.
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const xelpxi::PathError &e) {
            EXPECT_EQ(e.capability(), c.capability) << c.list << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The same list in break before make is fine: r1->c1 opens first.
    EXPECT_NO_THROW(card().configure_scan_list("r1->c1; r2->c1"));
    // What the list was checked against changes before the start: checked again.
    card().disconnect("r8", "c26");
    // Sound now, since r8->c26 has just been disconnected. Connecting it again makes the stored
    // list unsound, and the start must find that out.
    card().configure_scan_list("r3->c3; r8->c26");
    card().connect("r8", "c26");
    EXPECT_THROW(card().initiate_scan(), xelpxi::PathError);
    EXPECT_FALSE(card().is_scanning());
    // The two connects and the disconnect made by hand are the whole journal: neither the refused
    // lists nor the refused start moved a relay.
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r8c26", "-r8c26", "+r8c26"}));  // the connects alone
}

TEST_F(Scan, AContinuousScanWrapsUntilAbortedAndMustComeBackToItsOwnPaths) {
    card().set_continuous_scan(true);
    // In mode none r1->c1 is still connected after step 1, so going round to step 0 would connect
    // it a second time. A continuous scan therefore refuses the list, which would do for a single
    // pass.
    EXPECT_THROW(card().configure_scan_list("r1->c1; r2->c2", ScanMode::none), xelpxi::Error);
    card().configure_scan_list("r1->c1; r1->c2");
    // Atomic because the callback counts on the scan's thread while the test's thread reads it.
    std::atomic<int> steps{0};
    card().on_scan_advanced([&](const xelpxi::ScanAdvance &a) {
        // The count runs on over the wraps while the index starts again: at the fifth step the
        // count is 5 and the index (5 - 1) % 2 = 0, which is r1->c1 again.
        EXPECT_EQ(a.index, (a.count - 1) % 2);
        if (++steps == 5) card().abort_scan();  // from the scan's thread: asks only
    });
    card().initiate_scan();
    // The abort from the callback does not wait for the end, so the test does. After that a wait
    // of 0 ms is enough, and it does not throw, since an abort is not a failure.
    ASSERT_TRUE(eventually([&] { return !card().is_scanning(); }));
    card().wait_for_scan_complete(0ms);
    EXPECT_TRUE(card().scan_status().aborted);
    EXPECT_EQ(steps.load(), 5);
    // Five closes with four opens between them. The r1->c1 of the fifth step stays closed, as the
    // abort leaves the path the scan had reached.
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r1c1", "-r1c1", "+r1c2", "-r1c2", "+r1c1", "-r1c1", "+r1c2",
                                                  "-r1c2", "+r1c1"}));
}

TEST_F(Scan, SoftwareTriggersGateTheStepsAndCountUp) {
    card().configure_scan_list("r1->c1:3");
    card().configure_scan_trigger(xelpxi::ScanTrigger::software);
    EXPECT_THROW(card().send_software_trigger(), xelpxi::Error);  // no scan runs
    card().initiate_scan();
    // Step 0 needs no trigger. Each later step takes one, so the scan stands here after one step.
    ASSERT_TRUE(eventually([&] { return card().scan_status().steps == 1; }));
    // Time alone must not release a software-triggered step, so the count stays at 1 after 10 s on
    // the manual clock.
    layerClock.advance(10s);
    EXPECT_EQ(card().scan_status().steps, 1);
    // A scan that is still running when the time is up is reported by an exception, not by a plain
    // return.
    EXPECT_THROW(card().wait_for_scan_complete(0ms), xelpxi::Error);
    EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    // Two triggers in a row, without waiting for step 1 between them. The second is counted and
    // kept for step 2, so the scan reaches 1 + 2 = 3 steps.
    card().send_software_trigger();
    card().send_software_trigger();
    card().wait_for_scan_complete(60s);
    EXPECT_EQ(card().scan_status().steps, 3);
    EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c3"}}));
    // The immediate trigger takes no software trigger.
    card().configure_scan_trigger(xelpxi::ScanTrigger::immediate);
    card().configure_scan_list("r2->c1; r2->c2", ScanMode::none);
    card().on_scan_advanced([&](const xelpxi::ScanAdvance &) {
        EXPECT_THROW(card().send_software_trigger(), xelpxi::Error);
    });
    card().initiate_scan();
    card().wait_for_scan_complete(60s);
}

TEST_F(Scan, AnExternalTriggerThatDoesNotComeStopsTheScan) {
    int asked = 0;
    card().configure_scan_trigger(
        [&](std::chrono::milliseconds timeout) {
            EXPECT_EQ(timeout, 250ms);
            // Step 0 asks for no trigger. The first call makes asked 1 and returns true for step
            // 1; the second makes it 2 and returns false, which ends the scan at step 2. The
            // answer false is enough for the timeout error: the function returns at once and no
            // 250 ms pass.
            return ++asked < 2;  // the trigger of step 1 comes, step 2's does not
        },
        250ms);
    card().configure_scan_list("r1->c1:4");
    card().initiate_scan();
    try {
        // The failure happened during the scan and comes out of the wait, as a ScanError with the
        // step it belongs to.
        card().wait_for_scan_complete(60s);
        ADD_FAILURE() << "no failure";
    } catch (const xelpxi::ScanError &e) {
        EXPECT_EQ(e.code(), XEL_ERR_TIMEOUT);
        EXPECT_EQ(e.step(), 2);
        EXPECT_NE(std::string(e.what()).find("scan step 2: its external trigger did not come within 250 ms"),
                  std::string::npos)
            << e.what();
    }
    // Step 1 was the last one done, and its path stays connected after the failure. The failure
    // also stays readable in the status after the wait has thrown it.
    EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c2"}}));
    EXPECT_NE(card().scan_status().failure, "");
}

TEST_F(Scan, AbortBetweenStepsLeavesTheStepItReached) {
    card().configure_scan_list("r1->c1:3");
    card().configure_scan_trigger(xelpxi::ScanTrigger::software);
    card().initiate_scan();
    // Once step 0 is counted the scan waits for a trigger, so the abort below falls between two
    // steps and not into a transfer.
    ASSERT_TRUE(eventually([&] { return card().scan_status().steps == 1; }));
    // Called from outside the scan, the abort returns with the scan already over, so the checks
    // follow without eventually().
    card().abort_scan();
    EXPECT_FALSE(card().is_scanning());
    EXPECT_TRUE(card().scan_status().aborted);
    card().wait_for_scan_complete(0ms);  // an aborted scan is no failure
    EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    EXPECT_EQ(moves(), std::vector<std::string>{"+r1c1"});
    card().connect("r2", "c2");  // the card is free again
    card().abort_scan();         // no scan: nothing
}

// A manual clock that runs a hook at its n-th wait.
class HookedClock : public xelpxi::testing::ManualClock {
public:
    void sleep_for(duration d) override {
        ManualClock::sleep_for(d);
        // Copied under the lock but run after it is released. The hook calls into the card, and a
        // wait on this clock from there would lock the same mutex again and hang.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counting starts at 1, so an at of 0 matches no wait, and the hook runs once, at the
            // wait whose number equals at.
            if (++waits == at) hook = on_wait;
        }
        if (hook) hook();
    }
    // Guards the three members below: the test sets them while another thread may be in sleep_for.
    std::mutex mutex;
    int waits = 0;
    int at = 0;
    std::function<void()> on_wait;
};

TEST_F(Scan, AbortWithinAStepStopsBetweenItsTransfers) {
    HookedClock hooked;  // replaces the fixture's layer clock while it lives
    card().configure_scan_list("r1->c1; r1->c2");
    {
        std::lock_guard<std::mutex> lock(hooked.mutex);
        hooked.at = 2;  // step 0 settles (1), step 1's opening transfer settles (2)
        // The hook runs inside the scan's own wait, so the abort can only ask. The scan sees it
        // before it sends the next transfer.
        hooked.on_wait = [&] { card().abort_scan(); };
    }
    card().initiate_scan();
    ASSERT_TRUE(eventually([&] { return !card().is_scanning(); }));
    EXPECT_TRUE(card().scan_status().aborted);
    // Step 1 had opened r1->c1 but not yet closed r1->c2, so it does not count as done, and the
    // card is left with no path at all.
    EXPECT_EQ(card().scan_status().steps, 1);
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r1c1", "-r1c1"}));  // step 1's close never sent
    EXPECT_EQ(card().connections(), std::vector<xelpxi::Route>{});
}

TEST_F(Scan, WhileAScanRunsTheCardRefusesChangesAndAnswersReads) {
    card().configure_scan_list("r1->c1; r1->c2");
    // Holds the scan after step 0 for as long as the checks take. With the immediate trigger it
    // could end before the changes are tried.
    card().configure_scan_trigger(xelpxi::ScanTrigger::software);
    card().initiate_scan();
    ASSERT_TRUE(eventually([&] { return card().scan_status().steps == 1; }));
    const std::vector<std::function<void()>> changes = {
        [&] { card().connect("r5", "c5"); },
        [&] { card().disconnect_all(); },
        [&] { card().connect_multiple("r5->c5"); },
        [&] { card().set_source_channel("r5"); },
        [&] { card().self_test(); },
        [&] { card().configure_scan_list("r2->c2"); },
        [&] { card().initiate_scan(); },
    };
    for (const auto &change : changes) {
        try {
            change();
            ADD_FAILURE() << "a change went through while scanning";
        } catch (const xelpxi::Error &e) {
            const std::string what = e.what();
            // The calls do not share one wording, so either text is taken as the busy refusal.
            EXPECT_TRUE(what.find("busy scanning") != std::string::npos || what.find("a scan is running") != std::string::npos)
                << what;
        }
    }
    // None of the refused calls changed the card: step 0's path is still the only one, and the
    // scan still runs. Questions such as can_connect are answered meanwhile.
    EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    EXPECT_EQ(card().can_connect("r5", "c5"), xelpxi::PathCapability::path_available);
    EXPECT_TRUE(card().is_scanning());
    // Closing the card ends the scan first.
    card().close();
    EXPECT_FALSE(card().is_scanning());
}

TEST_F(Scan, ACardFailingMidScanStopsAtTheStepItSays) {
    // The card refuses the first latch write of the scan's third transfer:
    // step 1's closing one (step 0 has one transfer, step 1 opens, then closes).
    const int visaTimeout = -1073807339;  // VI_ERROR_TMO
    ASSERT_EQ(xelsim_fault_status(xeltest::resourceOfType(1).c_str(), XELSIM_OP_OUT32, xeltest::BAR2, xeltest::off::LATCH0,
                                  visaTimeout, 2, 1),
              0);
    // The fault lets two writes of LATCH0 through and fails the next one, once. The transfers
    // count as step 0's closing (1), step 1's opening (2) and step 1's closing (3, the one that
    // fails). It is set after the fixture opened the card, so writes made while opening do not
    // count.
    card().configure_scan_list("r1->c1; r1->c2; r1->c3");
    card().initiate_scan();
    try {
        card().wait_for_scan_complete(60s);
        ADD_FAILURE() << "no failure";
    } catch (const xelpxi::ScanError &e) {
        // The card's own status comes through unchanged as the error's code.
        EXPECT_EQ(e.code(), visaTimeout);
        EXPECT_EQ(e.step(), 1);
        EXPECT_EQ(e.step_text(), "r1->c2");
        const std::string what = e.what();
        EXPECT_NE(what.find("scan step 1 \"r1->c2\" (closing transfer)"), std::string::npos) << what;
        EXPECT_NE(what.find("the relays are as the failing closing transfer of step 1 left them"), std::string::npos)
            << what;
        EXPECT_NE(e.relays(), "");
    }
    EXPECT_FALSE(card().is_scanning());
    EXPECT_EQ(card().scan_status().steps, 1);
    // The layer keeps the paths before the failing transfer; the card's
    // relays are what that transfer's other latches made of them.
    EXPECT_EQ(card().connections(), std::vector<xelpxi::Route>{});
    EXPECT_EQ(moves(), (std::vector<std::string>{"+r1c1", "-r1c1", "+r1c2"}));
}

TEST_F(Scan, AFollowedScanHoldsEachStepUntilTheNextIsAskedFor) {
    card().configure_scan_list("r1->c1:3");
    card().initiate_followed_scan();
    std::vector<int> indices;
    // Each call lets the scan go on by one step and returns it; after the last step it returns an
    // empty optional, which ends the loop.
    while (std::optional<xelpxi::ScanAdvance> step = card().next_scan_step(60s)) {
        indices.push_back(step->index);
        // The step's path is held while the follower works.
        layerClock.advance(1s);
        // The manual clock has moved on by 1 s and the scan must still be at this step. Index 0
        // stands for c1, hence the + 1.
        EXPECT_EQ(card().connections(), (std::vector<xelpxi::Route>{{"r1", "c" + std::to_string(step->index + 1)}}));
        EXPECT_EQ(step->paths, card().connections());
    }
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(card().is_scanning());
}

using ScanThroughASystem = LayerTest;

TEST_F(ScanThroughASystem, EndpointNamesAndRangesOfThemResolveToTheCardsChannels) {
    xelpxi::SystemDescription d;
    // The lists are for card m. The card far is there so that endpoints and channels on another
    // card can be refused.
    d.cards = {{"m", xeltest::resourceOfType(1), "", {}, 0}, {"far", xeltest::resourceOfType(4), "", {}, 0}};
    d.endpoints = {{"DMM", "m/r1", "instrument", false, 0}, {"PIN1", "m/c4", "pin", false, 0},
                   {"PIN2", "m/c5", "pin", false, 0},       {"PIN3", "m/c6", "pin", false, 0},
                   {"FAR1", "far/c1", "pin", false, 0}};
    xelpxi::SystemOptions options;
    options.state_file = "-";
    xelpxi::System system(d, options);
    xelpxi::Card &m = system.card("m");
    const auto names = xelpxi::system_scan_names(system, "m");
    // The range runs over the endpoint names: PIN1:3 means PIN1, PIN2 and PIN3, on c4, c5 and c6,
    // which makes three steps. The fourth mixes an endpoint in another letter case, a channel with
    // its card's name and a plain path of the card, so the scan has 4 steps and ends on r1->c7 and
    // r2->c8.
    m.configure_scan_list("DMM->PIN1:3; dmm->m/c7 & r2->c8", ScanMode::break_before_make, names);
    m.initiate_scan();
    m.wait_for_scan_complete(60s);
    EXPECT_EQ(m.scan_status().steps, 4);
    EXPECT_EQ(m.connections(), (std::vector<xelpxi::Route>{{"r1", "c7"}, {"r2", "c8"}}));
    m.disconnect_all();
    // The other card is reached once by an endpoint's name and once by card and channel; both must
    // be refused with the same text.
    for (const char *list : {"DMM->FAR1", "DMM->far/c2"}) {
        try {
            m.configure_scan_list(list, ScanMode::break_before_make, names);
            ADD_FAILURE() << list;
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find("is on card far, not on m"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ScanThroughASystem, AStepThatWouldJoinExcludedEndpointsIsRefusedBeforeAnythingMoves) {
    xelpxi::SystemDescription d;
    d.cards = {{"m", xeltest::resourceOfType(1), "", {}, 0}, {"far", xeltest::resourceOfType(4), "", {}, 0}};
    d.endpoints = {{"DMM", "m/r1", "instrument", false, 0},    {"DMM_LO", "m/r2", "instrument", false, 0},
                   {"PIN1", "m/c4", "pin", false, 0},          {"PIN2", "m/c5", "pin", false, 0},
                   {"FAR1", "far/c1", "pin", false, 0}};
    // This wire carries a path on m to c20 on to far's row 1. With far's r1->c1 closed, DMM->m/c20
    // would reach FAR1, though no step of the list names far.
    d.wires = {{"m/c20", "far/r1", 0}};
    d.exclusions = {{"dmm_apart", {"DMM", "DMM_LO"}, 0}, {"dmm_off_far", {"DMM", "FAR1"}, 0}};
    xelpxi::SystemOptions options;
    options.state_file = "-";
    xelpxi::System system(d, options);
    xelpxi::Card &m = system.card("m");
    const auto names = xelpxi::system_scan_names(system, "m");
    struct Case {
        const char *what;
        std::function<void()> before;  // the system's state the list meets
        const char *list;
        ScanMode mode;
        const char *refusal;  // "" when the list is sound
    };
    const Case cases[] = {
        {"a step joins them on the card", [] {}, "DMM->PIN2; DMM->PIN1 & DMM_LO->PIN1", ScanMode::break_before_make,
         "scan list step 1 \"DMM->PIN1 & DMM_LO->PIN1\": exclusion dmm_apart: the step would join DMM and DMM_LO"},
        {"break after make holds both paths at once", [] {}, "DMM->PIN1; DMM_LO->PIN1", ScanMode::break_after_make,
         "scan list step 1 \"DMM_LO->PIN1\": exclusion dmm_apart"},
        {"through a route of the system", [&] { system.connect("DMM_LO", "PIN1"); }, "DMM->PIN2; DMM->PIN1",
         ScanMode::break_before_make, "scan list step 1 \"DMM->PIN1\": exclusion dmm_apart"},
        {"through a wire and a path on the other card", [&] { system.card("far").connect("r1", "c1"); },
         "DMM->m/c20", ScanMode::break_before_make, "scan list step 0 \"DMM->m/c20\": exclusion dmm_off_far"},
        {"break before make never holds both", [] {}, "DMM->PIN1; DMM_LO->PIN1", ScanMode::break_before_make, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // Taken after the case's own preparation, so a difference found later comes from the
        // refused list.
        const std::vector<std::vector<xelpxi::Route>> before = {m.connections(), system.card("far").connections()};
        try {
            m.configure_scan_list(c.list, c.mode, names);
            // Reached when the list was accepted, which is right just for the case with an empty
            // refusal.
            EXPECT_STREQ(c.refusal, "");
            m.initiate_scan();
            m.wait_for_scan_complete(60s);
        } catch (const xelpxi::PathError &e) {
            // Needed beside the next check: searching for an empty text succeeds in any message,
            // so a refusal of the sound list would pass unnoticed there.
            EXPECT_NE(std::string(c.refusal), "") << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_EQ(e.capability(), xelpxi::PathCapability::source_conflict);
            EXPECT_EQ(before, (std::vector<std::vector<xelpxi::Route>>{m.connections(), system.card("far").connections()}));
        }
        system.disconnect_all();
        // Also drops the paths that are not the system's routes, such as those a scan left or the
        // r1->c1 connected directly on far, so the next case starts with both cards empty.
        m.disconnect_all(xelpxi::everyone);
        system.card("far").disconnect_all(xelpxi::everyone);
    }
}

}  // namespace
}  // namespace xelcpptest
