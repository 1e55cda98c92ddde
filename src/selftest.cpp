// Self tests: the loop-back test of the driver chain, the presence loops of
// the 7340 and the relay test of one 7340 module.
#include "selftest.h"

#include <cstring>

#include "image7340.h"
#include "messages.h"
#include "registers.h"
#include "relay_control.h"
#include "transfer.h"

namespace xel::selftest {
namespace {

constexpr char kPassText[] = "SelfTest Pass!";
constexpr char kFailText[] = "SelfTest Fail!";
constexpr char kLoopFailedText[] = "SelfTest:X7340 Loop Failed";
static_assert(sizeof(kLoopFailedText) == XEL_SELFTEST_TEXT_SIZE, "the longest text fills the buffer");

template <std::size_t N>
int writeText(char *text, const char (&message)[N]) {
    std::memcpy(text, message, N);
    return 0;
}

// ---------------------------------------------------------------------------
// Loop-back test

constexpr int kLoopRegisters = 12;  // LOOP_DATA0..11
constexpr int registersOf(const HalfRun &run) { return (run.halves + 1) / 2; }

constexpr std::uint16_t halfOf(std::uint32_t word, int k) {
    return static_cast<std::uint16_t>(k % 2 == 0 ? word & 0xFFFFu : word >> 16);
}

// Shifts the pattern through the chain twice (no latch: the relays keep
// their state), captures what came out of the far end and compares it.
// Returns 0 with the text written, or -11 or the VISA status of a failing
// access with nothing written (the test stops there).
int loopbackTest(const Card &card, const Loopback &p, char *text) {
    if (p.runs != nullptr) {
        std::uint32_t version = 0;
        if (const ViStatus read = read32(card.vi, reg::BAR2, reg::FPGA_VERSION, &version); read < 0) return read;
        if (!p.runs(version)) return writeText(text, kPassText);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int w = 0; w < p.wordsPerPass; ++w)
            if (const int s = shiftWord(card.vi, p.pattern); s < 0) return s;
    if (const ViStatus s = write32(card.vi, reg::BAR2, reg::LOOP_CAPTURE, 1); s < 0) return s;

    std::uint32_t data[kLoopRegisters] = {};
    for (int r = 0; r < p.runCount; ++r)
        for (int i = 0; i < registersOf(p.run[r]); ++i) {
            const int index = p.run[r].firstRegister + i;
            const ViBusAddress offset = reg::LOOP_DATA0 + 4u * static_cast<unsigned>(index);
            if (const ViStatus s = read32(card.vi, reg::BAR2, offset, &data[index]); s < 0) return s;
        }

    for (int r = 0; r < p.runCount; ++r) {
        const HalfRun &run = p.run[r];
        for (int k = 0; k < run.halves; ++k)
            if (reserve(halfOf(data[run.firstRegister + k / 2], k)) != run.expected)
                return writeText(text, kFailText);
    }
    return writeText(text, kPassText);
}

// A 7340's presence loops: XP_INPLACE reads 0 when every module's loop is
// closed.  A failed read gives its status, with nothing written.
int presenceTest(const Card &card, char *text) {
    std::uint32_t inplace = 0;
    const ViStatus read = read32(card.vi, reg::BAR0, reg::XP_INPLACE, &inplace);
    if (read < 0) return read;
    return inplace == 0 ? writeText(text, kPassText) : writeText(text, kLoopFailedText);
}

// ---------------------------------------------------------------------------
// Relay test of a 7340 module

constexpr int kStepBusyTries = 200;  // 199 reads of XP_STEP_BUSY
constexpr int kReadyTries = 200;     // 199 reads of XP_BUSY

// One switching step: stage one crosspoint (S), then stage and apply the
// whole crosspoint state with another (C).  Columns are local (1..11).
struct Switch {
    int stageRow, stageColumn, stageState;
    int applyRow, applyColumn, applyState;
};

// The three phases on rows 1 and 2: four opening steps, each measured, an
// optional sweep over columns 3..11, a closing switch and the result.
constexpr int kOpeningSteps = 4;
using Opening = Switch[kOpeningSteps];
constexpr Opening kOpeningA = {{1, 1, 1, 2, 1, 1}, {2, 1, 0, 2, 2, 1}, {1, 1, 0, 1, 2, 1}, {2, 2, 0, 2, 1, 1}};
constexpr Opening kOpeningB = {{1, 1, 1, 2, 1, 1}, {1, 1, 0, 1, 2, 1}, {2, 1, 0, 2, 2, 1}, {1, 2, 0, 1, 1, 1}};

struct RowsPhase {
    const Opening &opening;
    int sweepReleasedRow;  // 0: no sweep
    int sweepOpenedRow;
    Switch closing;
    bool waitsAfter;
};

constexpr RowsPhase kRowsPhases[] = {
    {kOpeningA, 0, 0, {1, 2, 0, 2, 1, 0}, true},
    {kOpeningB, 2, 1, {1, 1, 0, 2, 11, 0}, true},
    {kOpeningA, 1, 2, {1, 11, 0, 2, 1, 0}, false},
};

// The steps of the relay test on one module.  Each step returns its status;
// the run stops at the first negative one (-11 or a failing access).
class RelayTestRun {
public:
    RelayTestRun(const Card &card, int module) : card_(card), base_(kModuleColumns7340 * (module - 1)) {}

