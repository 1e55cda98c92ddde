// 7340 identity registers.  (Placeholder until built.)
#include "xp_identity.h"

namespace xelsim {
bool XpIdentity::write32(ViBusAddress, std::uint32_t) { return false; }
bool XpIdentity::read32(ViBusAddress, std::uint32_t &) { return false; }
std::string XpIdentity::save() const { return {}; }
void XpIdentity::load(const std::string &) {}
}  // namespace xelsim
