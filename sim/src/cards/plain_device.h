// A PCI device the chassis holds but does not model: every register of its
// BAR0 and BAR2 regions reads 0 and ignores writes.
#pragma once

#include "device.h"

namespace xelsim {

class PlainDevice : public Device {
public:
    using Device::Device;
};

}  // namespace xelsim
