/*
 * Turns the command line arguments of a bitmap operation into the 32-bit words handed to the card.
 * The first argument decides whether all of them are read as hexadecimal words or as points, and a
 * mixture is refused. Words are taken over in order, while each point becomes a bit number through
 * xelpxi::bitmap_point and is set in a bitmap that starts as zeros. Problems come back as text in
 * the request, and words may then be partly filled, so callers check error first.
 */
#include "bitmap_args.h"

#include <cerrno>
#include <cstdlib>

namespace xelcli {

bool parseInteger(const std::string &text, long long min, long long max, long long &value) {
    if (text.empty()) return false;
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good number
    // fail below.
    errno = 0;
    long long v = 0;
    bool negative = text[0] == '-';
    const char *digits = negative || text[0] == '+' ? begin + 1 : begin;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        // strtoll would accept a sign here itself, so "0x-1" is refused first. The sign belongs
        // before the prefix: "-0x10" gives -16.
        if (digits[2] == '\0' || digits[2] == '-' || digits[2] == '+') return false;
        v = std::strtoll(digits + 2, &end, 16);
        if (negative) v = -v;
    } else {
        // strtoll skips leading blanks, so the first character after an optional sign has to be a
        // digit; " 5" is refused.
        if (*digits < '0' || *digits > '9') return false;
        v = std::strtoll(begin, &end, 10);
    }
    // Refuses numbers too large for long long and trailing characters, as in "12a". On every
    // failure value keeps what the caller had in it.
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    if (v < min || v > max) return false;
    value = v;
    return true;
}

namespace {

// Looks only at the prefix. The digits are checked later by parseInteger, so "0x1:2" counts as a
// word and is then refused as one.
bool isWord(const std::string &arg) { return arg.size() > 2 && arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X'); }

std::string pointRange(const xelpxi::CardType &model) {
    if (model.layout == xelpxi::CardLayout::matrix) {
        return "rows 1-" + std::to_string(model.rows) + ", columns 1-" + std::to_string(model.columns);
    }
    const char *what = model.layout == xelpxi::CardLayout::points ? "relays" : "channels";
    return std::string(what) + " 1-" + std::to_string(model.columns);
}

}  // namespace

BitmapRequest parseBitmap(const xelpxi::CardType &model, const std::vector<std::string> &args) {
    BitmapRequest req;
    if (model.bitmap_words == 0) {
        req.error = std::string("the ") + model.model + " has no bitmap operation";
        return req;
    }
    if (args.empty()) {
        req.error = "give the bitmap as hexadecimal words (0x...) or as the points to close";
        return req;
    }
    bool words = isWord(args[0]);
    // Points set bits by index, so all words must exist beforehand; given words are appended to an
    // empty list instead.
    if (!words) req.words.assign(static_cast<size_t>(model.bitmap_words), 0u);
    for (const std::string &arg : args) {
        if (isWord(arg) != words) {
            req.error = "give either hexadecimal words or points, not both ('" + arg + "')";
            return req;
        }
        long long value = 0;
        if (words) {
            if (!parseInteger(arg, 0, 0xFFFFFFFFLL, value)) {
                req.error = "'" + arg + "' is not a 32-bit hexadecimal word";
                return req;
            }
            req.words.push_back(static_cast<std::uint32_t>(value));
            continue;
        }
        long long row = 1;
        long long column = 0;
        size_t colon = arg.find(':');
        bool ok;
        if (model.layout == xelpxi::CardLayout::matrix) {
            // The limit of 1000000 only keeps the later casts to int exact. Whether the point
            // exists on the card is decided by bitmap_point.
            ok = colon != std::string::npos && parseInteger(arg.substr(0, colon), 1, 1000000, row) &&
                 parseInteger(arg.substr(colon + 1), 1, 1000000, column);
            if (!ok) {
                req.error = "'" + arg + "' is not a point ROW:COLUMN (the " + model.model + " has " +
                            pointRange(model) + ")";
                return req;
            }
        } else {
            ok = colon == std::string::npos && parseInteger(arg, 1, 1000000, column);
            if (!ok) {
                req.error = "'" + arg + "' is not a number (the " + std::string(model.model) + " has " +
                            pointRange(model) + ")";
                return req;
            }
        }
        int index = xelpxi::bitmap_point(model, static_cast<int>(row), static_cast<int>(column));
        // This case must come before the general check for negative values: the channel is valid,
        // so it adds a note and leaves the bitmap unchanged.
        if (index == -2) {
            req.notes.push_back("channel " + arg + " of the " + model.model +
                                " has no bit in the bitmap: the card always closes channels " +
                                std::to_string(model.unmapped_first) + " and " + std::to_string(model.unmapped_first + 1));
            continue;
        }
        if (index < 0) {
            req.error = "'" + arg + "' is outside the card (the " + std::string(model.model) + " has " +
                        pointRange(model) + ")";
            return req;
        }
        // Index 37 sets bit 5 of word 1. Naming a point twice sets the same bit again and changes
        // nothing.
        req.words[static_cast<size_t>(index / 32)] |= 1u << (index % 32);
    }
    return req;
}

}  // namespace xelcli
