// VISA entry points of the simulated chassis: resource managers, sessions,
// find lists, attributes and register access.  Each call takes the chassis
// mutex, finds its object, and forwards register accesses to the card model
// of the session's resource; every call is appended to the trace while it
// is on.
#include "xelsim.h"  // XELSIM_API, the export attribute of the VISA functions too
// Has to come before visa_abi.h is included, or that header would be read without it.
#define VISA_API XELSIM_API
#include "visa_abi.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "card_models.h"
#include "chassis.h"
#include "faults.h"
#include "resource_expr.h"
#include "shared_chassis.h"
#include "trace.h"

namespace xelsim {

namespace {

// Start value of every object's timeout. viSetAttribute can change it and viGetAttribute reports
// it, but no call in this file waits on it.
constexpr ViUInt32 kDefaultTimeoutMs = 2000;
constexpr ViUInt32 kImplementationVersion = 0x00100000;  // 1.0.0
constexpr ViUInt32 kSpecVersion = 0x00500800;            // 5.8.0
constexpr const char *kManufacturerName = "XelPxi simulated chassis";
// viOpen rejects a mode with any bit outside this mask: 0x4 passes, 0x8 gives the invalid access
// mode error. The accepted bits have no further effect there.
constexpr ViAccessMode kKnownAccessModes = 0x7;  // exclusive and shared lock, load configuration

// One record serves all three kinds of handle, and kind tells which of the fields below count. A
// default-built object is a resource manager, which is why viOpenDefaultRM can pass VisaObject{}
// unchanged.
struct VisaObject {
    enum Kind { ResourceManager, Instrument, FindList } kind = ResourceManager;
    // Stays 0 in a resource manager. Closing a manager erases every object whose owner is its id,
    // and since ids start at 1 a manager is never taken for the child of another.
    ViSession owner = 0;       // the resource manager of an instrument or find list
    // Not owned. It must be gone from the table before the device is destroyed, which is what
    // closeVisaSessionsOf is for. Null for resource managers and find lists.
    Device *device = nullptr;  // instrument
    ViUInt32 timeout = kDefaultTimeoutMs;
    std::vector<std::string> matches;  // find list
    // Index in matches of the name the next viFindNext delivers; equal to matches.size() when the
    // list is used up.
    std::size_t next = 0;
};

// The handle table shared by all VISA calls. Every access happens with the chassis mutex held; the
// helpers below rely on their caller for that.
struct VisaState {
    std::map<ViObject, VisaObject> objects;
    ViObject lastId = 0;  // never reused within the process
    // The object the last lookup found (register accesses come in runs on
    // one session); emptied whenever an object goes.
    ViObject lastFoundId = 0;
    // Points into a node of the map. Inserting into a std::map leaves its nodes in place, so
    // opening objects keeps this valid; only an erase or clear can leave it dangling.
    VisaObject *lastFound = nullptr;

