// 7340 relay test logic.  (Placeholder until built.)
#include "xp_relay_test.h"

namespace xelsim {
bool XpRelayTest::write32(ViBusAddress, std::uint32_t, const XpRelays &) { return false; }
bool XpRelayTest::read32(ViBusAddress, std::uint32_t &, const XpRelays &) { return false; }
}  // namespace xelsim
