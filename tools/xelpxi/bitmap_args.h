// The bitmap of `xelpxi matrix`: either 32-bit words in hexadecimal
// ("0x00000001 0x0"), or the points to close ("1:1 2:5" on matrix cards,
// channel or relay numbers "3 17" on switch cards and the 7390).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xelpxi/cards.hpp"

namespace xelcli {

struct BitmapRequest {
    std::vector<std::uint32_t> words;  // the bitmap handed to XEL_OpMatrix
    std::string error;                 // empty when the arguments are good
    std::vector<std::string> notes;    // things the user should know
};

// Words given: exactly those words (count = number given).  Points given: a
// bitmap of the type's whole word count with the points' bits set.
BitmapRequest parseBitmap(const xelpxi::CardType &model, const std::vector<std::string> &args);

// A whole number in decimal or with a 0x prefix in hexadecimal, without
// trailing characters.  False when text is not such a number or out of
// range.
bool parseInteger(const std::string &text, long long min, long long max, long long &value);

}  // namespace xelcli