    // Must run before any erase or clear of objects, otherwise findObject could hand out a pointer
    // to a destroyed object.
    void forget() {
        lastFoundId = 0;
        lastFound = nullptr;
    }
};

// At namespace scope, so that the register path reaches it without the
// guard of a function-local static; no VISA call is made while the
// simulator's static objects are being built.
VisaState visaStateOfProcess;

VisaState &visaState() { return visaStateOfProcess; }

// Stores the object under a fresh id, the first being 1, so 0 can stand for no object. The cached
// lookup stays valid and need not be dropped here.
ViObject newObject(VisaObject object) {
    VisaState &s = visaState();
    const ViObject id = ++s.lastId;
    s.objects.emplace(id, std::move(object));
    return id;
}

// Returns null for an unknown or closed id. The pointer is good only until that object is erased,
// so callers use it under the lock and do not keep it. A miss leaves the cached entry as it was.
VisaObject *findObject(ViObject id) {
    VisaState &s = visaState();
    if (id != 0 && id == s.lastFoundId) return s.lastFound;
    auto it = s.objects.find(id);
    if (it == s.objects.end()) return nullptr;
    s.lastFoundId = id;
    s.lastFound = &it->second;
    return s.lastFound;
}

// The object of a call that needs a particular kind: INV_OBJECT for an
// unknown one, NSUP_OPER for one of another kind.
ViStatus objectOfKind(ViObject id, VisaObject::Kind kind, VisaObject *&object) {
    // Set even when the kind is wrong, so callers have to test the returned status and not just
    // the pointer.
    object = findObject(id);
    if (object == nullptr) return visa::kErrorInvalidObject;
    if (object->kind != kind) return visa::kErrorOperationNotSupported;
    return visa::kSuccess;
}

// The caller's buffer must hold kFindBufferLength characters, as its size is not passed in. A
// longer name is cut to kFindBufferLength - 1 characters, which leaves room for the terminator.
void copyName(const std::string &name, ViChar *out) {
    std::size_t n = name.size() < visa::kFindBufferLength - 1 ? name.size() : visa::kFindBufferLength - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Traces the calls that are not register accesses; those go through registerAccess. The meaning of
// value and count depends on the operation: the attribute calls, for example, put the attribute id
// in value and its number in count.
void record(XelsimOp op, ViObject session, ViStatus status, const char *resource = nullptr,
            std::uint32_t value = 0, std::uint64_t count = 0) {
    // Tested first so that an idle trace costs no string copy.
    if (!trace::enabled()) return;
    trace::Call call;
    call.op = op;
    call.session = session;
    call.status = status;
    call.value = value;
    call.count = count;
    // A null name, which viOpen and viFindRsrc may get from their caller, leaves the entry's
    // resource empty.
    if (resource) call.resource = resource;
    trace::append(std::move(call));
}

// ------------------------------------------------------------------------
// Attributes

enum class AttrType { U16, U32, String };

// An attribute of an instrument session (or, with device null, of the
// resource manager); false when the object has no such attribute.
bool attributeOf(const VisaObject &object, ViAttr attribute, AttrType &type, AttributeValue &value) {
    // Both helpers return true, so that each case below can fill the outputs and report success in
    // one statement.
    auto number = [&](AttrType t, std::uint64_t v) {
        type = t;
        value.isString = false;
        value.number = v;
        return true;
    };
    auto text = [&](std::string s) {
        type = AttrType::String;
        value.isString = true;
        value.text = std::move(s);
        return true;
    };
    // The attributes common to more than one kind of object come first; they need no device.
    switch (attribute) {
    case visa::kAttrResourceManufacturerName: return text(kManufacturerName);
    case visa::kAttrResourceImplVersion: return number(AttrType::U32, kImplementationVersion);
    case visa::kAttrResourceSpecVersion: return number(AttrType::U32, kSpecVersion);
    case visa::kAttrTimeoutValue:
        // A find list has no timeout, so both reading and setting it end in the attribute not
        // supported error.
        if (object.kind == VisaObject::FindList) return false;
        return number(AttrType::U32, object.timeout);
    default: break;
    }
    // Past this point everything comes from the card's configuration, so resource managers and
    // find lists have none of the attributes below.
    if (object.kind != VisaObject::Instrument || object.device == nullptr) return false;
    const CardConfig &config = object.device->config();
    PxiName name;
    // Splits the resource name into bus, device and function for the location attributes further
    // down.
    parsePxiName(config.resource, name);
    switch (attribute) {
    case visa::kAttrResourceClass: return text("INSTR");
    case visa::kAttrResourceName: return text(config.resource);
    // A card of a foreign vendor gets a name made from its id, padded to four hex digits: 0x5A
    // becomes "PCI vendor 0x005A".
    case visa::kAttrManufacturerName: {
        if (isFamilyVendor(config.vendorId)) return text("XelPxi");
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "PCI vendor 0x%04X", static_cast<unsigned>(config.vendorId));
        return text(buffer);
    }
    case visa::kAttrModelName: {
        // The lookup takes vendor and model code together. A card without a family model falls
        // back to its model code in hex.
        if (const CardModel *model = familyModel(config.vendorId, config.modelCode)) return text(model->name);
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "PCI device 0x%04X", static_cast<unsigned>(config.modelCode));
        return text(buffer);
    }
    case visa::kAttrManufacturerId: return number(AttrType::U16, config.vendorId);
    case visa::kAttrModelCode: return number(AttrType::U16, config.modelCode);
    case visa::kAttrInterfaceType: return number(AttrType::U16, visa::kInterfacePxi);
    // The interface number and the PXI bus number are the same value here, just as viParseRsrcEx
    // reports the bus as the interface number.
    case visa::kAttrInterfaceNumber: return number(AttrType::U16, name.bus);
    case visa::kAttrPxiBusNumber: return number(AttrType::U16, name.bus);
    case visa::kAttrPxiDeviceNumber: return number(AttrType::U16, name.device);
    case visa::kAttrPxiFunctionNumber: return number(AttrType::U16, name.function);
    default: return false;
    }
}

// Writes exactly as many bytes as the attribute's type has, so a caller who asks for a 16-bit
// attribute needs only a 16-bit variable. The memcpy makes no demand on the alignment of out.
void writeAttribute(AttrType type, const AttributeValue &value, void *out) {
    switch (type) {
    case AttrType::U16: {
        const ViUInt16 v = static_cast<ViUInt16>(value.number);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case AttrType::U32: {
        const ViUInt32 v = static_cast<ViUInt32>(value.number);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    // Text attributes need a buffer of kFindBufferLength characters, whatever the length of the
    // text.
    case AttrType::String: copyName(value.text, static_cast<ViChar *>(out)); break;
    }
}

// ------------------------------------------------------------------------
// Injected statuses

// A status injected into one call: fails() when the call must not happen;
// result() is the status of a call that happened.
struct Injection {
    // Tells an injected status of 0 from no injection at all; status means nothing while this is
    // false.
    bool faulted = false;
    ViStatus status = 0;
    // Negative statuses are errors and stop the call. An injected warning or success lets it go
    // ahead.
    bool fails() const { return faulted && status < 0; }
    // A real error wins over an injected warning. With a warning of 5 injected, an actual 0
    // becomes 5, while an actual error is returned as it is.
    ViStatus result(ViStatus actual) const { return faulted && actual >= 0 ? status : actual; }
};

// Asks for a status fault of this operation. Calls without a register leave space and offset at 0.
Injection inject(XelsimOp op, const std::string &resource, ViUInt16 space = 0, std::uint64_t offset = 0) {
    Injection injection;
    injection.faulted = faults::status(op, resource, space, offset, injection.status);
    return injection;
}

// A fault of the call's own kind (open, attribute, resource manager) wins
// over the status faults of its op.
Injection inject(ViStatus ownFault, XelsimOp op, const std::string &resource) {
    // An own fault of 0 means there is none, and only then are the status faults of the operation
    // consulted.
    if (ownFault != 0) return Injection{true, ownFault};
    return inject(op, resource);
}

const std::string &noResource() {
    // A static string, because resourceOf returns a reference and needs something that outlives
    // the call.
    static const std::string none;
    return none;
}

// For an instrument the reference points into the device's configuration, so it lasts no longer
// than the device.
const std::string &resourceOf(const VisaObject &object) {
    return object.device ? object.device->config().resource : noResource();
}

// ------------------------------------------------------------------------
// Register access: the session's device, the injected status, the trace.
// A register access needs an open session, and only an open (which loads the
// chassis) makes one: the access paths do not load the chassis themselves,
// they only follow a shared chassis that other processes may have re-racked.
void followSharedChassis() {
    // Callers do this before they look up the session, because a re-racked chassis can take
    // sessions with it and an object pointer fetched earlier could dangle.
    if (shared::attached()) ensureChassis();
}

// What the fault lookup, the access note and the trace need to know about one access. count stays
// 0 for single registers.
struct Access {
    XelsimOp op;
    ViSession session;
    ViUInt16 space;
    ViBusAddress offset;
    ViBusSize count = 0;
};

// The common path of all register accesses, entered with the mutex held. Checks run in a fixed
// order: session, its kind, the buffer, then the injected status; perform runs only if all of them
// pass. tracedValue is a reference because a read fills it inside perform, after this function was
// entered. A null tracedWords marks a single register access.
template <class Perform>
ViStatus registerAccess(const Access &a, bool bufferMissing, Perform perform, std::uint32_t &tracedValue,
                        std::vector<std::uint32_t> *tracedWords) {
    VisaObject *object = nullptr;
    ViStatus status = objectOfKind(a.session, VisaObject::Instrument, object);
    // An invalid session is reported ahead of a missing buffer, since this test applies only while
    // the status is still good.
    if (status >= 0 && bufferMissing) status = visa::kErrorUserBuffer;
    if (status >= 0) {
        const Injection injection = inject(a.op, resourceOf(*object), a.space, a.offset);
        if (injection.fails()) {
            // The card never sees an access that is made to fail, so its registers and relays stay
            // as they were.
            status = injection.status;
        } else {
            const AccessNote note{a.op, a.space, a.offset, tracedValue, a.count};
            // The note lives on this stack frame, so the pointer must be withdrawn again before
            // the block ends.
            setCurrentAccess(&note);
            status = injection.result(perform(*object->device));
            setCurrentAccess(nullptr);
        }
    }
    // Rejected and failed accesses are traced too, with the status the caller gets.
    if (trace::enabled()) {
        if (tracedWords == nullptr) {
            trace::appendAccess(a.op, a.session, a.space, a.offset, tracedValue, status);
        } else {
            trace::Call call;
            call.op = a.op;
            call.session = a.session;
            call.space = a.space;
            call.offset = a.offset;
            call.count = a.count;
            call.value = tracedValue;
            call.status = status;
            // Takes the words away from the caller's vector, which blockMove does not use again. A
            // failed move is traced with its count but no words.
            call.words = std::move(*tracedWords);
            trace::append(std::move(call));
        }
    }
    return status;
}

// T is the register width and read the matching device call. The device reads into a local
// variable, so the caller's memory is written in one place at the end and a null pointer is never
// written through.
template <class T, class Read>
ViStatus readRegister(XelsimOp op, ViSession vi, ViUInt16 space, ViBusAddress offset, T *value, Read read) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    followSharedChassis();
    T v = 0;
    bool done = false;
    std::uint32_t traced = 0;
    ViStatus status = registerAccess(
        {op, vi, space, offset}, value == nullptr,
        [&](Device &d) {
            done = true;
            ViStatus s = read(d, v);
            // Keeps what the device delivered for the trace even if the read fails, in which case
            // the caller gets 0. An 8-bit value is widened without sign: 0xFF is traced as 255.
            traced = v;
            return s;
        },
        traced, nullptr);
    // A failed read delivers 0.
    if (value) *value = (done && status >= 0) ? v : 0;
    return status;
}

template <class T, class Write>
ViStatus writeRegister(XelsimOp op, ViSession vi, ViUInt16 space, ViBusAddress offset, T value, Write write) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    followSharedChassis();
    // Set before the access, so a write that is refused still shows in the trace with the value it
    // tried to write.
    std::uint32_t traced = value;
    return registerAccess(
        {op, vi, space, offset}, false, [&](Device &d) { return write(d, value); }, traced, nullptr);
}

// A block move; the trace keeps the words written or read.
template <class Move>
ViStatus blockMove(XelsimOp op, ViSession session, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                   ViUInt32 *buffer, Move move) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    followSharedChassis();
    std::uint32_t traced = 0;
    std::vector<std::uint32_t> words;
    return registerAccess(
        {op, session, space, offset, count}, buffer == nullptr && count > 0,
        [&](Device &d) {
            ViStatus s = move(d);
            // Copied after the move, because on a move in the buffer holds the card's data only
            // then. With the trace off the copy is skipped.
            if (s >= 0 && trace::enabled()) words.assign(buffer, buffer + count);
            return s;
        },
        traced, &words);
}

