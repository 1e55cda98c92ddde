// The heat map `xelpxi show --wear` draws of a card's relay wear: the grid of
// the card's crosspoints (or channels), each a digit from 1 (least worn) to 9
// (the most worn relay of the card), '.' for a relay never moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card_models.h"
#include "xelsim.h"

namespace xelcli {

// The map, a legend and the most worn crosspoints; several lines ending in
// '\n'.  relayWear: every relay's count (crosspoint relays and the others),
// for the card's total.
std::string wearPicture(const XelsimWearView &view, Layout layout, const std::vector<std::uint64_t> &relayWear);

}  // namespace xelcli
