// Chassis files: a wire's entry ("PXI1::9::INSTR/c132 = PXI1::15::INSTR/r1")
// read into the wire to add once the file's cards are in the chassis.
#pragma once

#include <map>
#include <string>

#include "chassis_file/value_readers.h"

namespace xelsim {
struct CardConfig;
}

namespace xelsim::chassis_file {

struct WirePlan {
    std::string entry;                 // "wires[0]"
    std::string resourceA, channelA;   // canonical resource, channel as written
    std::string resourceB, channelB;
    // Adds the wire; false with a message when the chassis refuses it.
    bool apply(std::string &error) const;
};

// Reads the entry at wires[i] and checks it against the file's cards (by
// canonical resource) and the channels wired by the entries before it
// (wired: channel -> entry, updated): every fault a wire can have is found
// before any card is racked.  Throws FileError.
WirePlan readWire(const json &entry, const Where &where, const std::map<std::string, const CardConfig *> &cards,
                  std::map<std::string, std::string> &wired);

}  // namespace xelsim::chassis_file
