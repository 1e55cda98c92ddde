// The library's own time per relay operation against the bus calls it makes.
//
// The library is linked against the counting VISA, whose calls cost a few
// nanoseconds.  For each operation the benchmark records the register
// accesses of one call and replays exactly those accesses (same kind,
// session, space, offset, value and block words) into the same VISA; the
// ratio of the library's time to the replay's is the price of the library's
// own work.  The 7340's whole-state operations are set against a replay that
// also reads the whole 4224-entry crosspoint state (array7340) once.
//
// Usage: xelpxi_library_speed [Google Benchmark options]; after the runs a
// table is printed with the time per call, the VISA calls, the replay time,
// the ratio and the target of each operation (with
// --benchmark_repetitions=N, of the medians).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "XelPxi.h"
#include "counting_visa.h"
#include "xelpxi/cards.hpp"

extern "C" std::uint32_t array7340[4224];

namespace {

constexpr ViUInt16 kVendor = 0x10EE;

using xelpxi::Capability;

std::map<int, XelHandle> handles;

// Every type with relays, from the card catalogue; set up where the type
// has a set-up.
void openCards() {
    for (const xelpxi::CardType &card : xelpxi::card_types()) {
        if (!card.switches()) continue;
        const std::string name = "PXI1::" + std::to_string(card.type) + "::INSTR";
        counting_visa::addResource(name, kVendor, card.model_code);
        XelHandle h = 0;
        if (XEL_OpenSpecifiedCard(name.c_str(), &h) != 0 || (card.has(Capability::initialise) && XEL_Init(h) != 0))
            std::fprintf(stderr, "opening %s failed\n", card.model);
        handles[card.type] = h;
    }
}

const char *cardName(int type) {
    const xelpxi::CardType *card = xelpxi::card_type(type);
    return card != nullptr ? card->model : "?";
}

// The driver-word types (no crosspoint engine) that have a capability.
std::vector<int> driverWordTypesWith(Capability capability) {
    std::vector<int> types;
    for (const xelpxi::CardType &card : xelpxi::card_types())
        if (card.has(capability) && !card.has(Capability::crosspoints)) types.push_back(card.type);
    return types;
}

enum class Target { DriverWord, WholeState7340 };

struct Case {
    std::string operation;
    int type;
    Target target;
    std::function<int()> call;
    counting_visa::Recording recording;
    std::uint64_t visaCalls = 0;
};

// Replays the recorded accesses into the VISA, in order.
void replay(counting_visa::Recording &r) {
    using counting_visa::Kind;
    for (const counting_visa::Access &a : r.accesses) {
        switch (a.kind) {
        case Kind::In8: {
            ViUInt8 v = 0;
            viIn8(a.session, a.space, a.offset, &v);
            break;
        }
        case Kind::Out8: viOut8(a.session, a.space, a.offset, static_cast<ViUInt8>(a.value)); break;
        case Kind::In32: {
            ViUInt32 v = 0;
            viIn32(a.session, a.space, a.offset, &v);
            break;
        }
        case Kind::Out32: viOut32(a.session, a.space, a.offset, a.value); break;
        case Kind::MoveIn32: viMoveIn32(a.session, a.space, a.offset, a.count, &r.words[a.first]); break;
        case Kind::MoveOut32: viMoveOut32(a.session, a.space, a.offset, a.count, &r.words[a.first]); break;
        }
    }
}

// One read of the whole crosspoint state.
std::uint32_t readCrosspointState() {
    std::uint32_t any = 0;
    for (std::uint32_t point : array7340) any |= point;
    return any;
}

std::vector<Case> cases;

void add(const std::string &operation, int type, std::function<int()> call,
         Target target = Target::DriverWord) {
    cases.push_back({operation, type, target, std::move(call), {}, 0});
}

// A 132-word bitmap with the given point indices set.
std::vector<std::uint32_t> bitmapOf(const std::vector<int> &points) {
    std::vector<std::uint32_t> bitmap(132, 0);
    for (int i : points) bitmap[i / 32] |= 1u << (i % 32);
    return bitmap;
}

// 96 crosspoints of the 7340 spread over every row and three modules.
std::vector<int> spread7340() {
    std::vector<int> points;
    for (int row = 0; row < 32; ++row)
        for (int column : {4, 49, 119}) points.push_back(row * 132 + column);
    return points;
}

void buildCases() {
    // Each call moves a relay the other way than the call before.
    auto toggle = [](int type, std::function<int(XelHandle, int)> op) {
        return [h = handles[type], op, s = 0]() mutable { return op(h, s ^= 1); };
    };
    for (int type : driverWordTypesWith(Capability::switching))
        add("XEL_OpSwitch", type, toggle(type, [](XelHandle h, int s) { return XEL_OpSwitch(h, 2, 3, s); }));
    add("XEL_OpSwitchDelay 0", XEL_TYPE_7350,
        toggle(XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_OpSwitchDelay(h, 2, 3, s, 0); }));
    static const std::vector<std::uint32_t> pattern = [] {
        std::vector<std::uint32_t> b(132, 0);
        b[0] = 0x11111111;
        b[1] = 0x00300003;
        return b;
    }();
    for (int type : driverWordTypesWith(Capability::bulk_matrix))
        add("XEL_OpMatrix", type, [h = handles[type]] { return XEL_OpMatrix(h, pattern.data(), 132); });
    // Driver-word operations of one relay (or line) each.
    using Op = int (*)(XelHandle, int);
    const struct {
        const char *operation;
        int type;
        Op op;
    } single[] = {
        {"XEL_OpCrosspointState", XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_OpCrosspointState(h, 2, 14, s); }},
        {"XEL_SetRowState", XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_SetRowState(h, 1, 2, s); }},
        {"XEL_SetColState", XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_SetColState(h, 1, 3, s); }},
        {"XEL_SetLTState", XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_SetLTState(h, 2, 3, s); }},
        {"XEL_SetMAState", XEL_TYPE_7350, [](XelHandle h, int s) { return XEL_SetMAState(h, 1, 3, s); }},
        {"XEL_SetMAState", XEL_TYPE_7370K, [](XelHandle h, int s) { return XEL_SetMAState(h, 0, 3, s); }},
        {"XEL_SetDCPower", XEL_TYPE_7370K, [](XelHandle h, int s) { return XEL_SetDCPower(h, 2, s); }},
    };
    for (const auto &c : single) add(c.operation, c.type, toggle(c.type, c.op));
    add("XEL_WriteMatrixData", XEL_TYPE_7350, [h = handles[XEL_TYPE_7350]] { return XEL_WriteMatrixData(h); });
    add("XEL_ClearAll", XEL_TYPE_7350, [h = handles[XEL_TYPE_7350]] { return XEL_ClearAll(h); });

    const XelHandle xp = handles[XEL_TYPE_7340];
    add("XEL_OpSwitch", XEL_TYPE_7340, toggle(XEL_TYPE_7340, [](XelHandle h, int s) { return XEL_OpSwitch(h, 7, 100, s); }),
        Target::WholeState7340);
    static const std::vector<std::uint32_t> spread = bitmapOf(spread7340());
    add("XEL_OpMatrix", XEL_TYPE_7340, [xp] { return XEL_OpMatrix(xp, spread.data(), 132); }, Target::WholeState7340);
    add("XEL_OpCrosspoint", XEL_TYPE_7340,
        toggle(XEL_TYPE_7340, [](XelHandle h, int s) { return XEL_OpCrosspoint(h, 7, 100, s); }),
        Target::WholeState7340);
}