// One row of the table that viStatusDesc searches from start to end.
struct StatusText {
    ViStatus status;
    const char *text;
};

constexpr StatusText kStatusTexts[] = {
    {visa::kSuccess, "The operation completed successfully."},
    {visa::kSuccessMaxCount, "The number of elements asked for was transferred."},
    {visa::kWarnConfigNotLoaded, "The configuration was not loaded; the resource manager works without it."},
    {visa::kWarnUnknownStatus, "The status code is not known."},
    {visa::kErrorSystem, "The VISA system failed."},
    {visa::kErrorInvalidObject, "The session or object reference is not valid."},
    {visa::kErrorInvalidExpression, "The search expression is not valid."},
    {visa::kErrorResourceNotFound, "No resource matches, or the resource is not present in the chassis."},
    {visa::kErrorInvalidResourceName, "The resource name is not valid."},
    {visa::kErrorInvalidAccessMode, "The access mode is not valid."},
    {visa::kErrorTimeout, "The time-out expired before the operation completed."},
    {visa::kErrorAttributeNotSupported, "The attribute is not supported by this object."},
    {visa::kErrorAttributeState, "The attribute value is not supported."},
    {visa::kErrorAttributeReadOnly, "The attribute is read-only."},
    {visa::kErrorInvalidSpace, "The address space is not valid for this resource."},
    {visa::kErrorInvalidOffset, "The offset lies outside the address space."},
    {visa::kErrorOffsetNotSupported, "The offset is not accessible with this access width."},
    {visa::kErrorOperationNotSupported, "The operation is not supported by this object."},
    {visa::kErrorUserBuffer, "A buffer or output pointer of the caller is not valid."},
    {visa::kErrorResourceBusy, "The resource is busy."},
};

