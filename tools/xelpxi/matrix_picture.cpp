#include "matrix_picture.h"

#include <cstdio>

namespace xelcli {

namespace {

// Column numbers 1, 10, 20, ..., each ending above its column.
std::string columnRuler(int columns, int indent) {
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

std::string matrixPicture(const XelsimMatrixView &view, Layout layout) {
    const bool matrix = layout == Layout::Matrix;
    const char *what = matrix ? "crosspoints" : layout == Layout::Relays ? "relays" : "channels";
    std::string text;
    std::string closed;
    int closedCount = 0;
    const int indent = matrix ? 5 : 9;
    text += columnRuler(view.columns, indent);
    for (int r = 0; r < view.rows; ++r) {
        char label[16];
        if (matrix) {
            std::snprintf(label, sizeof label, "%3d  ", r + 1);
        } else {
            std::snprintf(label, sizeof label, "%-9s", layout == Layout::Relays ? "relay" : "channel");
        }
        text += label;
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
