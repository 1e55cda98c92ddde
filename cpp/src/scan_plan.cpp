// The plan of a scan: each step's transfers as the mode orders them, every
// one checked on the paths the card will hold at that point.
#include "scan_plan.h"

#include <algorithm>
#include <utility>

namespace xelpxi::detail {

namespace {

using Pair = std::pair<int, int>;

// A path has no direction here: (3, 7) and (7, 3) are the same pair, so a list may name its ends
// in either order.
bool same_pair(const Pair &p, int a, int b) { return (p.first == a && p.second == b) || (p.first == b && p.second == a); }

bool listed(const std::vector<Pair> &pairs, int a, int b) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const Pair &p) { return same_pair(p, a, b); });
}

// The result is never null, as add appends it to a std::string. The empty text belongs to
// path_available, which add does not report.
const char *why_not(PathCapability capability) {
    switch (capability) {
    case PathCapability::path_exists: return "the path is already connected";
    case PathCapability::path_unsupported: return "no relay of the card joins these channels";
    case PathCapability::resource_in_use: return "every configuration channel it could use carries another path";
    case PathCapability::source_conflict: return "the path would join two source channels";
    case PathCapability::channel_not_available: return "a configuration channel is no endpoint";
    case PathCapability::path_available: break;
    }
    return "";
}

// Turns the steps of a list into transfers by simulating the card: every open and close is first
// applied to the caller's path set, and the next path is planned on the result. What passes from
// step to step is in state and made, not in the object. It keeps references to its constructor
// arguments, so these must outlive it.
class Planner {
public:
    Planner(const Topology &topology, const std::string &resource, const ScanForeignOwner &foreign,
            const ScanNameResolver &resolve, const ScanStateCheck &check)
        : topology_(topology), resource_(resource), foreign_(foreign), resolve_(resolve), check_(check) {}

    // Plans one pass of the list from state/made, leaving them as the pass ends.
    std::vector<PlannedStep> pass(const std::vector<ScanListStep> &list, ScanMode mode, PathSet &state,
                                  std::vector<Pair> &made) const {
        std::vector<PlannedStep> out;
        // The order matters, as each step starts from the state and made that the step before it
        // left.
        for (std::size_t i = 0; i < list.size(); ++i) out.push_back(step(static_cast<int>(i), list[i], mode, state, made));
        return out;
    }

private:
    struct Resolved {
        int a, b;
        std::string route;
    };

    [[noreturn]] void refuse(const PlannedStep &step, PathCapability capability, const std::string &route,
                             const std::string &why) const {
        throw PathError(capability, route,
                        "scan list step " + std::to_string(step.index) + " \"" + step.text + "\": " + why);
    }

    int channel(const PlannedStep &step, const std::string &name, const std::string &route) const {
        std::optional<std::string> resolved;
        if (resolve_) resolved = resolve_(name);
        // With no resolver, or when it has no answer for the name, the name itself is looked up in
        // the topology.
        const std::optional<int> id = topology_.find(resolved.value_or(name));
        if (!id)
            refuse(step, PathCapability::path_unsupported, route,
                   "card " + resource_ + " has no channel \"" + resolved.value_or(name) + "\" (path_unsupported)");
        return *id;
    }

    void add(const PlannedStep &step, PathSet &set, const Resolved &r) const {
        Path path{};
        // The path is planned against everything in the set at this moment, earlier paths of the
        // same step included, and then joins it. The order of the calls therefore decides which
        // paths still find a way.
        const PathCapability capability = set.plan(topology_, r.a, r.b, &path);
        if (capability != PathCapability::path_available)
            refuse(step, capability, r.route,
                   "connect " + r.route + " on " + resource_ + ": " + why_not(capability) + " (" + to_string(capability) + ")");
        set.paths.push_back(std::move(path));
    }

    // A pair that is not in the set is passed over, so a pair given twice is removed once without
    // an error.
    static void remove(PathSet &set, int a, int b) {
        const int i = set.find(a, b);
        if (i >= 0) set.paths.erase(set.paths.begin() + i);
    }

