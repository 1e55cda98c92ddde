// Injected VISA statuses: for chosen register accesses and calls, on opens
// of a resource, on attribute reads, and on opening the resource manager.
// Card faults (busy registers, stuck chain bits) live in the card models.
#pragma once

#include <string>

#include "visa_abi.h"
#include "xelsim.h"

namespace xelsim::faults {

// A status fault: accesses of op on resource (empty: any) at space
// (XELSIM_ANY_SPACE: any) and offset (XELSIM_ANY_OFFSET: any); the first
// skip matching accesses pass, then times accesses (0: all) get status.
void addStatus(XelsimOp op, const std::string &resource, ViUInt16 space, std::uint64_t offset, ViStatus status,
               int skip, int times);
// Whether a status fault applies to this access (consuming it); status is
// set to the injected value.
bool status(XelsimOp op, const std::string &resource, ViUInt16 space, std::uint64_t offset, ViStatus &status);

void setOpen(const std::string &resource, ViStatus status);  // 0 ends it
ViStatus open(const std::string &resource);                  // 0 when none

void setAttribute(const std::string &resource, ViAttr attribute, ViStatus status);  // 0 ends it
ViStatus attribute(const std::string &resource, ViAttr attribute);                  // 0 when none

void setResourceManager(ViStatus status);  // 0 ends it
ViStatus resourceManager();

// Ends every fault of this module.
void clear();

}  // namespace xelsim::faults
