// Time per relay operation on the simulated chassis, with the register
// accesses one call makes (counter "accesses"): a switch or bulk matrix of
// a driver-word card costs three accesses per driver word plus one per
// latch register, a 7340 block one write, one block move and one busy read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "XelPxi.h"
#include "xelsim.h"

namespace {

XelHandle openInitialised(int type) {
    xelsim_reset();
    const std::string resource = "PXI1::" + std::to_string(type) + "::INSTR";
    XelHandle handle = 0;
    XEL_OpenSpecifiedCard(resource.c_str(), &handle);
    XEL_Init(handle);
    return handle;
}

// Register accesses (not other VISA calls) of one run of op.
template <typename Op>
double accessesOf(Op op) {
    xelsim_trace_clear();
    xelsim_trace_enable(1);
    op();
    xelsim_trace_enable(0);
    double accesses = 0;
    for (std::size_t i = 0; i < xelsim_trace_size(); ++i) {
        XelsimTraceEntry e{};
        xelsim_trace_entry(i, &e);
        if (e.op >= XELSIM_OP_IN8 && e.op <= XELSIM_OP_MOVE_OUT32) accesses += 1;
    }
    xelsim_trace_clear();
    return accesses;
}

template <typename Op>
void run(benchmark::State &state, Op op) {
    state.counters["accesses"] = accessesOf(op);
    for (auto _ : state) benchmark::DoNotOptimize(op());
}

void BM_OpSwitch(benchmark::State &state) {
    const int type = static_cast<int>(state.range(0));
    XelHandle h = openInitialised(type);
    int s = 0;
    run(state, [&] { return XEL_OpSwitch(h, 2, 3, (s ^= 1)); });
}
BENCHMARK(BM_OpSwitch)->ArgName("type")->Arg(1)->Arg(5)->Arg(9)->Arg(12);

void BM_OpMatrix(benchmark::State &state) {
    const int type = static_cast<int>(state.range(0));
    XelHandle h = openInitialised(type);
    // A pattern under the closed-relay limits of the 7350K and the 7340.
    std::vector<std::uint32_t> bitmap(132, 0);
    bitmap[0] = 0x11111111;
    bitmap[1] = 0x00300003;
    run(state, [&] { return XEL_OpMatrix(h, bitmap.data(), static_cast<int>(bitmap.size())); });
}
BENCHMARK(BM_OpMatrix)->ArgName("type")->Arg(1)->Arg(4)->Arg(5)->Arg(9)->Arg(11)->Arg(12);

void BM_OpCrosspoint(benchmark::State &state) {
    XelHandle h = openInitialised(9);
    int s = 0;
    run(state, [&] { return XEL_OpCrosspoint(h, 7, 100, (s ^= 1)); });
}
BENCHMARK(BM_OpCrosspoint);

void BM_OpCrosspointState(benchmark::State &state) {
    XelHandle h = openInitialised(1);
    int s = 0;
    run(state, [&] { return XEL_OpCrosspointState(h, 2, 14, (s ^= 1)); });
}
BENCHMARK(BM_OpCrosspointState);

}  // namespace
