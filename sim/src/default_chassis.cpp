// The embedded default chassis: one card of each type, a family device
// without a type and a device of a foreign vendor.
#include <string>

#include "card_models.h"
#include "chassis.h"

namespace xelsim {

namespace {
constexpr std::uint16_t kForeignVendor = 0x8086;
}

void loadDefaultChassis() {
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    clearChassis();
    for (int type = 1; type <= kCardTypes; ++type) {
        const CardModel &m = modelOfType(type);
        CardConfig config;
        config.resource = "PXI1::" + std::to_string(type) + "::INSTR";
        // Both vendors of the family appear: odd types under one, even under the other.
        config.vendorId = type % 2 ? kVendorA : kVendorB;
        config.modelCode = m.modelCode;
        config.fpgaVersion = m.fpgaVersion;
        config.temperature = m.temperature;
        addDevice(config);
    }
    addDevice({"PXI1::13::INSTR", kVendorA, modelNamed("683")->modelCode, 0, 0, 0});
    addDevice({"PXI1::14::INSTR", kForeignVendor, modelOfType(kType7350).modelCode, 0, 0, 0});
}

}  // namespace xelsim
