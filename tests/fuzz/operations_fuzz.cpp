// libFuzzer target: an input is a sequence of library operations with
// arbitrary arguments and handles, mixed with faults injected into the
// simulated chassis.  Besides the sanitizers' own checks, after every step:
//  - the status is one of the library's codes (0, -1 .. -16), a VISA status,
//    or the positive count the operation documents;
//  - no card latches a crosspoint (or channel) that no request since the
//    card's last clear asked for.
// The library's waits pass at once through its sleep seam, so an update or
// a delayed switch costs only its register accesses.  The 7340 relay test
// is left out (its 100000 register writes a call would make every input
// that reaches it thousands of times slower than the rest; operation 15,
// once the relay test, now falls to the search); the fault-matrix and
// relay-test suites cover it.  The simulator reuses the card states of a
// reset, so the chassis set up before each input costs little.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "XelPxi.h"
#include "platform.h"
#include "visa_status_names.h"
#include "xelsim.h"

namespace {

// The resources the inputs name: the default chassis' cards and devices,
// and two that do not exist.
constexpr int kResources = 16;
std::string resourceName(int i) {
    if (i < 14) return "PXI1::" + std::to_string(i + 1) + "::INSTR";
    return i == 14 ? "PXI3::1::INSTR" : "PXI1::99::INSTR";
}
int typeOfResource(int i) { return i < 12 ? i + 1 : 0; }
bool clearsOnClose(int type) {
    for (int t : {XEL_TYPE_7350, XEL_TYPE_7370K, XEL_TYPE_7350K, XEL_TYPE_7362, XEL_TYPE_7351K, XEL_TYPE_7390,
                  XEL_TYPE_7351})
        if (t == type) return true;
    return false;
}

// Reads the input byte by byte; past its end every read gives 0.
struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
    // A small int around the valid ranges, sometimes anything.
    int small() {
        const std::uint8_t b = byte();
        if (b >= 0xF8) return static_cast<int>(word());
        return static_cast<int>(b) - 8;
    }
};

// What the fuzzer knows of each card across inputs (the library keeps its
// relay images across them too): the cells asked for since its last clear,
// and whether the check applies (off after an operation that may latch what
// no request named).
struct CardModel {
    std::set<std::pair<int, int>> asked;
    bool checked = true;
};
CardModel gCards[kResources];

struct State {
    XelHandle handles[kResources] = {};
    bool touched[kResources] = {};  // cards an operation of the input named
};

void noWait(int, void *) {}

std::string gImage, gEmptyImage;

void failWith(const char *what, int step, long value) {
    std::fprintf(stderr, "invariant broken at step %d: %s (%ld)\n", step, what, value);
    std::abort();
}

bool libraryOrVisaStatus(int status) {
    // XEL_WARN_INCOMPLETE: a search that left matches out (a fault on one of them).
    return (status <= 0 && status >= XEL_ERR_FPGA_VERSION) || status == XEL_WARN_INCOMPLETE ||
           visa_names::isVisaStatus(status);
}

int resourceOfHandle(const State &s, XelHandle h) {
    for (int i = 0; i < kResources; ++i)
        if (h != 0 && s.handles[i] == h) return i;
    return -1;
}

// A handle: one the input opened, 0, or any number.
XelHandle pickHandle(Input &in, const State &s) {
    const std::uint8_t b = in.byte();
    if (b < 0xF0) return s.handles[b % kResources];
    if (b < 0xF8) return 0;
    return in.word();
}

constexpr std::int32_t kStatuses[] = {
    static_cast<std::int32_t>(0xBFFF003Eu),  // I/O error
    static_cast<std::int32_t>(0xBFFF0015u),  // timeout
    static_cast<std::int32_t>(0xBFFF000Eu),  // invalid object
    static_cast<std::int32_t>(0xBFFF0051u),  // invalid offset
    0x3FFF0077,                              // warning: configuration not loaded
    0x3FFF0006,                              // success with a count
};
constexpr XelsimOp kFaultOps[] = {XELSIM_OP_IN8,    XELSIM_OP_OUT8,          XELSIM_OP_IN32,
                                  XELSIM_OP_OUT32,  XELSIM_OP_MOVE_OUT32,    XELSIM_OP_MOVE_IN32,
                                  XELSIM_OP_OPEN,   XELSIM_OP_GET_ATTRIBUTE, XELSIM_OP_CLOSE,
                                  XELSIM_OP_FIND_NEXT, XELSIM_OP_FIND_RSRC};
constexpr std::uint64_t kOffsets[] = {XELSIM_ANY_OFFSET, 0x40000, 0x40040, 0x00034, 0x40058, 0x4005C,
                                      0x40060,           0x40064, 0x40044, 0x00004, 0x08004, 0x01018};

