// Configuration flash model.  (Placeholder until built.)
#include "flash_model.h"

namespace xelsim {
bool FlashModel::write32(ViBusAddress, std::uint32_t) { return false; }
bool FlashModel::write8(ViBusAddress, std::uint8_t) { return false; }
bool FlashModel::read32(ViBusAddress, std::uint32_t &) { return false; }
std::string FlashModel::save() const { return {}; }
void FlashModel::load(const std::string &) {}
}  // namespace xelsim
