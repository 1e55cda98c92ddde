// The fault matrix: every register access (and attribute read) an operation
// makes is made to fail in turn.  The operation must then report a failure
// (a negative status, never 0 or a success value), leave every other card as
// it was, and keep its relay image so that the same request, repeated once
// the fault is gone, ends with the card exactly as a run without the fault
// leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/sim_fixture.h"
#include "support/stdout_capture.h"

namespace {

using xeltest::resourceOfType;

constexpr std::int32_t kFailure = static_cast<std::int32_t>(0xBFFF003Eu);  // an I/O error
// Operations with more accesses than this are tried at every access to a
// register they touch first or last, and at about kSpreadTrials evenly
// spread accesses between.
constexpr std::size_t kMaxTrials = 240;
constexpr std::size_t kSpreadTrials = 60;

bool isAccess(XelsimOp op) {
    switch (op) {
        case XELSIM_OP_IN8:
        case XELSIM_OP_OUT8:
        case XELSIM_OP_IN32:
        case XELSIM_OP_OUT32:
        case XELSIM_OP_MOVE_IN32:
        case XELSIM_OP_MOVE_OUT32:
        case XELSIM_OP_GET_ATTRIBUTE:
            return true;
        default:
            return false;
    }
}

// One access as the fault injection selects it: a call kind, and for
// register accesses its space and offset.
struct Place {
    XelsimOp op;
    std::uint16_t space;
    std::uint64_t offset;
    bool operator<(const Place &o) const { return std::tie(op, space, offset) < std::tie(o.op, o.space, o.offset); }
};

Place placeOf(const XelsimTraceEntry &e) {
    if (e.op == XELSIM_OP_GET_ATTRIBUTE) return {e.op, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET};
    return {e.op, e.space, e.offset};
}

std::string describe(const Place &p) {
    static const std::map<XelsimOp, const char *> names = {
        {XELSIM_OP_IN8, "in8"},        {XELSIM_OP_OUT8, "out8"},          {XELSIM_OP_IN32, "in32"},
        {XELSIM_OP_OUT32, "out32"},    {XELSIM_OP_MOVE_IN32, "moveIn32"}, {XELSIM_OP_MOVE_OUT32, "moveOut32"},
        {XELSIM_OP_GET_ATTRIBUTE, "getAttribute"}};
    if (p.op == XELSIM_OP_GET_ATTRIBUTE) return "getAttribute";
    char text[64];
    std::snprintf(text, sizeof text, "%s %u:0x%llx", names.at(p.op), p.space, static_cast<unsigned long long>(p.offset));
    return text;
}

// What every card of the default chassis holds: the latched driver words,
// and the 7340's crosspoints and isolation relays.
std::vector<std::uint32_t> cardHolds(int type) {
    const std::string res = resourceOfType(type);
    if (type == XEL_TYPE_7340) {
        std::vector<std::uint8_t> xp(32 * 132), iso(12 * 32);
        xelsim_xp_crosspoints(res.c_str(), xp.data(), iso.data());
        std::vector<std::uint32_t> all(xp.begin(), xp.end());
        all.insert(all.end(), iso.begin(), iso.end());
        return all;
    }
    std::vector<std::uint32_t> words(48);
    const int n = xelsim_relay_words(res.c_str(), words.data(), 48);
    words.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
    return words;
}

// The image file of the firmware update rows: a few chunks.
std::string imageFile() {
    struct Image {  // made once, removed when the process ends
        std::string path = (std::filesystem::temp_directory_path() /
                            ("xelpxi-fault-matrix-" + std::to_string(::getpid()) + ".rbf")).string();
        Image() {
            std::FILE *f = std::fopen(path.c_str(), "wb");
            for (int i = 0; i < 300; ++i) std::fputc(i * 7 & 0xFF, f);
            std::fclose(f);
        }
        ~Image() { std::remove(path.c_str()); }
    };
    static const Image image;
    return image.path;
}

// One operation on the default card of a type.  setup runs after the open
// and XEL_Init; call runs the operation and writes what it reports besides
// its status (texts, numbers) into out.
struct Operation {
    const char *name;
    int type;
    std::function<int(XelHandle, std::string &out)> call;
    std::function<void(XelHandle)> setup = [](XelHandle) {};
    bool init = true;
    // The operation's result depends on what the card held before (the
    // relay test starts from the crosspoints it finds): the repeat comes
    // after a fresh initialisation.
    bool repeatAfterInit = false;
    // Spread accesses tried besides each register's first and last (for
    // operations longer than kMaxTrials).
    std::size_t spreadTrials = kSpreadTrials;
};

template <typename T>
std::string numbers(const T *values, int n) {
    std::ostringstream os;
    for (int i = 0; i < n; ++i) os << values[i] << ' ';
    return os.str();
}

int opSwitch(XelHandle h, std::string &, int row, int column) { return XEL_OpSwitch(h, row, column, 1); }

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7362, XEL_TYPE_7363,
                      XEL_TYPE_7920, XEL_TYPE_7340, XEL_TYPE_7351K, XEL_TYPE_7390, XEL_TYPE_7351})
        ops.push_back({"XEL_Init", type, [](XelHandle h, std::string &) { return XEL_Init(h); }});
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7340, XEL_TYPE_7390})
        ops.push_back({"XEL_ClearAll", type, [](XelHandle h, std::string &) { return XEL_ClearAll(h); },
                       [](XelHandle h) { XEL_OpSwitch(h, 2, 3, 1); }});
    ops.push_back({"XEL_SPI_SetClock", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_SPI_SetClock(h, 1000000); }});
    ops.push_back({"XEL_SPI_LE", XEL_TYPE_7350, [](XelHandle h, std::string &) { return XEL_SPI_LE(h, 1); }});
    ops.push_back({"XEL_SPI_OE", XEL_TYPE_7350, [](XelHandle h, std::string &) { return XEL_SPI_OE(h, 1); }});
    ops.push_back({"XEL_SetRowState", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_SetRowState(h, 1, 3, 1); }});
    ops.push_back({"XEL_SetColState", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_SetColState(h, 3, 20, 1); }});
    ops.push_back({"XEL_SetLTState", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_SetLTState(h, 2, 4, 1); }});
    ops.push_back({"XEL_SetMAState", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_SetMAState(h, 1, 2, 1); }});
    ops.push_back({"XEL_SetMAState", XEL_TYPE_7370K,
                   [](XelHandle h, std::string &) { return XEL_SetMAState(h, 1, 17, 1); }});
    ops.push_back({"XEL_SetDCPower", XEL_TYPE_7370K,
                   [](XelHandle h, std::string &) { return XEL_SetDCPower(h, 3, 1); }});
    ops.push_back({"XEL_OpCrosspointState", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_OpCrosspointState(h, 5, 17, 1); }});
    ops.push_back({"XEL_OpCrosspoint", XEL_TYPE_7340,
                   [](XelHandle h, std::string &) { return XEL_OpCrosspoint(h, 7, 30, 1); },
                   [](XelHandle h) { XEL_OpCrosspointEX(h, 2, 100, 1); }});
    ops.push_back({"test7340", XEL_TYPE_7340, [](XelHandle h, std::string &) { return test7340(h); }, [](XelHandle) {
                       xelsim_set_property(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_PROP_FPGA_VERSION, 1);  // reports done
                   }});
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7361, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7362,
                      XEL_TYPE_7363, XEL_TYPE_7340, XEL_TYPE_7351K, XEL_TYPE_7351})
        ops.push_back({"XEL_OpSwitch", type, [](XelHandle h, std::string &o) { return opSwitch(h, o, 2, 3); },
                       [](XelHandle h) { XEL_OpSwitch(h, 1, 1, 1); }, type != XEL_TYPE_7361});
    ops.push_back({"XEL_OpSwitchDelay", XEL_TYPE_7350,
                   [](XelHandle h, std::string &) { return XEL_OpSwitchDelay(h, 4, 9, 1, 2); }});
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7361, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7362})
        ops.push_back({"XEL_WriteMatrixData", type, [](XelHandle h, std::string &) { return XEL_WriteMatrixData(h); },
                       [](XelHandle h) { XEL_SetMatrixData(h, 2, 3, 1); }, type != XEL_TYPE_7361});
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7340, XEL_TYPE_7390, XEL_TYPE_7351})
        ops.push_back({"XEL_OpMatrix", type, [](XelHandle h, std::string &) {
                           const std::uint32_t bitmap[4] = {0x00000105u, 0x80000001u, 0, 0x2};
                           return XEL_OpMatrix(h, bitmap, 4);
                       }});
    for (int type : {XEL_TYPE_7351K, XEL_TYPE_7350K, XEL_TYPE_7340})
        ops.push_back({"XEL_GetFGPAVersion", type, [](XelHandle h, std::string &o) {
                           char text[XEL_FPGA_VERSION_SIZE] = {};
                           const int s = XEL_GetFGPAVersion(h, text);
                           o = text;
                           return s;
                       }});
    ops.push_back({"XEL_BoardInPlaceInfo", XEL_TYPE_7340, [](XelHandle h, std::string &o) {
                       std::uint32_t presence = 0;
                       const int s = XEL_BoardInPlaceInfo(h, &presence);
                       o = std::to_string(presence);
                       return s;
                   }});
    ops.push_back({"XEL_GetTemperature", XEL_TYPE_7340, [](XelHandle h, std::string &o) {
                       float t = 0;
                       const int s = XEL_GetTemperature(h, &t);
                       o = std::to_string(t);
                       return s;
                   }});
    for (int type : {XEL_TYPE_7350K, XEL_TYPE_7340})
        ops.push_back({"XEL_SetCardSN", type,
                       [](XelHandle h, std::string &) { return XEL_SetCardSN(h, "12345678", "25"); }});
    ops.push_back({"XEL_SetSlotSN", XEL_TYPE_7340,
                   [](XelHandle h, std::string &) { return XEL_SetSlotSN(h, 3, "12345678", "25"); }});
    const auto withIdentity = [](XelHandle h) {
        XEL_SetCardSN(h, "23456789", "31");
        for (std::uint32_t slot = 1; slot <= 12; ++slot) XEL_SetSlotSN(h, slot, "34567890", "42");  // 7340 only
    };
    for (int type : {XEL_TYPE_7350K, XEL_TYPE_7340})
        ops.push_back({"XEL_GetCardSN", type,
                       [type](XelHandle h, std::string &o) {
                           std::uint32_t serials[13] = {};
                           const int s = XEL_GetCardSN(h, serials);
                           o = numbers(serials, type == XEL_TYPE_7340 ? 13 : 1);
                           return s;
                       },
                       withIdentity});
    for (int type : {XEL_TYPE_7350K, XEL_TYPE_7340})
        ops.push_back({"XEL_GetHWVersion", type,
                       [](XelHandle h, std::string &o) {
                           char text[130] = {};
                           const int s = XEL_GetHWVersion(h, text);
                           o = text;
                           return s;
                       },
                       withIdentity});
    ops.push_back({"XEL_GetSlotSN", XEL_TYPE_7340, [](XelHandle h, std::string &o) {
                       std::uint32_t values[12] = {};
                       const int s = XEL_GetSlotSN(h, values);
                       o = numbers(values, 12);
                       return s;
                   }});
    ops.push_back({"XEL_OnlineUpdate", XEL_TYPE_7351K, [](XelHandle h, std::string &) {
                       int s = 0;
                       xeltest::captureStdout([&] { s = XEL_OnlineUpdate(h, imageFile().c_str()); });
                       return s;
                   }});
    for (int type : {XEL_TYPE_7350K, XEL_TYPE_7340})
        ops.push_back({"XEL_SelfTest", type, [](XelHandle h, std::string &o) {
                           char text[XEL_SELFTEST_TEXT_SIZE] = {};
                           const int s = XEL_SelfTest(h, text);
                           o = text;
                           return s;
                       }});
    ops.push_back({"XEL_RelaySelfTest", XEL_TYPE_7340, [](XelHandle h, std::string &o) {
                       std::uint32_t results[XEL_RELAY_TEST_RESULTS] = {};
                       const int s = XEL_RelaySelfTest(h, 4, results);
                       o = numbers(results, XEL_RELAY_TEST_RESULTS);
                       return s;
                   },
                   [](XelHandle) {}, true, true, 10});  // each run is ~700 whole-card sends
    ops.push_back({"XEL_SelfTestCommand", XEL_TYPE_7340,
                   [](XelHandle h, std::string &) { return XEL_SelfTestCommand(h); }});
    for (int type : {XEL_TYPE_7350, XEL_TYPE_7351})  // the types whose close opens every relay
        ops.push_back({"XEL_CloseSpecifiedCard", type,
                       [](XelHandle h, std::string &) { return XEL_CloseSpecifiedCard(h); },
                       [](XelHandle h) { XEL_OpSwitch(h, 1, 1, 1); }});
    return ops;
}