// Event calls: events are not modelled, nothing is ever enabled or queued.
ViStatus eventCall(ViSession session) {
    // Any open object is accepted, a resource manager or find list included. The call changes no
    // state; an injected status is its only way to fail on a valid object.
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *object = findObject(session);
    ViStatus status = object ? inject(XELSIM_OP_OTHER, resourceOf(*object)).result(visa::kSuccess)
                             : visa::kErrorInvalidObject;
    record(XELSIM_OP_OTHER, session, status);
    return status;
}

}  // namespace

// Ends all handles at once. lastId keeps counting, so a handle from before is reported as invalid
// and cannot hit a newer object.
void closeAllVisaObjects() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    visaState().forget();
    visaState().objects.clear();
}

// Drops the sessions of one device, and has to run while the device is about to go. Managers and
// find lists have a null device and stay open when a real device is passed.
void closeVisaSessionsOf(const Device *device) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    visaState().forget();
    auto &objects = visaState().objects;
    for (auto it = objects.begin(); it != objects.end();) {
        // erase returns the following element, so the loop goes on without touching the erased
        // node.
        it = it->second.device == device ? objects.erase(it) : std::next(it);
    }
}

}  // namespace xelsim

using namespace xelsim;

extern "C" {

// Each call makes a separate manager with its own id, and the objects opened through it close with
// it.
ViStatus VISA_CALL viOpenDefaultRM(ViSession *resourceManager) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    // Stands as the result if the caller passed no pointer; in that case no object is made and no
    // fault is looked up.
    ViStatus status = visa::kErrorUserBuffer;
    ViSession id = 0;
    if (resourceManager != nullptr) {
        const Injection injection = inject(faults::resourceManager(), XELSIM_OP_OPEN_DEFAULT_RM, "");
        // On an injected failure id stays 0, and that is what the caller receives.
        if (!injection.fails()) id = newObject(VisaObject{});
        status = injection.result(visa::kSuccess);
        *resourceManager = id;
    }
    record(XELSIM_OP_OPEN_DEFAULT_RM, id, status);
    return status;
}

