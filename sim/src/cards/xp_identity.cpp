// 7340 identity registers.
#include "xp_identity.h"

#include <cstdlib>
#include <sstream>

#include "device.h"
#include "registers.h"

namespace xelsim {
namespace {
using namespace reg;
constexpr ViBusAddress kStride = kXpIdStride;

// Index k of an offset base + 16 k with k in first..last, or -1.
int indexAt(ViBusAddress offset, ViBusAddress base, int first, int last) {
    // The lower bound is tested before subtracting, since the address type is unsigned and would
    // wrap. Offset 0x2020 from base 0x2000 gives index 2.
    if (offset < base || (offset - base) % kStride != 0) return -1;
    const ViBusAddress k = (offset - base) / kStride;
    return k >= static_cast<ViBusAddress>(first) && k <= static_cast<ViBusAddress>(last) ? static_cast<int>(k) : -1;
}
}  // namespace

// The index is not checked, so callers must pass 0..12. The value is stored and marked before
// onChange runs, so a callback that saves sees it; writing an equal value also counts as a change.
void XpIdentity::setValue(int index, std::uint32_t value) {
    values_[static_cast<std::size_t>(index)] = value;
    changed_[static_cast<std::size_t>(index)] = true;
    if (onChange) onChange();
}

bool XpIdentity::write32(ViBusAddress offset, std::uint32_t value) {
    if (offset == XP_SN_CARD) {
        setValue(0, value);
        return true;
    }
    // The range starts at 1, so offset 0x2000 itself is not claimed here.
    if (const int module = indexAt(offset, XP_SN_SLOT, 1, kValues - 1); module > 0) {
        setValue(module, value);
        return true;
    }
    if (const int k = indexAt(offset, XP_ID_REQ, 0, kValues - 1); k >= 0) {
        // The result register takes a copy at the request; a value set later shows only after
        // another request. Values other than 1 are accepted without effect.
        if (value == 1) {
            (k == 0 ? r_.idCardResult : r_.idSlotResult) = values_[static_cast<std::size_t>(k)];
            if (card != nullptr) card->startBusy(XELSIM_BUSY_ID);
        }
        return true;
    }
    return false;
}

bool XpIdentity::read32(ViBusAddress offset, std::uint32_t &value) {
    switch (offset) {
    case XP_ID_BUSY: value = card != nullptr && card->readBusy(XELSIM_BUSY_ID) ? 1 : 0; return true;
    case XP_ID_CARD: value = r_.idCardResult; return true;
    case XP_ID_SLOT: value = r_.idSlotResult; return true;
    default: return false;
    }
}

namespace {
void appendLine(std::ostringstream &out, int index, std::uint32_t value) {
    // std::dec restores the stream, otherwise the next line's index 10 would be written as a.
    out << "identity " << index << ' ' << std::hex << value << std::dec << '\n';
}
}  // namespace

std::string XpIdentity::save() const {
    std::ostringstream out;
    for (int i = 0; i < kValues; ++i) {
        // A value explicitly set to 0xFFFFFFFF looks the same as one never set and is left out.
        if (values_[static_cast<std::size_t>(i)] != kUnset) appendLine(out, i, values_[static_cast<std::size_t>(i)]);
    }
    return out.str();
}

std::string XpIdentity::takeChanges() {
    std::ostringstream out;
    for (int i = 0; i < kValues; ++i) {
        // Unlike save(), this also writes a changed value that is now unset, as ffffffff, which
        // load() accepts.
        if (changed_[static_cast<std::size_t>(i)]) appendLine(out, i, values_[static_cast<std::size_t>(i)]);
    }
    changed_.fill(false);
    return out.str();
}

void XpIdentity::load(const std::string &text) {
    // Loading replaces everything without marking changes or calling onChange.
    for (std::uint32_t &v : values_) v = kUnset;
    changed_.fill(false);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string keyword, value;
        int index = -1;
        if (!(fields >> keyword >> index >> value) || keyword != "identity" || index < 0 || index >= kValues)
            continue;
        char *end = nullptr;
        const unsigned long v = std::strtoul(value.c_str(), &end, 16);
        // Skips text without hex digits, with trailing characters, or above 32 bits where unsigned
        // long is wider. If an index repeats, its last valid line wins.
        if (end == value.c_str() || *end != '\0' || v > kUnset) continue;
        values_[static_cast<std::size_t>(index)] = static_cast<std::uint32_t>(v);
    }
}

}  // namespace xelsim
