#include "matrix_picture.h"

#include <cstdio>

namespace xelcli {

namespace {

// Column numbers 1, 10, 20, ..., each ending above its column.
std::string ruler(int columns, int indent) {
    std::string ruler(static_cast<size_t>(indent), ' ');
    std::string marks(static_cast<size_t>(columns), ' ');
    for (int c = 1; c <= columns; c = (c == 1 ? 10 : c + 10)) {
        std::string number = std::to_string(c);
        marks.replace(static_cast<size_t>(c) - number.size(), number.size(), number);
    }
    while (!marks.empty() && marks.back() == ' ') marks.pop_back();
    return ruler + marks + "\n";
}

}  // namespace

std::string columnRuler(int columns, Layout layout) { return ruler(columns, layout == Layout::Matrix ? 5 : 9); }

std::string rowLabel(int r, Layout layout) {
    char label[16];
    if (layout == Layout::Matrix) {
        std::snprintf(label, sizeof label, "%3d  ", r + 1);
    } else {
        std::snprintf(label, sizeof label, "%-9s", layout == Layout::Relays ? "relay" : "channel");
    }
    return label;
}

std::string matrixPicture(const XelsimMatrixView &view, Layout layout) {
    const bool matrix = layout == Layout::Matrix;
    const char *what = matrix ? "crosspoints" : layout == Layout::Relays ? "relays" : "channels";
    std::string text;
    std::string closed;
    int closedCount = 0;
    text += columnRuler(view.columns, layout);
    for (int r = 0; r < view.rows; ++r) {
        text += rowLabel(r, layout);
        for (int c = 0; c < view.columns; ++c) {
            bool on = view.cells[r * view.columns + c] != 0;
            text += on ? 'X' : '.';
            if (on) {
                ++closedCount;
                if (!closed.empty()) closed += ' ';
                closed += matrix ? std::to_string(r + 1) + ":" + std::to_string(c + 1) : std::to_string(c + 1);
            }
        }
        text += '\n';
    }
    text += "closed " + std::string(what) + ": " + (closedCount == 0 ? "none" : closed) + "\n";
    return text;
}

}  // namespace xelcli