// Checks the manager and the expression, tests every device of the chassis against the expression,
// and delivers the first match at once. findList, count and description are each optional.
ViStatus VISA_CALL viFindRsrc(ViSession rm, const ViChar *expression, ViFindList *findList, ViUInt32 *count,
                               ViChar *description) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    // Cleared before anything can fail, so a failed search leaves no stale handle or count with
    // the caller.
    if (findList) *findList = 0;
    if (count) *count = 0;
    VisaObject *manager = nullptr;
    ViStatus status = objectOfKind(rm, VisaObject::ResourceManager, manager);
    ResourceExpression expr;
    if (status >= 0 && (expression == nullptr || !ResourceExpression::parse(expression, expr))) {
        status = visa::kErrorInvalidExpression;
    }
    // Faults are consulted only for a call that is valid so far; an invalid one keeps its own
    // error.
    const Injection injection = status >= 0 ? inject(XELSIM_OP_FIND_RSRC, "") : Injection{};
    if (injection.fails()) status = injection.status;
    ViFindList id = 0;
    std::vector<std::string> matches;
    if (status >= 0) {
        forEachDevice([&](Device &device) {
            // A temporary instrument that never enters the table. It lets the expression test
            // attributes through attributeOf, so a search sees the same values as viGetAttribute
            // on a freshly opened session.
            VisaObject probe;
            probe.kind = VisaObject::Instrument;
            probe.device = &device;
            auto lookup = [&](ViAttr attribute, AttributeValue &value) {
                AttrType type;
                return attributeOf(probe, attribute, type, value);
            };
            if (expr.matches(device.config().resource, lookup)) matches.push_back(device.config().resource);
        });
        if (matches.empty()) {
            // No match is an error even when a warning was injected.
            status = visa::kErrorResourceNotFound;
        } else {
            if (count) *count = static_cast<ViUInt32>(matches.size());
            if (description) copyName(matches.front(), description);
            status = injection.result(status);
            // Without a place for the handle no list is made, since nobody could close it except
            // through the manager.
            if (findList) {
                VisaObject list;
                list.kind = VisaObject::FindList;
                list.owner = rm;
                // The first match has already gone out in description. With three matches,
                // viFindNext delivers the second and third and then reports resource not found.
                list.next = 1;
                list.matches = std::move(matches);
                id = newObject(std::move(list));
                *findList = id;
            }
        }
    }
    record(XELSIM_OP_FIND_RSRC, rm, status, expression, id, matches.size());
    return status;
}

