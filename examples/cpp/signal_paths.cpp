// A test program on the C++ signal layer: on every switching card of the
// chassis it connects two paths that share a channel, reads them back,
// disconnects one and checks that the card (asked through the simulated
// chassis' matrix view) still carries the other whole.  On real hardware the
// xelpxi calls run unchanged; only the xelsim_ check is the simulator's.
#include <xelpxi/xelpxi.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "xelsim.h"

namespace {

// Cells of the card's matrix view that carry a signal (1) or hold a closed
// crosspoint on a broken path (2).
int cellsWith(const std::string &resource, int value) {
    XelsimMatrixView view;
    if (xelsim_matrix_view(resource.c_str(), &view) != 0) return -1;
    int n = 0;
    for (int i = 0; i < view.rows * view.columns; ++i) n += view.cells[i] == value;
    return n;
}

}  // namespace

int main() {
    int failures = 0;
    try {
        for (const xelpxi::CardInfo &info : xelpxi::find_cards()) {
            if (xelpxi::channel_names(info.type).empty()) continue;  // no switching (or no card type)
            xelpxi::Card card(info.resource);
            const std::vector<std::string> names = card.channels();
            // Matrix cards: row 1 to the first and the last column; switch
            // cards: the first and the last channel to com.
            const bool matrix = card.rows() > 0;
            const std::string shared = matrix ? names.front() : names.back();
            const std::string first = matrix ? names[static_cast<std::size_t>(card.rows())] : names.front();
            const std::string last = matrix ? names.back() : names[names.size() - 2];

            card.set_source_channel(shared);
            card.connect(shared, first);
            if (card.can_connect(shared, last) != xelpxi::PathCapability::path_available) {
                std::cerr << card.model() << ": " << shared << "->" << last << " is not available\n";
                ++failures;
                continue;
            }
            card.connect(shared, last);
            card.wait_for_debounce(std::chrono::milliseconds(50));
            const int heldBefore = cellsWith(info.resource, 1);
            card.disconnect(shared, first);
            const auto now = card.connections();
            const bool ok = now.size() == 1 && now[0] == xelpxi::Route(shared, last) &&
                            cellsWith(info.resource, 1) == heldBefore - 1 && cellsWith(info.resource, 2) == 0;
            std::cout << card.resource() << " " << card.model() << ": " << shared << "->" << first << ", " << shared
                      << "->" << last << "; after disconnecting the first: " << (ok ? "the other is whole" : "BROKEN")
                      << "\n";
            failures += ok ? 0 : 1;
        }
    } catch (const xelpxi::Error &e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
