// The heat map `xelpxi show --wear` draws of a card's relay wear: the grid of
// the card's crosspoints (or channels), each a digit from 1 (least worn) to 9
// (the most worn crosspoint relay of the card), '.' for a relay never moved;
// then the most worn crosspoints and the most worn of all the card's relays
// (segment, bus, row and isolation relays too), or that no relay has moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xelpxi/cards.hpp"
#include "xelsim.h"

namespace xelcli {

// The map, a legend and the lists; several lines ending in '\n'.
// relayWear: every relay's count (crosspoint relays and the others), as the
// simulator numbers the relays.
std::string wearPicture(const XelsimWearView &view, const xelpxi::CardType &model, const std::vector<std::uint64_t> &relayWear);

}  // namespace xelcli
