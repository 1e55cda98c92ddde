// What the units of the switch system share: channel names "card/channel",
// the path syntax of hops, and the routing graph over the cards' channels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layer.h"

namespace xelpxi::detail {

// "matrixA/r1": an alias (as written) and a channel (lower case).
struct ChannelName {
    std::string card;
    std::string channel;
    std::string text() const { return card + "/" + channel; }
};
std::optional<ChannelName> split_channel(std::string_view text);

// One hop of a path: "matrixA/r1->matrixA/c132" or "b/r1->b/c26->b/r2".
struct HopText {
    std::vector<std::string> channels;  // "alias/channel" as written
};
// Hops joined by ','; throws Error for a malformed one.
std::vector<HopText> parse_hops(std::string_view path);

// The catalogue's row of a model name in any case ("7350k"), or nullptr.
const CardType *card_type_of_name(std::string_view model);
std::string upper(std::string_view text);

// A hop as the router and the system hold it: a path on one card.
struct Hop {
    int card = -1;               // index of the card
    std::vector<int> channels;   // channel ids of the card (Card::channels() order), 2 or 3
    bool operator==(const Hop &o) const;  // the same card path (either direction)
};

// The channels of every card as one graph, and the shortest route through
// it.  Built once per system; the state of one search comes in each call.
class Graph {
public:
    struct CardShape {
        int rows = 0;              // matrix: rows (ids 0..rows-1), columns after; 0: switch card
        int count = 0;             // channels
        std::vector<bool> configuration;
    };
    Graph(std::vector<CardShape> cards, const std::vector<std::pair<int, int>> &wires,
          const std::vector<int> &endpoint_nodes);

    int node(int card, int channel) const { return base_[static_cast<std::size_t>(card)] + channel; }
    int card_of(int node) const;
    int channel_of(int node) const { return node - base_[static_cast<std::size_t>(card_of(node))]; }
    int nodes() const { return total_; }
    int partner(int node) const { return partner_[static_cast<std::size_t>(node)]; }
    bool is_configuration(int node) const;
    const CardShape &shape(int card) const { return cards_[static_cast<std::size_t>(card)]; }

    // A search: the nodes a route may pass (free), the nodes it starts from
    // with the hops that reach them already (a multiconnect's shared legs),
    // whether a configuration channel of a card still carries nothing.
    struct Search {
        std::vector<bool> passable;                 // per node: may be an inner channel
        std::vector<std::pair<int, std::vector<Hop>>> starts;
        int goal = -1;                              // node of the far endpoint
        std::vector<bool> configuration_free;       // per node (configuration channels)
    };
    // The hops of the route with the fewest new relays (then the fewest
    // hops), or nullopt.  Hops come in order from the start.
    std::optional<std::vector<Hop>> shortest(const Search &search) const;

    // Crosspoint relays of a hop (1, or 2 through a configuration channel).
    static int relays(const Hop &hop) { return static_cast<int>(hop.channels.size()) - 1; }

private:
    std::vector<CardShape> cards_;
    std::vector<int> base_;
    int total_ = 0;
    std::vector<int> partner_;
    // Per card: channels a route can reach (wired or endpoints), by kind.
    std::vector<std::vector<int>> reach_rows_, reach_columns_;
};

}  // namespace xelpxi::detail
