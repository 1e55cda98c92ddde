// The 33 relay-test words of a good 7340 module on the simulated card (see
// docs/self-test.md).
#pragma once

#include <cstdint>
#include <vector>

#include "XelPxi.h"

namespace xeltest {

inline std::vector<std::uint32_t> goodRelayTestWords() {
    std::vector<std::uint32_t> words(XEL_RELAY_TEST_RESULTS, 0x16155555u);  // rows 3..32
    words[0] = 0x00000005u;                                                 // rows 1 and 2, columns 1 and 2
    words[1] = words[2] = 0x00155555u;                                      // rows 1 and 2, columns 1..11
    return words;
}

}  // namespace xeltest
