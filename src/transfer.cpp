// Register access and the driver-word transfer: packing the relay image,
// shifting words through the card's chain, latching, and the full-card write.
#include "transfer.h"

#include "registers.h"

namespace xel {

ViStatus write32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t value) {
    return viOut32(vi, space, offset, value);
}

// The value passes through a zeroed local, so *value is assigned even when the access fails; only
// the returned status tells a real reading from a failed one.
ViStatus read32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t *value) {
    ViUInt32 read = 0;
    const ViStatus status = viIn32(vi, space, offset, &read);
    *value = static_cast<std::uint32_t>(read);
    return status;
}

void packImage(const DriverImage &image, int n, std::uint32_t *words) {
    for (int w = 0; w < n; ++w) words[w] = image[w].bits;
}

void clearImage(DriverImage &image) {
    for (RelayWord &word : image) word.bits = 0;
}

// Loads the word, starts the shift, then polls until bit 0 of SPI_STATUS clears. A negative status
// from any access ends it at once; 99 reads with the bit still set give XEL_ERR_TIMEOUT.
int shiftWord(ViSession vi, std::uint32_t word) {
    constexpr int kStatusPolls = 99;  // SPI_STATUS reads per driver word
    if (const ViStatus s = write32(vi, reg::BAR2, reg::SPI_DATA, word); s < 0) return s;
    if (const ViStatus s = write32(vi, reg::BAR2, reg::SPI_START, 0); s < 0) return s;
    for (int i = 0; i < kStatusPolls; ++i) {
        std::uint32_t status = 0;
        const ViStatus read = read32(vi, reg::BAR2, reg::SPI_STATUS, &status);
        if (read < 0 || (status & 1u) == 0) return read;
    }
    return XEL_ERR_TIMEOUT;
}

// Shifts words n-1 down to 0, then writes the latches in set order. A failed shift returns before
// any latch is written. With n = 0 it only latches, which opSwitchDelay uses after shifting the
// words itself.
int sendDriverWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches, int slot,
                    const std::uint32_t *relays, int held) {
    ViStatus last = 0;
    for (int w = n - 1; w >= 0; --w) {
        last = shiftWord(vi, words[w]);
        if (last < 0) return last;
    }
    // Without a latch the shifted words don't reach the relays, so an empty latch set leaves the
    // held record alone, as does a negative slot.
    if (slot >= 0 && latches.count > 0) holdRelays(slot, relays, held);
    for (int i = 0; i < latches.count; ++i) last = after(last, write32(vi, reg::BAR2, latches.reg[i], 1));
    return last;
}

int transferImage(const Card &card, int n, const LatchSet &latches, bool exchangeWordHalves) {
    std::uint32_t relays[driverPerCard];
    std::uint32_t words[driverPerCard];
    packImage(relaystate[card.slot], n, relays);
    // Only the words sent are exchanged; relays keeps the image's own bit order for the held
    // record.
    for (int w = 0; w < n; ++w) words[w] = exchangeWordHalves ? exchangeHalves(relays[w]) : relays[w];
    return sendDriverWords(card.vi, words, n, latches, card.slot, relays, n);
}

int fullCardWrite(const Card &card) {
    const CardType &info = *card.info;
    if (info.fullCardWrite == nullptr) return 0;
    const int n = info.driverWords;
    const ViStatus control = write32(card.vi, reg::BAR2, reg::RELAY_CTRL, 0);
    // The image is cleared whether or not the control write succeeded, and a failure of that write
    // is reported ahead of the transfer's result.
    for (int w = n - 1; w >= 0; --w) relaystate[card.slot][w].bits = 0;
    const std::uint32_t zeros[driverPerCard] = {};
    const int sent = sendDriverWords(card.vi, zeros, n, *info.fullCardWrite, card.slot, zeros, n);
    return control < 0 ? control : sent;
}

// Makes at most tries - 1 reads: tries = 3 reads twice, tries = 1 times out without reading, and 0
// or less returns 0 at once.
int waitFor(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t expected, int tries) {
    for (int i = 0; i < tries - 1; ++i) {
        std::uint32_t value = 0;
        if (const ViStatus s = read32(vi, space, offset, &value); s < 0) return s;
        if (value == expected) return 0;
    }
    return tries > 0 ? XEL_ERR_TIMEOUT : 0;
}

}  // namespace xel

int XEL_WaitAction(unsigned int session, int space, int offset, int expected, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (i == tries - 1) return XEL_ERR_TIMEOUT;
        std::uint32_t value = 0;
        // Going through uint32_t keeps a negative offset from being sign-extended where
        // ViBusAddress is 64 bits wide.
        xel::read32(session, static_cast<ViUInt16>(space), static_cast<ViBusAddress>(static_cast<std::uint32_t>(offset)),
                    &value);
        if (value == static_cast<std::uint32_t>(expected)) return 0;
    }
    return 0;
}
