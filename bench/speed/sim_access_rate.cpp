// Register accesses per second that the simulated chassis answers through
// the VISA functions, with its trace on: the trace is filled to its bound
// (2^21 entries) before the timing, so the figure is that of a long traced
// session, where each access drops the oldest entry.  The target is 20
// million a second for single reads and single writes.
//
// Usage: xelpxi_sim_access_rate [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "visa_abi.h"
#include "xelsim.h"

namespace {

constexpr ViBusAddress kSpiStatus = 0x00034;  // BAR2 of a driver-word card
constexpr ViBusAddress kSpiData = 0x40000;
constexpr ViBusAddress kXpBusy = 0x1018;      // BAR0 of the 7340
constexpr double kTarget = 20e6;

ViSession openCard(int type) {
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    const std::string name = "PXI1::" + std::to_string(type) + "::INSTR";
    viOpen(rm, name.c_str(), 0, 0, &vi);
    return vi;
}

void start(bool trace) {
    xelsim_reset();
    xelsim_trace_clear();
    xelsim_trace_enable(trace ? 1 : 0);
}

std::map<std::string, double> rates;

void finish(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations());
    xelsim_trace_enable(0);
    xelsim_trace_clear();
}

// One access, over and over, to a card of the default chassis.
template <int kCardType, bool kRead, ViUInt16 kSpace, ViBusAddress kOffset>
void access(benchmark::State &state) {
    const bool trace = state.range(0) != 0;
    start(trace);
    const ViSession vi = openCard(kCardType);
    ViUInt32 value = 0;
    constexpr int kTraceEntries = 1 << 21;
    for (int i = 0; trace && i < kTraceEntries; ++i) viIn32(vi, kSpace, kOffset, &value);
    for (auto _ : state) {
        if (kRead)
            benchmark::DoNotOptimize(viIn32(vi, kSpace, kOffset, &value));
        else
            benchmark::DoNotOptimize(viOut32(vi, kSpace, kOffset, ++value));
    }
    finish(state);
}

void BM_Read32(benchmark::State &state) { access<1, true, visa::kPxiBar2Space, kSpiStatus>(state); }
void BM_Write32(benchmark::State &state) { access<1, false, visa::kPxiBar2Space, kSpiData>(state); }
void BM_Read32_7340(benchmark::State &state) { access<9, true, visa::kPxiBar0Space, kXpBusy>(state); }
BENCHMARK(BM_Read32)->ArgName("trace")->Arg(1)->Arg(0);
BENCHMARK(BM_Write32)->ArgName("trace")->Arg(1)->Arg(0);
BENCHMARK(BM_Read32_7340)->ArgName("trace")->Arg(1)->Arg(0);

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            // With --benchmark_repetitions, the median.
            if ((run.run_type == Run::RT_Iteration || run.aggregate_name == "median") && it != run.counters.end())
                rates[run.run_name.str()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\n| access | trace | million a second | target |\n|---|---|---|---|\n");
    for (const auto &[name, rate] : rates) {
        const bool traced = name.find("trace:1") != std::string::npos;
        std::printf("| %s | %s | %.1f | %s |\n", name.substr(3, name.find('/') - 3).c_str(), traced ? "on" : "off",
                    rate / 1e6, traced ? (rate >= kTarget ? "≥ 20: met" : "≥ 20: MISSED") : "–");
    }
    benchmark::Shutdown();
    return 0;
}
