// Loop-back capture of a driver-word card.
#include "loopback.h"

#include "registers.h"

namespace xelsim {
namespace {
using reg::LOOP_CAPTURE;
using reg::LOOP_DATA0;
// Eleven captured halves, two to a register, fill six registers, so the high bank starts at index
// 6.
constexpr int kBankRegisters = 6;

// The serial receiver takes the bits of a half in the opposite order.
std::uint32_t reversed16(std::uint32_t half) {
    std::uint32_t r = 0;
    // Bit b lands on bit 15 - b, so 0x0001 becomes 0x8000.
    for (int b = 0; b < 16; ++b)
        if (half & (1u << b)) r |= 1u << (15 - b);
    return r;
}
}  // namespace

bool LoopbackCapture::write32(ViBusAddress offset, std::uint32_t value, const FarEnd &farEnd) {
    if (offset != LOOP_CAPTURE) return false;
    if (value != 1) return true;
    // The loop below ORs halves in, so the registers must start at 0; places without a word stay
    // 0.
    for (std::uint32_t &d : data_) d = 0;
    for (int k = 0; k < kCapturedWords && static_cast<std::size_t>(k) < farEnd.size(); ++k) {
        // The newest word is last in farEnd, so k counts back from the end.
        const std::uint32_t wire = farEnd[farEnd.size() - 1 - static_cast<std::size_t>(k)];
        const std::uint32_t word = wordHalvesExchanged ? (wire << 16) | (wire >> 16) : wire;
        const int shift = k % 2 == 0 ? 0 : 16;
        // For k = 3 the halves go to bits 31..16 of registers 1 and 7.
        data_[static_cast<std::size_t>(k / 2)] |= reversed16(word & 0xFFFFu) << shift;
        data_[static_cast<std::size_t>(kBankRegisters + k / 2)] |= reversed16(word >> 16) << shift;
    }
    return true;
}

bool LoopbackCapture::read32(ViBusAddress offset, std::uint32_t &value) const {
    if (offset < LOOP_DATA0 || offset >= LOOP_DATA0 + 4 * kRegisters || (offset - LOOP_DATA0) % 4 != 0)
        return false;
    value = data_[static_cast<std::size_t>((offset - LOOP_DATA0) / 4)];
    return true;
}

}  // namespace xelsim
