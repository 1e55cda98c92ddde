// A scan beside another program on one card of a shared simulated chassis:
// the whole-list check counts the other program's paths, and the card is
// reserved while the scan runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cpp_fixture.h"
#include "paths_program.h"
#include "xelpxi/xelpxi.hpp"
#include "xelsim.h"

namespace xelcpptest {
namespace {

// Puts this process and a second program on one simulated chassis and alternates between them: the
// other program takes text commands and answers "ok" or a refusal, while this one configures and
// runs a scan. The environment set in SetUp has to be in place before either opens the card, and
// TearDown undoes it.
class ScanBesideOthers : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time on separate chassis.
        chassis_ = "layer-scan-" + std::to_string(getpid());
        char dir[] = "/tmp/xelpxi-scan-XXXXXX";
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
        // With an error_code these removals report failure instead of throwing, so a file that is
        // already gone does not break the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(state_dir_, ignored);
        std::filesystem::remove("/dev/shm/xelsim-" + std::to_string(getuid()) + "-" + chassis_, ignored);
    }
    std::string state_dir_, chassis_;
};

TEST_F(ScanBesideOthers, TheListIsCheckedAgainstTheirPathsAndTheCardIsReservedWhileItRuns) {
    const std::string resource = xeltest::resourceOfType(1);
    Program other;
    ASSERT_EQ(other.ask("open " + resource), "ok");
    ASSERT_EQ(other.ask("connect r8 c26"), "ok");
    xelpxi::Card card(resource);
    try {
        // The refusal comes at configuration, before any scan starts, and names step 1, the
        // second, since steps count from 0.
        card.configure_scan_list("r1->c1; ~r8->c26");
        ADD_FAILURE() << "another program's path disconnected";
    } catch (const xelpxi::PathError &e) {
        EXPECT_NE(std::string(e.what()).find("step 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("the path is "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(pid "), std::string::npos) << e.what();
    }
    EXPECT_THROW(card.configure_scan_list("r1->c1; r8->c26"), xelpxi::PathError);

    card.configure_scan_list("r1->c1; r1->c2");
    // The software trigger holds the scan after its first step, which leaves a window to test the
    // reservation in.
    card.configure_scan_trigger(xelpxi::ScanTrigger::software);
    card.initiate_scan();
    // Waits for the first step to be counted, giving up after 20000 sleeps of 1 ms so that a stuck
    // scan cannot hang here.
    for (int i = 0; i < 20000 && card.scan_status().steps < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No other path uses r5 or c5, so only the reservation can refuse this; the same request
    // succeeds once the scan is complete.
    EXPECT_NE(other.ask("connect r5 c5").find("reserved by"), std::string::npos);
    card.send_software_trigger();
    card.wait_for_scan_complete(std::chrono::seconds(60));
    EXPECT_EQ(other.ask("connect r5 c5"), "ok");
    // r1->c1 is absent because the second step replaced it, while the last step's r1->c2 stays
    // closed after the scan.
    EXPECT_CARD_HOLDS(1, {{"r8", "c26"}, {"r1", "c2"}, {"r5", "c5"}});
    other.end();
}

}  // namespace
}  // namespace xelcpptest
