// The standard VISA C interface, as far as this project uses it: the types,
// values and functions of the instrument I/O standard, declared here so that
// the library binds any vendor's VISA library and the simulated chassis can
// offer the same functions.  Widths are fixed for 64-bit builds: a session is
// 32 bits, a bus address, bus size and attribute state are 64 bits.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VISA_CALL __stdcall
// On Windows long stays 32 bits wide even in 64-bit builds, and the standard types are based on it
// there.
typedef unsigned long ViUInt32;
typedef signed long ViInt32;
#else
#define VISA_CALL
// Elsewhere long is usually 64 bits in a 64-bit build, so int is what gives the 32-bit width the
// binary interface needs.
typedef unsigned int ViUInt32;
typedef signed int ViInt32;
#endif

// The side that defines the functions (the simulated chassis) sets VISA_API
// to its export attribute before including this header.
#ifndef VISA_API
#define VISA_API
#endif

typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef char ViChar;
typedef ViUInt16 ViBoolean;
// Signed on purpose: errors are negative, while success and warnings are zero or positive.
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
// Sessions and find lists are the same integer type, so the compiler does not notice when one is
// passed for the other.
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViAccessMode;
typedef std::uint64_t ViAttrState;
typedef std::uint64_t ViBusAddress;
typedef std::uint64_t ViBusSize;
typedef std::uint64_t ViBusAddress64;
typedef void *ViAddr;
typedef ViUInt32 ViEventType;
typedef ViUInt16 ViUInt16Mech;

// A wrong width would still link, but arguments and written-back values would be corrupted at run
// time, so the build stops here instead.
static_assert(sizeof(ViUInt32) == 4, "VISA 32-bit types");
static_assert(sizeof(ViSession) == 4, "VISA sessions are 32 bits");

namespace visa {
constexpr ViStatus kSuccess = 0;
// Positive codes mean the call completed. Test for failure with status < 0, because comparing with
// kSuccess would reject these too.
constexpr ViStatus kWarnConfigNotLoaded = 0x3FFF0077;
constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;
constexpr ViStatus kWarnUnknownStatus = 0x3FFF0085;
// The error values exceed the signed 32-bit range, and the cast maps them to negative numbers:
// 0xBFFF0015 becomes -1073807339.
constexpr ViStatus kErrorSystem = static_cast<ViStatus>(0xBFFF0000u);
constexpr ViStatus kErrorInvalidObject = static_cast<ViStatus>(0xBFFF000Eu);
constexpr ViStatus kErrorInvalidExpression = static_cast<ViStatus>(0xBFFF0010u);
constexpr ViStatus kErrorResourceNotFound = static_cast<ViStatus>(0xBFFF0011u);
constexpr ViStatus kErrorInvalidResourceName = static_cast<ViStatus>(0xBFFF0012u);
constexpr ViStatus kErrorInvalidAccessMode = static_cast<ViStatus>(0xBFFF0013u);
constexpr ViStatus kErrorTimeout = static_cast<ViStatus>(0xBFFF0015u);
constexpr ViStatus kErrorAttributeNotSupported = static_cast<ViStatus>(0xBFFF001Du);
constexpr ViStatus kErrorAttributeState = static_cast<ViStatus>(0xBFFF001Eu);
constexpr ViStatus kErrorAttributeReadOnly = static_cast<ViStatus>(0xBFFF001Fu);
constexpr ViStatus kErrorInvalidSpace = static_cast<ViStatus>(0xBFFF004Eu);
constexpr ViStatus kErrorInvalidOffset = static_cast<ViStatus>(0xBFFF0051u);
constexpr ViStatus kErrorOffsetNotSupported = static_cast<ViStatus>(0xBFFF0054u);
constexpr ViStatus kErrorOperationNotSupported = static_cast<ViStatus>(0xBFFF0067u);
constexpr ViStatus kErrorUserBuffer = static_cast<ViStatus>(0xBFFF0071u);
constexpr ViStatus kErrorResourceBusy = static_cast<ViStatus>(0xBFFF0072u);

// Passed as the space argument of the register calls; offsets then count from the start of that
// BAR.
constexpr ViUInt16 kPxiBar0Space = 11;
constexpr ViUInt16 kPxiBar2Space = 13;
constexpr ViUInt16 kInterfacePxi = 5;
// The find calls take no buffer length, so a description buffer must have at least this many
// characters.
constexpr int kFindBufferLength = 256;

// Attributes are unsigned and need no cast. Their numbers can coincide with statuses: 0xBFFF0072
// is both kAttrManufacturerName and, as a status, kErrorResourceBusy. Only the type tells them
// apart.
constexpr ViAttr kAttrResourceClass = 0xBFFF0001u;
constexpr ViAttr kAttrResourceName = 0xBFFF0002u;
constexpr ViAttr kAttrResourceImplVersion = 0x3FFF0003u;
// Limits I/O on an open session, in milliseconds; the timeout given to viOpen is a separate one.
constexpr ViAttr kAttrTimeoutValue = 0x3FFF001Au;
constexpr ViAttr kAttrManufacturerName = 0xBFFF0072u;
constexpr ViAttr kAttrModelName = 0xBFFF0077u;
constexpr ViAttr kAttrResourceSpecVersion = 0x3FFF0170u;
constexpr ViAttr kAttrResourceManufacturerName = 0xBFFF0174u;
// The identity, interface and PXI location attributes are 16-bit values, so read them into a
// ViUInt16.
constexpr ViAttr kAttrManufacturerId = 0x3FFF00D9u;
constexpr ViAttr kAttrModelCode = 0x3FFF00DFu;
constexpr ViAttr kAttrInterfaceType = 0x3FFF0171u;
constexpr ViAttr kAttrInterfaceNumber = 0x3FFF0176u;
constexpr ViAttr kAttrPxiDeviceNumber = 0x3FFF0201u;
constexpr ViAttr kAttrPxiFunctionNumber = 0x3FFF0202u;
constexpr ViAttr kAttrPxiBusNumber = 0x3FFF0205u;
}  // namespace visa

