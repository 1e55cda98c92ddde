// The resources of the simulated chassis, under the chassis mutex: private
// to the process, or following the layout of a shared chassis.
#include "chassis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "card_models.h"
#include "nets.h"
#include "resource_expr.h"
#include "shared_chassis.h"
#include "xelsim.h"

namespace xelsim {

namespace {

// Holds the simulated cards of this process and keeps them in step with a shared chassis when one
// is attached. Lookups and changes take the chassis mutex and go through ensureChassis, which
// loads the chassis on first use and later rebuilds the device list when the shared generation
// differs from the one recorded here. Adding a card claims a slot, appends it to the shared order
// and raises the generation, which tells the other processes to follow. Devices are owned here, so
// their VISA sessions are closed before the devices are destroyed.
struct ChassisState {
    std::vector<std::unique_ptr<Device>> devices;
    // Parallel to devices: slots[k] belongs to devices[k], and followLayout indexes both with one
    // k. Stays empty for a private chassis.
    std::vector<int> slots;          // shared chassis: the slot of each device
    std::uint32_t generation = 0;    // shared chassis: the layout the devices follow
    std::function<void(Device &)> nonVolatileListener;
    std::function<void(Device &)> deviceAddedListener;
    void (*relayListener)(Device &, int, bool) = nullptr;
    const AccessNote *access = nullptr;
    bool loaded = false;
};

ChassisState &state() {
    static ChassisState s;
    return s;
}

// Compares identity only. FPGA version, temperature and presence word are left out, so a card
// described anew still matches its slot and keeps its memory.
bool sameCard(const shared::Slot &slot, const CardConfig &config) {
    return config.resource == slot.resource && slot.vendorId == config.vendorId && slot.modelCode == config.modelCode;
}

CardConfig configOf(const shared::Slot &slot, const CardState &card) {
    CardConfig config;
    config.resource = slot.resource;
    config.vendorId = slot.vendorId;
    config.modelCode = slot.modelCode;
    config.fpgaVersion = card.properties.fpgaVersion;
    config.temperature = card.properties.temperature;
    config.inplace = card.properties.inplace;
    return config;
}

// Another process changed the layout of the shared chassis: the devices of
// this process follow, keeping those whose slot holds the same card (and
// their sessions), closing the sessions of the others.
void followLayout() {
    ChassisState &s = state();
    shared::Layout &layout = shared::layout();
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<int> slots;
    for (std::uint32_t i = 0; i < layout.cardCount; ++i) {
        const int slot = layout.order[i];
        const shared::Slot &held = layout.slots[slot];
        std::unique_ptr<Device> device;
        for (std::size_t k = 0; k < s.devices.size(); ++k) {
            // Moving the device keeps its address, so sessions pointing at it stay valid. It
            // leaves a null entry behind, which the null test skips for later slots and which
            // marks the device as kept in the loop below.
            if (s.slots[k] == slot && s.devices[k] && sameCard(held, s.devices[k]->config())) device = std::move(s.devices[k]);
        }
        if (!device) {
            CardMemory memory = shared::slotMemory(slot);
            // Read the properties out before the memory is moved into makeDevice.
            const CardConfig config = configOf(held, *memory.state);
            device = makeDevice(config, std::move(memory));
        }
        devices.push_back(std::move(device));
        slots.push_back(slot);
    }
    for (auto &gone : s.devices) {
        if (gone) closeVisaSessionsOf(gone.get());
    }
    s.devices = std::move(devices);
    s.slots = std::move(slots);
    s.generation = layout.generation;
}

// Raises the shared generation and records it as already followed. With generation 4 everywhere, a
// change here makes it 5 in the layout and in this process; another process still at 4 rebuilds at
// its next ensureChassis.
void changedLayout() {
    shared::Layout &layout = shared::layout();
    state().generation = ++layout.generation;
}

// The slot for a card of the shared chassis: the one that holds it already
// (not yet in the chassis), else one never used, else one the chassis no
// longer holds; -1 when every slot is in the chassis.
int slotFor(const CardConfig &config, bool &fresh) {
    shared::Layout &layout = shared::layout();
    bool inChassis[shared::kMaxCards] = {};
    for (std::uint32_t i = 0; i < layout.cardCount; ++i) inChassis[layout.order[i]] = true;
    int unused = -1, stale = -1;
    for (int slot = 0; slot < shared::kMaxCards; ++slot) {
        if (inChassis[slot]) continue;
        const shared::Slot &held = layout.slots[slot];
        // Slots keep their content after clearChassis, so a returning card finds its old memory.
        // If slot 0 held card A, now removed, and slot 1 was never used, adding A gives slot 0
        // with fresh false, while adding B gives slot 1 with fresh true.
        if (held.resource[0] != '\0' && sameCard(held, config)) {
            fresh = false;
            return slot;
        }
        if (held.resource[0] == '\0' && unused < 0) unused = slot;
        if (held.resource[0] != '\0' && stale < 0) stale = slot;
    }
    fresh = true;
    return unused >= 0 ? unused : stale;
}

// Adds a device of the shared chassis; false when the chassis is full.
bool addSharedDevice(const CardConfig &config, bool &fresh) {
    shared::Layout &layout = shared::layout();
    const int slot = slotFor(config, fresh);
    // A name as long as the field is refused too, because one byte must remain for the terminating
    // zero.
    if (slot < 0 || config.resource.size() >= static_cast<std::size_t>(shared::kResourceLength)) return false;
    CardMemory memory = shared::slotMemory(slot);
    const CardProperties properties{config.fpgaVersion, config.temperature, config.inplace};
    if (fresh) {
        shared::Slot &held = layout.slots[slot];
        // Zeroing the whole slot also supplies the terminator that the memcpy below does not copy.
        std::memset(&held, 0, sizeof held);
        std::memcpy(held.resource, config.resource.c_str(), config.resource.size());
        held.vendorId = config.vendorId;
        held.modelCode = config.modelCode;
        initCardState(*memory.state, properties);
    } else {
        memory.state->properties = properties;  // the card as the chassis now describes it
    }
    layout.order[layout.cardCount++] = static_cast<std::uint8_t>(slot);
    changedLayout();
    // The generation is already recorded as followed, so followLayout will not create this device;
    // it has to be added here.
    state().devices.push_back(makeDevice(config, std::move(memory)));
    state().slots.push_back(slot);
    return true;
}

}  // namespace

// Calls nest (addDevice calls findDevice, which calls ensureChassis), so depth_ counts the levels
// and only the outermost one takes the lock shared between processes.
void ChassisMutex::lock() {
    mutex_.lock();
    if (depth_++ == 0 && shared::attached()) {
        shared::lock();
        sharedHeld_ = true;
    }
}

void ChassisMutex::unlock() {
    // Tests sharedHeld_ rather than attached(), because useSharedChassis can attach or detach
    // while the mutex is held.
    if (--depth_ == 0 && sharedHeld_) {
        sharedHeld_ = false;
        shared::unlock();
    }
    mutex_.unlock();
}

// For a chassis attached while the mutex is already held: lock() ran before the attachment and
// could not take the shared lock.
void ChassisMutex::takeShared() {
    if (depth_ > 0 && !sharedHeld_ && shared::attached()) {
        shared::lock();
        sharedHeld_ = true;
    }
}

void ChassisMutex::dropShared() {
    if (sharedHeld_) {
        sharedHeld_ = false;
        shared::unlock();
    }
}

ChassisMutex &chassisMutex() {
    static ChassisMutex mutex;
    return mutex;
}

void ensureChassis() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ChassisState &s = state();
    if (!s.loaded) {
        // Set before loading, since loading adds devices through addDevice, whose nested
        // ensureChassis would otherwise start loading again.
        s.loaded = true;
        const char *name = std::getenv("XELSIM_SHARED");
        std::string error;
        if (name != nullptr && *name != '\0') {
            if (useSharedChassis(name, true, error)) return;
            std::fprintf(stderr, "xelsim: %s; using a chassis of this process\n", error.c_str());
        }
        loadStartupChassis();
        return;
    }
    if (shared::attached() && shared::layout().generation != s.generation) followLayout();
}

