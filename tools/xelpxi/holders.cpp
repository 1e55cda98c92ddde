// Other programs' paths and reservations on a card, as the command says them.
#include "holders.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace xelcli {

namespace {

// The parenthesis opened with the pid is closed by the last step, so each addition between them
// tests the pid again. A full result is: python3 (pid 12, "sequencer", user 1001, ended). The user
// appears only when it differs from the one running this command.
std::string ownerText(const xelpxi::Owner &o, bool ended) {
    std::string text = o.pid == 0 ? "an unknown program" : o.program + " (pid " + std::to_string(o.pid);
    if (o.pid != 0 && !o.label.empty()) text += ", \"" + o.label + "\"";
    if (o.pid != 0 && o.uid != static_cast<unsigned>(getuid())) text += ", user " + std::to_string(o.uid);
    if (o.pid != 0) text += ended ? ", ended)" : ")";
    return text;
}

// This set alone decides which commands get --force and are checked by mayMoveRelays(); a command
// not named here runs unchecked.
const std::set<std::string> kRelayCommands = {"init", "clear", "switch", "crosspoint", "write", "matrix", "row",
                                              "col",  "lt",    "ma",     "dc",         "le",    "oe",     "selftest",
                                              "test7340", "update", "close"};

}  // namespace

std::string othersPaths(const std::string &resource) {
    const xelpxi::CardHolders holders = xelpxi::card_holders(resource);
    // Each owner once, with its paths, in the card's order.
    std::vector<std::string> order;
    // Keyed by the owner's text, so live and orphaned paths of one program form separate entries.
    // The map sorts by that text, hence the separate vector for the order of first appearance.
    std::map<std::string, std::string> byOwner;
    for (const xelpxi::Connection &c : holders.paths) {
        if (c.mine) continue;
        const std::string owner = ownerText(c.owner, c.orphaned);
        std::string &routes = byOwner[owner];
        // An empty route list marks an owner seen for the first time, so this has to come before
        // the route is appended.
        if (routes.empty()) order.push_back(owner);
        routes += (routes.empty() ? "" : ", ") + c.route.first + "->" + c.route.second;
    }
    std::string text;
    for (const std::string &owner : order) text += (text.empty() ? "" : "; ") + owner + ": " + byOwner[owner];
    return text;
}

std::string otherReservation(const std::string &resource) {
    const xelpxi::CardHolders holders = xelpxi::card_holders(resource);
    // A reservation held by this very process does not count as another's.
    if (!holders.reservation || holders.reservation->pid == static_cast<long>(getpid())) return "";
    return ownerText(*holders.reservation, false);
}

bool movesRelays(const std::string &command) { return kRelayCommands.count(command) != 0; }

// Has to be applied to the same app before mayMoveRelays() sees it: that function looks --force up
// by name, and CLI11 throws for an option that was never declared.
void addForceOption(CLI::App &app, const std::string &command) {
    if (movesRelays(command))
        app.add_flag("--force", "move the relays even where other programs hold paths on the card (they open)");
}

bool mayMoveRelays(Session &s, const CLI::App &app, const std::string &command) {
    (void)s;
    if (!movesRelays(command)) return true;
    std::string resource;
    try {
        const CLI::Option *option = app.get_option("RESOURCE");
        // Without a resource given there is no card to look up, so the command goes on.
        if (option == nullptr || option->count() == 0) return true;
        resource = option->as<std::string>();
    } catch (const CLI::Error &) {
        return true;  // a command without a card
    }
    try {
        // The reservation is tested before --force is read, so --force cannot override it.
        const std::string reserved = otherReservation(resource);
        if (!reserved.empty()) {
            std::fprintf(stderr, "xelpxi: %s %s: the card is reserved by %s; it may be read, not changed, until the "
                                 "reservation ends\n",
                         command.c_str(), resource.c_str(), reserved.c_str());
            return false;
        }
        const std::string others = othersPaths(resource);
        const bool force = app.get_option("--force")->count() > 0;
        if (others.empty() || force) {
            if (!others.empty())
                std::fprintf(stderr, "note: %s %s opens the paths of other programs (%s); they stay listed, and "
                                     "their next change closes them again\n",
                             command.c_str(), resource.c_str(), others.c_str());
            return true;
        }
        std::fprintf(stderr,
                     "xelpxi: %s %s would open the paths of other programs: %s; add --force to do it anyway "
                     "(\"xelpxi paths %s\" lists them)\n",
                     command.c_str(), resource.c_str(), others.c_str(), resource.c_str());
    } catch (const xelpxi::Error &e) {
        // When the card's state cannot be read, the error is printed and the command is refused.
        std::fprintf(stderr, "xelpxi: %s %s: %s\n", command.c_str(), resource.c_str(), e.what());
    }
    return false;
}

}  // namespace xelcli