void injectFault(Input &in) {
    const int r = in.byte() % kResources;
    const std::string res = resourceName(r);
    switch (in.byte() % 6) {
        case 0:
        case 1: {
            const XelsimOp op = kFaultOps[in.byte() % std::size(kFaultOps)];
            const std::uint64_t offset = kOffsets[in.byte() % std::size(kOffsets)];
            const std::int32_t status = kStatuses[in.byte() % std::size(kStatuses)];
            const int skip = in.byte() % 40, times = in.byte() % 4;
            xelsim_fault_status(op == XELSIM_OP_FIND_RSRC ? nullptr : res.c_str(), op, XELSIM_ANY_SPACE, offset,
                                status, skip, times);
            break;
        }
        case 2:
            xelsim_fault_busy_reads(res.c_str(), static_cast<XelsimBusy>(1 + in.byte() % 4), in.byte() % 8);
            break;
        case 3:
            xelsim_fault_busy(res.c_str(), static_cast<XelsimBusy>(1 + in.byte() % 4), in.byte() & 1);
            break;
        case 4:
            xelsim_fault_open(res.c_str(), (in.byte() & 1) ? kStatuses[in.byte() % std::size(kStatuses)] : 0);
            break;
        default:
            // Faults that only ever open relays keep the relay check sound.
            xelsim_fault_chain_bit(res.c_str(), in.byte() % 16, in.byte() % 32, 0);
            break;
    }
}

// A relay request on the card of a handle: remembers what it asks for.
void asks(const State &s, XelHandle h, int row, int column, int state) {
    const int r = resourceOfHandle(s, h);
    if (r < 0 || state != 1) return;
    const int type = typeOfResource(r);
    const bool channels = type == XEL_TYPE_7361 || type == XEL_TYPE_7362 || type == XEL_TYPE_7363;
    gCards[r].asked.insert({channels ? 1 : row, column});
}
void uncheck(const State &s, XelHandle h) {
    const int r = resourceOfHandle(s, h);
    if (r >= 0) gCards[r].checked = false;
}
// An operation that opened every relay of the card.
void cleared(const State &s, XelHandle h, int status) {
    const int r = resourceOfHandle(s, h);
    if (r < 0 || status < 0) return;
    gCards[r].asked.clear();
    gCards[r].checked = true;
}

// Checks the card of resource r, or every card (r < 0).
void checkCards(int step, int only = -1) {
    for (int r = 0; r < 12; ++r) {
        if (!gCards[r].checked || (only >= 0 && r != only)) continue;
        XelsimMatrixView view;
        if (xelsim_matrix_view(resourceName(r).c_str(), &view) != 0) continue;
        for (int row = 0; row < view.rows; ++row)
            for (int c = 0; c < view.columns; ++c)
                if (view.cells[row * view.columns + c] != 0 && gCards[r].asked.count({row + 1, c + 1}) == 0)
                    failWith(("card " + resourceName(r) + " latched r" + std::to_string(row + 1) + "c" +
                              std::to_string(c + 1) + ", asked for by no request")
                                 .c_str(),
                             step, 0);
    }
}

