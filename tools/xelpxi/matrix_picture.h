// The picture `xelpxi show` draws of a card's closed crosspoints (or
// channels): a grid of rows by columns with 'X' for closed and '.' for open.
#pragma once

#include <string>

#include "card_models.h"
#include "xelsim.h"

namespace xelcli {

// The grid and the list of closed points, several lines ending in '\n'.
// layout decides the labels: Matrix draws numbered rows, Channels and
// Relays one row of numbered channels or relays.
std::string matrixPicture(const XelsimMatrixView &view, Layout layout);

}  // namespace xelcli