void PrintTo(const Operation &op, std::ostream *os) { *os << op.name << " on type " << op.type; }

std::string nameOf(const Operation &op) { return std::string(op.name) + "_type" + std::to_string(op.type); }

class FaultMatrix : public xeltest::SimTest, public ::testing::WithParamInterface<Operation> {
protected:
    // The card of the operation, freshly opened (and initialised), and a
    // neighbour card of another type with one relay closed.
    XelHandle prepare() {
        xelsim_reset();
        xelsim_trace_enable(1);
        const Operation &op = GetParam();
        neighbourType_ = op.type == XEL_TYPE_7351 ? XEL_TYPE_7350 : XEL_TYPE_7351;
        const XelHandle neighbour = openType(neighbourType_, true);
        EXPECT_EQ(XEL_OpSwitch(neighbour, 2, 5, 1), 0);
        const XelHandle h = openType(op.type, op.init);
        op.setup(h);
        neighbourHolds_ = cardHolds(neighbourType_);
        clearTrace();
        return h;
    }

    int neighbourType_ = 0;
    std::vector<std::uint32_t> neighbourHolds_;
};

// Indices of the accesses to try: all of them, or for long operations the
// first and last access to each place and evenly spread ones.
std::vector<std::size_t> trialsOf(const std::vector<Place> &accesses, std::size_t spread) {
    std::vector<std::size_t> all(accesses.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (accesses.size() <= kMaxTrials) return all;
    std::set<std::size_t> chosen;
    std::map<Place, std::size_t> first, last;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        first.emplace(accesses[i], i);
        last[accesses[i]] = i;
    }
    for (auto &[place, i] : first) chosen.insert(i);
    for (auto &[place, i] : last) chosen.insert(i);
    const std::size_t stride = accesses.size() / spread + 1;
    for (std::size_t i = 0; i < accesses.size(); i += stride) chosen.insert(i);
    return {chosen.begin(), chosen.end()};
}

