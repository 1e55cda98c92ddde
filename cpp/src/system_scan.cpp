// Scan list names through a switch system: its endpoints and "alias/channel"
// names, resolved to the channels of one of its cards.
#include "xelpxi/system_scan.hpp"

#include "layer.h"
#include "system/system_scan_check.h"

namespace xelpxi {

namespace {

// "alias/channel" split at its slash (spaces around the parts dropped).
std::optional<std::pair<std::string, std::string>> split(const std::string &text) {
    // Only the first slash counts: " b / r1 " gives "b" and "r1", while "b/r1/x" gives "b" and
    // "r1/x". A part of blanks alone becomes empty.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto trim = [](std::string t) {
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        return t;
    };
    return std::make_pair(trim(text.substr(0, slash)), trim(text.substr(slash + 1)));
}

}  // namespace

namespace detail {

// An endpoint spelled exactly like the name goes before one that differs in case, and the
// endpoint's channel then takes the place of the name. Anything else is treated as a channel name
// itself.
std::optional<std::string> SystemScanNames::operator()(const std::string &name) const {
    const SystemDescription &d = system->description();
    const SystemEndpoint *found = nullptr;
    for (const SystemEndpoint &e : d.endpoints)
        if (e.name == name) found = &e;
    if (found == nullptr)
        for (const SystemEndpoint &e : d.endpoints)
            if (detail::lower(e.name) == detail::lower(name)) found = &e;
    const std::string channel = found != nullptr ? found->channel : name;
    const auto parts = split(channel);
    if (!parts) {
        if (found != nullptr) throw Error("scan list: endpoint " + name + " names no card/channel (\"" + channel + "\")");
        return std::nullopt;  // a channel of the card itself
    }
    // For the alias matrixA, "MATRIXA/r1" passes and gives "r1", while "b/r1" throws.
    if (detail::lower(parts->first) != detail::lower(alias))
        throw Error("scan list: " + (found != nullptr ? "endpoint " + name + " (" + channel + ")" : name) +
                    " is on card " + parts->first + ", not on " + alias + ": a scan runs on one card");
    return parts->second;
}

ScanStateCheck system_scan_check(const ScanNameResolver &names, const Topology &topology) {
    // target() finds the resolver only if the function holds a SystemScanNames directly; wrapped
    // in a lambda it would go unrecognised, and the steps would not be checked against the system.
    const SystemScanNames *through = names.target<SystemScanNames>();
    if (through == nullptr) return {};
    // The alias is copied, but the system and the topology are only referred to, so both must
    // outlive the returned check.
    return [system = through->system, alias = through->alias, &topology](const PathSet &state) {
        std::vector<std::vector<std::string>> paths;
        for (const Path &p : state.paths) {
            std::vector<std::string> channels;
            // The hops are channel numbers of the card's topology; the exclusion check takes
            // names, in path order.
            for (int hop : p.hops) channels.push_back(topology.name(hop));
            paths.push_back(std::move(channels));
        }
        return system_scan_exclusion(*system, alias, paths);
    };
}

}  // namespace detail

std::function<std::optional<std::string>(const std::string &name)> system_scan_names(const System &system,
                                                                                     const std::string &alias) {
    // Keeps the system's address, so the system must outlive the resolver and the copies made of
    // it.
    return detail::SystemScanNames{&system, alias};
}

}  // namespace xelpxi
