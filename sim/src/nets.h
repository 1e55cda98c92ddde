// The wires of the simulated chassis (cables between channels of its cards)
// and the nets its relays and wires make.
#pragma once

#include <cstdint>
#include <string>

namespace xelsim {

// Adds a wire; false (with a message) for a channel the chassis lacks, a
// channel already wired, or a wire joining a channel to itself.
bool addWire(const std::string &resourceA, const std::string &channelA, const std::string &resourceB,
             const std::string &channelB, std::string &error);
// The channel's name ("c132") on a card of this vendor and model code, or ""
// when such a card has no such channel: what addWire will find once the
// card is racked, for checking a chassis file's wires before it is.
std::string modelChannel(std::uint16_t vendorId, std::uint16_t modelCode, const std::string &channel);
// The chassis' cards changed as a whole: no wire is left.
void clearWires();

}  // namespace xelsim
