// A VISA library that is not the simulated chassis: it has a resource
// manager but no instruments, and none of the simulator's control
// functions.  The tests run xelpxi on it to see what the command does on a
// vendor's VISA, where relay states cannot be read back.
#include "visa_abi.h"

namespace {
constexpr ViStatus kNotFound = static_cast<ViStatus>(0xBFFF0011u);
constexpr ViStatus kInvalidObject = static_cast<ViStatus>(0xBFFF000Eu);
}  // namespace

extern "C" {
ViStatus VISA_CALL viOpenDefaultRM(ViSession *resourceManager) {
    *resourceManager = 1;
    return 0;
}
ViStatus VISA_CALL viFindRsrc(ViSession, const ViChar *, ViFindList *, ViUInt32 *, ViChar *) { return kNotFound; }
ViStatus VISA_CALL viFindNext(ViFindList, ViChar *) { return kNotFound; }
ViStatus VISA_CALL viOpen(ViSession, const ViChar *, ViAccessMode, ViUInt32, ViSession *) { return kNotFound; }
ViStatus VISA_CALL viClose(ViObject) { return 0; }
ViStatus VISA_CALL viGetAttribute(ViObject, ViAttr, void *) { return kInvalidObject; }
ViStatus VISA_CALL viIn32(ViSession, ViUInt16, ViBusAddress, ViUInt32 *) { return kInvalidObject; }
ViStatus VISA_CALL viOut32(ViSession, ViUInt16, ViBusAddress, ViUInt32) { return kInvalidObject; }
ViStatus VISA_CALL viOut8(ViSession, ViUInt16, ViBusAddress, ViUInt8) { return kInvalidObject; }
ViStatus VISA_CALL viMoveOut32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return kInvalidObject; }
}
