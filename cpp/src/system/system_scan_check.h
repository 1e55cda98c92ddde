// A scan through a switch system: the names of its list resolved through the
// system, and each step's paths checked against the system's exclusions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../scan_plan.h"
#include "xelpxi/system.hpp"

namespace xelpxi::detail {

// The resolver system_scan_names gives; the scanner recognises it to check
// the steps against the system too.
struct SystemScanNames {
    const System *system;
    std::string alias;
    std::optional<std::string> operator()(const std::string &name) const;
};

// The exclusion the card of alias would break if it held card_paths (each
// path's channels, in order) beside the system's other cards' paths and its
// wires: "exclusion X: the step would join A and B", or "".  Reads the other
// cards without the system's lock (the caller holds the card's).
std::string system_scan_exclusion(const System &system, const std::string &alias,
                                  const std::vector<std::vector<std::string>> &card_paths);

// The check of a scan's steps for the planner, or an empty function when
// names is not a system's resolver.
ScanStateCheck system_scan_check(const ScanNameResolver &names, const Topology &topology);

}  // namespace xelpxi::detail
