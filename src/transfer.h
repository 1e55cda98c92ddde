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

// The status of a step that follows others: an earlier failure (a negative
// status, -11 included) stays the result, else the step's own status.
constexpr ViStatus after(ViStatus sofar, ViStatus step) { return sofar < 0 ? sofar : step; }
// The status an operation's rule names (kept), unless a later step failed.
constexpr ViStatus orFailure(ViStatus kept, ViStatus later) { return kept < 0 || later >= 0 ? kept : later; }

// Ends the calling function at a failing step (a negative status), with it.
#define XEL_RETURN_ON_FAILURE(step)                 \
    do {                                            \
        const auto xel_step_status_ = (step);       \
        if (xel_step_status_ < 0) return xel_step_status_; \
    } while (0)

// Shifts one word into the card: SPI_DATA, SPI_START 0, then at most 99
// SPI_STATUS reads until bit 0 clears.  Returns -11 when it stayed busy,
// the VISA status of the first access that failed (the word then stops
// there), else the VISA status of the last SPI_STATUS read.
int shiftWord(ViSession vi, std::uint32_t word);

// Shifts words n-1 down to 0 (highest first), then writes 1 to each latch.
// Returns the VISA status of the last latch write (with no latch: of the
// last SPI_STATUS read, 0 for no word), or the first failure: -11 or a
// failing access while shifting stops at once (no further word, no latch,
// since the chain no longer holds the words); a failing latch write is the
// result, and the later latches are still written.  With a slot, the
// card's held relays (heldRelays) become relays (words 0..held-1; the
// words as the card's relays hold them, before any exchange of halves) once
// every word is in and a latch is written.
int sendDriverWords(ViSession vi, const std::uint32_t *words, int n, const LatchSet &latches, int slot = -1,
                    const std::uint32_t *relays = nullptr, int held = 0);

// Driver-word transfer: packs words 0..n-1 of the card's slot of relaystate
// (halves exchanged when asked) and sends them.
int transferImage(const Card &card, int n, const LatchSet &latches, bool exchangeWordHalves = false);

// Full-card write of the card's type: RELAY_CTRL 0, the slot's image words
// cleared, N zero words shifted, the type's latch set.  Returns the status
// of the last latch write, or the first failure (a failing RELAY_CTRL write
// does not stop the zero words) (0 for a type without the write).
int fullCardWrite(const Card &card);

// What the operations whose rule is "0 on success" make of a transfer: a
// failure (-11 or a VISA error) is the result, anything else gives 0.
constexpr int failureOnly(int status) { return status < 0 ? status : 0; }

// Polls one register until it holds expected, as XEL_WaitAction does (at
// most tries - 1 reads), but a failing read ends the poll: returns 0, -11,
// or the VISA status of that read.
int waitFor(ViSession vi, ViUInt16 space, ViBusAddress offset, std::uint32_t expected, int tries);

}  // namespace xel

// Polls one register until it holds expected: at most tries - 1 reads.
// Returns 0 or -11 (0 also for tries of 0 or less).  C++ linkage: exported
// under its decorated name on Linux.
XEL_LINUX_EXPORT int XEL_WaitAction(unsigned int session, int space, int offset, int expected, int tries);
