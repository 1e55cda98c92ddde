// Speed of paths through the card's machine-wide state (a file every
// program maps, its robust lock) beside the same paths on a state of the
// process's own, side by side on one shared simulated chassis; and
// connect/disconnect pairs a second on one card from one process on a
// private chassis.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "xelpxi/testing.hpp"
#include "xelpxi/xelpxi.hpp"
#include "xelsim.h"

namespace {

// A shared chassis and a state directory of the run's own, removed after.
struct SharedChassis {
    std::string name = "bench-paths-" + std::to_string(getpid());
    std::string dir = "/tmp/xelpxi-bench-paths-" + std::to_string(getpid());
    SharedChassis() {
        setenv("XELPXI_STATE_DIR", dir.c_str(), 1);
        xelsim_use_shared_chassis(name.c_str());
    }
    ~SharedChassis() {
        xelsim_use_shared_chassis(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::filesystem::remove("/dev/shm/xelsim-" + std::to_string(getuid()) + "-" + name, ignored);
    }
};

// One connect and one disconnect of r1->c1 an iteration, beside three paths
// that stay; the card's state in its file (0) or in the process (1).
void pairs(benchmark::State &state, const char *resource, bool shared_chassis) {
    std::unique_ptr<SharedChassis> chassis;
    if (shared_chassis) chassis = std::make_unique<SharedChassis>();
    std::unique_ptr<xelpxi::testing::ProcessCardState> own;
    if (state.range(0) == 1) own = std::make_unique<xelpxi::testing::ProcessCardState>();
    {
        xelpxi::Card card(resource);
        card.connect("r2", "c2");
        card.connect("r3", "c3");
        card.connect("r4", "c4");
        for (auto _ : state) {
            card.connect("r1", "c1");
            card.disconnect("r1", "c1");
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(card.state_file().empty() ? "state in the process" : "machine-wide state file");
    }
}

void BM_PairsSharedChassis7350(benchmark::State &state) { pairs(state, "PXI1::1::INSTR", true); }
void BM_PairsSharedChassis7340(benchmark::State &state) { pairs(state, "PXI1::9::INSTR", true); }
void BM_PairsPrivateChassis7350(benchmark::State &state) { pairs(state, "PXI1::1::INSTR", false); }

}  // namespace

BENCHMARK(BM_PairsSharedChassis7350)->ArgName("process_state")->Arg(0)->Arg(1);
BENCHMARK(BM_PairsSharedChassis7340)->ArgName("process_state")->Arg(0)->Arg(1);
BENCHMARK(BM_PairsPrivateChassis7350)->ArgName("process_state")->Arg(1);
