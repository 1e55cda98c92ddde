// What a differing word of a 7340 module's relay test points at: the steps
// of its phase that read the other way and the relays each one names
// (docs/self-test.md).  The verdict itself (which words differ from a good
// module's) is the signal layer's, xelpxi::judge_relay_test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xelcli {

// word 0..32 read value where a good module reads good; module 1..12 names
// the card's columns.  Empty when value == good.
std::vector<std::string> relayWordFindings(int word, std::uint32_t value, std::uint32_t good, int module);

}  // namespace xelcli
