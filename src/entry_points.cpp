// The exported entry points: each turns the handle into its card once (the
// card lookup, which picks the type's row) and hands that context to the
// unit that does the work.
#include "XelPxi.h"

#include <mutex>
#include <shared_mutex>

#include "bulk_matrix.h"
#include "identity.h"
#include "messages.h"
#include "registry.h"
#include "relay_control.h"
#include "selftest.h"
#include "state.h"
#include "switching.h"
#include "update.h"

using xel::Card;

namespace {
// How an operation uses the location tables of its card's type.
enum class Tables { Read, Refill };

// Runs op on the card of handle, or reports an unknown handle.  The card
// is held for the whole operation (see the locks in state.h); a card closed
// or opened anew while the call waited for it is looked up again.
template <typename Op>
int onCard(XelHandle handle, Op op, Tables tables = Tables::Read) {
    Card card{};
    // Declared before the image and table locks so that it is destroyed after them: the card stays
    // held until the shared locks are released.
    std::unique_lock<std::mutex> cardLock;
    // With no card found, op never runs, so the units can use c.info and c.slot without a lookup
    // of their own.
    if (!xel::holdCard(static_cast<ViSession>(handle), card, cardLock)) return XEL_ERR_INVALID_SESSION;
    // Driver-word cards without location tables need nothing more.
    const bool moduleImage = card.info->engine != nullptr;  // the one module image is shared by every 7340
    // The first fill stands for all three. Each row of the type table that has fills starts with a
    // non-null one, and a row with a null first entry would run here without the table lock.
    if (!moduleImage && card.info->tableFills[0] == nullptr) return op(card);
    // The order is card, module image, tables. Code that takes more than one of these locks must
    // keep it, or two threads can wait for each other.
    std::unique_lock<std::mutex> imageLock(xel::image7340Lock(), std::defer_lock);
    if (moduleImage) imageLock.lock();
    // Both objects refer to the same mutex and start unlocked. Just one of them is locked below;
    // locking both would make the thread wait for itself.
    std::shared_lock<std::shared_mutex> readTables(xel::locationTablesLock(), std::defer_lock);
    std::unique_lock<std::shared_mutex> refillTables(xel::locationTablesLock(), std::defer_lock);
    if (card.info->tableFills[0] != nullptr) {
        // Filling needs the tables exclusively, while readers share them. Two 7370K cards can run
        // XEL_OpMatrix at the same time, but XEL_Init on either waits for both and keeps new
        // readers out.
        if (tables == Tables::Refill) refillTables.lock();
        else readTables.lock();
    }
    // The locks are released after op has returned its result. An op must not call an XEL_
    // function on the same card, since the card's mutex is not recursive.
    return op(card);
}

// The operations that take any session (no card lookup): when the session
// is an open card's, they hold that card, so they never interleave with
// another operation on it.
template <typename Op>
int onSession(XelHandle session, Op op) {
    const auto vi = static_cast<ViSession>(session);
    Card card{};
    std::unique_lock<std::mutex> cardLock;
    // The result is ignored on purpose: for a session that is no open card's, op runs without a
    // lock, and no XEL_ERR_INVALID_SESSION comes from here.
    xel::holdCard(vi, card, cardLock);
    return op(vi);
}
}  // namespace

// ---------------------------------------------------------------------------
// Discovery and sessions