extern "C" {
// C linkage keeps the names unmangled, so they can be looked up by name in a VISA library. The
// session returned here is needed by the find, open and parse calls, and closing it also closes
// the sessions opened through it.
VISA_API ViStatus VISA_CALL viOpenDefaultRM(ViSession *resourceManager);
// description receives the first match and findList serves the others; close the list with viClose
// when done.
VISA_API ViStatus VISA_CALL viFindRsrc(ViSession resourceManager, const ViChar *expression,
                                       ViFindList *findList, ViUInt32 *count, ViChar *description);
// With a count of 3, viFindRsrc has already delivered one name, so two calls fetch the rest.
VISA_API ViStatus VISA_CALL viFindNext(ViFindList findList, ViChar *description);
VISA_API ViStatus VISA_CALL viOpen(ViSession resourceManager, const ViChar *name,
                                   ViAccessMode mode, ViUInt32 timeoutMs, ViSession *session);
VISA_API ViStatus VISA_CALL viClose(ViObject object);
// value is untyped: the call writes as many bytes as the attribute has, so the variable must match
// its width. String attributes need a full character buffer.
VISA_API ViStatus VISA_CALL viGetAttribute(ViObject object, ViAttr attribute, void *value);
// Unlike the getter, this takes the state by value, widened to 64 bits whatever the attribute's
// own width.
VISA_API ViStatus VISA_CALL viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value);
VISA_API ViStatus VISA_CALL viIn8(ViSession session, ViUInt16 space, ViBusAddress offset,
                                  ViUInt8 *value);
VISA_API ViStatus VISA_CALL viOut8(ViSession session, ViUInt16 space, ViBusAddress offset,
                                   ViUInt8 value);
// The offset is in bytes, so neighbouring 32-bit registers are 4 apart.
VISA_API ViStatus VISA_CALL viIn32(ViSession session, ViUInt16 space, ViBusAddress offset,
                                   ViUInt32 *value);
VISA_API ViStatus VISA_CALL viOut32(ViSession session, ViUInt16 space, ViBusAddress offset,
                                    ViUInt32 value);
// count is in 32-bit elements, not bytes: a count of 4 fills 16 bytes of buffer from 16 bytes of
// consecutive offsets.
VISA_API ViStatus VISA_CALL viMoveIn32(ViSession session, ViUInt16 space, ViBusAddress offset,
                                       ViBusSize count, ViUInt32 *buffer);
VISA_API ViStatus VISA_CALL viMoveOut32(ViSession session, ViUInt16 space, ViBusAddress offset,
                                        ViBusSize count, ViUInt32 *buffer);
VISA_API ViStatus VISA_CALL viParseRsrc(ViSession resourceManager, const ViChar *name,
                                        ViUInt16 *interfaceType, ViUInt16 *interfaceNumber);
// The three text outputs carry no lengths either, so each needs a buffer large enough for any
// name.
VISA_API ViStatus VISA_CALL viParseRsrcEx(ViSession resourceManager, const ViChar *name,
                                          ViUInt16 *interfaceType, ViUInt16 *interfaceNumber,
                                          ViChar *resourceClass, ViChar *expandedName,
                                          ViChar *alias);
// Writes text without a length argument, so the caller must supply a buffer of at least 256
// characters.
VISA_API ViStatus VISA_CALL viStatusDesc(ViObject object, ViStatus status, ViChar *description);
VISA_API ViStatus VISA_CALL viClear(ViSession session);
VISA_API ViStatus VISA_CALL viDisableEvent(ViSession session, ViEventType event,
                                           ViUInt16 mechanism);
VISA_API ViStatus VISA_CALL viDiscardEvents(ViSession session, ViEventType event,
                                            ViUInt16 mechanism);
}