// Switches to the named shared chassis, or to a private one for an empty name. A failed attach
// returns false but still leaves a loaded private chassis.
bool useSharedChassis(const std::string &name, bool rack, std::string &error) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ChassisState &s = state();
    s.loaded = true;
    closeAllVisaObjects();
    s.devices.clear();
    s.slots.clear();
    // Sessions and devices are gone by now, and the shared lock is released while its chassis is
    // still attached.
    chassisMutex().dropShared();
    shared::detach();
    if (name.empty()) {
        loadStartupChassis();
        return true;
    }
    if (!shared::attach(name, error)) {
        loadStartupChassis();
        return false;
    }
    chassisMutex().takeShared();
    shared::Layout &layout = shared::layout();
    // clearChassis sets racked, so a later process finds 1 and follows the existing layout instead
    // of loading its own startup cards.
    if (rack && layout.racked == 0) {
        loadStartupChassis();
    } else {
        followLayout();
    }
    return true;
}

std::string sharedChassisName() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    return shared::attached() ? shared::name() : std::string();
}

// Compares canonical names, the form addDevice stores, so different spellings of one resource find
// the same device. The chassis keeps ownership; the pointer ends when the device leaves the list.
Device *findDevice(const std::string &resource) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    PxiName name;
    if (!parsePxiName(resource, name)) return nullptr;
    const std::string canonical = name.canonical();
    for (auto &device : state().devices) {
        if (device->config().resource == canonical) return device.get();
    }
    return nullptr;
}

