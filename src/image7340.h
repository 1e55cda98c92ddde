// The 7340's crosspoint state and relay image, in one home: the geometry,
// the crosspoint state of each card (and array7340), the module image
// (relaystate7340) kept in step with it, and the two block layouts that carry
// the image to the card.
#pragma once

#include <cstdint>

#include "state.h"

namespace xel {
constexpr int kRows7340 = 32;           // rows 1..32
constexpr int kModules7340 = 12;        // modules of a 7340 card
constexpr int kModuleColumns7340 = 11;  // columns of one module
constexpr int kColumns7340 = kModules7340 * kModuleColumns7340;  // columns 1..132
constexpr int kPoints7340 = kRows7340 * kColumns7340;            // point index (row-1)*132 + column-1
constexpr int kBitmapWords7340 = kPoints7340 / 32;  // words of an XEL_OpMatrix bitmap (132, as many as columns)
constexpr int kDrivers7340 = 48;        // drivers per module
constexpr int kBits7340 = 8;            // bits per driver
constexpr int kBlockWords7340 = 144;    // words of a block: 12 x 48 x 8 bits

// The geometry of a crosspoint engine, as a card-type row points at it.
struct CrosspointEngine {
    int rows;
    int columns;
    int modules;  // module m (from 1) holds columns (m-1) * columns / modules + 1 ..
};
inline constexpr CrosspointEngine kEngine7340{kRows7340, kColumns7340, kModules7340};
}  // namespace xel

// The crosspoint state, one entry per point (0 or 1), exported by its plain
// name on Linux for callers that inspect it.  Each 7340 card keeps its own
// crosspoint state; array7340 holds the state of the 7340 that the most
// recent crosspoint call (XEL_OpCrosspoint, XEL_OpCrosspointEX, XEL_Init,
// XEL_ClearAll) worked on -- with one 7340, simply that card's state.  What a
// caller writes into it belongs to that card and takes effect at the card's
// next crosspoint call, as it always did.
extern "C" {
XEL_LINUX_EXPORT extern std::uint32_t array7340[xel::kPoints7340];
}

namespace xel {

// The module image that the most recent 7340 operation built and sent:
// [module][driver][bit], entries 0 or 1, stored as a byte per driver.
extern DriverBits7340 relaystate7340[kModules7340][kDrivers7340];

// The card's crosspoint state: every point opened; one point (row and
// column from 1, already checked) set to state.  Both first make array7340
// the card's state (taking in what a caller wrote there).  The card's module
// image follows its crosspoint state at once: a row's isolation relay in a
// module is closed exactly while one of its crosspoints there is.
void clearPoints7340(const Card &card);
void storePoint7340(const Card &card, int row, int column, std::uint32_t state);
// relaystate7340 made the card's module image, as the card's last crosspoint
// call left it.
void loadImage7340(const Card &card);

// Every entry of the module image opened.
void clearImage7340();
// Writes state into the crosspoint relay of (row, column), both from 1, and
// into its row's isolation relay in the column's module.  A location record
// naming no relay of the image (a table overwritten by a caller) is skipped.
void setPoint7340(int row, int column, std::uint32_t state);
// Closes the point of an index 0..kPoints7340-1 (setPoint7340 with 1).
void closePoint7340(int index);
// Closes every point 0..points-1 set in a bitmap (bit i % 32 of word i / 32),
// in ascending order, and returns how many relays of the image it closed
// that were open.
int closePoints7340(const std::uint32_t *bitmap, int points);

// Crosspoint block: driver by driver (47 down to 0), four modules a word.
void buildBlock7340(std::uint32_t *block);
// XP_LOAD 1, one block move of the 144 words to XP_DATA, a wait on XP_BUSY
// for 0 with 500 tries.  Returns 0, -11, or the VISA status of the first
// access that failed (the send stops there).
int sendBlock7340(ViSession vi, const std::uint32_t *block);
// relaystate7340 recorded as the relays the card holds (heldRelays).
void holdImage7340(const Card &card);
// buildBlock7340 + sendBlock7340.
int blockTransfer7340(const Card &card);

// Switch block: module by module, word j holding drivers 47 - 4k down to
// 44 - 4k (k = j mod 12) of module j / 12, eight bits each, the highest
// driver in bits 0..7.
void buildSwitchBlock7340(std::uint32_t *block);
// XP_LOAD 1, then the switch block's 144 words one by one to XP_DATA,
// without a wait.  Returns the status of the last data write, or of the
// first write that failed (the send stops there).
int sendSwitchBlock7340(ViSession vi);

}  // namespace xel
