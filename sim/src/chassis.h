// The simulated chassis: which resources exist, each a card model.  The VISA
// layer and the control interface reach the cards only through here, under
// the chassis mutex.  A chassis is private to its process (the default), or
// shared by every process attached to the same shared chassis
// (shared_chassis.h), whose cards' state then lives in shared memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cards/device.h"

namespace xelsim {

// A recursive mutex that, for its outermost holder, also holds the lock of
// the shared chassis when the process is attached to one.
class ChassisMutex {
public:
    void lock();
    void unlock();
    // Called with the mutex held, right after attaching to a shared chassis
    // and right before detaching, so that the shared lock follows.
    void takeShared();
    void dropShared();

private:
    std::recursive_mutex mutex_;
    int depth_ = 0;
    bool sharedHeld_ = false;
};
ChassisMutex &chassisMutex();  // held by every VISA call and control function
Device *findDevice(const std::string &resource);   // case-insensitive; nullptr when none
template <class T> T *findCard(const char *resource) { return resource ? dynamic_cast<T *>(findDevice(resource)) : nullptr; }
void forEachDevice(const std::function<void(Device &)> &fn);
// Non-volatile memory of a device changed (flash programmed, identity written).
void nonVolatileChanged(Device &device);
void setNonVolatileListener(std::function<void(Device &)> listener);  // set by the state-file code
// A relay of a device changed state (relay: the device's relay index).
void relayChanged(Device &device, int relay, bool closed);
void setRelayListener(void (*listener)(Device &, int relay, bool closed));  // set by the journal
// Called for every device added to the chassis (the state-file code loads
// the device's non-volatile memory there).
void setDeviceAddedListener(std::function<void(Device &)> listener);

// Loads the start-up chassis once, at the first use of the simulator (the
// shared chassis XELSIM_SHARED names, when set), and follows the changes
// other processes make to the layout of a shared chassis.
void ensureChassis();
// Attaches to the shared chassis of a name or path, closing this process's
// VISA objects; with rack, sets up its cards from the start-up chassis when
// no process has yet.  An empty name goes back to a private chassis (the
// start-up chassis, fresh).  False with a message when it cannot.
bool useSharedChassis(const std::string &name, bool rack, std::string &error);
// The shared chassis's name or path; empty for a private chassis.
std::string sharedChassisName();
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
// resource manager (sessions' numbers stay used); or only the sessions of
// one device.
void closeAllVisaObjects();
void closeVisaSessionsOf(const Device *device);

// The register access being made (set by the VISA layer for the card
// models' listeners, such as the relay journal); nullptr outside one.
struct AccessNote {
    XelsimOp op;
    ViUInt16 space;
    ViBusAddress offset;
    std::uint32_t value;  // written, or the first word of a block
    ViBusSize count;      // block moves
};
const AccessNote *currentAccess();
void setCurrentAccess(const AccessNote *access);

}  // namespace xelsim
