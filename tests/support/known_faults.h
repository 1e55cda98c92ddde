// Faults the library is known to have, by the name of the case that shows
// each.  A listed case must still fail (so that a mended fault is taken off
// the list at once); every other case must pass.  The list is meant to be
// empty.
#pragma once

#include <set>
#include <string>

namespace xeltest {

inline const std::set<std::string> &knownFaults() {
    static const std::set<std::string> faults = {
    };
    return faults;
}

inline bool knownFault(const std::string &name) { return knownFaults().count(name) != 0; }

}  // namespace xeltest