    // A transfer that closes paths is checked on the paths the card then
    // holds: in break-after-make, those the step keeps open until after it.
    void push(PlannedStep &step, std::vector<Pair> opens, std::vector<Pair> closes, const char *what,
              const PathSet &state) const {
        // Callers update state before they come here, so the check sees the paths as they are once
        // the transfer is done. A transfer that only opens paths is not checked.
        if (check_ && !closes.empty()) {
            const std::string why = check_(state);
            if (!why.empty()) refuse(step, PathCapability::source_conflict, step.text, why + " (source_conflict)");
        }
        step.transfers.push_back({std::move(opens), std::move(closes), what});
    }

    // Resolves the names, collects what has to open, then orders the transfers by mode. If the
    // step before listed 1-5 and this one lists 2-5, break_before_make opens 1-5 and then closes
    // 2-5, break_after_make does the reverse, and none closes 2-5 and leaves 1-5 connected.
    PlannedStep step(int index, const ScanListStep &source, ScanMode mode, PathSet &state, std::vector<Pair> &made) const {
        PlannedStep step;
        step.index = index;
        step.text = source.text;
        // Names to channels; the step's connects (by group) and disconnects.
        std::vector<std::vector<Resolved>> connects(source.groups.size());
        std::vector<std::vector<Resolved>> disconnects(source.groups.size());
        std::vector<Pair> listed_now;
        // All groups are resolved before any disconnect is looked at, because a "~" in one group
        // may clash with a connect in a later one.
        for (std::size_t g = 0; g < source.groups.size(); ++g)
            for (const ScanPath &p : source.groups[g]) {
                const std::string route = p.a + "->" + p.b;
                Resolved r{channel(step, p.a, route), channel(step, p.b, route), route};
                (p.disconnect ? disconnects : connects)[g].push_back(r);
                if (!p.disconnect) listed_now.emplace_back(r.a, r.b);
            }
        std::vector<Pair> breaks;  // the paths the step opens
        for (const auto &group : disconnects)
            for (const Resolved &r : group) {
                if (listed(listed_now, r.a, r.b))
                    refuse(step, PathCapability::path_exists, r.route, "~" + r.route + ": the step also connects it");
                // The lookup uses the paths held before the step, as none of its transfers has
                // been applied yet. A step cannot disconnect what it would itself connect.
                const int i = state.find(r.a, r.b);
                if (i < 0)
                    refuse(step, PathCapability::path_available, r.route,
                           "disconnect " + r.route + " on " + resource_ + ": the path is not connected");
                // An empty owner means that no one else claims the path, and without a foreign
                // callback no path is claimed.
                const std::string owner = foreign_ ? foreign_(state.paths[static_cast<std::size_t>(i)]) : "";
                if (!owner.empty())
                    refuse(step, PathCapability::resource_in_use, r.route,
                           "disconnect " + r.route + " on " + resource_ + ": the path is " + owner + "'s");
                breaks.emplace_back(r.a, r.b);
            }
        // In the two break modes the paths of the previous step open by themselves unless this
        // step lists them again. In none they stay until a "~" names them. Pairs already in breaks
        // are skipped so that a path with an explicit "~" is not opened twice.
        if (mode != ScanMode::none)
            for (const Pair &p : made)
                if (!listed(listed_now, p.first, p.second) && !listed(breaks, p.first, p.second)) breaks.push_back(p);
        // A path the previous step listed and this one lists again stays.
        auto is_new = [&](const Resolved &r) { return !listed(made, r.a, r.b); };

        auto close_groups = [&]() {
            for (const auto &group : connects) {
                std::vector<Pair> added;
                for (const Resolved &r : group)
                    if (is_new(r)) {
                        // A path that is connected but was not listed by the step before also
                        // comes here, and the planning in add decides on it.
                        add(step, state, r);
                        added.emplace_back(r.a, r.b);
                    }
                // Each "&&" group becomes a transfer of its own, checked without the groups after
                // it. A group whose paths all stay connected gives none.
                if (!added.empty()) push(step, {}, std::move(added), "closing", state);
            }
        };
        auto open_breaks = [&]() {
            if (breaks.empty()) return;
            // The disconnects of all groups go into one transfer here, whichever group they were
            // written in.
            for (const Pair &p : breaks) remove(state, p.first, p.second);
            push(step, breaks, {}, "opening", state);
        };
        // The order also decides what can be planned. Opening first frees the configuration
        // channels of the old paths for the new ones, while closing first needs room for both, so
        // a list may pass in one mode and be refused in the other.
        switch (mode) {
        case ScanMode::break_before_make:
            open_breaks();
            close_groups();
            break;
        case ScanMode::break_after_make:
            close_groups();
            open_breaks();
            break;
        case ScanMode::none:
            for (std::size_t g = 0; g < source.groups.size(); ++g) {
                std::vector<Pair> opened, closed;
                // Within a group the disconnects leave the state first, so its connects can use
                // what they free. Both then go into a single transfer, and the next group starts
                // from the result.
                for (const Resolved &r : disconnects[g]) {
                    remove(state, r.a, r.b);
                    opened.emplace_back(r.a, r.b);
                }
                for (const Resolved &r : connects[g])
                    if (is_new(r)) {
                        add(step, state, r);
                        closed.emplace_back(r.a, r.b);
                    }
                if (!opened.empty() || !closed.empty()) push(step, std::move(opened), std::move(closed), "", state);
            }
            break;
        }
        // This has to wait until the transfers are built, as is_new compares with the previous
        // step through made. Paths that stayed connected are listed too, so the next step can keep
        // or open them in turn.
        made = listed_now;
        step.listed = listed_now;
        return step;
    }