extern "C" {

int XEL_ReadDevType(void) { return xel::registry::readDevType(); }

int XEL_FindRsrc(XelCardRecord *records, int *count) {
    return xel::registry::findRsrc(records, count);
}

int XEL_OpenSpecifiedCard(const char *resourceName, XelHandle *handle) {
    // No card can be held yet, because the handle is an output of this call.
    return xel::registry::openSpecifiedCard(resourceName, handle);
}

int XEL_CloseSpecifiedCard(XelHandle handle) {
    // The close waits for an operation running on the card. The card's mutex must outlive the
    // close, since onCard unlocks it after closeSpecifiedCard returns.
    return onCard(handle, [](const Card &c) { return xel::registry::closeSpecifiedCard(c); });
}

int XEL_GetErrorMessage(int code, char *buffer, int length) {
    return xel::messages::getErrorMessage(code, buffer, length);
}

void XEL_GetLibVersion(char *buffer) { xel::messages::getLibVersion(buffer); }

// ---------------------------------------------------------------------------
// Set-up

int XEL_Init(XelHandle handle) {
    // Refill matters for types with location tables, such as the 7370K; a 7350 has none and runs
    // under its card lock alone.
    return onCard(handle, [](const Card &c) { return xel::control::init(c); }, Tables::Refill);
}

int XEL_ClearAll(XelHandle handle) {
    return onCard(handle, [](const Card &c) { return xel::control::clearAll(c); });
}

int XEL_SPI_SetClock(XelHandle handle, int frequencyHz) {
    return onSession(handle, [=](ViSession vi) { return xel::control::spiSetClock(vi, frequencyHz); });
}

int XEL_SPI_LE(XelHandle handle, int value) {
    return onSession(handle, [=](ViSession vi) { return xel::control::spiLE(vi, value); });
}

int XEL_SPI_OE(XelHandle handle, int value) {
    return onSession(handle, [=](ViSession vi) { return xel::control::spiOE(vi, value); });
}

// ---------------------------------------------------------------------------
// Line relays

int XEL_SetRowState(XelHandle handle, int subUnit, int row, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::setRowState(c, subUnit, row, state); });
}

int XEL_SetColState(XelHandle handle, int subUnit, int column, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::setColState(c, subUnit, column, state); });
}

int XEL_SetLTState(XelHandle handle, int subUnit, int number, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::setLTState(c, subUnit, number, state); });
}

int XEL_SetMAState(XelHandle handle, int subUnit, int number, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::setMAState(c, subUnit, number, state); });
}

int XEL_SetDCPower(XelHandle handle, int channel, int state) {
    // On the 7370K the DC power bits 12..15 share driver word 12 with the bus relays of
    // XEL_SetMAState. The card lock keeps the two calls from interleaving on that word.
    return onCard(handle, [=](const Card &c) { return xel::control::setDCPower(c, channel, state); });
}

// ---------------------------------------------------------------------------
// Crosspoints

int XEL_OpCrosspointState(XelHandle handle, int row, int column, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::opCrosspointState(c, row, column, state); });
}

int XEL_OpCrosspoint(XelHandle handle, int row, int column, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::opCrosspoint(c, row, column, state); });
}

int test7340(XelHandle handle) {
    return onCard(handle, [](const Card &c) { return xel::control::test7340(c); });
}

// ---------------------------------------------------------------------------
// Switching

int XEL_OpSwitch(XelHandle handle, int row, int column, int state) {
    return onCard(handle, [=](const Card &c) { return xel::switching::opSwitch(c, row, column, state); });
}

int XEL_OpSwitchDelay(XelHandle handle, int row, int column, int state, int delayMs) {
    return onCard(handle, [=](const Card &c) {
        // The card stays held for as long as opSwitchDelay takes, so other calls on it wait that
        // long too.
        return xel::switching::opSwitchDelay(c, row, column, state, delayMs);
    });
}

int XEL_SetMatrixData(XelHandle handle, int row, int column, int state) {
    // The card is released between this call and XEL_WriteMatrixData. Threads that stage points on
    // one card must agree among themselves who stages and who writes.
    return onCard(handle, [=](const Card &c) { return xel::switching::setMatrixData(c, row, column, state); });
}

int XEL_WriteMatrixData(XelHandle handle) {
    return onCard(handle, [](const Card &c) { return xel::switching::writeMatrixData(c); });
}

int XEL_OpMatrix(XelHandle handle, const uint32_t *bitmap, int count) {
    // The bitmap is not copied here and must stay valid until the return; count is in 32-bit
    // words. On a 7350, count 3 covers points 0..95, the last being row 4, column 18, and relays
    // needed only by later points are opened.
    return onCard(handle, [=](const Card &c) { return xel::bulk::opMatrix(c, bitmap, count); });
}

// ---------------------------------------------------------------------------
// Identity

int XEL_GetMANFID(XelHandle session, uint16_t *vendorId) {
    return onSession(session, [=](ViSession vi) { return xel::identity::getManfId(vi, vendorId); });
}

int XEL_GetRelayImage(XelHandle handle, uint32_t *words, int max) {
    return onCard(handle, [=](const Card &c) {
        // A 7340 has 0 driver words in its row, so its size comes from kHeldWords instead.
        const int n = c.info->engine != nullptr ? xel::kHeldWords : c.info->driverWords;
        // Copies the smaller of n and max words, and none for a null buffer. A 7350 with max 4
        // fills words[0..3] and still returns 11, so a call with a null buffer tells the size
        // needed.
        for (int w = 0; w < n && w < max && words != nullptr; ++w) words[w] = xel::heldRelays[c.slot][w];
        return n;
    });
}

