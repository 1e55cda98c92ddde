// What counting relay operations costs: a connect and a disconnect through
// the signal layer on the simulated chassis with counting (the default) and
// without (testing::RelayCountingOff), side by side in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "xelpxi/testing.hpp"
#include "xelpxi/xelpxi.hpp"

namespace {

// A store folder of the run's own (counting stores as on real cards), removed after.
struct Store {
    std::string dir = "/tmp/xelpxi-bench-relay-life-" + std::to_string(getpid());
    Store() { xelpxi::set_relay_life_directory(dir); }
    ~Store() {
        xelpxi::set_relay_life_directory("");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// range(0): 1 counting, 0 not.
void pairs(benchmark::State &state, const char *resource) {
    Store store;
    std::unique_ptr<xelpxi::testing::RelayCountingOff> off;
    if (state.range(0) == 0) off = std::make_unique<xelpxi::testing::RelayCountingOff>();
    xelpxi::Card card(resource);
    card.connect("r2", "c2");
    for (auto _ : state) {
        card.connect("r1", "c1");
        card.disconnect("r1", "c1");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "counting" : "not counting");
}

void BM_ConnectDisconnect7350(benchmark::State &state) { pairs(state, "PXI1::1::INSTR"); }
void BM_ConnectDisconnect7340(benchmark::State &state) { pairs(state, "PXI1::9::INSTR"); }

}  // namespace

BENCHMARK(BM_ConnectDisconnect7350)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConnectDisconnect7340)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