// Hands out the next stored name. The names were fixed by viFindRsrc, so one may belong to a card
// that has since left the chassis.
ViStatus VISA_CALL viFindNext(ViFindList findList, ViChar *description) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *list = nullptr;
    ViStatus status = objectOfKind(findList, VisaObject::FindList, list);
    if (status >= 0 && description == nullptr) status = visa::kErrorUserBuffer;
    std::string name;
    const Injection injection = status >= 0 ? inject(XELSIM_OP_FIND_NEXT, "") : Injection{};
    if (injection.fails()) status = injection.status;
    if (status >= 0) {
        // The end of the list is an error status, not a warning, and repeats on each further call;
        // the list stays open until closed.
        if (list->next >= list->matches.size()) {
            status = visa::kErrorResourceNotFound;
        } else {
            // The position moves only when a name is delivered, so after an injected failure the
            // next call gives the same name.
            name = list->matches[list->next++];
            copyName(name, description);
            status = injection.result(status);
        }
    }
    record(XELSIM_OP_FIND_NEXT, findList, status, name.c_str());
    return status;
}

// Checks in order the manager, the output pointer, the name, the presence of the card and the
// mode. A wrong mode on an absent card is therefore reported as resource not found.
ViStatus VISA_CALL viOpen(ViSession rm, const ViChar *name, ViAccessMode mode, ViUInt32 timeoutMs,
                           ViSession *session) {
    (void)timeoutMs;  // opens never wait: a resource is there or not
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    if (session) *session = 0;
    VisaObject *manager = nullptr;
    ViStatus status = objectOfKind(rm, VisaObject::ResourceManager, manager);
    if (status >= 0 && session == nullptr) status = visa::kErrorUserBuffer;
    PxiName pxi;
    Device *device = nullptr;
    if (status >= 0) {
        if (name == nullptr) {
            status = visa::kErrorInvalidResourceName;
        } else if (!parsePxiName(name, pxi)) {
            // A well-formed name of some other kind of interface is merely not found; only text
            // that is no resource name at all is invalid.
            status = looksLikeResourceName(name) ? visa::kErrorResourceNotFound : visa::kErrorInvalidResourceName;
        } else if (pxi.function != 0 || (device = findDevice(pxi.canonical())) == nullptr) {
            status = visa::kErrorResourceNotFound;
        } else if ((mode & ~kKnownAccessModes) != 0) {
            status = visa::kErrorInvalidAccessMode;
        }
    }
    ViSession id = 0;
    if (status >= 0) {
        // device cannot be null here: the status is still good only if findDevice returned a card.
        const std::string &resource = device->config().resource;
        const Injection injection = inject(faults::open(resource), XELSIM_OP_OPEN, resource);
        if (injection.fails()) {
            status = injection.status;
        } else {
            VisaObject instrument;
            instrument.kind = VisaObject::Instrument;
            // Ties the session to its manager, so that closing the manager closes it too.
            instrument.owner = rm;
            instrument.device = device;
            id = newObject(std::move(instrument));
            *session = id;
            status = injection.result(status);
        }
    }
    // A successful open is traced under the new session, a failed one under the manager it was
    // asked of.
    record(XELSIM_OP_OPEN, id ? id : rm, status, name);
    return status;
}

// Closes any kind of object. An injected failure leaves it open and usable, so the caller can try
// again.
ViStatus VISA_CALL viClose(ViObject object) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *found = findObject(object);
    ViStatus status = visa::kSuccess;
    if (found == nullptr) {
        status = visa::kErrorInvalidObject;
    } else {
        const Injection injection = inject(XELSIM_OP_CLOSE, resourceOf(*found));
        status = injection.result(status);
        if (!injection.fails()) {
            // Before the erases below, as the lookup above has just cached this very object.
            visaState().forget();
            if (found->kind == VisaObject::ResourceManager) {
                auto &objects = visaState().objects;
                for (auto it = objects.begin(); it != objects.end();) {
                    // Removes the manager's sessions and find lists. The manager itself has owner
                    // 0 and survives the loop, so found stays valid until the final erase.
                    it = it->second.owner == object ? objects.erase(it) : std::next(it);
                }
            }
            visaState().objects.erase(object);
        }
    }
    record(XELSIM_OP_CLOSE, object, status);
    return status;
}

