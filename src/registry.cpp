// The registry of open cards: slots by resource name, the search of the
// chassis for cards of the family, opening a card into its slot and closing
// it with the sessions its open made.
#include "registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "messages.h"
#include "platform.h"
#include "transfer.h"

namespace xel::registry {

namespace {
constexpr const char *kSearchExpression = "PXI[0-9]+::[0-9]+::INSTR";
constexpr std::size_t kRecordNameSize = sizeof(XelCardRecord::resourceName);


// The slot for a resource name: the slot already holding it, else the
// first never-assigned slot, else -1.  Called with the table lock held.
int slotForName(const char *name) {
    for (int i = 0; i < kSlotCount; ++i)
        if (std::strcmp(rsName[i], name) == 0 && rsName[i][0] != '\0') return i;
    for (int i = 0; i < kSlotCount; ++i)
        if (rsName[i][0] == '\0') return i;
    return -1;
}

// Gives the slot its new session.  A VISA may give a closed session's number
// to a new open: a closed slot that still holds it must not be found for the
// new card.
void assignSession(int slot, ViSession vi) {
    for (int other = 0; other < kSlotCount; ++other)
        if (other != slot && xelVi[other] == vi) storeSlotSession(other, 0);
    for (std::uint32_t &word : heldRelays[slot]) word = 0;  // nothing latched by this process yet
    storeSlotSession(slot, static_cast<unsigned int>(vi));
}

// Releases the resource-manager session an earlier open of the slot made
// (and with it that open's card session); the slot then holds no card.
// Called with the slot's lock held.
// Returns the status of the resource manager's close (0 when the slot held
// none).
ViStatus releaseSlotSessions(int slot) {
    ViSession rm = 0;
    {
        std::lock_guard<std::mutex> table(tableLock());
        rm = slotRM[slot];
        slotRM[slot] = 0;
        if (rm != 0) storeSlotSession(slot, 0);
    }
    return rm != 0 ? viClose(rm) : visa::kSuccess;
}

// An open that failed: a name the slot did not hold before leaves it again,
// so failed opens never use up the table.
void forgetName(int slot, bool nameWasNew) {
    std::lock_guard<std::mutex> table(tableLock());
    if (nameWasNew) std::memset(rsName[slot], 0, sizeof rsName[slot]);
}

// The slot of an open, held (its lock) for the whole open.  The name is
// written into a never-assigned slot at once, so that no other open takes
// that slot; nameWasNew says so.  Returns -1 when every slot holds another
// name.
int holdSlotFor(const char *name, std::size_t length, std::unique_lock<std::mutex> &held, bool &nameWasNew) {
    for (;;) {
        int slot = -1;
        {
            std::lock_guard<std::mutex> table(tableLock());
            slot = singleCardMode ? 0 : slotForName(name);
            if (slot < 0) return -1;
            // (Single-card mode rewrites slot 0 whatever it held, as ever.)
            nameWasNew = !singleCardMode && std::strcmp(rsName[slot], name) != 0;
            if (nameWasNew) std::memcpy(rsName[slot], name, length + 1);
        }
        held = std::unique_lock<std::mutex>(slotLock(slot));
        std::lock_guard<std::mutex> table(tableLock());
        // Another open of the same name failed meanwhile and gave the slot
        // up, or single-card mode writes whatever name into slot 0.
        if (singleCardMode || std::strcmp(rsName[slot], name) == 0) {
            if (!singleCardMode) rsNum = slot + 1;
            if (singleCardMode) std::memcpy(rsName[slot], name, length + 1);
            return slot;
        }
        held.unlock();
    }
}
}  // namespace

int readDevType() {
    constexpr int kPrefix = 8;
    std::FILE *file = platform::openFile("devtype.txt", "r");
    if (file == nullptr) return XEL_ERR_NO_CARD;
    char line[1024];
    bool haveLine = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!haveLine) return XEL_ERR_NO_CARD;
    std::size_t length = std::strcspn(line, "\r\n");
    // An empty line, or one too short to hold a type after its prefix.
    if (length < static_cast<std::size_t>(kPrefix) || length == 0) return XEL_ERR_NO_CARD;
    line[length] = '\0';
    const char *rest = line + kPrefix;
    int type = static_cast<int>(text::leadingInteger(rest, rest + std::strlen(rest)));
    std::lock_guard<std::mutex> table(tableLock());
    rsNum = 1;
    storeSlotType(0, type);
    singleCardMode = 1;
    return type;
}

