// The shared chassis: processes that share its cards, relay wear, the relay
// journal, power cycles, and the private chassis that stays apart.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "XelPxi.h"
#include "support/chassis_resources.h"
#include "support/virtual_clock.h"
#include "xelsim.h"

// Runs a helper program as separate processes on a chassis kept in a file, and checks from this
// process what they did to the cards. The fixture gives each test its own folder and attaches this
// process to the chassis there; start() hands the same path to the helper through its environment.
// Tests wait for a helper with finish() before reading relays, wear or journal, so its work is
// complete by then. A test that attaches this process elsewhere still has its helpers on chassis_.
extern char **environ;

namespace {

namespace fs = std::filesystem;

using xeltest::k7350;
using xeltest::k7350K;
using xeltest::k7361;
using xeltest::k7362;

// A shared chassis of the test's own (a file in a folder of its own), this
// process attached to it.
class SharedChassisTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/xelsim-shared-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        chassis_ = dir_ + "/chassis";
        journal_ = dir_ + "/journal.jsonl";
        ASSERT_EQ(xelsim_use_shared_chassis(chassis_.c_str()), 0);
    }
    void TearDown() override {
        // The journal and the chassis are let go before their folder is deleted.
        xelsim_set_journal(nullptr);
        xelsim_use_shared_chassis(nullptr);
        fs::remove_all(dir_);
    }

    // Starts the helper program on this chassis (with the journal when asked).
    pid_t start(std::vector<std::string> args, bool journal = false, int *out = nullptr) {
        // The helper's path goes in front because posix_spawn takes argv[0] as the program. The
        // vector is passed by value so that its strings can be changed and stay alive until the
        // spawn.
        args.insert(args.begin(), XELSIM_SHARED_HELPER);
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // Simulator settings of the test run are left out, so the helper sees just the ones
            // added below.
            if (entry.rfind("XELSIM_", 0) != 0) env.push_back(entry);
        }
        env.push_back("XELSIM_SHARED=" + chassis_);
        if (journal) env.push_back("XELSIM_JOURNAL=" + journal_);
        // These pointers lead into the strings of args and env. Neither vector may grow after this
        // point, or the pointers could dangle.
        std::vector<char *> argv, envp;
        for (auto &a : args) argv.push_back(a.data());
        for (auto &e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeEnds[2] = {-1, -1};
        if (out != nullptr) {
            EXPECT_EQ(pipe(pipeEnds), 0);
            // The helper's standard output becomes the write end of the pipe.
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (out != nullptr) {
            // With this process's write end closed, a read sees the end of the data once the
            // helper is gone. The read end passes to the caller, who has to close it.
            close(pipeEnds[1]);
            *out = pipeEnds[0];
        }
        return pid;
    }
    static int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Gives the exit code, or -1 when a signal ended the process. The wait also removes the
        // finished child from the process table.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run(std::vector<std::string> args, bool journal = false) { return finish(start(std::move(args), journal)); }

    // A journal that was never created gives an empty list.
    std::vector<nlohmann::json> journalLines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(journal_);
        std::string line;
        while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));  // throws on a bad line
        return lines;
    }

    std::string dir_, chassis_, journal_;
    xeltest::VirtualClock clock_;
};

