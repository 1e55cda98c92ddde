// 7340 relay test logic.
#include "xp_relay_test.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "device.h"
#include "registers.h"
#include "xp_wiring.h"

namespace xelsim {
namespace {

using namespace reg;

constexpr int kContinuityBits = 24;   // bits 0..23: one per step
constexpr int kOtherRowShift = 24;    // bits 24..31: a count of steps
// The count in the top byte stops at 255: one more addition of 1 << 24 would carry out of the
// 32-bit word and leave a count of 0.
constexpr std::uint32_t kCountMax = 0xFF;

// The nets of the card: its 32 row lines, the rows of each module and the
// columns of each module, joined by closed relays.
constexpr int kRowLines = kXpRows;
constexpr int kModuleRows = kXpModules * kXpRows;
constexpr int kColumns = kXpModules * kXpModuleColumns;
constexpr int kNodes = kRowLines + kModuleRows + kColumns;

constexpr int rowLine(int row) { return row - 1; }
constexpr int moduleRow(int module, int row) { return kRowLines + module * kXpRows + row - 1; }
constexpr int column(int module, int local) { return kRowLines + kModuleRows + module * kXpModuleColumns + local - 1; }

// Groups the nets into connected sets with a union-find forest built once from the relays; two
// nets are connected when their roots are equal. Joins cannot be undone, so a changed relay needs
// a new object.
class Nets {
public:
    explicit Nets(const XpRelays &relays) {
        std::iota(parent_.begin(), parent_.end(), 0);
        for (int m = 0; m < kXpModules; ++m)
            for (int d = 0; d < kXpDrivers; ++d)
                for (int b = 0; b < kXpBits; ++b) {
                    if (relays[m][d][b] == 0) continue;
                    const XpRelayRole &role = xpRelayRole(d, b);
                    join(moduleRow(m, role.row),
                         role.isolation ? rowLine(role.row) : column(m, role.column));
                }
    }
    bool connected(int a, int b) { return find(a) == find(b); }

private:
    // Shortens the path while climbing, so even a query writes to parent_; that is why connected()
    // is not const.
    int find(int n) {
        while (parent_[n] != n) n = parent_[n] = parent_[parent_[n]];
        return n;
    }
    void join(int a, int b) { parent_[find(a)] = find(b); }

    std::array<int, kNodes> parent_{};
};

}  // namespace

bool XpRelayTest::setStuck(int module, int driver, int bit, int state) {
    if (module < 0 || module >= kXpModules || driver < 0 || driver >= kXpDrivers || bit < 0 || bit >= kXpBits ||
        state < -1 || state > 1)
        return false;
    faults_.stuckRelay[module][driver][bit] = static_cast<std::int8_t>(state);
    return true;
}

void XpRelayTest::clearStuck() { std::fill(&faults_.stuckRelay[0][0][0], &faults_.stuckRelay[0][0][0] + kMaxRelays, -1); }

void XpRelayTest::applyStuck(XpRelays &relays) const {
    for (int m = 0; m < kXpModules; ++m)
        for (int d = 0; d < kXpDrivers; ++d)
            for (int b = 0; b < kXpBits; ++b)
                if (faults_.stuckRelay[m][d][b] >= 0) relays[m][d][b] = static_cast<std::uint8_t>(faults_.stuckRelay[m][d][b]);
}

// Works on a copy of the relays, because the stuck ones must be overlaid for the measurement
// without altering the switched state of the caller.
void XpRelayTest::measure(const XpRelays &switched) {
    XpRelays relays;
    std::copy(&switched[0][0][0], &switched[0][0][0] + sizeof(XpRelays), &relays[0][0][0]);
    applyStuck(relays);
    Nets nets(relays);

    // The new phase starts here and not at the read, so reading XP_TEST_RESULT again before the
    // next step returns the same word.
    if (r_.testPhaseRead) {
        r_.testWord = 0;
        r_.testSteps = 0;
        r_.testPhaseRead = 0;
    }
    // Steps past 23 set no continuity bit, as it would spill into the count byte. Contact at steps
    // 0 and 2 with another row at step 1 gives 0x01000005.
    if (r_.testSteps < kContinuityBits && nets.connected(rowLine(1), rowLine(2))) r_.testWord |= 1u << r_.testSteps;
    bool otherRow = false;
    for (int r = 3; r <= kRowLines && !otherRow; ++r)
        otherRow = nets.connected(rowLine(r), rowLine(1)) || nets.connected(rowLine(r), rowLine(2));
    const std::uint32_t count = r_.testWord >> kOtherRowShift;
    if (otherRow && count < kCountMax) r_.testWord += 1u << kOtherRowShift;
    ++r_.testSteps;
}

bool XpRelayTest::write32(ViBusAddress offset, std::uint32_t value, const XpRelays &relays) {
    switch (offset) {
    case XP_RTEST_BEGIN:
        if (value == 1) {
            r_.testRunning = 1;
            r_.testPhaseRead = 0;
            r_.testSteps = 0;
            r_.testWord = 0;
        }
        return true;
    case XP_RTEST_END:
        if (value == 1) r_.testRunning = 0;
        return true;
    case XP_STEP:
        if (value == 1) {
            if (r_.testRunning) measure(relays);
            // A step outside a test starts the busy action too, although nothing is measured.
            if (card != nullptr) card->startBusy(XELSIM_BUSY_STEP);
        }
        return true;
    default: return false;
    }
}

bool XpRelayTest::read32(ViBusAddress offset, std::uint32_t &value, const XpRelays &) {
    switch (offset) {
    case XP_STEP_BUSY: value = card != nullptr && card->readBusy(XELSIM_BUSY_STEP) ? 1 : 0; return true;
    case XP_TEST_RESULT:
        value = r_.testWord;
        r_.testPhaseRead = 1;
        return true;
    default: return false;
    }
}

}  // namespace xelsim
