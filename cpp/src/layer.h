// What the units of the layer share: the card catalogue (xelpxi/cards.hpp),
// the layer's clock, and the status check.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "xelpxi/cards.hpp"
#include "xelpxi/xelpxi.hpp"

// The private type behind an exported class's pointer (Card::State,
// System::Impl): a nested type takes its class's default visibility, and
// its members are the layer's internals, not its interface.
#define XELPXI_INTERNAL __attribute__((visibility("hidden")))

namespace xelpxi::detail {

// The layer's clock (xelpxi/testing.hpp).
std::chrono::steady_clock::time_point clock_now();
void clock_sleep(std::chrono::steady_clock::duration d);
// Whether the layer's clock is the real steady clock (no test clock installed).
bool clock_is_real();

// What a resource the chassis lacks is, and the cards the chassis has
// instead ("not a card of the chassis; its cards are PXI1::1::INSTR (7350),
// ...").
std::string no_such_card(const std::string &resource);

// Lower case of ASCII letters.
std::string lower(std::string_view text);
// The text without the spaces, tabs and line ends around it.
std::string_view trimmed(std::string_view text);

}  // namespace xelpxi::detail
