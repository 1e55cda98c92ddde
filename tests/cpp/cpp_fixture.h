// Fixture of the signal layer's tests: a fresh simulated chassis (the
// library's clock virtual, the layer's clock manual) and what a card really
// holds, named as the layer names channels.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_fixture.h"
#include "xelpxi/cards.hpp"
#include "xelpxi/testing.hpp"
#include "xelpxi/xelpxi.hpp"
#include "xelsim.h"

namespace xelcpptest {

using Pairs = std::set<std::pair<std::string, std::string>>;

// Card types and what their matrix view calls a cell (the card catalogue).
inline bool isMatrix(int type) { return xelpxi::card_type(type)->layout == xelpxi::CardLayout::matrix; }
inline std::string prefixOf(int type) { return xelpxi::card_type(type)->prefix; }

// The cells of the card's matrix view holding a value (1: a whole path, 2: a
// crosspoint relay closed on a broken path), as (row, column) or (channel,
// "com") names.
inline Pairs viewCells(int type, int value) {
    XelsimMatrixView view;
    EXPECT_EQ(xelsim_matrix_view(xeltest::resourceOfType(type).c_str(), &view), 0);
    Pairs cells;
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.columns; ++c) {
            if (view.cells[r * view.columns + c] != value) continue;
            if (isMatrix(type))
                cells.insert({"r" + std::to_string(r + 1), "c" + std::to_string(c + 1)});
            else
                cells.insert({prefixOf(type) + std::to_string(c + 1), "com"});
        }
    return cells;
}

// Every cell the card shows closed is whole and is one of want: the card
// holds exactly these paths.
#define EXPECT_CARD_HOLDS(type, ...)                                                      \
    do {                                                                                  \
        const ::xelcpptest::Pairs want_ = __VA_ARGS__;                                    \
        EXPECT_EQ(::xelcpptest::viewCells(type, 1), want_) << "type " << (type);          \
        EXPECT_EQ(::xelcpptest::viewCells(type, 2), ::xelcpptest::Pairs{}) << "type " << (type); \
    } while (0)

class LayerTest : public xeltest::SimTest {
protected:
    xelpxi::Card card(int type) { return xelpxi::Card(xeltest::resourceOfType(type)); }
    xelpxi::testing::ManualClock layerClock;
};

}  // namespace xelcpptest
