// Failures are reported, never turned into success: closed handles, failed
// opens, failing register accesses of transfers, 7340 sends and identity
// reads, the firmware update's refusals, a failing search, and location
// records a caller overwrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "state.h"
#include "support/card_state.h"
#include "support/sim_fixture.h"
#include "support/stdout_capture.h"
#include "tables/location_tables.h"

namespace {

using xeltest::BAR0;
using xeltest::BAR2;
using xeltest::resourceOfType;
namespace off = xeltest::off;

// Both literals have bit 31 set, so the casts make them negative, which is how VISA marks an
// error. Two different values are needed where a test must tell the first failure of an operation
// from a later one.
constexpr std::int32_t kIoError = static_cast<std::int32_t>(0xBFFF003Eu);
constexpr std::int32_t kTimeoutError = static_cast<std::int32_t>(0xBFFF0015u);
// Positive, so a check for a status below zero does not take it for a failure, yet it can still be
// told from plain success, 0.
constexpr std::int32_t kWarning = 0x3FFF0077;  // configuration not loaded

// Tests here open a simulated card, arm a fault with xelsim_fault_status, call the driver and
// compare the status. The last two arguments of the arming call say how many matching accesses
// pass first and how many then fail, where 0 means no limit: 3, 1 lets three through and fails the
// fourth.
class Faults : public xeltest::SimTest {
protected:
    // EXPECT rather than ASSERT: a failed check is logged under its name and the test goes on, so
    // later steps such as clearing a fault still run.
    void check(const std::string &name, bool passes, const std::string &detail) {
        EXPECT_TRUE(passes) << name << ": " << detail;
    }
    void checkStatus(const std::string &name, int actual, int expected) {
        check(name, actual == expected, "returned " + std::to_string(actual) + ", expected " + std::to_string(expected));
    }

