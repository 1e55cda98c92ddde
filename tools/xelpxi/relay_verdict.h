// The verdict on the 33 result words of a 7340 module's relay test: each
// word compared with a good module's (docs/self-test.md) and every
// difference explained by the relays it points at.  A pure function, so that
// the C++ signal layer's verdict can take its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xelcli {

constexpr int kRelayTestWords = 33;

struct RelayWordDifference {
    int word;              // 0..32
    std::uint32_t value;   // what the card gave
    std::uint32_t good;    // what a good module gives
    std::vector<std::string> findings;  // the relays each differing step points at
};

struct RelayVerdict {
    bool pass = true;
    std::vector<RelayWordDifference> differences;
};

// The word a good module gives in phase word.
std::uint32_t goodRelayWord(int word);

// module is 1..12 (it names the card's columns in the findings).
RelayVerdict judgeRelayTest(const std::uint32_t *words, int module);

}  // namespace xelcli
