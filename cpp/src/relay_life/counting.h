// Relay life in the Card: the card's ledger, made at its open, and the one
// hook around every library call of the layer that can move relays.
#pragma once

#include <cstdint>
#include <vector>

#include "card_state.h"

namespace xelpxi::detail::relay_life {

// Gives the card its ledger (its identity read from the library: model and
// serial number, or its resource).  Never throws: a card whose identity
// cannot be read is keyed by its resource.
void attach(Card::State &s);

// Counts what one change of the layer moves: the card's relay words as the
// library holds them before (at construction) and after (at destruction).
// A card without a ledger or relay words counts nothing.
class CountedChange {
public:
    explicit CountedChange(Card::State &s);
    ~CountedChange();
    CountedChange(const CountedChange &) = delete;
    CountedChange &operator=(const CountedChange &) = delete;
    // The change left every relay open and the card's words can no longer
    // be read (the library's close).
    void all_opened() { all_opened_ = true; }

private:
    Card::State &s_;
    bool all_opened_ = false;
    std::uint32_t before_[144];
};

}  // namespace xelpxi::detail::relay_life
