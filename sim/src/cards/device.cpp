// placeholder
#include "device.h"
namespace xelsim {
ViStatus Device::read32(ViUInt16, ViBusAddress, ViUInt32 &v) { v = 0; return 0; }
ViStatus Device::write32(ViUInt16, ViBusAddress, ViUInt32) { return 0; }
ViStatus Device::read8(ViUInt16, ViBusAddress, ViUInt8 &v) { v = 0; return 0; }
ViStatus Device::write8(ViUInt16, ViBusAddress, ViUInt8) { return 0; }
ViStatus Device::moveOut32(ViUInt16, ViBusAddress, ViBusSize, const ViUInt32 *) { return 0; }
ViStatus Device::moveIn32(ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return 0; }
ViStatus Device::checkAccess(ViUInt16, ViBusAddress, unsigned) { return 0; }
}
