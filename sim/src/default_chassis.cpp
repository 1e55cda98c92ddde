// The embedded default chassis and the models it knows by name.
#include <cstdio>

#include "chassis.h"

namespace xelsim {

namespace {

struct Model {
    std::uint16_t modelCode;
    const char *name;
    std::uint32_t fpgaVersion;  // XP_VERSION for the 7340
};

// The twelve card types in type order, then the card without a type.
constexpr Model kModels[] = {
    {0x001A, "7350", 0x00010000},  {0x031A, "7360", 0x00010000}, {0x031B, "7361", 0x00010000},
    {0x041A, "7370K", 0x00010000}, {0x001B, "7350K", 0x00010001}, {0x031C, "7362", 0x00010003},
    {0x031D, "7363", 0x00010003},  {0x091A, "7920", 0x00010000}, {0x021A, "7340", 102},
    {0x011B, "7351K", 0x00010002}, {0x061A, "7390", 0x00010002}, {0x001C, "7351", 0x00010002},
    {0x0711, "683", 0},            {0x0007, "683", 0},
};
constexpr int kCardTypes = 12;

const Model *findModel(std::uint16_t modelCode) {
    for (const Model &m : kModels) {
        if (m.modelCode == modelCode) return &m;
    }
    return nullptr;
}

constexpr std::uint16_t kVendorA = 0x10EE;
constexpr std::uint16_t kVendorB = 0x002D;
constexpr std::uint32_t kXpTemperature = 200;  // 25.0 degrees in eighths

}  // namespace

bool isFamilyVendor(std::uint16_t vendorId) { return vendorId == kVendorA || vendorId == kVendorB; }

std::string modelName(std::uint16_t vendorId, std::uint16_t modelCode) {
    const Model *m = isFamilyVendor(vendorId) ? findModel(modelCode) : nullptr;
    return m ? m->name : "";
}

std::uint32_t defaultFpgaVersion(std::uint16_t modelCode) {
    const Model *m = findModel(modelCode);
    return m ? m->fpgaVersion : 0;
}

void loadDefaultChassis() {
    std::lock_guard<std::recursive_mutex> lock(chassisMutex());
    clearChassis();
    for (int type = 1; type <= kCardTypes; ++type) {
        const Model &m = kModels[type - 1];
        CardConfig config;
        config.resource = "PXI1::" + std::to_string(type) + "::INSTR";
        // Both vendors of the family appear: odd types under one, even under the other.
        config.vendorId = type % 2 ? kVendorA : kVendorB;
        config.modelCode = m.modelCode;
        config.fpgaVersion = m.fpgaVersion;
        if (m.modelCode == 0x021A) config.temperature = kXpTemperature;
        addDevice(config);
    }
    addDevice({"PXI1::13::INSTR", kVendorA, 0x0711, 0, 0, 0});
    addDevice({"PXI1::14::INSTR", 0x8086, 0x001A, 0, 0, 0});
}

}  // namespace xelsim
