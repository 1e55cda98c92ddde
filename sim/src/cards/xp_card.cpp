// 7340 card model.  (Placeholder until built.)
#include "xp_card.h"

namespace xelsim {
namespace {
class PlaceholderXpCard : public Device {
public:
    using Device::Device;
};
}  // namespace
std::unique_ptr<Device> makeXpCard(const CardConfig &config) { return std::make_unique<PlaceholderXpCard>(config); }
}  // namespace xelsim
