// Register accesses a second on the simulated chassis, private and shared:
// single 32-bit writes and reads of a driver-word card (items/s is accesses
// a second).  The shared chassis takes its process-shared lock at every
// access; the target is at least 2 million accesses a second per process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "visa_abi.h"
#include "xelsim.h"

namespace {

constexpr ViUInt16 kBar2 = 13;
constexpr ViBusAddress kSpiData = 0x40000, kSpiStart = 0x40040, kLatch0 = 0x40058, kRelayCtrl = 0x00004;

// The chassis of a run: private (shared false) or a shared one of its own.
class Chassis {
public:
    explicit Chassis(bool shared) {
        if (shared) {
            path_ = "/tmp/xelsim-bench-" + std::to_string(getpid());
            xelsim_use_shared_chassis(path_.c_str());
        }
        xelsim_reset();
        viOpenDefaultRM(&rm_);
        viOpen(rm_, "PXI1::1::INSTR", 0, 0, &vi_);
    }
    ~Chassis() {
        viClose(rm_);
        xelsim_use_shared_chassis(nullptr);
        if (!path_.empty()) std::remove(path_.c_str());
    }
    ViSession vi() const { return vi_; }

private:
    std::string path_;
    ViSession rm_ = 0, vi_ = 0;
};

void Writes(benchmark::State &state) {
    Chassis chassis(state.range(0) != 0);
    ViUInt32 word = 0;
    for (auto _ : state) benchmark::DoNotOptimize(viOut32(chassis.vi(), kBar2, kRelayCtrl, ++word));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Writes)->ArgName("shared")->Arg(0)->Arg(1);

void Reads(benchmark::State &state) {
    Chassis chassis(state.range(0) != 0);
    ViUInt32 value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(viIn32(chassis.vi(), kBar2, kRelayCtrl, &value));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Reads)->ArgName("shared")->Arg(0)->Arg(1);

// A whole transfer of the 7350: 11 words shifted (two writes each), then a
// latch that moves relays (wear counted); 23 accesses.
void Transfers(benchmark::State &state) {
    Chassis chassis(state.range(0) != 0);
    ViUInt32 pattern = 0;
    for (auto _ : state) {
        pattern ^= 0x5555u;
        for (int w = 0; w < 11; ++w) {
            viOut32(chassis.vi(), kBar2, kSpiData, pattern);
            viOut32(chassis.vi(), kBar2, kSpiStart, 0);
        }
        viOut32(chassis.vi(), kBar2, kLatch0, 1);
    }
    state.SetItemsProcessed(state.iterations() * 23);
}
BENCHMARK(Transfers)->ArgName("shared")->Arg(0)->Arg(1);

}  // namespace