    // The default offset acts as a wildcard, so an operation is counted wherever it went. Accesses
    // that a fault made fail are in the trace too and count like the others.
    int countOf(XelsimOp op, std::uint64_t offset = XELSIM_ANY_OFFSET) {
        int n = 0;
        for (const XelsimTraceEntry &e : xeltest::fullTrace())
            if (e.op == op && (offset == XELSIM_ANY_OFFSET || e.offset == offset)) ++n;
        return n;
    }
};

// ---------------------------------------------------------------------------
// Handles and the slot table

TEST_F(Faults, AClosedCardsHandleIsRefusedByEveryOperation) {
    struct Case {
        const char *name;
        int type;
        std::function<int(XelHandle)> call;
    };
    const std::vector<Case> cases = {
        {"ClosedOpCrosspointState", 1, [](XelHandle h) { return XEL_OpCrosspointState(h, 1, 1, 1); }},
        {"ClosedSetMatrixData", 1, [](XelHandle h) { return XEL_SetMatrixData(h, 1, 1, 1); }},
        {"ClosedWriteMatrixData", 1, [](XelHandle h) { return XEL_WriteMatrixData(h); }},
        {"ClosedOpMatrix", 1, [](XelHandle h) {
             const std::uint32_t bitmap[1] = {1};
             return XEL_OpMatrix(h, bitmap, 1);
         }},
        {"ClosedGetFGPAVersion", 5, [](XelHandle h) {
             char text[XEL_FPGA_VERSION_SIZE] = {};
             return XEL_GetFGPAVersion(h, text);
         }},
        {"ClosedSelfTest", 5, [](XelHandle h) {
             char text[XEL_SELFTEST_TEXT_SIZE] = {};
             return XEL_SelfTest(h, text);
         }},
        {"ClosedOpSwitch", 1, [](XelHandle h) { return XEL_OpSwitch(h, 1, 1, 1); }},
        {"ClosedInit", 1, [](XelHandle h) { return XEL_Init(h); }},
        {"ClosedClose", 1, [](XelHandle h) { return XEL_CloseSpecifiedCard(h); }},
        {"ClosedOpCrosspoint", 9, [](XelHandle h) { return XEL_OpCrosspoint(h, 1, 1, 1); }},
        {"ClosedOpCrosspointEX", 9, [](XelHandle h) { return XEL_OpCrosspointEX(h, 1, 1, 1); }},
    };
    // A fresh card is opened per case, since the case before it closed its own. The ASSERT on the
    // close matters: with a card still open, the call would be valid and the case would prove
    // nothing.
    for (const Case &c : cases) {
        const XelHandle h = openType(c.type, true);
        ASSERT_EQ(XEL_CloseSpecifiedCard(h), 0);
        // A close may write registers itself to open relays. Clearing the trace after it leaves
        // just the accesses of the refused call, of which there must be none.
        clearTrace();
        const int status = c.call(h);
        checkStatus(c.name, status, XEL_ERR_INVALID_SESSION);
        EXPECT_TRUE(xeltest::registerTrace().empty()) << c.name << " touched a register";
    }
    // The name stays with its slot: opening it again gives a working card.
    const XelHandle again = open(resourceOfType(XEL_TYPE_7350));
    EXPECT_EQ(XEL_OpSwitch(again, 1, 1, 1), 0);
}

TEST_F(Faults, FailedOpensLeaveTheSlotTableAsTheyFoundIt) {
    // Copy of the whole name table, taken before the first attempt. The later memcmp covers all
    // bytes of all slots, so even a leftover behind a terminator would show.
    char before[xel::kSlotCount][xel::kSlotNameSize];
    std::memcpy(before, rsName, sizeof before);
    // Two attempts more than there are slots: if a failed open used up a slot, the table would be
    // full before the loop ends and the valid open below would be refused.
    for (int i = 1; i <= xel::kSlotCount + 2; ++i) {
        XelHandle h = 0;
        const std::string name = "PXI7::" + std::to_string(i) + "::INSTR";
        EXPECT_LT(XEL_OpenSpecifiedCard(name.c_str(), &h), 0) << name;
    }
    check("FailedOpensKeepTheTable", std::memcmp(before, rsName, sizeof before) == 0, "a failed open kept its name");
    XelHandle h = 0;
    checkStatus("OpenAfterFailedOpens", XEL_OpenSpecifiedCard(resourceOfType(XEL_TYPE_7920).c_str(), &h), 0);
}

// ---------------------------------------------------------------------------
// Driver-word transfers: the first failing status of the operation

TEST_F(Faults, ATransferReportsItsFirstFailureAndKeepsALastLatchWarning) {
    const std::string res = resourceOfType(XEL_TYPE_7350);
    XelHandle h = openType(XEL_TYPE_7350, true);
    // A data write fails, later the latch fails otherwise: the first failure.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::SPI_DATA, kIoError, 3, 1);
    // This fault hits the first latch write, while the one above lets three data writes pass and
    // fails the fourth. With two different statuses, a driver that returned its latest failure
    // would give kTimeoutError and be noticed.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, kTimeoutError, 0, 1);
    checkStatus("FirstFailureOfOpSwitch", XEL_OpSwitch(h, 2, 3, 1), kIoError);
    // A fault that was armed but not reached would stay and strike the next operation, so each
    // part of this test starts from a clean set.
    xelsim_fault_clear();

    // A failing busy read is a failure too.
    xelsim_fault_status(res.c_str(), XELSIM_OP_IN32, BAR2, off::SPI_STATUS, kIoError, 0, 1);
    checkStatus("FailedStatusReadOfSetRowState", XEL_SetRowState(h, 1, 3, 1), kIoError);
    xelsim_fault_clear();

    // Nothing failed: a warning of an earlier write is not the result, the
    // last latch write's warning is.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::SPI_DATA, kWarning, 0, 1);
    // The single warning is used up by the first data write of this call, which is why no clear is
    // needed before the next fault is armed.
    EXPECT_EQ(XEL_OpSwitch(h, 2, 4, 1), 0);
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR2, off::LATCH1, kWarning, 0, 1);
    // Here the warning comes from the latch write that ends the transfer, so it is passed on as
    // the result instead of 0.
    EXPECT_EQ(XEL_OpSwitch(h, 2, 5, 1), kWarning);
}

