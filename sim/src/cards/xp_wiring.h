// Wiring of a 7340 module: which relay each of its 48 drivers of 8 bits
// drives.  All twelve modules are wired alike.  Row r (1..32) of a module
// has one isolation relay, which joins the module's row r to the card's row
// line r, and one crosspoint relay per local column c (1..11), which joins
// the module's row r to its column c (card column 11 * module + c).
#pragma once

#include "card_state.h"

namespace xelsim {

constexpr int kXpRows = 32;
constexpr int kXpModuleColumns = 11;

struct XpRelayRole {
    bool isolation;  // true: the row's isolation relay; false: a crosspoint
    int row;         // 1..32
    int column;      // crosspoint: local column 1..11; isolation: 0
};

// What driver (0..47), bit (0..7) of a module drives.
const XpRelayRole &xpRelayRole(int driver, int bit);

}  // namespace xelsim
