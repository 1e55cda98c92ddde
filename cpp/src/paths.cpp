// Path planning on a card's channels: names, capabilities, hops through
// configuration channels, source conflicts and the bitmap of the union.
#include "paths.h"

#include <numeric>

namespace xelpxi::detail {

// Switch cards: channel id i is channel i + 1, which is also the point of the
// layer's bitmap (for the 7362 the layer's own: the card gets it by channel
// operations, Card::State::transfer).
Topology::Topology(const CardType &type) : type_(&type) {
    if (matrix()) {
        for (int r = 1; r <= type.rows; ++r) names_.push_back("r" + std::to_string(r));
        for (int c = 1; c <= type.columns; ++c) names_.push_back("c" + std::to_string(c));
    } else if (type.switches()) {
        for (int n = 1; n <= type.columns; ++n) names_.push_back(type.prefix + std::to_string(n));
        names_.push_back("com");
    }
}

std::optional<int> Topology::find(std::string_view name) const {
    // Only the wanted name is lowered, so the stored names, channel_prefix included, must already
    // be lower case to match.
    const std::string wanted = lower(name);
    for (int id = 0; id < count(); ++id)
        if (names_[static_cast<std::size_t>(id)] == wanted) return id;
    return std::nullopt;
}

int Topology::point(int x, int y) const {
    if (matrix()) {
        if (is_column(x)) std::swap(x, y);
        if (!is_row(x) || !is_column(y)) return -1;
        return x * type_->columns + (y - type_->rows);
    }
    if (is_common(x)) std::swap(x, y);
    return is_common(y) && !is_common(x) ? x : -1;
}

int Topology::bitmap_words() const {
    const int points = matrix() ? type_->rows * type_->columns : count() - 1;
    return (points + 31) / 32;
}

int PathSet::find(int a, int b) const {
    for (std::size_t i = 0; i < paths.size(); ++i)
        if ((paths[i].a == a && paths[i].b == b) || (paths[i].a == b && paths[i].b == a)) return static_cast<int>(i);
    return -1;
}

bool PathSet::carries(int channel) const {
    // The bounds skip both end hops, so a direct two-hop path never makes a channel count as
    // carrying.
    for (const Path &p : paths)
        for (std::size_t h = 1; h + 1 < p.hops.size(); ++h)
            if (p.hops[h] == channel) return true;
    return false;
}

bool PathSet::joins_sources(const Topology &topology, const std::vector<int> &extra) const {
    // Union-find over the channels, joined along every path's hops.
    std::vector<int> parent(static_cast<std::size_t>(topology.count()));
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int x) {
        while (parent[static_cast<std::size_t>(x)] != x) x = parent[static_cast<std::size_t>(x)];
        return x;
    };
    auto join = [&](const std::vector<int> &hops) {
        for (std::size_t h = 1; h < hops.size(); ++h) parent[static_cast<std::size_t>(root(hops[h]))] = root(hops[0]);
    };
    for (const Path &p : paths) join(p.hops);
    join(extra);
    std::set<int> groups;
    for (int source : sources)
        if (!groups.insert(root(source)).second) return true;
    return false;
}

PathCapability PathSet::plan(const Topology &topology, int a, int b, Path *planned) const {
    if (a == b) return PathCapability::path_unsupported;
    if (configurations.count(a) != 0 || configurations.count(b) != 0) return PathCapability::channel_not_available;
    if (find(a, b) >= 0) return PathCapability::path_exists;

    Path path{a, b, {a, b}, -1};
    if (topology.point(a, b) < 0) {
        // Row to row through a configuration column, column to column through
        // a configuration row; nothing else joins two channels of one kind.
        const bool rows = topology.is_row(a) && topology.is_row(b);
        const bool columns = topology.is_column(a) && topology.is_column(b);
        if (!rows && !columns) return PathCapability::path_unsupported;
        bool any = false;
        int free = -1;
        for (int c : configurations) {
            if ((rows && !topology.is_column(c)) || (columns && !topology.is_row(c))) continue;
            any = true;
            if (!carries(c)) {
                free = c;
                break;
            }
        }
        if (!any) return PathCapability::path_unsupported;
        if (free < 0) return PathCapability::resource_in_use;
        path.hops = {a, free, b};
    }
    if (joins_sources(topology, path.hops)) return PathCapability::source_conflict;
    if (planned != nullptr) *planned = path;
    return PathCapability::path_available;
}

std::vector<std::uint32_t> PathSet::bitmap(const Topology &topology) const {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(topology.bitmap_words()), 0);
    for (const Path &p : paths)
        for (std::size_t h = 1; h < p.hops.size(); ++h) {
            // Consecutive hops must meet at a relay, as those from plan do, because the point
            // serves as an index.
            const int i = topology.point(p.hops[h - 1], p.hops[h]);
            // Point 56 sets bit 24 of word 1; the OR lets several paths share a relay.
            words[static_cast<std::size_t>(i / 32)] |= 1u << (i % 32);
        }
    return words;
}

}  // namespace xelpxi::detail
