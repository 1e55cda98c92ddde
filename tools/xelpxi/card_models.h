// What the command knows of each card type: its model name, how its relays
// are addressed on the command line (crosspoints, channels or plain relays),
// the bitmap layout of XEL_OpMatrix, and which operations have a path on it.
// One row per XEL_TYPE_*, holding only what the command shows or checks; the
// card types' wiring is the library's business (and the simulator's).
#pragma once

#include <cstdint>

#include "XelPxi.h"

namespace xelcli {

// How the command line addresses the relays of a card.
enum class Layout {
    None,      // no relay path
    Matrix,    // ROW:COL crosspoints
    Channels,  // channels of a switch card (ROW not used)
    Relays     // numbered relays reached only through the bitmap
};

// Operations that have a path on a card type (operations that do nothing on
// other types return 0 there, so the command says so).
enum Capability : unsigned {
    kInit = 1u << 0,      // XEL_Init
    kClear = 1u << 1,     // XEL_ClearAll
    kSwitch = 1u << 2,    // XEL_OpSwitch
    kStage = 1u << 3,     // XEL_SetMatrixData / XEL_WriteMatrixData
    kBitmap = 1u << 4,    // XEL_OpMatrix
    kLines = 1u << 5,     // rows, columns, LT (7350)
    kMa = 1u << 6,        // MA relays
    kDcPower = 1u << 7,   // DC power (7370K)
    kFpga = 1u << 8,      // XEL_GetFGPAVersion
    kIdentity = 1u << 9,  // serial and hardware numbers
    kXp = 1u << 10,       // 7340 presence, temperature, modules, relay test
    kUpdate = 1u << 11,   // XEL_OnlineUpdate
    kSelfTest = 1u << 12, // XEL_SelfTest
    kSwitchDelay = 1u << 13,  // XEL_OpSwitchDelay
    kSlowIdentity = 1u << 14,  // identity writes take about 12 s (flash records)
    kCrosspointRelay = 1u << 15,  // XEL_OpCrosspointState: the crosspoint relay alone
    kClosePath = 1u << 16         // XEL_CloseSpecifiedCard opens every relay first
};

struct CardModel {
    XelCardType type;
    std::uint16_t modelCode;
    const char *name;      // "7350", ...
    Layout layout;
    int rows;              // Matrix: rows
    int columns;           // Matrix: columns; Channels / Relays: their count
    int bitmapWords;       // words XEL_OpMatrix reads at most (0: no bitmap)
    unsigned caps;         // Capability bits
    int stagedColumns;     // the columns or channels XEL_SetMatrixData takes (0: all)
    int unmappedFirst;     // channels unmappedFirst..+1 have no bitmap bit (0: none)

    bool has(unsigned cap) const { return (caps & cap) == cap; }
};

// The PCI vendors of the family's cards (0x002D, 0x10EE).
bool familyVendor(std::uint32_t vendorId);

// Row of a card type 1..12, or nullptr.
const CardModel *modelOfType(int type);
// Row of a PCI model code, or nullptr (also for the untyped "683" codes).
const CardModel *modelOfCode(std::uint32_t modelCode);

// Point index of the XEL_OpMatrix bitmap for a crosspoint (Matrix) or for a
// channel / relay number (row ignored).  -1 for a point outside the card;
// -2 for the channels without a bit (the 7362's 15 and 16, which the card
// always keeps closed).
int bitmapIndex(const CardModel &model, int row, int column);

}  // namespace xelcli