int XEL_GetMODEID(XelHandle session, uint16_t *modelCode) {
    return onSession(session, [=](ViSession vi) { return xel::identity::getModeId(vi, modelCode); });
}

int XEL_GetFGPAVersion(XelHandle handle, char *buffer) {
    return onCard(handle, [=](const Card &c) { return xel::identity::getFpgaVersion(c, buffer); });
}

int XEL_BoardInPlaceInfo(XelHandle handle, uint32_t *presence) {
    return onCard(handle, [=](const Card &c) { return xel::identity::boardInPlaceInfo(c, presence); });
}

int XEL_GetTemperature(XelHandle handle, float *temperature) {
    return onCard(handle, [=](const Card &c) { return xel::identity::getTemperature(c, temperature); });
}

int XEL_SetCardSN(XelHandle handle, const char *serialNumber, const char *hardwareNumber) {
    std::uint32_t serial = 0, hardware = 0;
    // The numbers are checked before the card is looked up.
    int status = xel::identity::checkIdentityInput(serialNumber, hardwareNumber, &serial, &hardware);
    // A bad number is therefore reported even when the handle is unknown too.
    if (status != 0) return status;
    // The lambda copies serial and hardware when it is created, so it must come after the check
    // that fills them.
    return onCard(handle, [=](const Card &c) { return xel::identity::setCardSN(c, serial, hardware); });
}

int XEL_SetSlotSN(XelHandle handle, uint32_t slot, const char *serialNumber, const char *hardwareNumber) {
    std::uint32_t serial = 0, hardware = 0;
    int status = xel::identity::checkIdentityInput(serialNumber, hardwareNumber, &serial, &hardware);
    if (status != 0) return status;
    // The input check does not see slot; it reaches setSlotSN as the caller gave it.
    return onCard(handle, [=](const Card &c) { return xel::identity::setSlotSN(c, slot, serial, hardware); });
}

int XEL_GetCardSN(XelHandle handle, uint32_t *serialNumbers) {
    return onCard(handle, [=](const Card &c) { return xel::identity::getCardSN(c, serialNumbers); });
}

int XEL_GetHWVersion(XelHandle handle, char *buffer) {
    return onCard(handle, [=](const Card &c) { return xel::identity::getHWVersion(c, buffer); });
}

int XEL_GetSlotSN(XelHandle handle, uint32_t *identityValues) {
    return onCard(handle, [=](const Card &c) { return xel::identity::getSlotSN(c, identityValues); });
}

// ---------------------------------------------------------------------------
// Firmware update

int XEL_OnlineUpdate(XelHandle handle, const char *imagePath) {
    // The card is held for the whole update. A 7390 also keeps the tables shared, so XEL_Init on a
    // 7370K waits until the update ends.
    return onCard(handle, [=](const Card &c) { return xel::update::onlineUpdate(c, imagePath); });
}

// ---------------------------------------------------------------------------
// Self tests

int XEL_SelfTest(XelHandle handle, char *text) {
    // The self test initialises the card first.
    return onCard(handle, [=](const Card &c) { return xel::selftest::selfTest(c, text); }, Tables::Refill);
}

int XEL_RelaySelfTest(XelHandle handle, uint32_t module, uint32_t *results) {
    // This runs with the tables only shared, unlike XEL_SelfTest, so relaySelfTest must not refill
    // them. On a 7340 it also keeps every other 7340 waiting for the module image.
    return onCard(handle, [=](const Card &c) { return xel::selftest::relaySelfTest(c, module, results); });
}

}  // extern "C"

// ---------------------------------------------------------------------------
// C++ operations (decorated names)

int XEL_OpCrosspointEX(XelHandle handle, int row, int column, int state) {
    return onCard(handle, [=](const Card &c) { return xel::control::opCrosspointEX(c, row, column, state); });
}

int XEL_SelfTestCommand(XelHandle session) {
    // Takes the session itself, so it also runs on one that belongs to no open card.
    return onSession(session, [](ViSession vi) { return xel::selftest::selfTestCommand(vi); });
}
