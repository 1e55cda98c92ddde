// Resource names of the default simulated chassis' cards that tests name by
// their type (the card of type N sits at PXI1::N::INSTR).
#pragma once

namespace xeltest {

inline constexpr const char *k7350 = "PXI1::1::INSTR";
inline constexpr const char *k7361 = "PXI1::3::INSTR";
inline constexpr const char *k7350K = "PXI1::5::INSTR";
inline constexpr const char *k7362 = "PXI1::6::INSTR";

}  // namespace xeltest