TEST_F(Faults, InitReportsAFailingClockWrite) {
    XelHandle h = openType(XEL_TYPE_7350K);
    // Armed between the open and XEL_Init, so that the first clock divider write it can hit is the
    // one XEL_Init makes.
    xelsim_fault_status(resourceOfType(XEL_TYPE_7350K).c_str(), XELSIM_OP_OUT32, BAR2, off::SPI_CLKDIV, kIoError, 0, 1);
    checkStatus("InitClockWrite", XEL_Init(h), kIoError);
}

TEST_F(Faults, ACloseWhoseRelaysCannotBeOpenedFailsAndKeepsTheCardOpen) {
    const std::string res = resourceOfType(XEL_TYPE_7351);
    XelHandle h = openType(XEL_TYPE_7351, true);
    // One relay has to be closed first; otherwise the state after a failed close would look the
    // same as after a successful one.
    ASSERT_EQ(XEL_OpSwitch(h, 2, 7, 1), 0);
    const std::vector<std::uint32_t> closed = xeltest::relayWords(12);
    // With 0 as the last argument the fault does not wear off: all writes fail, in any space and
    // at any offset, until it is cleared.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 0, 0);
    checkStatus("CloseWithEveryWriteFailing", XEL_CloseSpecifiedCard(h), kIoError);
    xelsim_fault_clear();
    EXPECT_EQ(xeltest::relayWords(12), closed) << "the relays stay as they were";
    // The card is still open: a close now opens its relays.
    checkStatus("CloseAgainAfterAFailedClose", XEL_CloseSpecifiedCard(h), 0);
    // A zero word means that no relay in it is closed. The comparison vector takes its length from
    // the earlier reading, so both sides cover the same words.
    check("RelaysOpenAfterTheSecondClose", xeltest::relayWords(12) == std::vector<std::uint32_t>(closed.size(), 0),
          "relays still closed");
}

// ---------------------------------------------------------------------------
// 7340 sends

TEST_F(Faults, A7340SendReportsAFailingBlockMoveOrWrite) {
    const std::string res = resourceOfType(XEL_TYPE_7340);
    XelHandle h = openType(XEL_TYPE_7340, true);
    // XEL_OpCrosspoint and XEL_OpMatrix send their data as a block move, so the fault is set on
    // that operation. It fails once and must be armed again for the second call.
    xelsim_fault_status(res.c_str(), XELSIM_OP_MOVE_OUT32, BAR0, off::XP_DATA, kIoError, 0, 1);
    checkStatus("OpCrosspointBlockMove", XEL_OpCrosspoint(h, 3, 4, 1), kIoError);
    xelsim_fault_status(res.c_str(), XELSIM_OP_MOVE_OUT32, BAR0, off::XP_DATA, kIoError, 0, 1);
    // 0x5 sets bits 0 and 2 of the first word; the second word is empty but is still part of the
    // pattern handed over.
    const std::uint32_t bitmap[2] = {0x5, 0};
    checkStatus("OpMatrixBlockMove", XEL_OpMatrix(h, bitmap, 2), kIoError);
    // XEL_OpSwitch is tested through single 32-bit writes instead. Seventy of them pass and the
    // 71st fails, so the error arises well inside the send and must survive the writes around it.
    // The offset is left open because the position in the sequence is what counts.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, BAR0, XELSIM_ANY_OFFSET, kIoError, 70, 1);
    checkStatus("OpSwitchOneWrite", XEL_OpSwitch(h, 3, 4, 1), kIoError);
    xelsim_fault_clear();
    // Once the fault is gone the same request lands.
    EXPECT_EQ(XEL_OpSwitch(h, 3, 4, 1), 0);
    // The expected state is one crosspoint, row 3 column 4, with its isolation relay. Nothing of
    // the failed requests before it may remain, including the two-bit pattern.
    EXPECT_XP_CARD(xeltest::xpStateWith({{3, 4}}, {{0, 3}}));
}

