// Route lists in the IVI syntax: "a->b" joined by ';'.
#include <string>

#include "layer.h"

namespace xelpxi {

using detail::trimmed;

// Cuts the text at each ';', trims the pieces and splits each at its first "->", keeping the order
// of the list. The first bad piece throws, so a caller gets every route or none.
std::vector<Route> parse_routes(std::string_view routes) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = routes.find(';', start);
        pieces.push_back(trimmed(routes.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Just the last piece may be empty: "a->b;" gives one route, while "a->b;;c->d" is refused at
    // its middle piece.
    if (pieces.back().empty()) pieces.pop_back();  // an empty list, or a trailing ';'
    std::vector<Route> parsed;
    for (std::string_view route : pieces) {
        const std::size_t arrow = route.find("->");
        const std::string_view a = trimmed(route.substr(0, arrow));
        const std::string_view b = arrow == std::string_view::npos ? std::string_view{} : trimmed(route.substr(arrow + 2));
        // Without an arrow b stays empty, and "a->b->c" leaves "b->c" as b, so both are refused
        // here.
        if (a.empty() || b.empty() || b.find("->") != std::string_view::npos)
            throw Error("route \"" + std::string(route) + "\" in \"" + std::string(routes) + "\": not of the form a->b");
        parsed.emplace_back(std::string(a), std::string(b));
    }
    return parsed;
}

}  // namespace xelpxi
