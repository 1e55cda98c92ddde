// Loop-back capture.  (Placeholder until built.)
#include "loopback.h"

namespace xelsim {
bool LoopbackCapture::write32(ViBusAddress, std::uint32_t, const std::deque<std::uint32_t> &) { return false; }
bool LoopbackCapture::read32(ViBusAddress, std::uint32_t &) const { return false; }
}  // namespace xelsim