// The width written through value depends on the attribute, so the caller has to supply a variable
// of the right type. Nothing is written on failure.
ViStatus VISA_CALL viGetAttribute(ViObject object, ViAttr attribute, void *value) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *found = findObject(object);
    ViStatus status = visa::kSuccess;
    AttrType type = AttrType::U32;
    AttributeValue v;
    if (found == nullptr) {
        status = visa::kErrorInvalidObject;
    } else if (value == nullptr) {
        status = visa::kErrorUserBuffer;
    } else if (!attributeOf(*found, attribute, type, v)) {
        status = visa::kErrorAttributeNotSupported;
    } else {
        const std::string &resource = resourceOf(*found);
        // Attribute faults belong to a card; for managers and find lists only the status faults of
        // the operation apply.
        const ViStatus ownFault = found->device ? faults::attribute(resource, attribute) : 0;
        const Injection injection = inject(ownFault, XELSIM_OP_GET_ATTRIBUTE, resource);
        status = injection.result(status);
        if (!injection.fails()) writeAttribute(type, v, value);
    }
    // The attribute id goes into the trace's value and the number read into its count, which stays
    // 0 for text and for failed calls.
    record(XELSIM_OP_GET_ATTRIBUTE, object, status, nullptr, attribute,
           status >= 0 && !v.isString ? v.number : 0);
    return status;
}

// Only the timeout can be set. An attribute the object lacks is reported as not supported, and one
// it has but cannot change as read-only.
ViStatus VISA_CALL viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *found = findObject(object);
    ViStatus status = visa::kSuccess;
    AttrType type = AttrType::U32;
    AttributeValue current;
    if (found == nullptr) {
        status = visa::kErrorInvalidObject;
    } else if (!attributeOf(*found, attribute, type, current)) {
        status = visa::kErrorAttributeNotSupported;
    } else if (attribute != visa::kAttrTimeoutValue) {
        // Tested before the value, so a read-only attribute gives this error whatever value is
        // passed.
        status = visa::kErrorAttributeReadOnly;
    } else if (value > 0xFFFFFFFFu) {
        // The timeout is kept in 32 bits. 0xFFFFFFFF is the largest value accepted; one more would
        // be cut to 0 by the cast below.
        status = visa::kErrorAttributeState;
    } else {
        const Injection injection = inject(XELSIM_OP_SET_ATTRIBUTE, resourceOf(*found));
        if (!injection.fails()) found->timeout = static_cast<ViUInt32>(value);
        status = injection.result(status);
    }
    record(XELSIM_OP_SET_ATTRIBUTE, object, status, nullptr, attribute, value);
    return status;
}

// The lambda picks the device call of this width; locking, checks, faults and tracing are all in
// readRegister. The other register calls are built the same way.
ViStatus VISA_CALL viIn8(ViSession session, ViUInt16 space, ViBusAddress offset, ViUInt8 *value) {
    return readRegister(XELSIM_OP_IN8, session, space, offset, value,
                        [&](Device &d, ViUInt8 &v) { return d.read8(space, offset, v); });
}

ViStatus VISA_CALL viOut8(ViSession session, ViUInt16 space, ViBusAddress offset, ViUInt8 value) {
    return writeRegister(XELSIM_OP_OUT8, session, space, offset, value,
                         [&](Device &d, ViUInt8 v) { return d.write8(space, offset, v); });
}

ViStatus VISA_CALL viIn32(ViSession session, ViUInt16 space, ViBusAddress offset, ViUInt32 *value) {
    return readRegister(XELSIM_OP_IN32, session, space, offset, value,
                        [&](Device &d, ViUInt32 &v) { return d.read32(space, offset, v); });
}

ViStatus VISA_CALL viOut32(ViSession session, ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    return writeRegister(XELSIM_OP_OUT32, session, space, offset, value,
                         [&](Device &d, ViUInt32 v) { return d.write32(space, offset, v); });
}

// A null buffer is accepted when count is 0, and is an error otherwise.
ViStatus VISA_CALL viMoveIn32(ViSession session, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                               ViUInt32 *buffer) {
    return blockMove(XELSIM_OP_MOVE_IN32, session, space, offset, count, buffer,
                     [&](Device &d) { return d.moveIn32(space, offset, count, buffer); });
}

