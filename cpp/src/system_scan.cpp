// Scan list names through a switch system: its endpoints and "alias/channel"
// names, resolved to the channels of one of its cards.
#include "xelpxi/system_scan.hpp"

#include "layer.h"

namespace xelpxi {

namespace {

// "alias/channel" split at its slash (spaces around the parts dropped).
std::optional<std::pair<std::string, std::string>> split(const std::string &text) {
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

std::function<std::optional<std::string>(const std::string &name)> system_scan_names(const System &system,
                                                                                     const std::string &alias) {
    const System *sys = &system;
    return [sys, alias](const std::string &name) -> std::optional<std::string> {
        const SystemDescription &d = sys->description();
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
        if (detail::lower(parts->first) != detail::lower(alias))
            throw Error("scan list: " + (found != nullptr ? "endpoint " + name + " (" + channel + ")" : name) +
                        " is on card " + parts->first + ", not on " + alias + ": a scan runs on one card");
        return parts->second;
    };
}

}  // namespace xelpxi
