// The picture `xelpxi show` draws of a simulated card's crosspoints (or
// channels): a grid of rows by columns with 'X' where the signal passes,
// 'o' where the crosspoint relay is closed but its path is open somewhere
// (no signal passes), '.' for open; then the lists of both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xelpxi/cards.hpp"
#include "xelsim.h"

namespace xelcli {

// A cell of the matrix view (docs/matrix-views.md).
enum CellState : unsigned char {
    kCellOpen = 0,
    kCellClosed = 1,  // the crosspoint relay and its whole path closed
    kCellBroken = 2   // the crosspoint relay closed, its path open
};

// The (row, column) points of the view, counted from 1, whose cell is state.
std::vector<std::pair<int, int>> cellsIn(const XelsimMatrixView &view, CellState state);

// The grid, the lists of closed and broken points and the legend, several
// lines ending in '\n'.  layout decides the labels: Matrix draws numbered
// rows, Channels and Relays one row of numbered channels or relays.
std::string matrixPicture(const XelsimMatrixView &view, xelpxi::CardLayout layout);

// The pieces both pictures share: the column numbers over the grid, and the
// label before row r (0-based), each as wide as the other rows' labels.
std::string columnRuler(int columns, xelpxi::CardLayout layout);
std::string rowLabel(int r, xelpxi::CardLayout layout);

}  // namespace xelcli
