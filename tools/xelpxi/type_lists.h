// The card types named in help texts, read from the card catalogue
// (xelpxi/cards.hpp): a new type shows up in every list that concerns it.
#pragma once

#include <functional>
#include <string>

#include "xelpxi/cards.hpp"

namespace xelcli {

// "7350K, 7351K, 7390 and 7351": the models of the types that pass, in type order.
// last joins the last two ("7361, 7362 or 7363" with " or ").
std::string modelList(const std::function<bool(const xelpxi::CardType &)> &pick, const char *last = " and ");
std::string modelsWith(xelpxi::Capability capability);
std::string modelsLaidOut(xelpxi::CardLayout layout);

// text refilled to lines of at most width characters (words stay whole);
// a blank line keeps paragraphs apart.  Ends with a newline.
std::string refill(const std::string &text, std::size_t width = 80);

// A help text built at run time, kept for the run (CommandSpec holds
// const char *).
const char *keptText(std::string text);

}  // namespace xelcli
