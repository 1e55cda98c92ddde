// Relay wear, the relay journal and power cycles, on a private chassis and
// a shared one alike (the shared chassis of the test's own).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "XelPxi.h"
#include "support/chassis_resources.h"
#include "support/virtual_clock.h"
#include "xelsim.h"

#if defined(_WIN32)
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

namespace {

using xeltest::k7350K;
using xeltest::k7362;

// The process id in the name keeps test processes that run at the same time from sharing a file.
std::string own(const char *what) { return ::testing::TempDir() + "xelsim-" + what + "-" + std::to_string(getpid()); }

// Wear after a known sequence, and what a power cycle keeps: on a private
// chassis and a shared one alike.
class WearTest : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter selects the shared chassis. Its file is removed first so that nothing from
    // an earlier run is picked up, and the reset comes last so that it acts on the chassis just
    // chosen.
    void SetUp() override {
        if (GetParam()) {
            std::remove(chassis_.c_str());
            ASSERT_EQ(xelsim_use_shared_chassis(chassis_.c_str()), 0);
        }
        xelsim_reset();
    }
    // The shared chassis is left before its file is deleted. On a private chassis there is no such
    // file and the failed remove is ignored.
    void TearDown() override {
        xelsim_set_journal(nullptr);
        xelsim_use_shared_chassis(nullptr);
        std::remove(chassis_.c_str());
    }
    const std::string chassis_ = own("wear-chassis");
    xeltest::VirtualClock clock_;
};

TEST_P(WearTest, EveryOperationCountsAndAPowerCycleOpensRelaysAndKeepsMemory) {
    const std::string journal = own("wear-journal");
    std::remove(journal.c_str());
    ASSERT_EQ(xelsim_reset_wear(nullptr), 0);
    XelHandle card = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard(k7362, &card), 0);  // a switch card of 28 channels
    ASSERT_GE(XEL_Init(card), 0);
    ASSERT_EQ(xelsim_set_journal(journal.c_str()), 0);
    // Three close and open pairs make 6 operations; the extra close after the loop makes 7 and
    // leaves the relay closed, so the power cycle has one to open.
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(XEL_OpSwitch(card, 1, 7, 1), 0);
        ASSERT_GE(XEL_OpSwitch(card, 1, 7, 0), 0);
    }
    ASSERT_GE(XEL_OpSwitch(card, 1, 7, 1), 0);
    std::uint64_t wear[128] = {};
    // The return value is the card's relay count, not the number of entries copied: the call near
    // the end passes no buffer and still gets 4608. The buffer must therefore hold them all for
    // the loop below.
    const int relays = xelsim_wear_counts(k7362, wear, 128);
    int moved = -1;
    for (int relay = 0; relay < relays; ++relay) {
        if (wear[relay] == 0) continue;
        EXPECT_EQ(moved, -1) << "only one relay moves";
        moved = relay;
        EXPECT_EQ(wear[relay], 7u);
    }
    // Must stop the test here, as -1 would give a negative bit number below.
    ASSERT_GE(moved, 0);
    XelsimWearView map{};
    ASSERT_EQ(xelsim_matrix_wear(k7362, &map), 0);
    EXPECT_EQ(map.rows, 1);
    EXPECT_EQ(map.cells[6], 7u);  // channel 7
    EXPECT_EQ(xelsim_matrix_wear("PXI1::2::INSTR", &map), -1);  // the 7360 has no matrix
    // Wear is indexed as word * 32 + bit, so the division and remainder recover the driver word
    // and bit.
    EXPECT_EQ(xelsim_relay(k7362, moved / 32, moved % 32), 1);

    const std::uint8_t record[4] = {0x00, 0xBC, 0x61, 0x4E};
    ASSERT_EQ(xelsim_flash_write(k7350K, 0x1F0000, record, 4), 0);
    ASSERT_EQ(xelsim_set_xp_identity("PXI1::9::INSTR", 0, 1234567825u), 0);
    xelsim_power_cycle();
    EXPECT_EQ(xelsim_relay(k7362, moved / 32, moved % 32), 0);
    EXPECT_EQ(xelsim_relay_wear(k7362, moved / 32, moved % 32), 8);  // dropping open is an operation
    std::uint8_t kept[4] = {};
    ASSERT_EQ(xelsim_flash_read(k7350K, 0x1F0000, kept, 4), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(kept, kept + 4), std::vector<std::uint8_t>(record, record + 4));
    std::uint32_t identity = 0;
    ASSERT_EQ(xelsim_xp_identity("PXI1::9::INSTR", 0, &identity), 0);
    EXPECT_EQ(identity, 1234567825u);

    // The journal: 7 lines of the library's latches, then the power cycle's.
    xelsim_set_journal(nullptr);
    std::ifstream in(journal);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // Only one relay was closed at the power cycle, so it adds a single line: 7 + 1 = 8.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0]["channel"], 7);
    EXPECT_EQ(lines[0]["to"], 1);
    EXPECT_EQ(lines[1]["to"], 0);
    EXPECT_EQ(lines[7]["access"], nlohmann::json({{"op", "powerCycle"}}));
    EXPECT_EQ(lines[7]["from"], 1);
    std::remove(journal.c_str());

    EXPECT_EQ(xelsim_reset_wear(k7362), 0);
    EXPECT_EQ(xelsim_relay_wear(k7362, moved / 32, moved % 32), 0);
    EXPECT_EQ(xelsim_relay_wear(k7362, 2, 0), -1);  // the 7362 has 2 words
    EXPECT_EQ(xelsim_wear_counts("PXI1::9::INSTR", nullptr, 0), 12 * 48 * 8);
    XEL_CloseSpecifiedCard(card);
}

// Runs the whole test twice, with false for the private chassis and true for the shared one.
INSTANTIATE_TEST_SUITE_P(PrivateAndShared, WearTest, ::testing::Values(false, true));

}  // namespace
