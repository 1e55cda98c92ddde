// One relay of a driver-word image: word.bit.
#pragma once

namespace xel {
struct RelayBit {
    int word;  // driver word (a 7340 record: the module's driver)
    int bit;   // bit of the word
};
}  // namespace xel