TEST_F(Faults, TheRelayTestReportsFailingResultReadsAndLeavesTheResults) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // A fill value that a result is unlikely to equal. Zeros would hide a driver that clears the
    // buffer before it fails.
    std::vector<std::uint32_t> results(XEL_RELAY_TEST_RESULTS, 0xA5A5A5A5u);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7340).c_str(), XELSIM_OP_IN32, BAR0, XELSIM_ANY_OFFSET, kIoError, 0, 0);
    const int status = XEL_RelaySelfTest(h, 2, results.data());
    // Two statuses are accepted: the read error itself, or a timeout if the driver keeps polling
    // through failing reads until it gives up.
    check("RelayTestResultReads", status == kIoError || status == XEL_ERR_TIMEOUT,
          "returned " + std::to_string(status));
    check("RelayTestResultsUntouched", results == std::vector<std::uint32_t>(XEL_RELAY_TEST_RESULTS, 0xA5A5A5A5u),
          "results written");
}

// ---------------------------------------------------------------------------
// Identity

TEST_F(Faults, IdentityReadsReportFailingReadsAndWriteNothing) {
    XelHandle h = openType(XEL_TYPE_7350K, true);
    // Stores a number first, so the failing reads below cannot be explained by an empty card and
    // the last check has a known old value.
    ASSERT_EQ(XEL_SetCardSN(h, "12345678", "25"), 0);
    const std::string res = resourceOfType(XEL_TYPE_7350K);
    xelsim_fault_status(res.c_str(), XELSIM_OP_IN32, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 0, 0);
    // Differs from the stored 12345678, so it shows whether the failed read left the caller's
    // variable alone. The "x" in the text buffers serves the same purpose.
    std::uint32_t serial = 7;
    checkStatus("GetCardSNFailingReads", XEL_GetCardSN(h, &serial), kIoError);
    check("GetCardSNNoSerialInvented", serial == 7, "serial " + std::to_string(serial) + " written");
    char hw[8] = "x";
    checkStatus("GetHWVersionFailingReads", XEL_GetHWVersion(h, hw), kIoError);
    check("GetHWVersionNoTextInvented", std::string(hw) == "x", std::string("text '") + hw + "' written");
    char version[XEL_FPGA_VERSION_SIZE] = "x";
    checkStatus("GetFGPAVersionFailingRead", XEL_GetFGPAVersion(h, version), kIoError);
    xelsim_fault_clear();

    // Now writes fail and reads work again. The refused update must not get as far as damaging the
    // stored record, which is read back once the fault is cleared.
    xelsim_fault_status(res.c_str(), XELSIM_OP_OUT32, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 0, 0);
    checkStatus("SetCardSNFailingWrites", XEL_SetCardSN(h, "23456789", "31"), kIoError);
    xelsim_fault_clear();
    ASSERT_EQ(XEL_GetCardSN(h, &serial), 0);
    EXPECT_EQ(serial, 12345678u) << "the old number stays";
}

// ---------------------------------------------------------------------------
// Firmware update

class UpdateFaults : public Faults {
protected:
    // The path stays empty in a test that made no image, and then there is nothing to delete. The
    // base teardown runs last.
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
        Faults::TearDown();
    }
    // Writes a file of the given length whose bytes count 0 to 255 and start over: of 600 bytes,
    // number 256 is 0 again and the last is 87. The process id in the name keeps test processes
    // running at the same time apart; a second call in one test overwrites the file.
    std::string imageOf(std::size_t length) {
        path_ = (std::filesystem::temp_directory_path() / ("xelpxi-faults-" + std::to_string(::getpid()) + ".rbf"))
                    .string();
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        for (std::size_t i = 0; i < length; ++i) std::fputc(static_cast<int>(i & 0xFF), f);
        std::fclose(f);
        return path_;
    }
    // Runs the update with standard output captured, so its messages stay out of the test log. The
    // status leaves the lambda through the captured variable.
    int update(XelHandle h, const std::string &path) {
        int status = 0;
        xeltest::captureStdout([&] { status = XEL_OnlineUpdate(h, path.c_str()); });
        return status;
    }
    std::string path_;
};

