// The heat map of a card's relay wear.
#include "wear_picture.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>

#include "matrix_picture.h"

namespace xelcli {

namespace {

constexpr int kListed = 5;  // entries of each "most worn" list

// The indices of the kListed largest non-zero counts, most worn first (ties
// in index order).
std::vector<int> mostWorn(const std::uint64_t *counts, int n) {
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    std::vector<int> worn;
    for (int i : order) {
        if (static_cast<int>(worn.size()) == kListed || counts[i] == 0) break;
        worn.push_back(i);
    }
    return worn;
}

// A relay as the simulator numbers it: "word.bit", on the 7340
// "module index.driver.bit" (as the relay journal names it).
std::string relayName(int relay, bool xp) {
    if (xp) return std::to_string(relay / 384) + "." + std::to_string(relay / 8 % 48) + "." + std::to_string(relay % 8);
    return std::to_string(relay / 32) + "." + std::to_string(relay % 32);
}

}  // namespace

std::string wearPicture(const XelsimWearView &view, const xelpxi::CardType &model, const std::vector<std::uint64_t> &relayWear) {
    const bool matrix = model.layout == xelpxi::CardLayout::matrix;
    const int cells = view.rows * view.columns;
    std::uint64_t most = 0;
    for (int i = 0; i < cells; ++i) most = std::max(most, view.cells[i]);
    std::string text = columnRuler(view.columns, model.layout);
    for (int r = 0; r < view.rows; ++r) {
        text += rowLabel(r, model.layout);
        for (int c = 0; c < view.columns; ++c) {
            const std::uint64_t w = view.cells[r * view.columns + c];
            // 1..9 in proportion to the most worn relay; any wear shows as at least 1.
            text += w == 0 ? '.' : static_cast<char>('0' + std::max<std::uint64_t>(1, (9 * w + most - 1) / most));
        }
        text += '\n';
    }
    const std::uint64_t total = std::accumulate(relayWear.begin(), relayWear.end(), std::uint64_t{0});
    if (total == 0) return text + "wear: no relay has moved since the card was made or its wear was reset\n";
    const std::string kind = matrix ? "crosspoint" : "channel";
    const std::string all = std::to_string(total) + " operations of all the card's " +
                            std::to_string(relayWear.size()) + " relays";
    if (most == 0) {
        text += "wear: no " + kind + " relay has moved; " + all + "\n";
    } else {
        text += "wear: operations of each " + kind + " relay, 9 = " + std::to_string(most) + " (the most worn " +
                kind + " relay); " + all + "\n";
        std::string worn;
        for (int i : mostWorn(view.cells, cells)) {
            const std::string where = matrix ? std::to_string(i / view.columns + 1) + ":" + std::to_string(i % view.columns + 1)
                                             : std::to_string(i % view.columns + 1);
            worn += (worn.empty() ? "" : ", ") + where + " " + std::to_string(view.cells[i]);
        }
        text += "most worn " + kind + "s: " + worn + "\n";
    }
    // Every relay of the card: segment, bus, row, isolation and line relays
    // too, which serve several crosspoints and may wear faster than any.  A
    // relay whose count no crosspoint (channel) relay has is none of them.
    const std::set<std::uint64_t> cellCounts(view.cells, view.cells + cells);
    std::string relays;
    for (int i : mostWorn(relayWear.data(), static_cast<int>(relayWear.size()))) {
        relays += (relays.empty() ? "" : ", ") + relayName(i, model.modules != 0) + " " +
                  std::to_string(relayWear[static_cast<size_t>(i)]);
        if (cellCounts.count(relayWear[static_cast<size_t>(i)]) == 0) relays += " (not a " + kind + " relay)";
    }
    text += "most worn relays (" + std::string(model.modules != 0 ? "module index.driver.bit" : "word.bit") +
            ", as the relay journal names them): " + relays + "\n";
    return text;
}

}  // namespace xelcli
