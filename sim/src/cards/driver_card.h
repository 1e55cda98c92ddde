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
#include <memory>

#include "card_models.h"
#include "device.h"
#include "flash_model.h"
#include "loopback.h"

namespace xelsim {

// Words of a card's state, word 0 first.
struct WordView {
    const std::uint32_t *words;
    std::size_t count;
    std::size_t size() const { return count; }
    std::uint32_t operator[](std::size_t i) const { return words[i]; }
};

class DriverCard : public Device {
public:
    // Words that fell out of the far end and are kept, oldest first.
    static constexpr std::size_t kFarEndDepth = 64;

    // model: the card type's row of the card-model table.
    DriverCard(const CardConfig &config, CardMemory memory, const CardModel &model);

    ViStatus read32(ViUInt16 space, ViBusAddress offset, ViUInt32 &value) override;
    ViStatus write32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus write8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) override;

    std::string saveNonVolatile() const override { return flash_.save(); }
    void loadNonVolatile(const std::string &text) override { flash_.load(text); }
    void clearFaults() override;
    int relayCount() const override { return driverWords() * 32; }

    int driverWords() const { return model_.driverWords; }
    const CardModel &model() const { return model_; }
    // Latched words as the relay drivers see them, word 0 first.
    WordView relayWords() const { return {r_.relays, static_cast<std::size_t>(driverWords())}; }
    // Words now in the chain as shifted in, position 0 (near end) first.
    WordView chainWords() const { return {r_.chain, static_cast<std::size_t>(driverWords())}; }
    const LoopbackCapture::FarEnd &farEnd() const { return r_.farEnd; }
    FlashModel &flash() { return flash_; }
    LoopbackCapture &loopback() { return loopback_; }

    std::uint32_t relayControl() const { return r_.relayCtrl; }
    std::uint32_t clockDivider() const { return r_.clkDiv; }
    // Value last written to latch register index (0..3).
    std::uint32_t latchRegister(int index) const { return r_.latch[index & 3]; }

    // A bit of chain position word stuck at value (0 or 1); value < 0 ends it.
    bool setStuckChainBit(int word, int bit, int value);

protected:
    void dropRelays() override;

private:
    void shift();
    void latch();
    void applyStuckBit();

    const CardModel &model_;
    DriverRegisters &r_;
    FlashModel flash_;
    LoopbackCapture loopback_;
};

}  // namespace xelsim