    int run(std::uint32_t *callerResults) {
        int status = failureOnly(write32(card_.vi, reg::BAR0, reg::XP_RTEST_BEGIN, 1));
        if (status == 0) status = wait();
        for (int j = 0; status == 0 && j < 3; ++j) status = rowsPhase(j, kRowsPhases[j]);
        for (int r = 3; status == 0 && r <= kRows7340; ++r) status = rowPhase(r);
        if (status != 0) return status;
        if (const ViStatus s = write32(card_.vi, reg::BAR0, reg::XP_RTEST_END, 1); s < 0) return s;
        std::memcpy(callerResults, results_, sizeof results_);
        return 0;
    }

private:
    // The stages of the test touch no register and cannot fail.
    void stage(int row, int local, int state) { control::opCrosspointEX(card_, row, base_ + local, state); }
    int apply(int row, int local, int state) {
        return failureOnly(control::opCrosspoint(card_, row, base_ + local, state));
    }
    int change(const Switch &s) {
        stage(s.stageRow, s.stageColumn, s.stageState);
        return apply(s.applyRow, s.applyColumn, s.applyState);
    }
    int measure() { return selfTestCommand(card_.vi); }
    int wait() { return waitFor(card_.vi, reg::BAR0, reg::XP_BUSY, 0, kReadyTries); }
    int result(int j) { return failureOnly(read32(card_.vi, reg::BAR0, reg::XP_TEST_RESULT, &results_[j])); }

    // For l from 3 to 11: S(released, l-1, 0), S(1, l, 1), C(row, l, 1), T,
    // C(opened, l, 0), T.
    int sweep(int released, int row, int opened) {
        for (int l = 3; l <= kModuleColumns7340; ++l) {
            stage(released, l - 1, 0);
            stage(1, l, 1);
            if (int s = apply(row, l, 1); s != 0) return s;
            if (int s = measure(); s != 0) return s;
            if (int s = apply(opened, l, 0); s != 0) return s;
            if (int s = measure(); s != 0) return s;
        }
        return 0;
    }

    int rowsPhase(int j, const RowsPhase &p) {
        for (const Switch &sw : p.opening) {
            if (int s = change(sw); s != 0) return s;
            if (int s = measure(); s != 0) return s;
        }
        if (p.sweepReleasedRow != 0)
            if (int s = sweep(p.sweepReleasedRow, 2, p.sweepOpenedRow); s != 0) return s;
        if (int s = change(p.closing); s != 0) return s;
        if (int s = result(j); s != 0) return s;
        return p.waitsAfter ? wait() : 0;
    }

    int rowPhase(int r) {
        stage(1, 2, 1);
        stage(r, 2, 1);
        if (int s = change({2, 1, 1, r, 1, 1}); s != 0) return s;
        if (int s = measure(); s != 0) return s;
        stage(r, 1, 0);
        // Row 6, column 56 for every module and row under test.
        if (int s = failureOnly(control::opCrosspoint(card_, 6, 56, 0)); s != 0) return s;
        if (int s = measure(); s != 0) return s;
        if (int s = apply(r, 1, 1); s != 0) return s;
        if (int s = measure(); s != 0) return s;
        if (int s = apply(r, 2, 0); s != 0) return s;
        if (int s = measure(); s != 0) return s;
        if (int s = sweep(1, r, r); s != 0) return s;
        if (int s = result(r); s != 0) return s;
        return change({1, 11, 0, r, 1, 0});
    }

    const Card &card_;
    int base_;
    std::uint32_t results_[XEL_RELAY_TEST_RESULTS] = {};
};

}  // namespace

int selfTest(const Card &card, char *text) {
    // Nothing is done, not even the initialisation, without a place for the text.
    if (text == nullptr) return XEL_ERR_SIZE_SHORT;
    // A card that cannot be initialised fails; a failing access is reported.
    if (const int init = control::init(card); init < 0)
        return init < XEL_ERR_FPGA_VERSION ? init : writeText(text, kFailText);  // below the library's codes: VISA
    if (card.info->engine != nullptr) return presenceTest(card, text);
    if (const Loopback *p = card.info->loopback) return loopbackTest(card, *p, text);
    return XEL_ERR_UNSUPPORTED;
}

int selfTestCommand(ViSession vi) {
    if (const ViStatus s = write32(vi, reg::BAR0, reg::XP_STEP, 1); s < 0) return s;
    return failureOnly(waitFor(vi, reg::BAR0, reg::XP_STEP_BUSY, 0, kStepBusyTries));
}

int relaySelfTest(const Card &card, std::uint32_t module, std::uint32_t *results) {
    const CrosspointEngine *engine = card.info->engine;
    if (engine == nullptr) return XEL_ERR_UNSUPPORTED;
    // Outside 1..12 the columns lie on no module: nothing would be switched
    // and the results would describe no relay.
    if (module < 1 || module > static_cast<std::uint32_t>(engine->modules)) return XEL_ERR_SUBUNIT;
    if (results == nullptr) return XEL_ERR_SIZE_SHORT;
    return RelayTestRun(card, static_cast<int>(module)).run(results);
}

}  // namespace xel::selftest