TEST_F(SharedChassisTest, AnotherProcessSwitchesAndThisOneSeesRelaysIdentityAndJournal) {
    char name[256] = {};
    EXPECT_EQ(xelsim_chassis_shared(name, sizeof name), 1);
    EXPECT_EQ(name, chassis_);

    // Only this helper gets the journal. The setsn run below writes none, which is why each line
    // must carry this child's pid and the 7350's resource.
    const pid_t child = start({"switch", k7350, "2", "3"}, true);
    ASSERT_EQ(finish(child), 0);
    ASSERT_EQ(run({"setsn", k7350K, "12345678", "25"}), 0);

    XelsimMatrixView view{};
    ASSERT_EQ(xelsim_matrix_view(k7350, &view), 0);
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.columns; ++c)
            EXPECT_EQ(view.cells[r * view.columns + c], r == 1 && c == 2 ? 1 : 0) << r + 1 << "," << c + 1;

    XelHandle card = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard(k7350K, &card), 0);
    std::uint32_t serial[13] = {};
    EXPECT_EQ(XEL_GetCardSN(card, serial), 0);
    EXPECT_EQ(serial[0], 12345678u);
    XEL_CloseSpecifiedCard(card);

    // The journal: every line is JSON, the crosspoint relay's line says who
    // closed it and with which access.
    int crosspointLines = 0;
    for (const nlohmann::json &line : journalLines()) {
        for (const char *key : {"time", "pid", "resource", "relay", "from", "to", "access"})
            EXPECT_TRUE(line.contains(key)) << key << " in " << line.dump();
        EXPECT_EQ(line["pid"], child);
        EXPECT_EQ(line["resource"], k7350);
        // contains() has to come first: operator[] on a const json object must not be used with a
        // missing key.
        if (line.contains("crosspoint") && line["crosspoint"] == nlohmann::json{{"row", 2}, {"column", 3}} &&
            line["to"] == 1) {
            ++crosspointLines;
            EXPECT_EQ(line["from"], 0);
            EXPECT_EQ(line["access"]["op"], "out32");
            EXPECT_EQ(line["access"]["offset"], "0x40058");  // LATCH0
            const std::string relay = line["relay"];
            // The word and bit in the journal must name the relay as xelsim_relay does, so this
            // process finds it closed.
            EXPECT_EQ(xelsim_relay(k7350, line["word"], line["bit"]), 1) << relay;
        }
    }
    EXPECT_EQ(crosspointLines, 1);
}

TEST_F(SharedChassisTest, ThreadsOfTwoProcessesLoseNoOperationAndMoveNoOtherRelay) {
    // An odd number, so that relays which start open end closed. One lost flip would show both in
    // the state and in the wear.
    constexpr int kTimes = 301;
    // Both helpers are started before either is waited for, so they can run at the same time. The
    // relays they flip share word 0, where an unprotected update by one could undo the other's.
    const pid_t first = start({"hammer", k7361, k7362, std::to_string(kTimes), "1"});
    const pid_t second = start({"hammer", k7361, k7362, std::to_string(kTimes), "2"});
    ASSERT_EQ(finish(first), 0);
    ASSERT_EQ(finish(second), 0);
    for (const char *resource : {k7361, k7362}) {
        std::uint64_t wear[128] = {};
        const int relays = xelsim_wear_counts(resource, wear, 128);
        ASSERT_GT(relays, 2);
        for (int relay = 0; relay < relays; ++relay) {
            EXPECT_EQ(wear[relay], relay == 1 || relay == 2 ? std::uint64_t{kTimes} : 0u) << resource << " " << relay;
        }
        EXPECT_EQ(xelsim_relay(resource, 0, 1), 1) << resource;  // an odd number of flips
        EXPECT_EQ(xelsim_relay(resource, 0, 2), 1) << resource;
    }
}

TEST_F(SharedChassisTest, AProcessKilledWhileHoldingTheLockLeavesTheChassisFree) {
    int out = -1;
    const pid_t holder = start({"hold"}, false, &out);
    char said[8] = {};
    // The read blocks until the helper reports that it holds the lock, so the kill cannot come too
    // early. Five bytes into a zeroed array of eight leave the terminating zero in place.
    ASSERT_EQ(read(out, said, 5), 5);
    EXPECT_STREQ(said, "held\n");
    close(out);
    // SIGKILL cannot be caught, so the helper has no chance to release the lock itself.
    kill(holder, SIGKILL);
    finish(holder);
    // This process and another one go on (a hang here fails by the test's time-out).
    std::uint32_t words[16] = {};
    EXPECT_EQ(xelsim_relay_words(k7361, words, 16), 4);
    EXPECT_EQ(run({"toggle", k7361, "0", "1"}), 0);
    EXPECT_EQ(xelsim_relay(k7361, 0, 0), 1);
}