// Runs one operation; returns its status and whether a positive count is
// what the operation documents.
int runOperation(int op, Input &in, State &s, bool &countResult, int &card) {
    countResult = false;
    card = -1;
    if (op == 0) {
        const int r = in.byte() % kResources;
        XelHandle h = 0;
        const int status = XEL_OpenSpecifiedCard(resourceName(r).c_str(), &h);
        if (h != 0) s.handles[r] = h;
        return status;
    }
    const XelHandle h = pickHandle(in, s);
    card = resourceOfHandle(s, h);
    const int a = in.small(), b = in.small(), c = in.small();
    switch (op) {
        case 1: {
            const int r = resourceOfHandle(s, h);
            const int status = XEL_CloseSpecifiedCard(h);
            if (r >= 0 && clearsOnClose(typeOfResource(r))) cleared(s, h, status);
            return status;
        }
        case 2: {
            const int status = XEL_Init(h);
            cleared(s, h, status);
            return status;
        }
        case 3: {
            const int r = resourceOfHandle(s, h);
            const int status = XEL_ClearAll(h);
            if (r >= 0 && typeOfResource(r) != XEL_TYPE_7361) cleared(s, h, status);  // the 7361 gets nothing
            return status;
        }
        case 4: return XEL_SPI_SetClock(h, static_cast<int>(in.word()));
        case 5: uncheck(s, h); return XEL_SPI_LE(h, a);  // latches whatever the chain holds
        case 6: uncheck(s, h); return XEL_SPI_OE(h, a);
        case 7: return XEL_SetRowState(h, a, b, c);
        case 8: return XEL_SetColState(h, a, b, c);
        case 9: return XEL_SetLTState(h, a, b, c);
        case 10: return XEL_SetMAState(h, a, b, c);
        case 11: return XEL_SetDCPower(h, a, b);
        case 12: asks(s, h, a, b, c); return XEL_OpCrosspointState(h, a, b, c);
        case 13: asks(s, h, a, b, c); return XEL_OpCrosspoint(h, a, b, c);
        case 14: asks(s, h, a, b, c); return XEL_OpCrosspointEX(h, a, b, c);
        case 16: asks(s, h, a, b, c); return XEL_OpSwitch(h, a, b, c);
        case 17: asks(s, h, a, b, c); return XEL_OpSwitchDelay(h, a, b, c, in.small());
        case 18: asks(s, h, a, b, c); return XEL_SetMatrixData(h, a, b, c);
        case 19: {
            const int r = resourceOfHandle(s, h);
            if (r >= 0 && typeOfResource(r) == XEL_TYPE_7350K) uncheck(s, h);  // its halves land swapped
            return XEL_WriteMatrixData(h);
        }
        case 20: {
            std::uint32_t bitmap[132];
            const int words = in.byte() % 8;
            for (int i = 0; i < 132; ++i) bitmap[i] = i < words ? in.word() : 0;
            uncheck(s, h);  // the points of a bitmap name cells by the card's own numbering
            return XEL_OpMatrix(h, in.byte() & 0x80 ? nullptr : bitmap, a);
        }
        case 21: {
            std::uint16_t v = 0;
            return in.byte() & 1 ? XEL_GetMANFID(h, &v) : XEL_GetMODEID(h, &v);
        }
        case 22: {
            char text[XEL_FPGA_VERSION_SIZE];
            return XEL_GetFGPAVersion(h, in.byte() & 0x80 ? nullptr : text);
        }
        case 23: {
            std::uint32_t presence = 0;
            float t = 0;
            return in.byte() & 1 ? XEL_BoardInPlaceInfo(h, &presence) : XEL_GetTemperature(h, &t);
        }
        case 24: {
            const std::string serial = std::to_string(10000000 + in.word() % 90000000u);
            const std::string hw = std::to_string(in.byte());
            return XEL_SetCardSN(h, serial.c_str(), hw.c_str());
        }
        case 25: {
            const std::string serial = std::to_string(in.word() % 50000000u);
            return XEL_SetSlotSN(h, static_cast<std::uint32_t>(a), serial.c_str(), "25");
        }
        case 26: {
            std::uint32_t serials[13];
            return XEL_GetCardSN(h, serials);
        }
        case 27: {
            char text[130];
            return XEL_GetHWVersion(h, text);
        }
        case 28: {
            std::uint32_t values[12];
            return XEL_GetSlotSN(h, values);
        }
        case 29: {
            const int which = in.byte() % 3;
            const char *path = which == 0 ? gImage.c_str() : which == 1 ? gEmptyImage.c_str() : "/nonexistent/x.rbf";
            std::fflush(stdout);
            const int status = XEL_OnlineUpdate(h, path);
            countResult = status > 0 && status <= XEL_IMAGE_AREA_SIZE;
            return status;
        }
        case 30: {
            char text[XEL_SELFTEST_TEXT_SIZE];
            return XEL_SelfTest(h, text);
        }
        case 32: uncheck(s, h); return XEL_SelfTestCommand(h);
        default: {
            XelCardRecord records[XEL_MAX_RECORDS];
            int count = 0;
            char text[XEL_MESSAGE_MAX];
            XEL_GetErrorMessage(a, text, sizeof text);
            return XEL_FindRsrc(records, &count);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    xel::platform::setSleepHook(&noWait, nullptr);
    // The update's console lines go nowhere.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    const std::string dir = "/tmp/xelpxi-fuzz-" + std::to_string(::getpid());
    gImage = dir + "-image.rbf";
    gEmptyImage = dir + "-empty.rbf";
    std::FILE *f = std::fopen(gImage.c_str(), "wb");
    for (int i = 0; i < 300; ++i) std::fputc(i * 13 & 0xFF, f);
    std::fclose(f);
    std::fclose(std::fopen(gEmptyImage.c_str(), "wb"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    xelsim_reset();
    Input in{data, size};
    State s;
    for (int step = 0; in.more() && step < 64; ++step) {
        // A step: a fault (first byte below 0x30) or an operation (the first
        // byte modulo 34 picks it), then the bytes of its arguments.
        const std::uint8_t head = in.byte();
        if (head < 0x30) {
            injectFault(in);
            continue;
        }
        bool countResult = false;
        int card = -1;
        const int status = runOperation(head % 34, in, s, countResult, card);
        if (!countResult && !libraryOrVisaStatus(status)) failWith("status outside every range", step, status);
        if (card >= 0) {
            s.touched[card] = true;
            checkCards(step, card);
        }
    }
    // Faults injected after a card's last operation cannot change it; a
    // last look at every card the input used.
    for (int r = 0; r < kResources; ++r)
        if (s.touched[r]) checkCards(-1, r);
    return 0;
}