// fn runs with the mutex held and during iteration over the list, so it must not add or remove
// devices.
void forEachDevice(const std::function<void(Device &)> &fn) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    for (auto &device : state().devices) fn(*device);
}

void nonVolatileChanged(Device &device) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    if (state().nonVolatileListener) state().nonVolatileListener(device);
}

void setNonVolatileListener(std::function<void(Device &)> listener) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    state().nonVolatileListener = std::move(listener);
}

// Takes no lock itself; the listener is replaced under the chassis mutex, so the caller needs to
// hold it.
void relayChanged(Device &device, int relay, bool closed) {
    if (state().relayListener != nullptr) state().relayListener(device, relay, closed);
}

void setRelayListener(void (*listener)(Device &, int, bool)) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    state().relayListener = listener;
}

const AccessNote *currentAccess() { return state().access; }
// Stores the pointer, not a copy, so the note must stay alive until it is replaced.
void setCurrentAccess(const AccessNote *access) { state().access = access; }

void setDeviceAddedListener(std::function<void(Device &)> listener) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    state().deviceAddedListener = std::move(listener);
}

void clearChassis() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    // Keeps the next ensureChassis from refilling a chassis that was emptied on purpose.
    state().loaded = true;
    closeAllVisaObjects();
    state().devices.clear();
    state().slots.clear();
    clearWires();
    if (shared::attached()) {
        // Only the count is reset; slotFor can still find the slots' cards.
        shared::layout().cardCount = 0;
        shared::layout().racked = 1;
        changedLayout();
    }
}

bool addDevice(CardConfig config) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    PxiName name;
    if (!parsePxiName(config.resource, name) || name.function != 0) return false;
    config.resource = name.canonical();
    if (findDevice(config.resource) != nullptr) return false;
    bool fresh = true;
    if (shared::attached()) {
        if (!addSharedDevice(config, fresh)) return false;
    } else {
        state().devices.push_back(makeDevice(config, CardMemory::ownFor(config)));
    }
    // Both branches append, so the new device is the last one.
    Device &added = *state().devices.back();
    // A card new to the chassis takes its non-volatile memory from the state
    // file; a card of a shared chassis that was there already keeps its own.
    if (fresh && state().deviceAddedListener) state().deviceAddedListener(added);
    return true;
}

void loadStartupChassis() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    const char *path = std::getenv("XELSIM_CHASSIS");
    if (path == nullptr || *path == '\0') {
        loadDefaultChassis();
        return;
    }
    clearChassis();
    char message[512] = {0};
    if (xelsim_load_chassis_file(path, message, static_cast<int>(sizeof message)) != 0) {
        std::fprintf(stderr, "xelsim: %s\n", message[0] ? message : "cannot load the chassis file");
        // A file that fails partway may have added cards already; they are removed, leaving an
        // empty chassis rather than the default one.
        clearChassis();
    }
}

std::size_t deviceCount() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    return state().devices.size();
}

// Null past the end. The list may follow a new layout between deviceCount and this call, so loops
// over indexes should check for null.
Device *deviceAt(std::size_t index) {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    ensureChassis();
    return index < state().devices.size() ? state().devices[index].get() : nullptr;
}

}  // namespace xelsim
