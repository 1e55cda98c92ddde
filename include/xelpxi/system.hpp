// system.hpp - a switch system of several cards: named endpoints, wires
// between cards, routes found across them, exclusions that hold.
//
// A System names the cards of a rack by alias, the channels where
// instruments and device pins are wired by endpoint name, the cables that
// join channels of different cards (wires), the endpoints that must never
// share a net (exclusions), and named routes and route groups.  It finds a
// route between two endpoints through crosspoints, configuration channels and
// wires, checks it against every route connected on the cards, and switches
// it break before make across its cards, rolling back when a card fails.
//
//     #include <xelpxi/system.hpp>
//
//     xelpxi::System rack("examples/systems/wide-matrix.yaml");
//     xelpxi::SystemRoute r = rack.connect("DMM_HI", "PIN140");
//     std::cout << r.path << "\n";  // matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8
//     rack.disconnect_all();
//
// One System may be used from several threads: its calls run one at a time.
// Programs that open the same system file share its routes (a route file
// beside the cards' machine-wide state, locked for every call).
//
// The file format, the routing rules and every decision: docs/switch-system.md.
#ifndef XELPXI_SYSTEM_HPP
#define XELPXI_SYSTEM_HPP

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace xelpxi {

// ---------------------------------------------------------------------------
// The description of a system (what the file holds, or what a program builds)

struct SystemCard {
    std::string alias;                           // "matrixA"
    std::string resource;                        // "PXI1::9::INSTR"
    std::string model;                           // optional: "7340" (checked against the search)
    std::vector<std::string> configuration;      // channels only routed through: "c26"
    int line = 0;                                // line in the file (0: built in code)
};

struct SystemEndpoint {
    std::string name;                            // "DMM_HI"
    std::string channel;                         // "matrixA/r1"
    std::string role;                            // "instrument", "pin", free text; may be empty
    bool source = false;                         // carries a signal of its own
    int line = 0;
};

struct SystemWire {
    std::string a;                               // "matrixA/c132"
    std::string b;                               // "matrixB/r1"
    int line = 0;
};

struct SystemExclusion {
    std::string name;                            // "exclusions[0]" when the file gives none
    std::vector<std::string> endpoints;          // no two of them in one net
    int line = 0;
};

struct SystemRouteSpec {
    std::string name;                            // "dmm_to_pin7"
    std::string from;                            // endpoint names
    std::string to;
    std::string hops;                            // optional: the hops spelled out (path syntax)
    int line = 0;
};

struct SystemGroup {
    std::string name;
    std::vector<std::string> routes;             // names of routes
    int line = 0;
};

struct SystemDescription {
    std::string file;                            // for messages; empty when built in code
    std::vector<SystemCard> cards;
    std::vector<SystemEndpoint> endpoints;
    std::vector<SystemWire> wires;
    std::vector<SystemExclusion> exclusions;
    std::vector<SystemRouteSpec> routes;
    std::vector<SystemGroup> groups;
};

// One fault of a description: "wide.yaml:14: wires[1]: matrixA/c132 is wired twice (first at line 13)".
struct XELPXI_CPP_API SystemProblem {
    std::string file;
    int line = 0;                                // 0 when the fault has no line
    std::string key;                             // "wires[1]", "endpoints.PIN7"
    std::string message;
    std::string text() const;                    // file:line: key: message
};

// Thrown when a description (or its file) is not sound: what() lists every
// problem, one a line.
namespace detail {
struct SystemAccess;
}

class XELPXI_CPP_API SystemFileError : public Error {
public:
    explicit SystemFileError(std::vector<SystemProblem> problems);
    const std::vector<SystemProblem> &problems() const noexcept { return problems_; }

private:
    std::vector<SystemProblem> problems_;
};

struct SystemCheckOptions {
    // Search the chassis (XEL_FindRsrc, no card opened) for every card's
    // resource and take its type from there.  Off for a file written away
    // from the station: then only cards with a model are checked for channels.
    bool search_chassis = true;
};

// Reads a system file (YAML).  Throws SystemFileError for a file that cannot
// be read or parsed, or whose content is not sound.
XELPXI_CPP_API SystemDescription read_system_file(const std::string &path);
// Every problem of a description, without touching a card (an empty list:
// sound).  A file that does not parse gives its parse error only.
XELPXI_CPP_API std::vector<SystemProblem> check_system(const SystemDescription &description,
                                                       const SystemCheckOptions &options = {});
XELPXI_CPP_API std::vector<SystemProblem> check_system_file(const std::string &path,
                                                            const SystemCheckOptions &options = {});

// ---------------------------------------------------------------------------
// Routes, nets, answers

// One hop: a path on one card, "matrixA/r1->matrixA/c132", or through a
// configuration channel "matrixB/r1->matrixB/c26->matrixB/r2".
struct XELPXI_CPP_API SystemHop {
    std::string card;                            // alias
    std::vector<std::string> channels;           // card channels, 2 or 3
    bool shared = false;                         // another connected route holds it too
    std::string text() const;
};

struct SystemRoute {
    std::string name;                            // the named route, or "FROM->TO"
    std::string from;
    std::string to;
    std::string source;                          // the source endpoint it carries, or ""
    std::vector<SystemHop> hops;
    std::string path;                            // the hops in the path syntax, joined by ','
    std::vector<std::string> cards;              // aliases, in hop order
    int relays = 0;                              // crosspoint relays of its hops
    std::string group;                           // the group that connected it, or ""
};

struct SystemNet {
    std::vector<std::string> endpoints;          // names, sorted
    std::vector<std::string> channels;           // "matrixA/r1", sorted
    std::vector<std::string> routes;             // names of the routes that hold it
};

struct SystemAnswer {
    PathCapability capability = PathCapability::path_available;
    std::string reason;                          // a sentence saying why
    std::string exclusion;                       // the exclusion that refused it, or ""
    std::string route;                           // the route that refused it (holds the channel), or ""
    std::string path;                            // path_available: the route it would take
};

// A route that connect refused: the capability, with the exclusion or
// route that refused it.
class XELPXI_CPP_API SystemRouteError : public PathError {
public:
    SystemRouteError(const SystemAnswer &answer, const std::string &route);
    const SystemAnswer &answer() const noexcept { return answer_; }

private:
    SystemAnswer answer_;
};

struct SystemOptions {
    SystemCheckOptions check;
    // Where routes are kept for every program of the machine that opens the
    // same system: a state file (see docs/switch-system.md).  Empty: the
    // default, derived from the system file's absolute path; "-": routes of
    // this System only.
    std::string state_file;
};

// The cards of a system given by the program instead of opened by the
// System: called once for each card of the description, in order, with its
// resource as the description writes it; returns an open Card of that card,
// which the System then shares with whoever else holds it (a process may
// hold one Card a card: so another part of the program can use a card the
// system uses, or two systems can name one card).
using SystemCardSource = std::function<std::shared_ptr<Card>(const std::string &resource)>;

// ---------------------------------------------------------------------------
// The system

class XELPXI_CPP_API System {
public:
    // Reads and checks the file, then opens every card (keeping its relays).
    explicit System(const std::string &file, const SystemOptions &options = {});
    // A system built in code: checked as a file is.
    explicit System(SystemDescription description, const SystemOptions &options = {});
    // The same, with the cards taken from cards instead of opened: the
    // System sets the description's configuration channels on them and
    // checks them as its own, but leaves their owner label alone, and when it
    // ends it only lets go of its share (their paths and sessions are their
    // holders').  A source that throws, or returns no Card, fails the System.
    System(const std::string &file, const SystemOptions &options, SystemCardSource cards);
    System(SystemDescription description, const SystemOptions &options, SystemCardSource cards);
    ~System();
    System(System &&) noexcept;
    System &operator=(System &&) noexcept;
    System(const System &) = delete;
    System &operator=(const System &) = delete;

    const SystemDescription &description() const;

    // Connects a route between two endpoints (the fewest relays).  name
    // defaults to "FROM->TO".  Throws SystemRouteError when it is refused,
    // Error when a card failed (everything rolled back, or the message says
    // what could not be).
    SystemRoute connect(const std::string &from, const std::string &to, const std::string &name = {});
    // A named route of the description (its hops when spelled out).
    SystemRoute connect_route(const std::string &route_name);
    // A route given by its hops in the path syntax ("matrixA/r1->matrixA/c132,
    // matrixB/r1->matrixB/c7"); from and to are the endpoints at its ends.
    SystemRoute set_path(const std::string &path, const std::string &name = {});
    // Every route of a group, as one change.
    std::vector<SystemRoute> connect_group(const std::string &group_name);

    // Disconnects a connected route (by name, or "FROM->TO"), or every route
    // of a group; a shared hop stays while another route holds it.
    void disconnect(const std::string &route_or_group);
    // Every route of the system: all opens in one change.
    void disconnect_all();
    // Break before make: disconnects routes or groups, then connects others
    // (named routes or groups), every card's opens before any card's closes.
    std::vector<SystemRoute> reroute(const std::vector<std::string> &disconnect,
                                     const std::vector<std::string> &connect);

    SystemAnswer can_connect(const std::string &from, const std::string &to) const;

    std::vector<SystemRoute> routes() const;
    std::optional<SystemRoute> route(const std::string &name) const;
    // The nets the cards' paths and the wires make (nets of one wire alone
    // and of no path are left out).
    std::vector<SystemNet> nets() const;

    // The Card of an alias (for identity, settling time, ...).
    Card &card(const std::string &alias);

    struct Impl;

private:
    friend struct detail::SystemAccess;  // a scan's check of its steps
    std::unique_ptr<Impl> impl_;
};

}  // namespace xelpxi

#endif  // XELPXI_SYSTEM_HPP
