// The cards of a remote service: each card the panel brings up is a session
// of the service, opened without touching a relay (the service's card is
// shared with its other clients, and its paths are the machine's).
#include "remote_cards.h"

#include <stdexcept>

namespace xelpanel {

namespace {

class RemoteLink : public LinkOf<xelpxi::RemoteCard> {
public:
    using LinkOf::LinkOf;

    // One call gives every path with its hops, its owner and the channel
    // roles.  A service too old to say the hops: a path is drawn as its two
    // ends, which is every path but one through a configuration channel.
    Paths paths(const std::vector<std::string> &, bool) const override {
        const xelpxi::CardWatchEvent state = card_.state();
        Paths out;
        for (std::size_t i = 0; i < state.connections.size(); ++i) {
            const xelpxi::Connection &c = state.connections[i];
            const auto &[a, b] = c.route;
            const std::vector<std::string> &hops = state.hops[i];
            const json owner = {{"pid", c.owner.pid}, {"program", c.owner.program}, {"label", c.owner.label}};
            out.connections.push_back({{"a", a}, {"b", b}, {"hops", hops.empty() ? json::array({a, b}) : json(hops)},
                                       {"owner", owner}, {"mine", c.mine}, {"orphaned", c.orphaned}});
        }
        out.sources = state.sources;
        out.configurations = state.configuration;
        return out;
    }

    // The paths this session made, as the layer's disconnect_all() takes a
    // program's own (the service's disconnect_all takes every session's).
    void disconnectAll() override {
        std::string routes;
        for (const xelpxi::Connection &c : card_.state().connections) {
            if (c.mine) routes += (routes.empty() ? "" : "; ") + c.route.first + "->" + c.route.second;
        }
        if (!routes.empty()) card_.disconnect_multiple(routes);
    }
};

class RemoteCards : public CardSource {
public:
    explicit RemoteCards(const xelpxi::Client &client) : client_(client) {
        try {
            cards_ = client_.find_cards();
        } catch (const xelpxi::RemoteError &x) {
            throw std::runtime_error("--remote " + client_.address() + ": cannot list the service's cards: " + x.what() +
                                     " (" + x.status_name() + ")");
        }
    }

    std::vector<xelpxi::CardInfo> findCards() const override { return cards_; }

    std::unique_ptr<CardLink> open(const xelpxi::CardInfo &card) override {
        xelpxi::CardSessionOptions options;
        options.keep_relays = true;  // the service's card may be another client's too
        options.label = "panel";
        return std::make_unique<RemoteLink>(client_.card(card.resource, options));
    }

    std::string remote() const override { return client_.address(); }

private:
    xelpxi::Client client_;
    std::vector<xelpxi::CardInfo> cards_;
};

}  // namespace

std::shared_ptr<CardSource> remoteMachine(const xelpxi::Client &client) { return std::make_shared<RemoteCards>(client); }

}  // namespace xelpanel
