// Loop-back capture of a driver-word card: LOOP_CAPTURE takes the words that
// came out of the far end of the driver chain into LOOP_DATA0..11.
#pragma once

#include <cstdint>
#include <deque>

#include "visa_abi.h"

namespace xelsim {

class LoopbackCapture {
public:
    // farEnd: the words that fell out of the chain's far end, oldest first.
    bool write32(ViBusAddress offset, std::uint32_t value, const std::deque<std::uint32_t> &farEnd);
    bool read32(ViBusAddress offset, std::uint32_t &value) const;
};

}  // namespace xelsim
