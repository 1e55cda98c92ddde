// What a Card holds: its handle, its layout and topology, its paths and the
// time of its last relay change.  Shared by the units that implement Card.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "XelPxi.h"
#include "paths.h"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi {

struct Card::State {
    State(std::string resource_name, XelHandle h, const CardType *card_layout, std::string model_name);

    mutable std::mutex mutex;
    std::string resource;
    std::string model;
    XelHandle handle;
    const CardType *layout;  // nullptr for a model without a type
    int type;
    detail::Topology topology;
    detail::PathSet paths;
    std::chrono::microseconds settling = kDefaultSettlingTime;
    std::optional<std::chrono::steady_clock::time_point> last_change;
    bool open = true;
    // False for a card opened with keep_relays until its first relay change
    // (or a self test) initialises it.
    bool initialised = true;
    // 7362: channels 27 and 28 as the C library's relay image holds them
    // (they cannot be staged; XEL_Init clears them).
    bool image7362[2] = {false, false};

    // Initialises a card opened with keep_relays (XEL_Init: every relay
    // open); nothing when it is initialised.  Throws Error when the card
    // refuses.  Caller holds mutex.
    void initialise(const std::string &context);
    // Sends the union of a set of paths in one transfer (XEL_OpMatrix) and
    // makes it the card's set, initialising the card first when it is not;
    // throws Error and keeps the set when the card refuses it.  Caller holds
    // mutex.
    void send(const detail::PathSet &next, const std::string &context);
    // Sends a bitmap of the layer's points as the card's whole relay state
    // and returns the library's status.  Caller holds mutex.
    int transfer(const std::vector<std::uint32_t> &bitmap);
    // The library initialised the card (XEL_Init, XEL_SelfTest): its relay
    // image is empty.
    void image_cleared() { image7362[0] = image7362[1] = false; }
    // Throws unless the card is open and switches.  Caller holds mutex.
    void require_switching(const std::string &context) const;
    void require_open() const;
    // A channel id or a PathError(path_unsupported).
    int channel(const std::string &name, const std::string &context) const;
};

inline Card::State &state_of_card(const std::unique_ptr<Card::State> &state) {
    if (!state) throw Error("the card was moved away");
    return *state;
}

}  // namespace xelpxi
