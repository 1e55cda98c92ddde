// The cards of this machine: the signal layer's search, and a Card of each
// card the panel brings up.
#include "card_link.h"

namespace xelpanel {

namespace {

class LayerLink : public LinkOf<xelpxi::Card> {
public:
    explicit LayerLink(const std::string &resource) : LinkOf(xelpxi::Card(resource)) { card_.set_owner_label("panel"); }

    Paths paths(const std::vector<std::string> &channels, bool matrix) const override {
        Paths out;
        // Every program's paths, with who connected each.
        for (const xelpxi::Connection &c : card_.connection_details()) {
            const auto &[a, b] = c.route;
            std::vector<std::string> hops;
            try {
                hops = card_.path(a, b);
            } catch (const xelpxi::PathError &) {
                continue;  // gone since the listing (a running scan's step, another program): not shown
            }
            const json owner = {{"pid", c.owner.pid}, {"program", c.owner.program}, {"label", c.owner.label}};
            out.connections.push_back(
                {{"a", a}, {"b", b}, {"hops", hops}, {"owner", owner}, {"mine", c.mine}, {"orphaned", c.orphaned}});
        }
        for (const std::string &c : channels) {
            if (card_.is_source_channel(c)) out.sources.push_back(c);
            if (matrix && card_.is_configuration_channel(c)) out.configurations.push_back(c);
        }
        return out;
    }

    xelpxi::Card *layerCard() override { return &card_; }
};

class LayerCards : public CardSource {
public:
    std::vector<xelpxi::CardInfo> findCards() const override { return xelpxi::find_cards(); }
    std::unique_ptr<CardLink> open(const xelpxi::CardInfo &card) override {
        return std::make_unique<LayerLink>(card.resource);
    }
};

}  // namespace

std::shared_ptr<CardSource> thisMachine() { return std::make_shared<LayerCards>(); }

}  // namespace xelpanel