int findRsrc(XelCardRecord *records, int *count) {
    if (records == nullptr || count == nullptr) return XEL_ERR_SIZE_SHORT;
    ViSession rm = 0;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < visa::kSuccess) return status;

    ViFindList list = 0;
    ViUInt32 matches = 0;
    char name[visa::kFindBufferLength] = {};
    status = viFindRsrc(rm, kSearchExpression, &list, &matches, name);
    if (status < visa::kSuccess) {
        viClose(rm);
        return status;
    }

    int written = 0;
    ViStatus stepFailure = visa::kSuccess;
    // The first failure of a match: an open, a read of its vendor or model,
    // or its close.  Such a match may be held by another program: it is left
    // out, and the result says that something was.
    ViStatus firstFailure = visa::kSuccess;
    bool leftOut = false;
    auto failed = [&](ViStatus failure) {
        leftOut = true;
        if (firstFailure == visa::kSuccess) firstFailure = failure;
    };
    for (ViUInt32 i = 0; i < matches; ++i) {
        name[sizeof name - 1] = '\0';
        ViSession vi = 0;
        const ViStatus opened = viOpen(rm, name, 0, 0, &vi);
        if (opened < visa::kSuccess) failed(opened);
        if (opened >= visa::kSuccess) {
            ViUInt16 vendor = 0, model = 0;
            ViStatus read = viGetAttribute(vi, visa::kAttrManufacturerId, &vendor);
            bool accepted = read == visa::kSuccess && isAcceptedVendor(vendor);
            if (accepted) {
                read = viGetAttribute(vi, visa::kAttrModelCode, &model);
                accepted = read == visa::kSuccess && modelNameOfCode(model) != nullptr;
            }
            if (read != visa::kSuccess) {
                failed(read);
                vendor = model = 0;
            }
            // Room for the name in its field, and at most XEL_MAX_RECORDS records.
            if (accepted && std::strlen(name) < kRecordNameSize && written < XEL_MAX_RECORDS) {
                XelCardRecord &record = records[written++];
                std::memset(&record, 0, sizeof record);
                std::memcpy(record.resourceName, name, std::strlen(name) + 1);
                record.modelCode = model;
                record.vendorId = vendor;
                record.remaining = static_cast<std::int32_t>(matches - i - 1);
            }
            if (const ViStatus closed = viClose(vi); closed < visa::kSuccess) failed(closed);
        }
        // A failing step ends the search with what it found so far.
        if (i + 1 < matches && (stepFailure = viFindNext(list, name)) < visa::kSuccess) {
            failed(stepFailure);
            break;
        }
    }
    viClose(rm);  // closes the search with it
    // Never a plain success with matches left out: the records read and a
    // warning, or the first failure when no record could be written.
    if (written == 0 && firstFailure < visa::kSuccess) return firstFailure;

    for (int k = 0; k < written; ++k) {
        const char *model = modelNameOfCode(static_cast<std::uint32_t>(records[k].modelCode));
        std::snprintf(records[k].modelName, sizeof records[k].modelName, "%s", model != nullptr ? model : "");
    }
    *count = written;
    return leftOut ? XEL_WARN_INCOMPLETE : XEL_SUCCESS;
}

int openSpecifiedCard(const char *resourceName, XelHandle *handle) {
    if (resourceName == nullptr || handle == nullptr) return XEL_ERR_CARD_NUMBER;
    const std::size_t length = strnlen(resourceName, kSlotNameSize);
    if (length >= static_cast<std::size_t>(kSlotNameSize)) return XEL_ERR_NO_CARD;

    // The slot is held for the whole open: no operation on its card runs
    // meanwhile, and operations on other cards go on.
    std::unique_lock<std::mutex> held;
    bool nameWasNew = false;
    const int slot = holdSlotFor(resourceName, length, held, nameWasNew);
    if (slot < 0) return XEL_ERR_NO_CARD;  // all 16 slots hold other names
    // The earlier open's sessions go; a failing close of them is reported
    // once the card is open (below), and the open goes on.
    // A session VISA no longer knows (VI_ERROR_INV_OBJECT: its resource
    // manager was reset) has nothing left to release: no failure.
    ViStatus released = releaseSlotSessions(slot);
    if (released == visa::kErrorInvalidObject) released = visa::kSuccess;
    auto withRelease = [released](int status) { return status >= 0 && released < visa::kSuccess ? released : status; };

    ViSession rm = 0;
    if (viOpenDefaultRM(&rm) < visa::kSuccess) {
        forgetName(slot, nameWasNew);
        return XEL_ERR_NO_CARD;
    }
    {
        std::lock_guard<std::mutex> table(tableLock());
        slotRM[slot] = rm;
    }

    ViSession vi = 0;
    ViStatus status = viOpen(rm, resourceName, 0, 0, &vi);
    if (singleCardMode) {
        // Single-card mode: no vendor or model check, the type from the file.
        *handle = vi;
        {
            std::lock_guard<std::mutex> table(tableLock());
            assignSession(0, vi);
        }
        platform::createLibraryMutex();
        return withRelease(status);
    }
    if (status < visa::kSuccess) {
        releaseSlotSessions(slot);
        forgetName(slot, nameWasNew);
        return XEL_ERR_CARD_NUMBER;
    }
    *handle = vi;
    {
        std::lock_guard<std::mutex> table(tableLock());
        assignSession(slot, vi);
    }

    ViUInt16 vendor = 0;
    viGetAttribute(vi, visa::kAttrManufacturerId, &vendor);
    if (!isAcceptedVendor(vendor)) return XEL_ERR_UNSUPPORTED;

    ViUInt16 model = 0;
    status = viGetAttribute(vi, visa::kAttrModelCode, &model);
    const int type = cardTypeOfModel(model);
    if (type != XEL_TYPE_NONE) {
        std::lock_guard<std::mutex> table(tableLock());
        storeSlotType(slot, type);
    }
    platform::createLibraryMutex();
    return withRelease(status);
}

int closeSpecifiedCard(const Card &card) {
    // A card whose relays could not all be opened (busy, or a failing
    // access) stays open, so that the close can be repeated.
    if (card.info->clearsOnClose)
        if (const int cleared = fullCardWrite(card); cleared < 0) return cleared;
    // Every type releases its sessions: the card's, then the resource
    // manager its open created (never another card's).  The slot keeps its
    // name, but no longer the handle.
    // Both closes run whatever the first gives; the first failing one is
    // the result (else the last one's status, as before).
    const ViStatus cardClosed = viClose(card.vi);
    ViStatus status = cardClosed;
    ViSession rm = 0;
    {
        std::lock_guard<std::mutex> table(tableLock());
        rm = slotRM[card.slot];
        slotRM[card.slot] = 0;
        if (xelVi[card.slot] == card.vi) storeSlotSession(card.slot, 0);
    }
    if (rm != 0) status = viClose(rm);
    return cardClosed < visa::kSuccess ? cardClosed : status;
}

}  // namespace xel::registry
