// What a simulated card holds, as the relay tests state it: driver words
// with given entries closed, and the crosspoints and isolation relays of a
// 7340.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "state.h"
#include "support/registers.h"
#include "support/sim_fixture.h"
#include "xelsim.h"

namespace xeltest {

// The slot of the relay image that holds the card of a handle.
inline int slotOf(XelHandle handle) {
    for (int i = 0; i < xel::kSlotCount; ++i)
        if (xelVi[i] == handle) return i;
    return -1;
}

// An image entry: driver word and bit, both from 0.
struct Bit {
    int word;
    int bit;
};

// n driver words in which exactly the given entries are 1.
inline std::vector<std::uint32_t> wordsWith(int n, std::initializer_list<Bit> bits) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(n), 0);
    for (const Bit &b : bits) words[b.word] |= 1u << b.bit;
    return words;
}

// The words (word 0 first) shifted as a transfer sends them: highest first.
inline Seq shifted(const std::vector<std::uint32_t> &words) {
    return Seq().shiftAll(std::vector<std::uint32_t>(words.rbegin(), words.rend()));
}

// The words latched into the relays of the default card of a type.
inline std::vector<std::uint32_t> relayWords(int type) {
    std::vector<std::uint32_t> words(48);
    const int n = xelsim_relay_words(resourceOfType(type).c_str(), words.data(), 48);
    words.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
    return words;
}

// The words of the last block move of the trace.
inline std::vector<std::uint32_t> lastBlock() {
    const std::vector<XelsimTraceEntry> trace = fullTrace();
    for (std::size_t i = trace.size(); i-- > 0;)
        if (trace[i].op == XELSIM_OP_MOVE_OUT32) return blockOf(i);
    return {};
}

// Cells of the default card's matrix view holding a value (1: path closed,
// 2: the crosspoint relay closed but its path open), as (row, column).
inline std::set<std::pair<int, int>> cellsOf(int type, int value) {
    XelsimMatrixView view;
    EXPECT_EQ(xelsim_matrix_view(resourceOfType(type).c_str(), &view), 0);
    std::set<std::pair<int, int>> cells;
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.columns; ++c)
            if (view.cells[r * view.columns + c] == value) cells.insert({r + 1, c + 1});
    return cells;
}

// What the 7340 card holds: closed crosspoints [row][column] and closed
// isolation relays [module][row].
struct XpState {
    std::vector<std::uint8_t> crosspoints = std::vector<std::uint8_t>(32 * 132);
    std::vector<std::uint8_t> isolation = std::vector<std::uint8_t>(12 * 32);
};

inline XpState xpCardState() {
    XpState s;
    xelsim_xp_crosspoints(resourceOfType(XEL_TYPE_7340).c_str(), s.crosspoints.data(), s.isolation.data());
    return s;
}

// A state with the given crosspoints (row, column from 1) and isolation
// relays (module from 0, row from 1) closed.
inline XpState xpStateWith(std::initializer_list<std::pair<int, int>> crosspoints,
                           std::initializer_list<std::pair<int, int>> isolation) {
    XpState s;
    for (auto [row, column] : crosspoints) s.crosspoints[(row - 1) * 132 + (column - 1)] = 1;
    for (auto [module, row] : isolation) s.isolation[module * 32 + (row - 1)] = 1;
    return s;
}

// The closed relays of a state as text ("r1c1 r32c132 | m0r1 m11r32"), so
// that a failure names them.
inline std::string closedRelays(const XpState &s) {
    std::string text;
    for (int i = 0; i < 32 * 132; ++i)
        if (s.crosspoints[i]) text += "r" + std::to_string(i / 132 + 1) + "c" + std::to_string(i % 132 + 1) + " ";
    text += "|";
    for (int i = 0; i < 12 * 32; ++i)
        if (s.isolation[i]) text += " m" + std::to_string(i / 32) + "r" + std::to_string(i % 32 + 1);
    return text;
}

}  // namespace xeltest

#define EXPECT_XP_CARD(expected) \
    EXPECT_EQ(::xeltest::closedRelays(::xeltest::xpCardState()), ::xeltest::closedRelays(expected))
