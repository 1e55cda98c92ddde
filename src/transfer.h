// Register access and the driver-word transfer: the one mechanism by which
// the relay image of a driver-word card reaches the card.  Every function
// returns the status of what it did.
#pragma once

#include <cstdint>

#include "card_types.h"
#include "export.h"
#include "relay_bit.h"
#include "state.h"

namespace xel {

// Register access: the VISA status of the access.
ViStatus write32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t value);
ViStatus read32(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t *value);

// A driver-word image of one card: [word][bit], entries 0 or 1, kept as
// the packed words.
using DriverImage = RelayWord[driverPerCard];

// Pack: word w is the OR of image[w][b] << b.  Writes words 0..n-1.
void packImage(const DriverImage &image, int n, std::uint32_t *words);
// Every entry of an image opened.
void clearImage(DriverImage &image);
// Exchanges the 16-bit halves of a word (the 7350K wire form).
constexpr std::uint32_t exchangeHalves(std::uint32_t w) { return (w << 16) | (w >> 16); }

// Shifts one word into the card: SPI_DATA, SPI_START 0, then at most 99
// SPI_STATUS reads until bit 0 clears.  Returns -11 when it stayed busy,
// else the VISA status of the last SPI_STATUS read (never -11).
int shiftWord(ViSession vi, std::uint32_t word);

// Shifts words n-1 down to 0 (highest first), then writes 1 to each latch.
// Returns the VISA status of the last latch write (with no latch: of the
// last SPI_STATUS read, 0 for no word), or -11 at once when a word stayed
// busy (no further word, no latch).
int sendDriverWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches);

// Driver-word transfer: packs words 0..n-1 of the card's slot of relaystate
// (halves exchanged when asked) and sends them.
int transferImage(const Card &card, int n, const LatchSet &latches, bool exchangeWordHalves = false);

// Full-card write of the card's type: RELAY_CTRL 0, the slot's image words
// cleared, N zero words shifted, the type's latch set.  Returns the status
// of the last latch write or -11 (0 for a type without the write).
int fullCardWrite(const Card &card);

// What the operations that do not report single accesses make of a
// transfer: -11 when the card stayed busy, else 0.
constexpr int timeoutOnly(int status) { return status == XEL_ERR_TIMEOUT ? status : 0; }

}  // namespace xel

// Polls one register until it holds expected: at most tries - 1 reads.
// Returns 0 or -11 (0 also for tries of 0 or less).  C++ linkage: exported
// under its decorated name on Linux.
XEL_LINUX_EXPORT int XEL_WaitAction(unsigned int session, int space, int offset, int expected, int tries);
