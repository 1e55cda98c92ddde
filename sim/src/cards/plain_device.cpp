/*
 * Builds a PlainDevice from a card configuration and gives the caller ownership.
 */
#include "plain_device.h"

namespace xelsim {

std::unique_ptr<Device> makePlainDevice(const CardConfig &config) {
    return std::make_unique<PlainDevice>(config);
}

}  // namespace xelsim
