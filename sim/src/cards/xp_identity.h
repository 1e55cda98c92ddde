// Identity registers of a 7340 card: card and module identity values with
// the request-and-wait handshake (BAR0).
//
// The card keeps 13 identity values (index 0 the card, 1..12 its modules),
// 0xFFFFFFFF when never set.  A write of 1 to the request register of index
// k (0x1000 + 16 k) puts value k into XP_ID_CARD (k = 0) or XP_ID_SLOT, and
// XP_ID_BUSY reads 0 when it is ready: at once, unless the owning card's
// busy fault XELSIM_BUSY_ID holds it busy or delays it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "card_state.h"
#include "visa_abi.h"

namespace xelsim {

class Device;

class XpIdentity {
public:
    static constexpr int kValues = 13;
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

    XpIdentity(std::uint32_t (&values)[kValues], XpRegisters &registers) : values_(values), r_(registers) {}

    // BAR0 accesses; each returns true when offset is an identity register
    // for that direction (and has handled the access).
    bool write32(ViBusAddress offset, std::uint32_t value);
    bool read32(ViBusAddress offset, std::uint32_t &value);

    // Non-volatile content for the chassis state file: "identity <index>
    // <hex value>" lines.  save gives the values that are set; load starts
    // from unset values, applies the lines in order and ignores lines it
    // does not know; takeChanges gives the lines of the values changed
    // since the last call (or the last load).
    std::string save() const;
    void load(const std::string &text);
    std::string takeChanges();

    // Called after every change of the non-volatile content (set by the
    // card that owns this part, to keep the chassis state file current).
    std::function<void()> onChange;
    // The card that owns this part, whose busy fault XELSIM_BUSY_ID governs
    // XP_ID_BUSY (a request starts the busy action).  Set by the owner;
    // without it the values are ready at once.
    Device *card = nullptr;

    // Control interface: a value by index 0..12.
    std::uint32_t value(int index) const { return values_[static_cast<std::size_t>(index)]; }
    void setValue(int index, std::uint32_t value);

private:
    std::uint32_t (&values_)[kValues];  // the card's non-volatile values
    XpRegisters &r_;                     // XP_ID_CARD, XP_ID_SLOT
    std::array<bool, kValues> changed_{};  // changes this process has not yet taken
};

}  // namespace xelsim
