// The resources of the simulated chassis, under the chassis mutex.
#include "chassis.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "card_models.h"
#include "resource_expr.h"
#include "xelsim.h"

namespace xelsim {

namespace {

struct ChassisState {
    std::vector<std::unique_ptr<Device>> devices;
    std::function<void(Device &)> nonVolatileListener;
    std::function<void(Device &)> deviceAddedListener;
    bool loaded = false;
};

ChassisState &state() {
    static ChassisState s;
    return s;
}

}  // namespace

std::recursive_mutex &chassisMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void ensureChassis() {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    if (!state().loaded) loadStartupChassis();
}

Device *findDevice(const std::string &resource) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    ensureChassis();
    PxiName name;
    if (!parsePxiName(resource, name)) return nullptr;
    const std::string canonical = name.canonical();
    for (auto &device : state().devices) {
        if (device->config().resource == canonical) return device.get();
    }
    return nullptr;
}

void forEachDevice(const std::function<void(Device &)> &fn) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    ensureChassis();
    for (auto &device : state().devices) fn(*device);
}

void nonVolatileChanged(Device &device) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    if (state().nonVolatileListener) state().nonVolatileListener(device);
}

void setNonVolatileListener(std::function<void(Device &)> listener) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    state().nonVolatileListener = std::move(listener);
}

void setDeviceAddedListener(std::function<void(Device &)> listener) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    state().deviceAddedListener = std::move(listener);
}

void clearChassis() {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    state().loaded = true;
    closeAllVisaObjects();
    state().devices.clear();
}

bool addDevice(CardConfig config) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    ensureChassis();
    PxiName name;
    if (!parsePxiName(config.resource, name) || name.function != 0) return false;
    config.resource = name.canonical();
    if (findDevice(config.resource) != nullptr) return false;
    state().devices.push_back(makeDevice(config));
    Device &added = *state().devices.back();
    if (state().deviceAddedListener) state().deviceAddedListener(added);
    return true;
}

void loadStartupChassis() {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    const char *path = std::getenv("XELSIM_CHASSIS");
    if (path == nullptr || *path == '\0') {
        loadDefaultChassis();
        return;
    }
    clearChassis();
    char message[512] = {0};
    if (xelsim_load_chassis_file(path, message, static_cast<int>(sizeof message)) != 0) {
        std::fprintf(stderr, "xelsim: %s\n", message[0] ? message : "cannot load the chassis file");
        clearChassis();
    }
}

std::size_t deviceCount() {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    ensureChassis();
    return state().devices.size();
}

Device *deviceAt(std::size_t index) {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    ensureChassis();
    return index < state().devices.size() ? state().devices[index].get() : nullptr;
}

}  // namespace xelsim