    const Topology &topology_;
    const std::string &resource_;
    const ScanForeignOwner &foreign_;
    const ScanNameResolver &resolve_;
    const ScanStateCheck &check_;
};

// Puts the smaller channel first and sorts, so two sets compare equal whatever the direction or
// order in which their paths were made. Just the ends of the paths are compared.
std::vector<Pair> sorted_pairs(const PathSet &set) {
    std::vector<Pair> out;
    for (const Path &p : set.paths) out.emplace_back(std::min(p.a, p.b), std::max(p.a, p.b));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

ScanPlan plan_scan(const Topology &topology, const PathSet &start, const std::vector<ScanListStep> &list,
                   ScanMode mode, bool continuous, const std::string &resource, const std::vector<Pair> &previous,
                   const ScanForeignOwner &foreign, const ScanNameResolver &resolve, const ScanStateCheck &check) {
    if (list.empty()) throw Error("scan list: no step");
    const Planner planner(topology, resource, foreign, resolve, check);
    ScanPlan plan;
    // The planning works on a copy, so the caller's set is unchanged, even when a step is refused
    // halfway.
    PathSet state = start;
    std::vector<Pair> made;
    // Paths of an earlier scan count as made only while they are still connected. Otherwise a step
    // that lists one again would take it as already closed and plan no transfer for it.
    for (const Pair &p : previous)
        if (state.find(p.first, p.second) >= 0) made.push_back(p);
    plan.first_pass = planner.pass(list, mode, state, made);
    if (continuous) {
        const std::vector<Pair> after_first = sorted_pairs(state);
        // The second pass is planned apart because it starts from the end of the first. With
        // "a->b; c->b" in break_before_make on an empty card, the first pass begins by closing
        // a->b, while the loop begins by opening c->b.
        plan.loop = planner.pass(list, mode, state, made);
        // Every later pass then repeats the second one.
        if (sorted_pairs(state) != after_first)
            throw Error("scan list on " + resource +
                        ": a continuous scan must come back to the same paths after each pass "
                        "(its steps leave paths connected that the list never disconnects)");
    }
    return plan;
}

}  // namespace xelpxi::detail
