// Identity registers of a 7340 card: card and module identity values with
// the request-and-wait handshake (BAR0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "visa_abi.h"

namespace xelsim {

class XpIdentity {
public:
    bool write32(ViBusAddress offset, std::uint32_t value);
    bool read32(ViBusAddress offset, std::uint32_t &value);
    std::string save() const;
    void load(const std::string &text);

    // Called after every change of the non-volatile content (set by the
    // card that owns this part, to keep the chassis state file current).
    std::function<void()> onChange;
};

}  // namespace xelsim
