// Route finding of the switch system: eight 7340s joined in a ring of wires
// (columns 129..132 of each card to rows 1..4 of the next), routes from the
// first card's rows to pins of the card across the ring.  CPU time per
// answer; the target is 1 ms for a connect's planning.
#include <benchmark/benchmark.h>

#include <string>

#include "xelpxi/system.hpp"
#include "xelsim.h"

namespace {

constexpr int kCards = 8;

xelpxi::SystemDescription ring() {
    xelpxi::SystemDescription d;
    for (int k = 0; k < kCards; ++k) {
        const std::string alias = "m" + std::to_string(k + 1);
        d.cards.push_back({alias, "PXI1::" + std::to_string(k + 1) + "::INSTR", "7340", {}, 0});
        for (int w = 0; w < 4; ++w)
            d.wires.push_back({alias + "/c" + std::to_string(129 + w), "m" + std::to_string((k + 1) % kCards + 1) + "/r" + std::to_string(w + 1), 0});
        for (int pin = 1; pin <= 16; ++pin)
            d.endpoints.push_back({"P" + std::to_string(k + 1) + "_" + std::to_string(pin), alias + "/c" + std::to_string(pin), "pin", false, 0});
    }
    for (int r = 5; r <= 12; ++r) d.endpoints.push_back({"I" + std::to_string(r), "m1/r" + std::to_string(r), "instrument", false, 0});
    return d;
}

struct Rack {
    Rack() {
        xelsim_clear();
        for (int k = 0; k < kCards; ++k) {
            const std::string name = "PXI1::" + std::to_string(k + 1) + "::INSTR";
            XelsimCardDescription card{name.c_str(), 0x10EE, 0x021A, 0, 0, 0};
            xelsim_add_card(&card);
        }
        xelpxi::SystemOptions options;
        options.state_file = "-";
        system = std::make_unique<xelpxi::System>(ring(), options);
    }
    std::unique_ptr<xelpxi::System> system;
};

Rack &rack() {
    static Rack *r = new Rack();  // lives to the end: its cards stay open
    return *r;
}

// The answer to a connect across the ring (four cards away), with three
// other routes connected: the checks and the search, no relay moved.
void BM_PlanAcrossTheRing(benchmark::State &state) {
    xelpxi::System &s = *rack().system;
    s.disconnect_all();
    s.connect("I5", "P2_1");
    s.connect("I6", "P3_1");
    s.connect("I7", "P8_1");
    for (auto _ : state) {
        const xelpxi::SystemAnswer a = s.can_connect("I8", "P5_7");
        benchmark::DoNotOptimize(a);
        if (a.capability != xelpxi::PathCapability::path_available) state.SkipWithError(a.reason.c_str());
    }
    s.disconnect_all();
}
BENCHMARK(BM_PlanAcrossTheRing)->Unit(benchmark::kMicrosecond);

// A whole connect and disconnect across the ring: planning plus the
// simulated cards' transfers (five cards each way).
void BM_ConnectAndDisconnectAcrossTheRing(benchmark::State &state) {
    xelpxi::System &s = *rack().system;
    s.disconnect_all();
    for (auto _ : state) {
        s.connect("I8", "P5_7", "far");
        s.disconnect("far");
    }
}
BENCHMARK(BM_ConnectAndDisconnectAcrossTheRing)->Unit(benchmark::kMicrosecond);

}  // namespace
