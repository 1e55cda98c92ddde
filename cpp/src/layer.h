// What the units of the layer share: the per-type table of what the C
// interface cannot tell, the layer's clock, and the status check.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace xelpxi::detail {

// One row per card type: only what the C interface cannot tell.
struct CardLayout {
    int type;                          // XEL_TYPE_*
    std::uint16_t model_code;          // PCI model code (XelPxi.h)
    const char *model;                 // "7350K"
    int rows;                          // matrix cards: rows; else 0
    int columns;                       // matrix cards: columns (a bitmap row's length)
    const char *channel_prefix;        // switch cards: "ch" or "p"; else nullptr
    std::vector<int> channel_numbers;  // switch cards: the card's channel of bitmap point i
};

// The row of a type or of a model code; nullptr when there is none.
const CardLayout *layout_of_type(int type);
const CardLayout *layout_of_model_code(std::uint32_t model_code);

// Whether a layout switches at all (the 7360 and 7920 do not).
inline bool switches(const CardLayout &layout) { return layout.rows > 0 || !layout.channel_numbers.empty(); }

// The layer's clock (xelpxi/testing.hpp).
std::chrono::steady_clock::time_point clock_now();
void clock_sleep(std::chrono::steady_clock::duration d);
// Whether the layer's clock is the real steady clock (no test clock installed).
bool clock_is_real();

// Lower case of ASCII letters.
std::string lower(std::string_view text);

}  // namespace xelpxi::detail
