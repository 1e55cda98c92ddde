// The heat map of a card's relay wear.
#include "wear_picture.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "matrix_picture.h"

namespace xelcli {

std::string wearPicture(const XelsimWearView &view, Layout layout, const std::vector<std::uint64_t> &relayWear) {
    const bool matrix = layout == Layout::Matrix;
    const int cells = view.rows * view.columns;
    std::uint64_t most = 0;
    for (int i = 0; i < cells; ++i) most = std::max(most, view.cells[i]);
    std::string text = columnRuler(view.columns, layout);
    for (int r = 0; r < view.rows; ++r) {
        text += rowLabel(r, layout);
        for (int c = 0; c < view.columns; ++c) {
            const std::uint64_t w = view.cells[r * view.columns + c];
            // 1..9 in proportion to the most worn relay; any wear shows as at least 1.
            text += w == 0 ? '.' : static_cast<char>('0' + std::max<std::uint64_t>(1, (9 * w + most - 1) / most));
        }
        text += '\n';
    }
    const std::uint64_t total = std::accumulate(relayWear.begin(), relayWear.end(), std::uint64_t{0});
    text += "wear: operations of each " + std::string(matrix ? "crosspoint" : "channel") + " relay, 9 = " +
            std::to_string(most) + " (the most worn); " + std::to_string(total) +
            " operations of all the card's relays\n";
    std::vector<int> order(static_cast<size_t>(cells));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return view.cells[a] > view.cells[b]; });
    std::string worn;
    for (int k = 0; k < 5 && k < cells && view.cells[order[static_cast<size_t>(k)]] > 0; ++k) {
        const int i = order[static_cast<size_t>(k)];
        const std::string where = matrix ? std::to_string(i / view.columns + 1) + ":" + std::to_string(i % view.columns + 1)
                                         : std::to_string(i % view.columns + 1);
        worn += (worn.empty() ? "" : ", ") + where + " " + std::to_string(view.cells[i]);
    }
    text += "most worn: " + (worn.empty() ? std::string("none") : worn) + "\n";
    return text;
}

}  // namespace xelcli