TEST_P(FaultMatrix, EveryFailingAccessIsReportedAndLeavesTheCardsConsistent) {
    const Operation &op = GetParam();
    const std::string res = resourceOfType(op.type);

    // The run without a fault: its status, what it reports, its accesses and
    // what the card then holds.
    XelHandle h = prepare();
    std::string goodOut;
    const int goodStatus = op.call(h, goodOut);
    ASSERT_GE(goodStatus, 0) << "the operation without a fault";
    std::vector<Place> accesses;
    for (const XelsimTraceEntry &e : xeltest::fullTrace())
        if (isAccess(e.op)) accesses.push_back(placeOf(e));
    ASSERT_FALSE(accesses.empty());
    const std::vector<std::uint32_t> goodHolds = cardHolds(op.type);

    std::vector<std::string> unreported, inconsistent;
    for (std::size_t k : trialsOf(accesses, op.spreadTrials)) {
        const Place place = accesses[k];
        const int skip = static_cast<int>(std::count_if(accesses.begin(), accesses.begin() + static_cast<long>(k),
                                                        [&](const Place &p) { return !(p < place) && !(place < p); }));
        h = prepare();
        xelsim_fault_status(res.c_str(), place.op, place.space, place.offset, kFailure, skip, 1);
        std::string out;
        const int status = op.call(h, out);
        xelsim_fault_clear();
        const std::string where = "access " + std::to_string(k) + " (" + describe(place) + ")";
        if (status >= 0) unreported.push_back(where + " -> " + std::to_string(status));

        // Other cards untouched; the same request again ends as the good run.
        if (op.repeatAfterInit) XEL_Init(h);
        std::string againOut;
        const int again = op.call(h, againOut);
        std::string why;
        if (cardHolds(neighbourType_) != neighbourHolds_) why += " neighbour changed;";
        if (again != goodStatus) why += " repeat returned " + std::to_string(again) + ";";
        if (againOut != goodOut) why += " repeat reported '" + againOut + "' for '" + goodOut + "';";
        if (cardHolds(op.type) != goodHolds) why += " card holds other relays after the repeat;";
        if (!why.empty()) inconsistent.push_back(where + ":" + why);
    }

    auto list = [](const std::vector<std::string> &items) {
        std::string text;
        for (const std::string &s : items) text += "\n  " + s;
        return text;
    };
    EXPECT_TRUE(unreported.empty()) << op.name << " on type " << op.type << ", " << accesses.size()
                                    << " accesses; reported as success:" << list(unreported);
    EXPECT_TRUE(inconsistent.empty()) << op.name << " on type " << op.type << ": inconsistent after the fault:"
                                      << list(inconsistent);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation> &p) { return nameOf(p.param); });

}  // namespace