ViStatus VISA_CALL viMoveOut32(ViSession session, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                                ViUInt32 *buffer) {
    return blockMove(XELSIM_OP_MOVE_OUT32, session, space, offset, count, buffer,
                     [&](Device &d) { return d.moveOut32(space, offset, count, buffer); });
}

// Judges the name alone and never looks for the card, so a well-formed PXI name succeeds even if
// its slot is empty. The two interface pointers are required, the three text buffers optional, and
// no output is written on failure.
ViStatus VISA_CALL viParseRsrcEx(ViSession rm, const ViChar *name, ViUInt16 *interfaceType,
                                  ViUInt16 *interfaceNumber, ViChar *resourceClass, ViChar *expandedName,
                                  ViChar *alias) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *manager = nullptr;
    ViStatus status = objectOfKind(rm, VisaObject::ResourceManager, manager);
    PxiName pxi;
    if (status >= 0 && (interfaceType == nullptr || interfaceNumber == nullptr)) status = visa::kErrorUserBuffer;
    if (status >= 0) {
        // The first test sorts out text that is no resource name; it also fills pxi when the name
        // is a PXI one.
        if (name == nullptr || (!parsePxiName(name, pxi) && !looksLikeResourceName(name))) {
            status = visa::kErrorInvalidResourceName;
        } else if (!parsePxiName(name, pxi)) {
            status = visa::kErrorResourceNotFound;  // an interface the chassis does not have
        }
    }
    if (status >= 0) {
        *interfaceType = visa::kInterfacePxi;
        *interfaceNumber = static_cast<ViUInt16>(pxi.bus);
        if (resourceClass) copyName("INSTR", resourceClass);
        if (expandedName) {
            std::string expanded = pxi.canonical();
            // A name with a non-zero function is spelled out here: bus 2, device 5, function 1
            // gives "PXI2::5::1::INSTR".
            if (pxi.function != 0) {
                expanded = "PXI" + std::to_string(pxi.bus) + "::" + std::to_string(pxi.device) +
                           "::" + std::to_string(pxi.function) + "::INSTR";
            }
            copyName(expanded, expandedName);
        }
        if (alias) alias[0] = '\0';
    }
    record(XELSIM_OP_OTHER, rm, status, name);
    return status;
}

// Takes no lock of its own, as the extended call does all the work and the tracing.
ViStatus VISA_CALL viParseRsrc(ViSession rm, const ViChar *name, ViUInt16 *interfaceType,
                                ViUInt16 *interfaceNumber) {
    return viParseRsrcEx(rm, name, interfaceType, interfaceNumber, nullptr, nullptr, nullptr);
}

// Needs neither a valid object nor a loaded chassis, so it can explain the error of a failed open.
// object only goes into the trace.
ViStatus VISA_CALL viStatusDesc(ViObject object, ViStatus status, ViChar *description) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ViStatus result = visa::kSuccess;
    if (description == nullptr) {
        result = visa::kErrorUserBuffer;
    } else {
        const char *text = nullptr;
        for (const StatusText &t : kStatusTexts) {
            if (t.status == status) text = t.text;
        }
        if (text) {
            copyName(text, description);
        } else {
            char buffer[64];
            // The cast prints a negative status as its eight hex digits, so -1 reads 0xFFFFFFFF.
            // The text still arrives, and the result is a warning, not an error.
            std::snprintf(buffer, sizeof buffer, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
            copyName(buffer, description);
            result = visa::kWarnUnknownStatus;
        }
    }
    record(XELSIM_OP_OTHER, object, result);
    return result;
}

// Checks the session and applies an injected status, but does not reach the card: relays and
// registers keep their state.
ViStatus VISA_CALL viClear(ViSession session) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    VisaObject *instrument = nullptr;
    ViStatus status = objectOfKind(session, VisaObject::Instrument, instrument);
    if (status >= 0) status = inject(XELSIM_OP_OTHER, resourceOf(*instrument)).result(status);
    record(XELSIM_OP_OTHER, session, status);
    return status;
}

ViStatus VISA_CALL viDisableEvent(ViSession session, ViEventType, ViUInt16) { return eventCall(session); }
ViStatus VISA_CALL viDiscardEvents(ViSession session, ViEventType, ViUInt16) { return eventCall(session); }

}  // extern "C"
