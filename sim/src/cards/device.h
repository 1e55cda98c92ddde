// A simulated card: one state object with read and write handlers keyed by
// register offset.  The VISA layer finds the device of a session and
// forwards each access; a device knows nothing of sessions or searches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "visa_abi.h"

namespace xelsim {

struct CardConfig {
    std::string resource;
    std::uint16_t vendorId = 0;
    std::uint16_t modelCode = 0;
    std::uint32_t fpgaVersion = 0;
    std::uint32_t temperature = 0;
    std::uint32_t inplace = 0;
};

class Device {
public:
    explicit Device(CardConfig config) : config_(std::move(config)) {}
    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const CardConfig &config() const { return config_; }
    CardConfig &config() { return config_; }

    // Register accesses.  The defaults model a region whose unmodelled
    // registers read 0 and ignore writes; spaces other than BAR0 and BAR2
    // and offsets past regionSize() give the standard VISA errors.
    virtual ViStatus read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value);
    virtual ViStatus write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value);
    virtual ViStatus read8(ViUInt16 space, ViBusAddress offset, ViUInt8 &value);
    virtual ViStatus write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value);
    // Block moves: consecutive 32-bit addresses from offset.
    virtual ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words);
    virtual ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViUInt32 *words);

    // Bytes of each BAR region.
    static constexpr ViBusAddress regionSize() { return 0x80000; }

    // Non-volatile memory, for the chassis state file (text lines).
    virtual std::string saveNonVolatile() const { return {}; }
    virtual void loadNonVolatile(const std::string &) {}

protected:
    // Checks space and offset of an access of width bytes.
    static ViStatus checkAccess(ViUInt16 space, ViBusAddress offset, unsigned width);

private:
    CardConfig config_;
};

// The card model of a resource, from its vendor and model code.
std::unique_ptr<Device> makeDevice(const CardConfig &config);

}  // namespace xelsim
