// The chassis as the soft front panel holds it: the cards of the search,
// the signal layer's Card of each card the panel has brought up, and what
// each request does with them.  Every answer is a JSON value (docs/panel.md
// gives the shapes); the HTTP server (server.h) only routes requests here.
//
// The cards are this machine's (the signal layer of this process) or another
// machine's, served by its `xelpxi serve` (card_link.h); what the service
// does not serve (scans, the module relay test) is refused with 501 for
// those.
//
// Reading never touches the library: the chassis and card answers come from
// a snapshot the panel takes after each action, and the live view comes
// from the simulator's control interface (or, on a vendor's VISA and a
// remote machine, from the snapshot of the card's paths).  So watching a card never initialises
// it, never waits for a running action, and holds under any number of
// polling pages.  Actions on cards go through the signal layer, one at a
// time per card; while a firmware update runs (the library then serves no
// other call for minutes) every other action is refused with 409.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "action_gate.h"
#include "api_error.h"
#include "card_link.h"
#include "geometry.h"
#include "sim_access.h"
#include "xelpxi/xelpxi.hpp"

namespace xelpanel {

using nlohmann::json;

class Panel {
public:
    // Lists the cards of the source (throws xelpxi::Error when the search
    // fails); sim is the simulator's interface of this process, empty for a
    // remote machine's cards.
    Panel(SimAccess sim, std::shared_ptr<CardSource> cards);
    // Waits for a running firmware update, then closes every card it brought
    // up (the layer opens their paths).
    ~Panel();
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    json chassis() const;
    json card(const std::string &resource) const;
    json view(const std::string &resource) const;

    // Opens and initialises the card (every relay opens); again on a card
    // that is up, closes it and initialises it afresh.
    json bringUp(const std::string &resource);
    // Disconnects every path of this panel's session.
    json clear(const std::string &resource);
    // Re-reads the identity of every card that is up (temperatures move).
    json refresh();

    json connect(const std::string &resource, const std::string &a, const std::string &b);
    // everyone: another program's path too.
    json disconnect(const std::string &resource, const std::string &a, const std::string &b, bool everyone = false);
    json connectRoutes(const std::string &resource, const std::string &routes);
    json disconnectRoutes(const std::string &resource, const std::string &routes);
    json canConnect(const std::string &resource, const std::string &a, const std::string &b);
    json setSource(const std::string &resource, const std::string &channel, bool source);
    json setConfiguration(const std::string &resource, const std::string &channel, bool configuration);

    // The card's self test, or the relay test of a 7340 module.
    json selfTest(const std::string &resource, std::optional<int> module);
    json wear(const std::string &resource) const;

    // Starts a firmware update from an image (the uploaded bytes) and
    // answers once it has failed, finished or is under way.
    json startUpdate(const std::string &resource, const std::string &image);
    json updateStatus(const std::string &resource) const;

    // Scans (panel_scan.cpp): a scan list run on a brought-up card, its
    // step counter and the paths of its current step.
    json startScan(const std::string &resource, const json &request);
    json scanState(const std::string &resource);
    json abortScan(const std::string &resource);
    json scanTrigger(const std::string &resource);
    bool updateRunning() const;

    const SimAccess &sim() const { return sim_; }
    // The remote service's address, "" for this machine's cards.
    std::string remote() const { return cards_->remote(); }

private:
    struct Entry;  // panel_entry.h

    Entry &entry(const std::string &resource) const;
    Entry &upEntry(const std::string &resource) const;
    // The layer's Card of a card that is up, for what only this machine
    // serves (what: "a firmware update"); refuses a remote card with 501.
    xelpxi::Card &layerCard(Entry &e, const std::string &what) const;
    ApiError notServed(const std::string &what) const;
    void snapshot(Entry &e) const;
    // Runs change on a card that is up (one action at a time), then takes
    // the snapshot; answers the card.
    json act(const std::string &resource, const std::function<void(Entry &)> &change);
    void checkRouteNames(const Entry &e, const std::string &routes) const;
    json summary(const Entry &e) const;
    static json updateJson(const Entry &e);
    std::string channelName(const Entry &e, const std::string &name) const;
    void runUpdate(Entry &e, std::string imagePath, long long imageSize);

    SimAccess sim_;
    std::shared_ptr<CardSource> cards_;
    std::string libraryVersion_;
    std::vector<std::unique_ptr<Entry>> entries_;

    mutable ActionGate gate_;
    std::thread updateThread_;  // the update that runs or ran last
};

}  // namespace xelpanel
