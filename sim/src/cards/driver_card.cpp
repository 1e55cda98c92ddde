// A driver-word card: its shift chain, latches and the registers of BAR2.
#include "driver_card.h"

#include "chassis.h"
#include "registers.h"

namespace xelsim {

namespace {

std::uint32_t exchangeHalves(std::uint32_t word) { return (word << 16) | (word >> 16); }

}  // namespace

DriverCard::DriverCard(const CardConfig &config, const CardModel &model) : Device(config), model_(model) {
    const auto words = static_cast<std::size_t>(model.driverWords);
    chain_.assign(words, 0);
    relays_.assign(words, 0);
    loopback_.wordHalvesExchanged = model.halvesExchanged;
    flash_.onChange = [this] { nonVolatileChanged(*this); };
}

void DriverCard::shift() {
    std::uint32_t out = spiData_;
    if (!chain_.empty()) {
        out = chain_.back();
        for (std::size_t i = chain_.size() - 1; i > 0; --i) chain_[i] = chain_[i - 1];
        chain_[0] = spiData_;
        applyStuckBit();
    }
    farEnd_.push_back(out);
    if (farEnd_.size() > kFarEndDepth) farEnd_.pop_front();
}

void DriverCard::latch() {
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        relays_[i] = model_.halvesExchanged ? exchangeHalves(chain_[i]) : chain_[i];
    }
}

void DriverCard::applyStuckBit() {
    if (stuckWord_ < 0 || static_cast<std::size_t>(stuckWord_) >= chain_.size()) return;
    const std::uint32_t mask = 1u << stuckBit_;
    std::uint32_t &word = chain_[static_cast<std::size_t>(stuckWord_)];
    word = stuckValue_ ? (word | mask) : (word & ~mask);
}

bool DriverCard::setStuckChainBit(int word, int bit, int value) {
    if (word < 0 || word >= driverWords() || bit < 0 || bit > 31) return false;
    if (value < 0) {
        stuckWord_ = -1;
        return true;
    }
    stuckWord_ = word;
    stuckBit_ = bit;
    stuckValue_ = value ? 1 : 0;
    applyStuckBit();
    return true;
}

void DriverCard::clearFaults() {
    Device::clearFaults();
    stuckWord_ = -1;
}

ViStatus DriverCard::read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) {
    value = 0;
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR2) return status;
    switch (offset) {
    case reg::FPGA_VERSION: value = config().fpgaVersion; return status;
    case reg::RELAY_CTRL: value = relayCtrl_; return status;
    case reg::SPI_STATUS: value = readBusy(XELSIM_BUSY_SPI) ? 1u : 0u; return status;
    case reg::SPI_DATA: value = spiData_; return status;
    case reg::SPI_CLKDIV: value = clkDiv_; return status;
    case reg::LATCH0:
    case reg::LATCH1:
    case reg::LATCH2:
    case reg::LATCH3: value = latchRegs_[(offset - reg::LATCH0) / reg::kLatchStride]; return status;
    default: break;
    }
    std::uint32_t v = 0;
    if (flash_.read32(offset, v) || loopback_.read32(offset, v)) value = v;
    return status;
}

ViStatus DriverCard::write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    ViStatus status = checkAccess(space, offset, 4);
    if (status < 0 || space != reg::BAR2) return status;
    switch (offset) {
    case reg::RELAY_CTRL: relayCtrl_ = value; return status;
    case reg::SPI_DATA: spiData_ = value; return status;
    case reg::SPI_START:
        if (value == 0) {
            shift();
            startBusy(XELSIM_BUSY_SPI);
        }
        return status;
    case reg::SPI_CLKDIV: clkDiv_ = value; return status;
    case reg::LATCH0:
    case reg::LATCH1:
    case reg::LATCH2:
    case reg::LATCH3:
        latchRegs_[(offset - reg::LATCH0) / reg::kLatchStride] = value;
        if (value == 1) latch();
        return status;
    default: break;
    }
    if (!flash_.write32(offset, value)) loopback_.write32(offset, value, farEnd_);
    return status;
}

ViStatus DriverCard::write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) {
    ViStatus status = checkAccess(space, offset, 1);
    if (status < 0 || space != reg::BAR2) return status;
    flash_.write8(offset, value);
    return status;
}

}  // namespace xelsim
