// A driver-word card (types 1-8 and 10-12): a chain of N 32-bit driver words
// behind the serial interface in BAR2, the relays the latch registers load
// from it, and the card's flash and loop-back capture.
//
// The chain is counted from its near end: a start shifts SPI_DATA in at
// position 0, every word moves one place on, and the word at position N-1
// falls out of the far end.  After N words shifted highest-first, position w
// holds driver word w.  A write of 1 to any latch register takes the whole
// chain over to the relays; other values written to a latch register do not
// latch; every latch register reads back the value last written to it.
// The 7350K's wire format has the two 16-bit halves of each word
// exchanged, so its relays hold each chain word with its halves swapped back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "card_models.h"
#include "device.h"
#include "flash_model.h"
#include "loopback.h"

namespace xelsim {

class DriverCard : public Device {
public:
    // Words that fell out of the far end and are kept, oldest first.
    static constexpr std::size_t kFarEndDepth = 64;

    // model: the card type's row of the card-model table.
    DriverCard(const CardConfig &config, const CardModel &model);

    ViStatus read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) override;
    ViStatus write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) override;

    std::string saveNonVolatile() const override { return flash_.save(); }
    void loadNonVolatile(const std::string &text) override { flash_.load(text); }
    void clearFaults() override;

    int driverWords() const { return static_cast<int>(chain_.size()); }
    const CardModel &model() const { return model_; }
    // Latched words as the relay drivers see them, word 0 first.
    const std::vector<std::uint32_t> &relayWords() const { return relays_; }
    // Words now in the chain as shifted in, position 0 (near end) first.
    const std::vector<std::uint32_t> &chainWords() const { return chain_; }
    const std::deque<std::uint32_t> &farEnd() const { return farEnd_; }
    FlashModel &flash() { return flash_; }
    LoopbackCapture &loopback() { return loopback_; }

    std::uint32_t relayControl() const { return relayCtrl_; }
    std::uint32_t clockDivider() const { return clkDiv_; }
    // Value last written to latch register index (0..3).
    std::uint32_t latchRegister(int index) const { return latchRegs_[index & 3]; }

    // A bit of chain position word stuck at value (0 or 1); value < 0 ends it.
    bool setStuckChainBit(int word, int bit, int value);

private:
    void shift();
    void latch();
    void applyStuckBit();

    const CardModel &model_;
    std::vector<std::uint32_t> chain_;
    std::vector<std::uint32_t> relays_;
    std::deque<std::uint32_t> farEnd_;
    std::uint32_t spiData_ = 0;
    std::uint32_t relayCtrl_ = 0;
    std::uint32_t clkDiv_ = 0;
    std::uint32_t latchRegs_[4] = {0, 0, 0, 0};
    int stuckWord_ = -1;
    int stuckBit_ = 0;
    int stuckValue_ = 0;
    FlashModel flash_;
    LoopbackCapture loopback_;
};

}  // namespace xelsim
