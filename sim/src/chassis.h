// The simulated chassis: which resources exist, each a card model.  The VISA
// layer and the control interface reach the cards only through here, under
// one recursive mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cards/device.h"

namespace xelsim {

std::recursive_mutex &chassisMutex();              // held by every VISA call and control function
Device *findDevice(const std::string &resource);   // case-insensitive; nullptr when none
template <class T> T *findCard(const char *resource) { return resource ? dynamic_cast<T *>(findDevice(resource)) : nullptr; }
void forEachDevice(const std::function<void(Device &)> &fn);
// Non-volatile memory of a device changed (flash programmed, identity written).
void nonVolatileChanged(Device &device);
void setNonVolatileListener(std::function<void(Device &)> listener);  // set by the state-file code
// Called for every device added to the chassis (the state-file code loads
// the device's non-volatile memory there).
void setDeviceAddedListener(std::function<void(Device &)> listener);

// Loads the start-up chassis once, at the first use of the simulator.
void ensureChassis();
// Removes every device; closes every VISA object first.
void clearChassis();
// Adds a device; false for a malformed or duplicate resource name.  The
// name is stored in its canonical form.
bool addDevice(CardConfig config);
// The embedded default chassis (replaces the current one).
void loadDefaultChassis();
// The start-up chassis: the file named by XELSIM_CHASSIS, else the default.
void loadStartupChassis();

// Devices in the order they were added.
std::size_t deviceCount();
Device *deviceAt(std::size_t index);

// Implemented by the VISA layer: closes every session, find list and
// resource manager (sessions' numbers stay used).
void closeAllVisaObjects();

}  // namespace xelsim
