// The wires of the simulated chassis (cables between channels of its cards)
// and the nets its relays and wires make.
#pragma once

#include <string>

namespace xelsim {

// Adds a wire; false (with a message) for a channel the chassis lacks, a
// channel already wired, or a wire joining a channel to itself.
bool addWire(const std::string &resourceA, const std::string &channelA, const std::string &resourceB,
             const std::string &channelB, std::string &error);
// The chassis' cards changed as a whole: no wire is left.
void clearWires();

}  // namespace xelsim
