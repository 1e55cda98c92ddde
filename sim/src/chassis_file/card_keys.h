// Chassis files: a card's entry read into a plan (its configuration and
// initial identity numbers), and those numbers put into the racked card.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "card_models.h"
#include "chassis_file/value_readers.h"
#include "device.h"

namespace xelsim::chassis_file {

struct CardPlan {
    CardConfig config;  // resource in canonical form
    const CardModel *model = nullptr;
    bool xp = false;
    int serial = -1;    // flash-record cards: initial SN record (-1: none)
    int hardware = -1;  // flash-record cards: initial HW record (-1: none)
    int xpSerial = -1;  // 7340: the card's serial and hardware numbers (-1: none)
    int xpHardware = -1;
    std::vector<std::pair<int, std::uint32_t>> xpIdentity;  // 7340: index (0 card, 1..12 modules), value

    bool identityStore() const { return xp || (model != nullptr && model->flashIdentity); }
    std::string modelText() const {
        return model != nullptr ? std::string("the ") + model->name : "a card of this model code";
    }
};

// Reads the entry at cards[i]; throws FileError.
CardPlan readCard(const json &entry, const Where &at);
// Identity numbers of the file are initial values: they go into a card whose
// non-volatile memory holds none yet (values kept in the state file win).
void presetIdentity(const CardPlan &card);

}  // namespace xelsim::chassis_file