// A process already attached waits on past the lock's bound (another
// program may hold the chassis on purpose), says once which chassis is
// held, and goes on when the holder lets go.
TEST_F(SharedChassisTest, AnAttachedProcessWaitsOnPastTheBoundAndSaysSo) {
    int out = -1;
    const pid_t holder = start({"hold"}, false, &out);
    char said[8] = {};
    ASSERT_EQ(read(out, said, 5), 5);
    close(out);
    setenv("XELSIM_SHARED_LOCK_TIMEOUT", "0.01", 1);
    // This process's stderr into a pipe the test reads.
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const int savedErr = dup(2);
    dup2(errPipe[1], 2);
    close(errPipe[1]);
    std::thread waiter([] {
        std::uint32_t words[16] = {};
        xelsim_relay_words(k7361, words, 16);  // waits for the holder
    });
    std::string text;
    char buffer[512];
    while (text.find('\n') == std::string::npos) {
        const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    kill(holder, SIGKILL);
    finish(holder);
    waiter.join();  // the lock came free: the access is made
    dup2(savedErr, 2);
    close(savedErr);
    close(errPipe[0]);
    unsetenv("XELSIM_SHARED_LOCK_TIMEOUT");
    EXPECT_NE(text.find(chassis_ + " is stuck"), std::string::npos) << text;
    EXPECT_NE(text.find("by thread "), std::string::npos) << text;
    EXPECT_NE(text.find("waiting on"), std::string::npos) << text;
}

TEST_F(SharedChassisTest, APrivateChassisAndAnotherSharedOneStayApart) {
    const std::string other = dir_ + "/other";
    ASSERT_EQ(xelsim_use_shared_chassis(other.c_str()), 0);
    // Row 1, column 1 is switched on chassis_, so relay 0 must read 0 on the other shared chassis
    // and on the private one, and 1 after attaching to chassis_ again.
    ASSERT_EQ(run({"switch", k7350, "1", "1"}), 0);  // on chassis_, not other
    EXPECT_EQ(xelsim_relay(k7350, 0, 0), 0);
    ASSERT_EQ(xelsim_use_shared_chassis(nullptr), 0);
    EXPECT_EQ(xelsim_chassis_shared(nullptr, 0), 0);
    EXPECT_EQ(xelsim_relay(k7350, 0, 0), 0);
    ASSERT_EQ(xelsim_use_shared_chassis(chassis_.c_str()), 0);
    EXPECT_EQ(xelsim_relay(k7350, 0, 0), 1);
}

TEST_F(SharedChassisTest, CardsAddedByOneProcessAreThereForTheNext) {
    XelsimCardDescription card{"PXI3::4::INSTR", 0x10EE, 0x031B, 0, 0, 0};
    ASSERT_EQ(xelsim_add_card(&card), 0);
    // Three flips of relay 5 give a wear of 3 and leave it closed, which is the state checked
    // again after the file is loaded.
    ASSERT_EQ(run({"toggle", "PXI3::4::INSTR", "5", "3"}), 0);
    EXPECT_EQ(xelsim_relay_wear("PXI3::4::INSTR", 0, 5), 3);
    // Loading the same cards again keeps their state; a card replaced by
    // another model starts afresh.
    const std::string file = dir_ + "/rack.json";
    std::ofstream(file) << R"({"cards": [{"resource": "PXI3::4::INSTR", "model": "7361"},
                                        {"resource": "PXI1::1::INSTR", "model": "7362"}]})";
    ASSERT_EQ(xelsim_relay(k7350, 0, 0), 0);
    ASSERT_EQ(xelsim_load_chassis_file(file.c_str(), nullptr, 0), 0);
    EXPECT_EQ(xelsim_relay_wear("PXI3::4::INSTR", 0, 5), 3);
    EXPECT_EQ(xelsim_relay("PXI3::4::INSTR", 0, 5), 1);
    // Loading replaces the whole set of cards: the two in the file are all that remain.
    EXPECT_EQ(xelsim_card_count(), 2);
    // The helper is a new process, so its success shows that the replaced card is in the shared
    // chassis and not just in this process.
    EXPECT_EQ(run({"toggle", k7350, "0", "1"}), 0);  // now a 7362 of 2 words
    std::uint32_t words[16] = {};
    EXPECT_EQ(xelsim_relay_words(k7350, words, 16), 2);
}

}  // namespace
