// Where the panel's cards are and how it drives one it has brought up: the
// signal layer's Card of this process, or a card of another machine's
// `xelpxi serve` (remote_cards.h).  The panel builds its answers the same
// from either; what only the layer of this process serves (scans, the
// module relay test) takes the layer's Card, which a remote card does not
// have.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace xelpanel {

using nlohmann::json;

class CardLink {
public:
    virtual ~CardLink() = default;

    struct Paths {
        json connections = json::array();  // {a, b, hops, owner, mine, orphaned}, every program's
        std::vector<std::string> sources;
        std::vector<std::string> configurations;
    };
    // Reads the card's paths and channel roles (channels: the layer's names;
    // matrix: whether the card has configuration channels to ask about).
    virtual Paths paths(const std::vector<std::string> &channels, bool matrix) const = 0;

    virtual xelpxi::Identity identity() const = 0;
    virtual void connect(const std::string &a, const std::string &b) = 0;
    virtual void disconnect(const std::string &a, const std::string &b, bool everyone) = 0;
    virtual void disconnectAll() = 0;
    virtual void connectMultiple(const std::string &routes) = 0;
    virtual void disconnectMultiple(const std::string &routes) = 0;
    virtual xelpxi::PathCapability canConnect(const std::string &a, const std::string &b) const = 0;
    virtual void setSource(const std::string &channel, bool source) = 0;
    virtual void setConfiguration(const std::string &channel, bool configuration) = 0;
    virtual xelpxi::SelfTestResult selfTest() = 0;
    // The image is a file of this machine; progress is called on this thread.
    virtual long long updateFirmware(const std::string &imagePath,
                                     const std::function<void(const xelpxi::UpdateProgress &)> &progress) = 0;
    // Relay life: the layer's counts of the card (docs/relay-life.md).
    virtual std::map<std::string, std::uint64_t> relayCounts() const = 0;
    virtual std::string relayIdentity() const = 0;
    virtual std::uint64_t ratedRelayOperations() const = 0;

    // The layer's Card of this process; null for a card of another machine.
    virtual xelpxi::Card *layerCard() { return nullptr; }
};

// The calls above on a card type with the layer's names (xelpxi::Card,
// xelpxi::RemoteCard): written once for both.
template <typename C>
class LinkOf : public CardLink {
public:
    explicit LinkOf(C card) : card_(std::move(card)) {}

    xelpxi::Identity identity() const override { return card_.identity(); }
    void connect(const std::string &a, const std::string &b) override { card_.connect(a, b); }
    void disconnect(const std::string &a, const std::string &b, bool everyone) override {
        if (everyone)
            card_.disconnect(a, b, xelpxi::everyone);
        else
            card_.disconnect(a, b);
    }
    void disconnectAll() override { card_.disconnect_all(); }
    void connectMultiple(const std::string &routes) override { card_.connect_multiple(routes); }
    void disconnectMultiple(const std::string &routes) override { card_.disconnect_multiple(routes); }
    xelpxi::PathCapability canConnect(const std::string &a, const std::string &b) const override {
        return card_.can_connect(a, b);
    }
    void setSource(const std::string &channel, bool source) override { card_.set_source_channel(channel, source); }
    void setConfiguration(const std::string &channel, bool configuration) override {
        card_.set_configuration_channel(channel, configuration);
    }
    xelpxi::SelfTestResult selfTest() override { return card_.self_test(); }
    long long updateFirmware(const std::string &imagePath,
                             const std::function<void(const xelpxi::UpdateProgress &)> &progress) override {
        return card_.update_firmware(imagePath, progress);
    }
    std::map<std::string, std::uint64_t> relayCounts() const override { return card_.relay_counts(); }
    std::string relayIdentity() const override { return card_.relay_identity(); }
    std::uint64_t ratedRelayOperations() const override { return card_.rated_relay_operations(); }

protected:
    C card_;
};

class CardSource {
public:
    virtual ~CardSource() = default;
    // The cards there are (the library's search, or the service's).
    virtual std::vector<xelpxi::CardInfo> findCards() const = 0;
    // Brings the card up: a card of this process is opened and initialised
    // (every relay opens); a remote one gets a session of the service.
    virtual std::unique_ptr<CardLink> open(const xelpxi::CardInfo &card) = 0;
    // The address of the service whose cards these are; "" for this machine's.
    virtual std::string remote() const { return ""; }
};

// The cards of this process's VISA library, through the signal layer.
std::shared_ptr<CardSource> thisMachine();

}  // namespace xelpanel
