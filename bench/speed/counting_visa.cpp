// The counting VISA: each call adds one to a counter and, while recording,
// appends its register access.
#define VISA_API __attribute__((visibility("default")))
#include "counting_visa.h"

#include <cstring>
#include <map>

namespace counting_visa {
namespace {

// The counters of the register path are plain globals (no guard of a
// function-local static on the way).
std::uint64_t callCount = 0;
// While this is false, a register call costs one increment and one test, which keeps the replay
// timings close to the bare cost of a call.
bool recording = false;

// Nothing here is touched by a register access unless recording is on; the other calls reach it
// through state().
struct State {
    std::uint64_t otherCalls = 0;
    Recording log;
    // Resource managers and sessions draw from this one sequence. It is incremented before use, so
    // the first object is 1 and 0 is not handed out as a session.
    ViObject lastObject = 0;
    struct Identity {
        ViUInt16 vendorId, modelCode;
    };
    std::map<std::string, Identity> resources;
    std::map<ViObject, Identity> sessions;
};

// The state is built on first use, so addResource also works when it is called during the static
// initialisation of another source.
State &state() {
    static State s;
    return s;
}

// Raises both counters, so calls() minus otherCalls() is the number of register accesses.
// Functions that must return another status call it for the count and ignore its result.
ViStatus other() {
    ++callCount;
    ++state().otherCalls;
    return visa::kSuccess;
}

inline ViStatus access(Kind kind, ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 value,
                       ViBusSize count = 0, const ViUInt32 *words = nullptr) {
    ++callCount;
    if (recording) {
        Recording &r = state().log;
        // words.size() is read before the insert below and so gives the index of this block's
        // first word. Two block writes of 132 words get first 0 and first 132.
        r.accesses.push_back({kind, space, vi, offset, value, count, r.words.size()});
        if (words != nullptr) r.words.insert(r.words.end(), words, words + count);
    }
    return visa::kSuccess;
}

}  // namespace

void addResource(const std::string &name, ViUInt16 vendorId, ViUInt16 modelCode) {
    // Adding a name again replaces its identity for later opens; sessions already open hold their
    // own copy.
    state().resources[name] = {vendorId, modelCode};
}
std::uint64_t calls() { return callCount; }
std::uint64_t otherCalls() { return state().otherCalls; }

void startRecording() {
    // A fresh Recording also empties the word list, so the first indices of the new stretch count
    // from 0 again.
    state().log = Recording{};
    recording = true;
}

Recording stopRecording() {
    recording = false;
    // The log is moved out, not copied, and is replaced by the next startRecording before anything
    // is appended to it.
    return std::move(state().log);
}

}  // namespace counting_visa

using counting_visa::Kind;
using counting_visa::state;

extern "C" {

ViStatus VISA_CALL viOpenDefaultRM(ViSession *resourceManager) {
    *resourceManager = ++state().lastObject;
    return counting_visa::other();
}

ViStatus VISA_CALL viFindRsrc(ViSession, const ViChar *, ViFindList *findList, ViUInt32 *count,
                              ViChar *description) {
    // A search finds nothing, not even the resources added with addResource; those can be opened
    // by name alone.
    counting_visa::other();
    if (findList) *findList = 0;
    if (count) *count = 0;
    if (description) description[0] = '\0';
    return visa::kErrorResourceNotFound;
}

ViStatus VISA_CALL viFindNext(ViFindList, ViChar *) {
    counting_visa::other();
    return visa::kErrorResourceNotFound;
}

ViStatus VISA_CALL viOpen(ViSession, const ViChar *name, ViAccessMode, ViUInt32, ViSession *session) {
    // The call is counted before the lookup, so an open that fails still shows in the counters.
    counting_visa::other();
    // The name must match the added one exactly, case included. The null test is needed because a
    // std::string cannot be built from a null pointer.
    auto it = state().resources.find(name != nullptr ? name : "");
    if (it == state().resources.end()) return visa::kErrorResourceNotFound;
    *session = ++state().lastObject;
    state().sessions[*session] = it->second;
    return visa::kSuccess;
}

// The entry in sessions stays; numbers are not handed out again, so it cannot be taken for a later
// session.
ViStatus VISA_CALL viClose(ViObject) { return counting_visa::other(); }

ViStatus VISA_CALL viGetAttribute(ViObject object, ViAttr attribute, void *value) {
    counting_visa::other();
    // Resource managers get no entry in sessions, so an attribute query on one ends as not
    // supported.
    auto it = state().sessions.find(object);
    if (it == state().sessions.end()) return visa::kErrorAttributeNotSupported;
    ViUInt16 v = 0;
    if (attribute == visa::kAttrManufacturerId)
        v = it->second.vendorId;
    else if (attribute == visa::kAttrModelCode)
        v = it->second.modelCode;
    else
        return visa::kErrorAttributeNotSupported;
    // Two bytes are written whatever the caller's variable is, so value must point to a ViUInt16.
    std::memcpy(value, &v, sizeof v);
    return visa::kSuccess;
}

ViStatus VISA_CALL viSetAttribute(ViObject, ViAttr, ViAttrState) { return counting_visa::other(); }

ViStatus VISA_CALL viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 *value) {
    *value = 0;
    return counting_visa::access(Kind::In8, vi, space, offset, 0);
}

ViStatus VISA_CALL viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 value) {
    return counting_visa::access(Kind::Out8, vi, space, offset, value);
}

ViStatus VISA_CALL viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 *value) {
    *value = 0;
    return counting_visa::access(Kind::In32, vi, space, offset, 0);
}

ViStatus VISA_CALL viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    return counting_visa::access(Kind::Out32, vi, space, offset, value);
}

ViStatus VISA_CALL viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                              ViUInt32 *buffer) {
    // The block is filled with zeros to match the single reads, so the cost of this call grows
    // with count.
    for (ViBusSize i = 0; i < count; ++i) buffer[i] = 0;
    return counting_visa::access(Kind::MoveIn32, vi, space, offset, 0, count);
}

ViStatus VISA_CALL viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                               ViUInt32 *buffer) {
    // The buffer is passed on for the log; its words are copied only while recording.
    return counting_visa::access(Kind::MoveOut32, vi, space, offset, 0, count, buffer);
}

ViStatus VISA_CALL viParseRsrc(ViSession, const ViChar *, ViUInt16 *, ViUInt16 *) {
    counting_visa::other();
    return visa::kErrorInvalidResourceName;
}

ViStatus VISA_CALL viParseRsrcEx(ViSession, const ViChar *, ViUInt16 *, ViUInt16 *, ViChar *, ViChar *,
                                 ViChar *) {
    counting_visa::other();
    return visa::kErrorInvalidResourceName;
}

ViStatus VISA_CALL viStatusDesc(ViObject, ViStatus, ViChar *description) {
    if (description) description[0] = '\0';
    return counting_visa::other();
}

ViStatus VISA_CALL viClear(ViSession) { return counting_visa::other(); }
ViStatus VISA_CALL viDisableEvent(ViSession, ViEventType, ViUInt16) { return counting_visa::other(); }
ViStatus VISA_CALL viDiscardEvents(ViSession, ViEventType, ViUInt16) { return counting_visa::other(); }

}  // extern "C"
