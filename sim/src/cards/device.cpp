// The base of every card model: access checks, block moves word by word, busy faults.
#include "device.h"

#include "registers.h"

namespace xelsim {

ViStatus Device::checkAccess(ViUInt16 space, ViBusAddress offset, unsigned width) {
    if (space != reg::BAR0 && space != reg::BAR2) return visa::kErrorInvalidSpace;
    if (offset > regionSize() - width) return visa::kErrorInvalidOffset;
    if ((offset & (width - 1)) != 0) return visa::kErrorOffsetNotSupported;  // width is 1 or 4
    return visa::kSuccess;
}

ViStatus Device::checkBlock(ViUInt16 space, ViBusAddress offset, ViBusSize count) {
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0) return status;
    if (count > (regionSize() - offset) / 4) return visa::kErrorInvalidOffset;
    return visa::kSuccess;
}

ViStatus Device::read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) {
    value = 0;
    return checkAccess(space, offset, 4);
}

ViStatus Device::write32(ViUInt16 space, ViBusAddress offset, ViUInt32) {
    return checkAccess(space, offset, 4);
}

ViStatus Device::read8(ViUInt16 space, ViBusAddress offset, ViUInt8 &value) {
    value = 0;
    return checkAccess(space, offset, 1);
}

ViStatus Device::write8(ViUInt16 space, ViBusAddress offset, ViUInt8) {
    return checkAccess(space, offset, 1);
}

// Checks a block, then hands each word's offset and index to access.
template <class Access>
ViStatus Device::eachWord(ViUInt16 space, ViBusAddress offset, ViBusSize count, const void *words, Access access) {
    ViStatus status = checkBlock(space, offset, count);
    if (status < 0) return status;
    if (count > 0 && words == nullptr) return visa::kErrorUserBuffer;
    for (ViBusSize i = 0; i < count; ++i) {
        ViStatus s = access(offset + 4 * i, i);
        if (s < 0) return s;
    }
    return visa::kSuccess;
}

ViStatus Device::moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize count, const ViUInt32 *words) {
    return eachWord(space, offset, count, words,
                    [&](ViBusAddress at, ViBusSize i) { return write32(space, at, words[i]); });
}

ViStatus Device::moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViUInt32 *words) {
    return eachWord(space, offset, count, words,
                    [&](ViBusAddress at, ViBusSize i) { return read32(space, at, words[i]); });
}

Device::Busy &Device::busy(XelsimBusy which) {
    std::size_t index = static_cast<std::size_t>(which);
    return busy_[index < kBusyKinds ? index : 0];
}

const Device::Busy &Device::busy(XelsimBusy which) const {
    std::size_t index = static_cast<std::size_t>(which);
    return busy_[index < kBusyKinds ? index : 0];
}

void Device::setBusyFault(XelsimBusy which, bool on) { busy(which).held = on; }
bool Device::busyFault(XelsimBusy which) const { return busy(which).held; }

void Device::setBusyReads(XelsimBusy which, int reads) {
    Busy &b = busy(which);
    b.reads = reads > 0 ? reads : 0;
    b.remaining = 0;
}

int Device::busyReads(XelsimBusy which) const { return busy(which).reads; }

void Device::startBusy(XelsimBusy which) {
    Busy &b = busy(which);
    b.remaining = b.reads;
}

bool Device::readBusy(XelsimBusy which) {
    Busy &b = busy(which);
    if (b.held) return true;
    if (b.remaining > 0) {
        --b.remaining;
        return true;
    }
    return false;
}

void Device::clearFaults() { busy_.fill(Busy{}); }

}  // namespace xelsim
