// Configuration flash of a driver-word card behind its two flash register
// sets (BAR2), with the remote-update controller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "visa_abi.h"

namespace xelsim {

class FlashModel {
public:
    // BAR2 accesses; each returns true when offset is a register of the
    // flash or remote-update controller (and has handled the access).
    bool write32(ViBusAddress offset, std::uint32_t value);
    bool write8(ViBusAddress offset, std::uint8_t value);
    bool read32(ViBusAddress offset, std::uint32_t &value);

    // Non-volatile content for the chassis state file.
    std::string save() const;
    void load(const std::string &text);

    // Called after every change of the non-volatile content (set by the
    // card that owns this part, to keep the chassis state file current).
    std::function<void()> onChange;
};

}  // namespace xelsim
