// VISA entry points of the simulated chassis.  (Placeholder until built.)
#include "visa_abi.h"
#include "xelsim.h"

extern "C" {
ViStatus viOpenDefaultRM(ViSession *) { return visa::kErrorSystem; }
ViStatus viFindRsrc(ViSession, const ViChar *, ViFindList *, ViUInt32 *, ViChar *) { return visa::kErrorResourceNotFound; }
ViStatus viFindNext(ViFindList, ViChar *) { return visa::kErrorResourceNotFound; }
ViStatus viOpen(ViSession, const ViChar *, ViAccessMode, ViUInt32, ViSession *) { return visa::kErrorResourceNotFound; }
ViStatus viClose(ViObject) { return visa::kErrorInvalidObject; }
ViStatus viGetAttribute(ViObject, ViAttr, void *) { return visa::kErrorInvalidObject; }
ViStatus viSetAttribute(ViObject, ViAttr, ViAttrState) { return visa::kErrorInvalidObject; }
ViStatus viIn8(ViSession, ViUInt16, ViBusAddress, ViUInt8 *) { return visa::kErrorInvalidObject; }
ViStatus viOut8(ViSession, ViUInt16, ViBusAddress, ViUInt8) { return visa::kErrorInvalidObject; }
ViStatus viIn32(ViSession, ViUInt16, ViBusAddress, ViUInt32 *) { return visa::kErrorInvalidObject; }
ViStatus viOut32(ViSession, ViUInt16, ViBusAddress, ViUInt32) { return visa::kErrorInvalidObject; }
ViStatus viMoveIn32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return visa::kErrorInvalidObject; }
ViStatus viMoveOut32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return visa::kErrorInvalidObject; }
ViStatus viParseRsrc(ViSession, const ViChar *, ViUInt16 *, ViUInt16 *) { return visa::kErrorInvalidObject; }
ViStatus viParseRsrcEx(ViSession, const ViChar *, ViUInt16 *, ViUInt16 *, ViChar *, ViChar *, ViChar *) { return visa::kErrorInvalidObject; }
ViStatus viStatusDesc(ViObject, ViStatus, ViChar *) { return visa::kErrorInvalidObject; }
ViStatus viClear(ViSession) { return visa::kErrorInvalidObject; }
ViStatus viDisableEvent(ViSession, ViEventType, ViUInt16) { return visa::kErrorInvalidObject; }
ViStatus viDiscardEvents(ViSession, ViEventType, ViUInt16) { return visa::kErrorInvalidObject; }
}
