// Route finding across cards: the channels of every card as one graph, joined
// by wires, searched for the route with the fewest new relays.
#include <algorithm>
#include <cctype>
#include <queue>

#include "system_model.h"

namespace xelpxi::detail {

// The channel goes through lower(), while the card's name keeps its case: " A / r1 " gives card
// "A" and channel "r1". No slash, a second slash or an empty side gives std::nullopt.
std::optional<ChannelName> split_channel(std::string_view text) {
    const auto trim = [](std::string_view t) {
        const std::size_t a = t.find_first_not_of(" \t");
        if (a == std::string_view::npos) return std::string_view{};
        return t.substr(a, t.find_last_not_of(" \t") - a + 1);
    };
    text = trim(text);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view card = trim(text.substr(0, slash));
    const std::string_view channel = trim(text.substr(slash + 1));
    if (card.empty() || channel.empty() || channel.find('/') != std::string_view::npos) return std::nullopt;
    return ChannelName{std::string(card), lower(channel)};
}

// Commas part the hops and arrows part the channels of a hop: "a/r1->a/c2,b/c1->b/r3" gives two
// hops of two channels. The names stay plain text here; whether they exist is for the caller to
// find out.
std::vector<HopText> parse_hops(std::string_view path) {
    std::vector<HopText> hops;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = path.find(',', start);
        const std::string_view piece = path.substr(start, comma == std::string_view::npos ? comma : comma - start);
        HopText hop;
        for (std::size_t s = 0;;) {
            const std::size_t arrow = piece.find("->", s);
            std::string name(piece.substr(s, arrow == std::string_view::npos ? arrow : arrow - s));
            // For a name of blanks only the search gives npos, which erases everything. The next
            // line then adds 1 to npos, which wraps to 0 and is harmless on an empty string.
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            hop.channels.push_back(name);
            if (arrow == std::string_view::npos) break;
            s = arrow + 2;
        }
        // An empty text and a trailing comma both leave an empty piece, and so end in the error
        // below.
        const bool empty = std::any_of(hop.channels.begin(), hop.channels.end(), [](const std::string &c) { return c.empty(); });
        if (empty || hop.channels.size() < 2 || hop.channels.size() > 3)
            throw Error("hop \"" + std::string(piece) + "\": expected card/channel->card/channel (or through one configuration channel)");
        hops.push_back(std::move(hop));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return hops;
}

const CardType *card_type_of_name(std::string_view model) {
    const std::string wanted = upper(model);
    for (const CardType &t : card_types())
        if (upper(t.model) == wanted) return &t;
    return nullptr;
}

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the cast.
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A hop has no direction: r1->c2 equals c2->r1. With three channels the middle one counts too, so
// the same ends through another configuration channel are a different hop.
bool Hop::operator==(const Hop &o) const {
    if (card != o.card || channels.size() != o.channels.size()) return false;
    return channels == o.channels || std::equal(channels.begin(), channels.end(), o.channels.rbegin());
}

// Numbers the channels of all cards in one row. With cards of 10 and 6 channels the bases are 0
// and 10, and channel 2 of the second card is node 12. Only channels with a wire or an endpoint
// enter the reach lists, as no other channel can carry a route onwards.
Graph::Graph(std::vector<CardShape> cards, const std::vector<std::pair<int, int>> &wires,
             const std::vector<int> &endpoint_nodes)
    : cards_(std::move(cards)) {
    for (const CardShape &c : cards_) {
        base_.push_back(total_);
        total_ += c.count;
    }
    partner_.assign(static_cast<std::size_t>(total_), -1);
    std::vector<bool> reach(static_cast<std::size_t>(total_), false);
    for (const auto &[a, b] : wires) {
        partner_[static_cast<std::size_t>(a)] = b;
        partner_[static_cast<std::size_t>(b)] = a;
        reach[static_cast<std::size_t>(a)] = reach[static_cast<std::size_t>(b)] = true;
    }
    for (int n : endpoint_nodes) reach[static_cast<std::size_t>(n)] = true;
    reach_rows_.resize(cards_.size());
    reach_columns_.resize(cards_.size());
    for (std::size_t k = 0; k < cards_.size(); ++k) {
        const CardShape &c = cards_[k];
        for (int ch = 0; ch < c.count; ++ch) {
            if (!reach[static_cast<std::size_t>(base_[k] + ch)]) continue;
            // Switch cards: the channels are "rows", com the one "column".
            const bool row = c.rows > 0 ? ch < c.rows : ch < c.count - 1;
            (row ? reach_rows_ : reach_columns_)[k].push_back(ch);
        }
    }
}

int Graph::card_of(int node) const {
    // upper_bound finds the first base beyond the node, and the card is the one before it: with
    // bases 0 and 10, node 10 gives position 2 and so card 1.
    return static_cast<int>(std::upper_bound(base_.begin(), base_.end(), node) - base_.begin()) - 1;
}

bool Graph::is_configuration(int node) const {
    const CardShape &c = cards_[static_cast<std::size_t>(card_of(node))];
    return !c.configuration.empty() && c.configuration[static_cast<std::size_t>(channel_of(node))];
}

// Dijkstra's search over the nodes. One relay costs 1048577 with its hop; a hop through a
// configuration channel costs 2097153 and so beats two single hops over a wire at 2097154. The
// result starts with the legs of the chosen start, and std::nullopt means that the goal was not
// reached.
std::optional<std::vector<Hop>> Graph::shortest(const Search &s) const {
    // Cost: new crosspoint relays first, hops second.
    constexpr long kPerRelay = 1L << 20;
    const auto n = static_cast<std::size_t>(total_);
    std::vector<long> cost(n, -1);
    struct Back {
        int from = -1;  // previous node; -1 for a start
        Hop hop;        // empty channels: a wire
        int start = -1; // index in s.starts
    };
    std::vector<Back> back(n);
    using Item = std::pair<long, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (std::size_t i = 0; i < s.starts.size(); ++i) {
        const int node = s.starts[i].first;
        // The relays of a start's legs are closed already, so the legs count only as hops.
        const long c = static_cast<long>(s.starts[i].second.size());
        if (cost[static_cast<std::size_t>(node)] >= 0 && cost[static_cast<std::size_t>(node)] <= c) continue;
        cost[static_cast<std::size_t>(node)] = c;
        back[static_cast<std::size_t>(node)] = {-1, {}, static_cast<int>(i)};
        queue.emplace(c, node);
    }
    const auto offer = [&](int from, int to, long c, Hop hop) {
        long &best = cost[static_cast<std::size_t>(to)];
        // Only a strictly cheaper way replaces a known one, so among equals the first found stays.
        if (best >= 0 && best <= c) return;
        best = c;
        back[static_cast<std::size_t>(to)] = {from, std::move(hop), -1};
        queue.emplace(c, to);
    };
    // The goal is an endpoint and usually not passable, so it is let in by name.
    const auto may_enter = [&](int node) { return node == s.goal || s.passable[static_cast<std::size_t>(node)]; };
    while (!queue.empty()) {
        const auto [c, node] = queue.top();
        queue.pop();
        // An entry overtaken by a cheaper offer stays in the queue and is dropped here.
        if (c != cost[static_cast<std::size_t>(node)]) continue;
        if (node == s.goal) break;
        // A wire costs nothing and leaves an empty hop, which the walk back skips.
        if (const int p = partner(node); p >= 0 && may_enter(p)) offer(node, p, c, Hop{});
        const int k = card_of(node);
        const CardShape &shape = cards_[static_cast<std::size_t>(k)];
        const int ch = node - base_[static_cast<std::size_t>(k)];
        const bool row = shape.rows > 0 ? ch < shape.rows : ch < shape.count - 1;
        // One crosspoint to a channel of the other kind.
        for (int other : (row ? reach_columns_ : reach_rows_)[static_cast<std::size_t>(k)]) {
            const int to = base_[static_cast<std::size_t>(k)] + other;
            if (may_enter(to)) offer(node, to, c + kPerRelay + 1, Hop{k, {ch, other}});
        }
        // A switch card has its com as the one channel of the other kind, so there is no second
        // crosspoint to go through.
        if (shape.rows == 0) continue;
        // Two crosspoints through a free configuration channel of the other kind.
        int via = -1;
        for (int cfg = row ? shape.rows : 0; cfg < (row ? shape.count : shape.rows); ++cfg)
            if (shape.configuration[static_cast<std::size_t>(cfg)] &&
                s.configuration_free[static_cast<std::size_t>(base_[static_cast<std::size_t>(k)] + cfg)]) {
                via = cfg;
                break;
            }
        if (via < 0) continue;
        for (int other : (row ? reach_rows_ : reach_columns_)[static_cast<std::size_t>(k)]) {
            const int to = base_[static_cast<std::size_t>(k)] + other;
            if (other != ch && may_enter(to)) offer(node, to, c + 2 * kPerRelay + 1, Hop{k, {ch, via, other}});
        }
    }
    if (s.goal < 0 || cost[static_cast<std::size_t>(s.goal)] < 0) return std::nullopt;
    std::vector<Hop> reversed;
    int node = s.goal;
    for (;;) {
        const Back &b = back[static_cast<std::size_t>(node)];
        if (b.start >= 0) {
            const std::vector<Hop> &legs = s.starts[static_cast<std::size_t>(b.start)].second;
            // Added back to front, because the whole list is turned round at the end.
            reversed.insert(reversed.end(), legs.rbegin(), legs.rend());
            break;
        }
        if (!b.hop.channels.empty()) reversed.push_back(b.hop);
        node = b.from;
    }
    return std::vector<Hop>(reversed.rbegin(), reversed.rend());
}

}  // namespace xelpxi::detail
