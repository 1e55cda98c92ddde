// The relay counts of one card as `xelpxi wear RESOURCE [--json]` prints
// them, for the local card and a server's (`xelpxi --remote ... wear`).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace xelcli {

// card: whose counts (Card::relay_identity); rated: the rated life.
void printCardWear(const std::string &card, const std::map<std::string, std::uint64_t> &counts, std::uint64_t rated,
                   bool json);

}  // namespace xelcli
