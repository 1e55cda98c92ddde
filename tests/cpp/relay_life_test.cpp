// Relay life: the layer's counts of every relay against the simulated card's
// own wear, and the store's behaviour (identity, faults, resets).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "cpp_fixture.h"

namespace xelcpptest {
namespace {

namespace fs = std::filesystem;

// The simulated card's wear of every relay, as "word.bit" -> count (moved
// relays only), the layer's naming.
std::map<std::string, std::uint64_t> simWear(int type) {
    const std::string resource = xeltest::resourceOfType(type);
    const int n = xelsim_wear_counts(resource.c_str(), nullptr, 0);
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(std::max(n, 0)));
    xelsim_wear_counts(resource.c_str(), counts.data(), n);
    std::map<std::string, std::uint64_t> out;
    for (int i = 0; i < n; ++i)
        if (counts[static_cast<std::size_t>(i)] != 0)
            out[std::to_string(i / 32) + "." + std::to_string(i % 32)] = counts[static_cast<std::size_t>(i)];
    return out;
}

// Endpoints of a path on a card: (row, column) or (channel, com).
std::vector<std::pair<std::string, std::string>> pathsOf(int type) {
    const xelpxi::CardType &t = *xelpxi::card_type(type);
    std::vector<std::pair<std::string, std::string>> out;
    if (t.layout == xelpxi::CardLayout::matrix) {
        for (int r = 1; r <= t.rows; ++r)
            for (int c = 1; c <= t.columns; ++c) out.push_back({"r" + std::to_string(r), "c" + std::to_string(c)});
    } else {
        for (int ch = 1; ch <= t.columns; ++ch) out.push_back({t.prefix + std::to_string(ch), "com"});
    }
    return out;
}

class RelayLifeTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        char pattern[] = "/tmp/xelpxi-relay-life-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        xelpxi::set_relay_life_directory(dir_);
    }
    void TearDown() override {
        xelpxi::set_relay_life_directory("");
        chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
        LayerTest::TearDown();
    }
    std::string store() const { return dir_ + "/relay-life.sqlite"; }
    std::string dir_;
};

// Random connects, disconnects, disconnect_all and initialise on every type
// the layer switches: each relay's count equals the simulated card's wear,
// segment, bus, row and isolation relays included.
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
        }
        // The close counts too, and the counts outlive the Card.
        xelpxi::Card again = this->card(t.type);
        EXPECT_EQ(again.relay_counts(), simWear(t.type));
    }
}

}  // namespace
}  // namespace xelcpptest
