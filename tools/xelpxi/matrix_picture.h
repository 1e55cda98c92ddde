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

// The pieces both pictures share: the column numbers over the grid, and the
// label before row r (0-based), each as wide as the other rows' labels.
std::string columnRuler(int columns, Layout layout);
std::string rowLabel(int r, Layout layout);

}  // namespace xelcli
