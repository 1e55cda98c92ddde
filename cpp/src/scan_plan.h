// The plan of a scan: every transfer of every step worked out on a card's
// paths before the scan starts, so that a list is checked whole and a scan
// that starts cannot meet a refusal of its own paths.  Pure data: no card
// access.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paths.h"

namespace xelpxi::detail {

// One transfer of a step: the paths it opens and those it closes (channel
// pairs), applied to the card's paths as they are when it is sent.
struct ScanTransfer {
    std::vector<std::pair<int, int>> opens;
    std::vector<std::pair<int, int>> closes;
    const char *what;  // "opening", "closing", or "" for a step of one transfer that both opens and closes
};

struct PlannedStep {
    int index = 0;  // place in the list
    std::string text;
    std::vector<ScanTransfer> transfers;  // those that change something, in order; each settles
    std::vector<std::pair<int, int>> listed;  // the paths the step connects or keeps, as channel pairs
};

struct ScanPlan {
    std::vector<PlannedStep> first_pass;  // from the card's paths as they are
    std::vector<PlannedStep> loop;        // a continuous scan's later passes (empty otherwise)
};

// Maps a name of the list to a channel name of the card (a switch system's
// endpoint, say); std::nullopt keeps the name as it is.
using ScanNameResolver = std::function<std::optional<std::string>(const std::string &name)>;
// Who else holds a connected path ("xelpxi (pid 12)"), or "" when this
// program may disconnect it (its own, or one whose program has ended).
using ScanForeignOwner = std::function<std::string(const Path &path)>;
// Checks the paths the card holds once a transfer has closed its paths
// (a switch system's exclusions): the reason to refuse the step, or "".
using ScanStateCheck = std::function<std::string(const PathSet &state)>;

// Plans a parsed list on a card whose paths are start; previous are the
// paths of the last step of the card's previous scan (the first step treats
// those still connected as its previous step's).  Throws PathError (unknown
// channel, unsupported path, conflicts, a path already connected, a
// disconnect of a path not connected, a refusal of check) naming the step
// and its text.
ScanPlan plan_scan(const Topology &topology, const PathSet &start, const std::vector<ScanListStep> &list,
                   ScanMode mode, bool continuous, const std::string &resource,
                   const std::vector<std::pair<int, int>> &previous = {}, const ScanForeignOwner &foreign = {},
                   const ScanNameResolver &resolve = {}, const ScanStateCheck &check = {});

}  // namespace xelpxi::detail
