// Relay life: the layer's counts of every relay against the simulated card's
// own wear, and the store's behaviour (identity, faults, resets).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "relay_life_fixture.h"
#include "xelpxi/testing.hpp"

namespace xelcpptest {
namespace {

namespace fs = std::filesystem;

// The simulator's wear of each cell's crosspoint or channel relay, row by row.
std::vector<std::uint64_t> simWearMap(int type) {
    XelsimWearView view{};
    if (xelsim_matrix_wear(xeltest::resourceOfType(type).c_str(), &view) != 0) return {};
    return {view.cells, view.cells + view.rows * view.columns};
}

// Random connects, disconnects, disconnect_all and initialise on every type
// the layer switches: each relay's count equals the simulated card's wear,
// segment, bus, row and isolation relays included, and the wear map's cells
// (the report's and the panel's heat map) equal the simulator's wear view.
TEST_F(RelayLifeTest, CountsEqualTheSimulatedWearOnEveryType) {
    std::mt19937 random(27);
    for (const xelpxi::CardType &t : xelpxi::card_types()) {
        if (!t.switches()) continue;
        SCOPED_TRACE(t.model);
        const auto paths = pathsOf(t.type);
        {
            xelpxi::Card card = this->card(t.type);
            for (int step = 0; step < 120; ++step) {
                const auto &[a, b] = paths[random() % paths.size()];
                const auto what = random() % 20;
                try {
                    if (what < 12)
                        card.connect(a, b);
                    else if (what < 18)
                        card.disconnect(a, b);
                    else if (what == 18)
                        card.disconnect_all();
                    else
                        card.initialise();
                } catch (const xelpxi::Error &) {
                    // a refused path (a source, a closure limit): nothing moved
                }
            }
            EXPECT_EQ(card.relay_counts(), simWear(t.type));
            EXPECT_FALSE(card.relay_counts().empty());
            const xelpxi::WearMap map = xelpxi::wear_map(t.type, card.relay_counts());
            EXPECT_EQ(map.counts, simWearMap(t.type));
            EXPECT_EQ(map.rows * map.columns, static_cast<int>(map.relays.size()));
            EXPECT_GT(*std::max_element(map.counts.begin(), map.counts.end()), 0u);
        }
        // The close counts too, and the counts outlive the Card.
        xelpxi::Card again = this->card(t.type);
        EXPECT_EQ(again.relay_counts(), simWear(t.type));
    }
}

// Switching on a card while the store cannot take the counts: nothing
// fails, the counts go on in memory, the reason is said once, and the
// counts reach the store once it can take them again.
struct StoreFault {
    const char *name;
    std::function<void(const std::string &dir, const std::string &file)> make;
    std::function<void(const std::string &dir, const std::string &file)> mend;
    const char *said;  // in the one message
};

class RelayStoreFaultTest : public RelayLifeTest, public ::testing::WithParamInterface<int> {};

sqlite3 *locker = nullptr;  // a second connection, holding the store locked

std::vector<StoreFault> storeFaults() {
    return {
        {"locked by another connection",
         [](const std::string &, const std::string &file) {
             ASSERT_EQ(sqlite3_open(file.c_str(), &locker), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(locker, "PRAGMA journal_mode=WAL; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         },
         [](const std::string &, const std::string &) {
             sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
             sqlite3_close(locker);
         },
         "locked"},
        {"corrupted",
         [](const std::string &, const std::string &file) {
             fs::rename(file, file + ".kept");
             std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
         },
         [](const std::string &, const std::string &file) { fs::rename(file + ".kept", file); },
         "not a database"},
        {"of a newer schema",
         [](const std::string &, const std::string &file) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
             sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         [](const std::string &, const std::string &file) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
             sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "schema 7"},
        {"not writable (a file where its folder should be)",
         [](const std::string &dir, const std::string &) {
             fs::rename(dir, dir + ".kept");
             std::ofstream(dir) << "in the way";
         },
         [](const std::string &dir, const std::string &) {
             fs::remove(dir);
             fs::rename(dir + ".kept", dir);
         },
         "cannot be opened"},
    };
}

TEST_P(RelayStoreFaultTest, SwitchingNeverFailsAndTheCountsArriveLater) {
    const StoreFault fault = storeFaults()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(fault.name);
    const auto shortWait = xelpxi::testing::set_relay_store_busy_timeout(std::chrono::milliseconds(1));
    xelpxi::Card card = this->card(XEL_TYPE_7351);
    card.connect("r1", "c1");
    ASSERT_TRUE(xelpxi::flush_relay_counts());  // the store exists, with the card's record

    ::testing::internal::CaptureStderr();  // the writer thread may be first to meet the fault
    fault.make(dir_, store());
    // Nothing counted since: a read writes nothing, so the fault is not met.
    EXPECT_EQ(card.relay_counts(), simWear(XEL_TYPE_7351));
    EXPECT_TRUE(xelpxi::flush_relay_counts());
    for (int i = 0; i < 5; ++i) {
        EXPECT_NO_THROW(card.connect("r2", "c3"));
        EXPECT_NO_THROW(card.disconnect("r2", "c3"));
        EXPECT_FALSE(xelpxi::flush_relay_counts());
    }
    EXPECT_EQ(card.relay_counts(), simWear(XEL_TYPE_7351));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(fault.said), std::string::npos) << said;
    EXPECT_NE(said.find("counting goes on in memory"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot be stored"), said.rfind("cannot be stored")) << "said more than once: " << said;

    fault.mend(dir_, store());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(xelpxi::flush_relay_counts());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stored again"), std::string::npos);
    EXPECT_EQ(card.relay_counts(), simWear(XEL_TYPE_7351));
    xelpxi::testing::set_relay_store_busy_timeout(shortWait);
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayStoreFaultTest, ::testing::Range(0, 4));

// The counts live in the store: another process (here, the store read
// afresh after the Card) finds them; a card with a serial number is keyed by
// it, one without by its resource, and a new serial number starts a new
// record.
TEST_F(RelayLifeTest, ACardIsKeptByItsSerialNumberAndANewOneStartsANewRecord) {
    {
        xelpxi::Card plain = this->card(XEL_TYPE_7350);
        EXPECT_EQ(plain.relay_identity(), "7350 at " + xeltest::resourceOfType(XEL_TYPE_7350) + " (no serial number)");
    }
    xelpxi::Card card = this->card(XEL_TYPE_7351K);
    card.set_serial_number("10004100", "25");
    EXPECT_EQ(card.relay_identity(), "7351K serial 10004100");
    card.connect("r1", "c1");
    card.disconnect("r1", "c1");
    const auto before = card.relay_counts();
    ASSERT_FALSE(before.empty());

    card.set_serial_number("10004200", "25");  // a repair: another card now
    EXPECT_EQ(card.relay_identity(), "7351K serial 10004200");
    EXPECT_TRUE(card.relay_counts().empty());
    card.connect("r2", "c2");
    for (const auto &[relay, n] : card.relay_counts()) EXPECT_EQ(n, 1u) << relay;

    card.set_serial_number("10004100", "25");  // the first card's record again
    for (const auto &[relay, n] : before) EXPECT_GE(card.relay_count(relay), n) << relay;
}

TEST_F(RelayLifeTest, AResetIsRecordedWithItsReasonAndTouchesOneRelay) {
    xelpxi::Card card = this->card(XEL_TYPE_7351);
    for (int i = 0; i < 3; ++i) {
        card.connect("r1", "c1");
        card.connect("r2", "c2");
        card.disconnect_all();
    }
    const auto counts = card.relay_counts();
    ASSERT_GE(counts.size(), 2u);
    const std::string replaced = counts.begin()->first;
    const std::string other = std::next(counts.begin())->first;

    EXPECT_THROW(card.reset_relay_count(replaced, ""), xelpxi::Error);  // never silently
    EXPECT_THROW(card.reset_relay_count("99.99", "relay replaced"), xelpxi::Error);
    EXPECT_THROW(card.relay_count("r1c1"), xelpxi::Error);
    card.reset_relay_count(replaced, "relay replaced");
    EXPECT_EQ(card.relay_count(replaced), 0u);
    EXPECT_EQ(card.relay_count(other), counts.at(other));
    const auto resets = card.relay_resets();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].relay, replaced);
    EXPECT_EQ(resets[0].operations_before, counts.at(replaced));
    EXPECT_EQ(resets[0].reason, "relay replaced");
    EXPECT_EQ(resets[0].at.size(), 20u);  // 2026-12-19T00:25:00Z

    card.connect("r1", "c1");  // counting goes on from 0
    EXPECT_LE(card.relay_count(replaced), 1u);
}

TEST_F(RelayLifeTest, TheRatedLifeComesFromTheCatalogueUnlessTheConfigurationSaysOtherwise) {
    xelpxi::Card card = this->card(XEL_TYPE_7351K);
    EXPECT_EQ(card.rated_relay_operations(), xelpxi::rated_relay_operations(*xelpxi::card_type(XEL_TYPE_7351K)));
    card.set_serial_number("10004100", "25");
    std::ofstream(dir_ + "/rated-life.conf") << "# lab ratings\n7351K = 5000000\n7351 = junk\n";
    EXPECT_EQ(card.rated_relay_operations(), 5000000u);
    std::ofstream(dir_ + "/rated-life.conf", std::ios::app) << "7351K/10004100 = 2000000  # under load\n";
    EXPECT_EQ(card.rated_relay_operations(), 2000000u);
}

#ifdef XELPXI_COMMAND
// Several programs on one card of a shared chassis, each a process of the
// command: each counts what its own change moves, from the words the last
// program left, so the store's counts equal the card's wear; `wear --json`
// prints them.
TEST_F(RelayLifeTest, ProgramsThatTakeTurnsOnACardCountEachOperationOnce) {
    const std::string chassis = "relay-life-" + std::to_string(getpid());
    setenv("XELPXI_STATE_DIR", (dir_ + "/state").c_str(), 1);
    setenv("XELSIM_SHARED", chassis.c_str(), 1);
    const char *outer = std::getenv("XELPXI_DATA_DIR");
    const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
    setenv("XELPXI_DATA_DIR", dir_.c_str(), 1);  // the command's store
    ASSERT_EQ(xelsim_use_shared_chassis(chassis.c_str()), 0);
    const std::string card = xeltest::resourceOfType(XEL_TYPE_7350K);
    auto run = [](const std::string &words) {
        const std::string line = std::string(XELPXI_COMMAND) + " " + words + " 2>&1";
        FILE *pipe = popen(line.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        EXPECT_EQ(pclose(pipe), 0) << words << ": " << out;
        return out;
    };
    run("connect " + card + " r1 c1");
    run("connect " + card + " r2 c3");
    run("disconnect " + card + " r1 c1");
    run("connect " + card + " r1 c5");
    const nlohmann::json wear = nlohmann::json::parse(run("wear " + card + " --json"));
    using Counts = std::map<std::string, std::uint64_t>;
    EXPECT_EQ(wear["relays"].get<Counts>(), simWear(XEL_TYPE_7350K));
    EXPECT_EQ(wear["card"], "7350K at " + card + " (no serial number)");

    // The report's heat map: a cell per crosspoint, row by row, as the
    // simulator's wear view.
    run("wear report --html " + dir_ + "/wear.html");
    std::ifstream page(dir_ + "/wear.html");
    const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    const std::regex cell("data-operations=\"([0-9]+)\"");
    std::vector<std::uint64_t> cells;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), cell); it != std::sregex_iterator(); ++it)
        cells.push_back(std::stoull((*it)[1]));
    EXPECT_EQ(cells, simWearMap(XEL_TYPE_7350K));
    EXPECT_NE(html.find("title=\"r2 c3: relay 1.2, 1 operations\""), std::string::npos);

    xelsim_use_shared_chassis(nullptr);
    fs::remove("/dev/shm/xelsim-" + std::to_string(getuid()) + "-" + chassis);
    unsetenv("XELSIM_SHARED");
    unsetenv("XELPXI_STATE_DIR");
    if (saved)
        setenv("XELPXI_DATA_DIR", saved->c_str(), 1);
    else
        unsetenv("XELPXI_DATA_DIR");
}
#endif

}  // namespace
}  // namespace xelcpptest
