// Chassis files: a fault's entry read into the action that injects it once
// the file's cards are in the chassis.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "chassis_file/value_readers.h"

namespace xelsim::chassis_file {

// A fault read from the file; apply gives false when the chassis refuses it.
struct FaultPlan {
    std::string entry;
    std::function<bool()> apply;
};

// Reads the entry at faults[i] (cards: the canonical resources of the
// file's cards); throws FileError.
FaultPlan readFault(const json &entry, const Where &where, const std::set<std::string> &cards);

}  // namespace xelsim::chassis_file
