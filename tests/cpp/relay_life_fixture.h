// Fixture of the relay-life tests: the layer's fixture with a store of
// counts in a private temporary folder, and the simulated card's own wear to
// hold the layer's counts to.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cpp_fixture.h"

namespace xelcpptest {

// The simulated card's wear of every relay, by the name its journal gives
// it (moved relays only).
inline std::map<std::string, std::uint64_t> simWear(int type) {
    const std::string resource = xeltest::resourceOfType(type);
    const int n = xelsim_wear_counts(resource.c_str(), nullptr, 0);
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(std::max(n, 0)));
    xelsim_wear_counts(resource.c_str(), counts.data(), n);
    std::map<std::string, std::uint64_t> out;
    const bool modules = xelpxi::card_type(type)->modules > 0;  // the 7340: module.driver.bit
    for (int i = 0; i < n; ++i) {
        if (counts[static_cast<std::size_t>(i)] == 0) continue;
        const std::string name = modules ? std::to_string(i / 8 / 48) + "." + std::to_string(i / 8 % 48) + "." +
                                               std::to_string(i % 8)
                                         : std::to_string(i / 32) + "." + std::to_string(i % 32);
        out[name] = counts[static_cast<std::size_t>(i)];
    }
    return out;
}

// Endpoints of a path on a card: (row, column) or (channel, com).
inline std::vector<std::pair<std::string, std::string>> pathsOf(int type) {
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
        std::filesystem::remove_all(dir_);
        LayerTest::TearDown();
    }
    std::string store() const { return dir_ + "/relay-life.sqlite"; }
    std::string dir_;
};

}  // namespace xelcpptest