// Prepares a case: a few calls, then one recorded call.
void record(Case &c) {
    for (int i = 0; i < 4; ++i) c.call();
    const std::uint64_t before = counting_visa::calls();
    counting_visa::startRecording();
    const int status = c.call();
    c.recording = counting_visa::stopRecording();
    c.visaCalls = counting_visa::calls() - before;
    if (status != 0) std::fprintf(stderr, "%s %s returned %d\n", c.operation.c_str(), cardName(c.type), status);
    c.call();  // the relay back, so that the timed calls alternate as before
}

std::string nameOf(const Case &c) { return c.operation + " " + cardName(c.type); }

// The time of each run; with --benchmark_repetitions, the median.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerCall;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                nsPerCall[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

void printTable(const Collector &collector) {
    std::printf("\n| operation | card | library time per call | VISA calls | replay of those calls | ratio | target |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int missed = 0;
    for (const Case &c : cases) {
        auto library = collector.nsPerCall.find(nameOf(c) + "/library");
        auto replayed = collector.nsPerCall.find(nameOf(c) + "/replay");
        if (library == collector.nsPerCall.end() || replayed == collector.nsPerCall.end()) continue;
        const double ratio = library->second / replayed->second;
        const double limit = c.target == Target::DriverWord ? 2.0 : 3.0;
        const bool met = ratio <= limit;
        missed += met ? 0 : 1;
        std::printf("| `%s` | %s | %.3f µs | %llu | %.3f µs%s | %.2f | ≤ %.0f: %s |\n", c.operation.c_str(),
                    cardName(c.type), library->second / 1000, static_cast<unsigned long long>(c.visaCalls),
                    replayed->second / 1000, c.target == Target::WholeState7340 ? " (+ state read)" : "", ratio,
                    limit, met ? "met" : "MISSED");
    }
    std::printf("\n%d operation(s) over their target\n", missed);
}

}  // namespace

int main(int argc, char **argv) {
    openCards();
    // The 7340 starts with 96 crosspoints closed (the whole-state operations
    // then have a state to work on).
    for (int point : spread7340())
        XEL_OpCrosspointEX(handles[XEL_TYPE_7340], point / 132 + 1, point % 132 + 1, 1);
    XEL_SetMatrixData(handles[XEL_TYPE_7350], 3, 5, 1);
    buildCases();
    for (Case &c : cases) {
        record(c);
        Case *p = &c;
        benchmark::RegisterBenchmark((nameOf(c) + "/library").c_str(), [p](benchmark::State &state) {
            for (auto _ : state) benchmark::DoNotOptimize(p->call());
            state.counters["visa_calls"] = static_cast<double>(p->visaCalls);
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((nameOf(c) + "/replay").c_str(), [p](benchmark::State &state) {
            const bool readsState = p->target == Target::WholeState7340;
            for (auto _ : state) {
                replay(p->recording);
                if (readsState) benchmark::DoNotOptimize(readCrosspointState());
            }
            state.counters["visa_calls"] = static_cast<double>(p->recording.accesses.size());
        })->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(collector);
    benchmark::Shutdown();
    return 0;
}
