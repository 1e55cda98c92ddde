/*
 * Draws a card's view as text. matrixPicture puts the ruler on top, then a label and one mark per
 * cell for each row, then the point lists from cellsIn and a legend that explains the marks. The
 * layout picks the label width, the nouns and how points are written. Nothing is kept between
 * calls.
 */
#include "matrix_picture.h"

#include <cstdio>

namespace xelcli {

namespace {

// Column numbers 1, 10, 20, ..., each ending above its column.
std::string ruler(int columns, int indent) {
    std::string ruler(static_cast<size_t>(indent), ' ');
    std::string marks(static_cast<size_t>(columns), ' ');
    // The steps run 1, 10, 20, 30. Number 10 is written at indexes 8 and 9, so its last digit
    // stands over column 10; as c stays within columns, marks keeps its length.
    for (int c = 1; c <= columns; c = (c == 1 ? 10 : c + 10)) {
        std::string number = std::to_string(c);
        marks.replace(static_cast<size_t>(c) - number.size(), number.size(), number);
    }
    while (!marks.empty() && marks.back() == ' ') marks.pop_back();
    return ruler + marks + "\n";
}

char cellMark(unsigned char cell) { return cell == kCellClosed ? 'X' : cell == kCellBroken ? 'o' : '.'; }

// A matrix point reads "2:13" (row 2, column 13). The other layouts have one row, so only the
// column number is written.
std::string pointList(const std::vector<std::pair<int, int>> &points, bool matrix) {
    if (points.empty()) return "none";
    std::string text;
    for (const auto &p : points) {
        if (!text.empty()) text += ' ';
        text += matrix ? std::to_string(p.first) + ":" + std::to_string(p.second) : std::to_string(p.second);
    }
    return text;
}

}  // namespace

// The indents 5 and 9 equal the widths of the labels that rowLabel prints; change them together or
// the numbers slip off their columns.
std::string columnRuler(int columns, xelpxi::CardLayout layout) { return ruler(columns, layout == xelpxi::CardLayout::matrix ? 5 : 9); }

std::string rowLabel(int r, xelpxi::CardLayout layout) {
    char label[16];
    if (layout == xelpxi::CardLayout::matrix) {
        std::snprintf(label, sizeof label, "%3d  ", r + 1);
    } else {
        std::snprintf(label, sizeof label, "%-9s", layout == xelpxi::CardLayout::points ? "relay" : "channel");
    }
    return label;
}

std::vector<std::pair<int, int>> cellsIn(const XelsimMatrixView &view, CellState state) {
    std::vector<std::pair<int, int>> points;
    for (int r = 0; r < view.rows; ++r) {
        for (int c = 0; c < view.columns; ++c) {
            // Cells lie row by row, so with 8 columns the cell at r 1, c 2 is index 10 and is
            // returned as (2, 3).
            if (view.cells[r * view.columns + c] == state) points.emplace_back(r + 1, c + 1);
        }
    }
    return points;
}

std::string matrixPicture(const XelsimMatrixView &view, xelpxi::CardLayout layout) {
    const bool matrix = layout == xelpxi::CardLayout::matrix;
    const char *what = matrix ? "crosspoints" : layout == xelpxi::CardLayout::points ? "relays" : "channels";
    std::string text = columnRuler(view.columns, layout);
    for (int r = 0; r < view.rows; ++r) {
        text += rowLabel(r, layout);
        for (int c = 0; c < view.columns; ++c) text += cellMark(view.cells[r * view.columns + c]);
        text += '\n';
    }
    text += "closed " + std::string(what) + ": " + pointList(cellsIn(view, kCellClosed), matrix) + "\n";
    const std::vector<std::pair<int, int>> broken = cellsIn(view, kCellBroken);
    if (!broken.empty()) {
        text += "broken paths (crosspoint relay closed, a relay of its path open: no signal passes): " +
                pointList(broken, matrix) + "\n";
    }
    // A picture without crosspoints explains 'o' only when one was drawn.
    text += std::string("legend: X closed, the signal passes") +
            (matrix || !broken.empty() ? "; o crosspoint relay closed, path open" : "") + "; . open\n";
    return text;
}

}  // namespace xelcli
