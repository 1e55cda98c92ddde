// The channels of a card and the paths between them, as pure data: naming,
// path planning (capabilities, configuration-channel hops, source checks) and
// the bitmap of the union of connected paths.  No card access.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "layer.h"

namespace xelpxi::detail {

// Channel ids: matrix cards rows 0..rows-1, then columns; switch cards their
// channels in bitmap order, then com.
class Topology {
public:
    explicit Topology(const CardType &type);

    bool matrix() const { return type_->layout == CardLayout::matrix; }
    int count() const { return static_cast<int>(names_.size()); }
    const std::string &name(int id) const { return names_[static_cast<std::size_t>(id)]; }
    const std::vector<std::string> &names() const { return names_; }
    // Case-insensitive; nullopt for a name the card lacks.
    std::optional<int> find(std::string_view name) const;
    bool is_row(int id) const { return matrix() && id < type_->rows; }
    bool is_column(int id) const { return matrix() && id >= type_->rows; }
    bool is_common(int id) const { return !matrix() && id == count() - 1; }
    // The bitmap point of a relay joining two adjacent hops, or -1.
    int point(int x, int y) const;
    int bitmap_words() const;

private:
    const CardType *type_;
    std::vector<std::string> names_;
};

struct Path {
    int a;
    int b;
    std::vector<int> hops;  // a, [configuration channel,] b
    int owner = -1;         // the program that connected it (an owner slot of the card's state)
};

// The connected paths of a card and its source and configuration channels.
struct PathSet {
    std::vector<Path> paths;
    std::set<int> sources;
    std::set<int> configurations;

    // Index of the path joining a and b (either order), or -1.
    int find(int a, int b) const;
    // Whether a configuration channel carries a path.
    bool carries(int channel) const;
    // What connecting a to b would meet; for path_available the path is
    // written to planned.
    PathCapability plan(const Topology &topology, int a, int b, Path *planned) const;
    // Whether some connected group of channels (through paths and extra) would
    // hold two sources.
    bool joins_sources(const Topology &topology, const std::vector<int> &extra) const;
    // The union of the relays of every path, as the card's bitmap.
    std::vector<std::uint32_t> bitmap(const Topology &topology) const;
};

}  // namespace xelpxi::detail
