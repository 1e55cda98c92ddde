// What the panel holds of each card (internal to the panel's units): the
// card's grid, its link (card_link.h) while brought up, the snapshot reads
// answer from, and the state of its firmware update.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panel.h"

namespace xelpanel {

struct Panel::Entry {
    xelpxi::CardInfo info;
    Geometry geometry;
    std::vector<std::string> channels;  // the layer's names, lower case

    std::mutex action;                   // one action at a time on the card
    std::unique_ptr<CardLink> card;      // while brought up (guarded by action)

    // What reads answer from (guarded by snap).
    mutable std::mutex snap;
    bool up = false;
    json identity = nullptr;
    std::string identityError;
    json connections = json::array();
    std::vector<std::string> sources;
    std::vector<std::string> configurations;
    json scanStep = nullptr;  // the last settled step of the card's scan: {index, count, paths}
    std::string readError;    // why the live view's last reading failed ("": it did not)
    // The layer's relay counts as the wear map last read them.
    struct Wear {
        std::map<std::string, std::uint64_t> counts;
        std::string identity;  // Card::relay_identity()
        std::uint64_t ratedOperations = 0;
        bool known = false;  // read from the card or the store
    } wear;

    struct Update {
        std::string state = "idle";  // idle, erasing, programming, finished, failed
        long long imageSize = 0;
        long long chunks = 0;
        long long expectedChunks = -1;
        long long bytes = 0;
        double fraction = 0;
        std::string message;
        std::optional<ApiError> failure;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point ended;
    } update;  // guarded by snap
    std::condition_variable updateChanged;
};

// Reads the card's identity into the entry (called with e.action held).
void readIdentity(const CardLink &card, json &identity, std::string &error, std::mutex &snap);

// The refusal of an action on a card the panel has not brought up.
ApiError notUp(const std::string &resource);

}  // namespace xelpanel