TEST_F(UpdateFaults, AnEmptyImageIsRefusedBeforeAnyErase) {
    XelHandle h = openType(XEL_TYPE_7351K, true);
    checkStatus("UpdateEmptyImage", update(h, imageOf(0)), XEL_ERR_NO_CARD);
    // The simulator's own erase counter is asked, which shows that the refusal came before the
    // flash was changed and not just that an error was returned.
    check("UpdateEmptyImageErasesNothing", xelsim_flash_erase_count(resourceOfType(XEL_TYPE_7351K).c_str()) == 0,
          std::to_string(xelsim_flash_erase_count(resourceOfType(XEL_TYPE_7351K).c_str())) + " sectors erased");
}

TEST_F(UpdateFaults, FailingByteWritesStopTheUpdateAtTheFirst) {
    XelHandle h = openType(XEL_TYPE_7351K, true);
    const std::string path = imageOf(600);
    xelsim_fault_status(resourceOfType(XEL_TYPE_7351K).c_str(), XELSIM_OP_OUT8, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 0,
                        0);
    clearTrace();
    checkStatus("UpdateFailingByteWrites", update(h, path), kIoError);
    // The failed write is itself in the trace, hence 1 and not 0. An update that ignored the
    // status would go on through the 600 image bytes.
    check("UpdateStopsAtTheFirstFailure", countOf(XELSIM_OP_OUT8) == 1,
          std::to_string(countOf(XELSIM_OP_OUT8)) + " byte writes");
}

// ---------------------------------------------------------------------------
// Search

TEST_F(Faults, AFailingSearchStepEndsTheSearchWithWhatWasFound) {
    XelCardRecord records[XEL_MAX_RECORDS] = {};
    int count = -1;
    // No resource is named, since a search step belongs to no single card. The first match comes
    // from opening the search and two further steps pass, so 1 + 2 = 3 records are expected.
    xelsim_fault_status(nullptr, XELSIM_OP_FIND_NEXT, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 2, 0);
    const int status = XEL_FindRsrc(records, &count);
    std::set<std::string> names;
    // The set drops duplicates: three names from three records prove that no match was stored
    // twice.
    for (int i = 0; i < count; ++i) names.insert(records[i].resourceName);
    // The records read, and the warning that matches were left out.
    check("SearchStopsAtAFailingStep", status == XEL_WARN_INCOMPLETE && count == 3 && names.size() == 3,
          "status " + std::to_string(status) + ", " + std::to_string(count) + " records, " +
              std::to_string(names.size()) + " names");

    // Failing at the first step: only the first match was found.
    xelsim_fault_status(nullptr, XELSIM_OP_FIND_NEXT, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET, kIoError, 0, 0);
    // Reset so that the count left by the first search cannot pass for a result of the second.
    count = -1;
    EXPECT_EQ(XEL_FindRsrc(records, &count), XEL_WARN_INCOMPLETE);
    check("SearchFailingAtTheFirstStep", count == 1, std::to_string(count) + " records");
}

// ---------------------------------------------------------------------------
// Location records a caller overwrote

TEST_F(Faults, A7340RecordWithAnExtremeBitIsSkipped) {
    XelHandle h = openType(XEL_TYPE_7340, true);
    // The location table is shared by the whole process, so the entry is saved and put back before
    // the card is checked. The call in between uses EXPECT, so the restore runs even if it fails.
    const RelayLocation saved = matrixLocation7340[2][3];
    // Indexes start at 0 while rows and columns start at 1, hence [2][3]. INT_MIN is the hardest
    // value for a range check: negating it or subtracting from it overflows.
    matrixLocation7340[2][3].bit = INT_MIN;  // row 3, column 4 of module 1
    EXPECT_EQ(XEL_OpCrosspoint(h, 3, 4, 1), 0);
    matrixLocation7340[2][3] = saved;
    // The isolation relay is still set; the crosspoint relay has no place.
    EXPECT_XP_CARD(xeltest::xpStateWith({}, {{0, 3}}));
}

}  // namespace
