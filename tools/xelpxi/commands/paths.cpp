// connect, disconnect, paths, can-connect, channels: signal paths by channel
// name, through the C++ signal layer (libxelpxi++), which keeps every
// connected path of a card whole.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "command.h"
#include "type_lists.h"

namespace xelcli {

namespace {

// Said in the help of every path command (details are C strings).
#define XELPXI_RUN_NOTE                                                                \
    "A card's paths are the machine's: every run and every program (the panel,\n"      \
    "Python, C++) sees and keeps the others' paths, and each change sends them all.\n" \
    "A card nobody holds a path on is initialised by the first path command (every\n"  \
    "relay opens).  Paths stay connected when the command ends, shown as orphaned;\n" \
    "any run may disconnect them.  paths and can-connect touch no relay.  Channel\n"   \
    "names: \"xelpxi channels RESOURCE\" (docs/cpp-api.md).\n"

// ROUTE words: "A B", or routes "a->b" (one list "a->b; c->d" or one route a
// word).  Returns the route list text; a malformed one is a usage error.
std::string routeList(const std::vector<std::string> &words) {
    // An empty list reaches this test from "connect" with no route words. runDisconnect settles
    // its own empty case before it calls here, because there no routes can also mean --all.
    if (words.empty()) throw UsageError{"give the path as A B, or routes as A->B"};
    std::string list;
    // Two words are one path only if neither holds an arrow or a semicolon: "r1" "c7" becomes
    // "r1->c7". Two words such as "r1->c2" "r3->c4" are two routes and take the other branch,
    // which gives "r1->c2;r3->c4".
    if (words.size() == 2 && words[0].find("->") == std::string::npos && words[1].find("->") == std::string::npos &&
        words[0].find(';') == std::string::npos && words[1].find(';') == std::string::npos) {
        list = words[0] + "->" + words[1];
    } else {
        for (const std::string &w : words) list += (list.empty() ? "" : ";") + w;
    }
    // The parse is done here for its verdict alone and its result is dropped; the callers keep the
    // text and parse it again for their reports. Checking now means that a malformed route ends as
    // a usage error before the callers ask for the card.
    try {
        if (xelpxi::parse_routes(list).empty()) throw UsageError{"no route given"};
    } catch (const xelpxi::Error &e) {
        throw UsageError{e.what()};
    }
    return list;
}

// Runs f on the signal layer's card; a refused path or a failing card is
// reported and ends the command with status 1.
template <typename F>
int onSignalCard(Session &s, const std::string &resource, F &&f, bool keepRelays = false) {
    // The card is fetched outside the try block, so an exception thrown while getting it goes on
    // to the caller instead of becoming status 1 here. keepRelays is handed straight to
    // signalCard: the queries runPaths and runCanConnect pass true, while connect and disconnect
    // leave it false.
    xelpxi::Card &card = s.signalCard(resource, keepRelays);
    try {
        // What f returns is the exit status of the command. An xelpxi::Error leaves f at the call
        // that failed, so the report lines after that call are not printed.
        return f(card);
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        return kExitFailed;
    }
}

// --source and --config: channels to mark before the path command runs.
struct Marks {
    std::vector<std::string> sources, configurations;
};

// The options are bound to the vectors inside m by pointer, so m must still be alive when the
// command line is parsed. With one value an option, "--source c1 r1 c7" marks c1 and leaves r1 and
// c7 to the route words; a second --source adds to the same list.
void addMarks(CLI::App &app, Marks &m) {
    // One CH an option, so that the routes after it stay positional.
    for (auto [name, list, text] : {std::tuple{"--source", &m.sources, "mark CH a source channel first (repeatable)"},
                                    std::tuple{"--config", &m.configurations,
                                               "mark CH a configuration channel first (repeatable)"}})
        app.add_option(name, *list, text)
            ->type_name("CH")
            ->allow_extra_args(false);
}

// This has to run before connect_multiple or can_connect on the same card object, since the marks
// are part of what the layer judges a path by. A name that the layer refuses throws out of the
// loop, and onSignalCard ends the command before a path is tried.
void applyMarks(xelpxi::Card &card, const Marks &m) {
    for (const std::string &ch : m.sources) card.set_source_channel(ch);
    for (const std::string &ch : m.configurations) card.set_configuration_channel(ch);
}

// "r1->c7", or "r1->r2 (through c26)", in the layer's names.
std::string pathText(const xelpxi::Card &card, const xelpxi::Route &route) {
    // The list of hops includes both ends, and front() and back() need it to be non-empty. So this
    // is for paths that the layer holds: runConnect calls it after connecting, and runPaths calls
    // it on what connections() returned.
    const std::vector<std::string> hops = card.path(route.first, route.second);
    std::string text = hops.front() + "->" + hops.back();
    // The loop visits the inner hops alone. For r1, c26, r2 it runs once, with i = 1, and the text
    // becomes "r1->r2 (through c26)"; for r1, c7 it does not run and no bracket is opened or
    // closed. Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < hops.size(); ++i) text += (i == 1 ? " (through " : ", ") + hops[i];
    return hops.size() > 2 ? text + ")" : text;
}

struct PathArgs {
    std::string resource;
    std::vector<std::string> routes;
    Marks marks;
    bool all = false;
    bool everyone = false;
    bool json = false;
};

void declareRoutes(CLI::App &app, PathArgs &a) {
    addResource(app, a.resource);
    addWords(app, "ROUTE", a.routes, "A B, or routes A->B (\"r1->c2; r3->c4\" or one a word)");
}

// What a query says while the card has no machine-wide state (nobody used
// it since the machine started): relays an earlier boot or the C interface
// closed are not known.
std::string unknownPaths(const Session &s, const xelpxi::Card &card) {
    std::string text = "relays closed before any program of this machine used the card are not known";
    if (s.sim().present())
        text += " (\"xelpxi show " + card.resource() + "\" shows what the simulated card holds)";
    return text;
}

int runConnect(Session &s, const PathArgs &a) {
    // The routes are checked before the card is asked for, so a typing mistake does not get as far
    // as initialising the card and opening its relays.
    const std::string list = routeList(a.routes);
    return onSignalCard(s, a.resource, [&](xelpxi::Card &card) {
        applyMarks(card, a.marks);
        // The whole list goes down in one call, not route by route, because the all-or-nothing
        // promise of the help text rests on the layer seeing every route together. If it throws,
        // no "connected" line has been printed yet.
        card.connect_multiple(list);
        // The hops are known only once the path is connected, so this loop must follow
        // connect_multiple. pathText asks the card for them, which is how a row-to-row route shows
        // the channel it was led through.
        for (const xelpxi::Route &r : xelpxi::parse_routes(list))
            std::printf("%s: connected %s\n", card.resource().c_str(), pathText(card, r).c_str());
        return kExitOk;
    });
}

int runDisconnect(Session &s, const PathArgs &a) {
    if (a.all != a.routes.empty()) throw UsageError{"give the routes to disconnect, or --all"};
    const std::string list = a.all ? "" : routeList(a.routes);
    return onSignalCard(s, a.resource, [&](xelpxi::Card &card) {
        if (a.all && a.everyone) {
            card.disconnect_all(xelpxi::everyone);
            std::printf("%s: every path disconnected\n", card.resource().c_str());
            return kExitOk;
        }
        if (a.all) {
            // This run's paths and orphaned ones (of ended runs and programs);
            // a living program's paths stay unless --everyone.
            std::string own;
            std::vector<std::string> kept;
            for (const xelpxi::Connection &c : card.connection_details()) {
                if (c.mine || c.orphaned)
                    own += (own.empty() ? "" : ";") + c.route.first + "->" + c.route.second;
                else
                    kept.push_back(c.route.first + "->" + c.route.second + " of " + c.owner.program + " (pid " +
                                   std::to_string(c.owner.pid) + ")");
            }
            if (own.empty() && card.connections().empty()) card.disconnect_all();  // brings an unknown card in line
            if (!own.empty()) card.disconnect_multiple(own);
            std::printf("%s: every path disconnected", card.resource().c_str());
            if (!kept.empty()) {
                std::printf(" but those of other programs (--everyone disconnects them too):");
                for (const std::string &k : kept) std::printf(" %s", k.c_str());
            }
            std::printf("\n");
            return kExitOk;
        }
        if (a.everyone) {
            for (const xelpxi::Route &r : xelpxi::parse_routes(list)) card.disconnect(r.first, r.second, xelpxi::everyone);
        } else {
            card.disconnect_multiple(list);
        }
        for (const xelpxi::Route &r : xelpxi::parse_routes(list))
            std::printf("%s: disconnected %s->%s\n", card.resource().c_str(), r.first.c_str(), r.second.c_str());
        return kExitOk;
    });
}

// "(this run)", "(python3, pid 12)", "(xelpxi, pid 9, ended)".
std::string ownerNote(const xelpxi::Connection &c) {
    if (c.mine) return "this run";
    std::string text = c.owner.pid == 0 ? "unknown program" : c.owner.program + ", pid " + std::to_string(c.owner.pid);
    if (!c.owner.label.empty()) text += ", \"" + c.owner.label + "\"";
    return c.orphaned ? text + ", ended: orphaned" : text;
}

int runPaths(Session &s, const PathArgs &a) {
    return onSignalCard(s, a.resource, [&](xelpxi::Card &card) {
        const std::vector<xelpxi::Connection> connected = card.connection_details();
        const std::optional<xelpxi::Owner> reserved = card.reserved_by();
        const std::string notice = card.notice();
        if (a.json) {
            nlohmann::json paths = nlohmann::json::array(), sources = nlohmann::json::array(),
                           configurations = nlohmann::json::array();
            for (const xelpxi::Connection &c : connected) {
                const nlohmann::json owner = {{"pid", c.owner.pid}, {"program", c.owner.program},
                                              {"label", c.owner.label}};
                paths.push_back({{"from", c.route.first}, {"to", c.route.second},
                                 {"hops", card.path(c.route.first, c.route.second)}, {"owner", owner},
                                 {"mine", c.mine}, {"orphaned", c.orphaned}});
            }
            for (const std::string &ch : card.channels()) {
                if (card.is_source_channel(ch)) sources.push_back(ch);
                if (card.is_configuration_channel(ch)) configurations.push_back(ch);
            }
            nlohmann::json doc = {{"resource", card.resource()}, {"model", card.model()}, {"paths", paths},
                                  {"sources", sources},           {"configurationChannels", configurations},
                                  {"debounced", card.is_debounced()}};
            doc["reservedBy"] = reserved ? nlohmann::json{{"pid", reserved->pid}, {"program", reserved->program},
                                                          {"label", reserved->label}}
                                         : nlohmann::json(nullptr);
            if (!notice.empty()) doc["notice"] = notice;
            if (!card.initialised()) s.note(card.resource() + ": " + unknownPaths(s, card));
            printJson(doc);
            return kExitOk;
        }
        if (!notice.empty()) std::printf("%s: %s\n", card.resource().c_str(), notice.c_str());
        if (reserved)
            std::printf("%s: reserved by %s (pid %ld%s)\n", card.resource().c_str(), reserved->program.c_str(),
                        reserved->pid, reserved->label.empty() ? "" : (", \"" + reserved->label + "\"").c_str());
        if (connected.empty() && !card.initialised())
            std::printf("%s: no path known; %s\n", card.resource().c_str(), unknownPaths(s, card).c_str());
        else if (connected.empty())
            std::printf("%s: no path connected\n", card.resource().c_str());
        for (const xelpxi::Connection &c : connected)
            std::printf("%s  (%s)\n", pathText(card, c.route).c_str(), ownerNote(c).c_str());
        return kExitOk;
    }, true);
}

struct CanConnectArgs {
    std::string resource, a, b;
    Marks marks;
    bool json = false;
};

int runCanConnect(Session &s, const CanConnectArgs &a) {
    return onSignalCard(s, a.resource, [&](xelpxi::Card &card) {
        // The marks matter to a query as well: a second source or a free configuration channel can
        // change the answer, so they are set before can_connect is asked.
        applyMarks(card, a.marks);
        const xelpxi::PathCapability capability = card.can_connect(a.a, a.b);
        if (a.json) {
            const nlohmann::json doc = {{"resource", card.resource()}, {"from", a.a}, {"to", a.b},
                                        {"capability", xelpxi::to_string(capability)}};
            printJson(doc);
        } else {
            std::printf("%s->%s: %s\n", a.a.c_str(), a.b.c_str(), xelpxi::to_string(capability));
        }
        if (!card.initialised()) s.note(card.resource() + ": no path connected in this run; " + unknownPaths(s, card));
        // A capability other than path_available is an answer and has been printed on standard
        // output by now. An xelpxi::Error also ends with status 1, but onSignalCard writes that
        // one to standard error, which tells the two apart.
        return capability == xelpxi::PathCapability::path_available ? kExitOk : kExitFailed;
    }, true);
}

struct ChannelsArgs {
    std::string resource;
    bool json = false;
};

// The names of one kind ("r", "c", "ch"/"p", "com") on a line each.
int runChannels(Session &s, const ChannelsArgs &a) {
    // The plain session card is enough here: the names depend on the card type alone, so the
    // signal layer's card is not fetched and nothing is initialised. A card without a known model
    // is looked up as type 0.
    OpenCard &card = s.card(a.resource);
    const std::vector<std::string> names = xelpxi::channel_names(card.model != nullptr ? card.model->type : 0);
    if (a.json) {
        const nlohmann::json doc = {{"resource", card.resource}, {"model", card.name()}, {"channels", names}};
        printJson(doc);
        return kExitOk;
    }
    std::printf("%s: %s, %zu channel%s\n", card.resource.c_str(), card.name(), names.size(),
                names.size() == 1 ? "" : "s");
    std::string kind, text;
    for (const std::string &n : names) {
        // The kind is the part of the name before its first digit, so "r12" gives "r". A name
        // without digits, such as "com", makes find_first_of return npos, and substr then takes
        // the whole name as the kind.
        const std::string k = n.substr(0, n.find_first_of("0123456789"));
        // A change of kind prints the line gathered so far: with r1, r2, c1 the line "r1 r2" is
        // printed when c1 arrives. On the first name text is still empty, so no blank line
        // appears. Names of one kind must stand next to each other, or that kind would be spread
        // over several lines.
        if (k != kind && !text.empty()) {
            std::printf("  %s\n", text.c_str());
            text.clear();
        }
        kind = k;
        text += (text.empty() ? "" : " ") + n;
    }
    // The last kind has no following name to trigger its output, so it is printed here. A card
    // without channel names leaves text empty and shows just the heading with a count of 0.
    if (!text.empty()) std::printf("  %s\n", text.c_str());
    return kExitOk;
}

}  // namespace

CommandSpec connectCommand() {
    return {"connect", "RESOURCE A B | RESOURCE ROUTE... [--source CH] [--config CH]",
            "connect paths by channel name, keeping every other path whole",
            "A route list is all or nothing: a list with a bad route changes nothing and\n"
            "names it.  A row-to-row (or column-to-column) path goes through a free\n"
            "configuration channel (--config).  Example:\n"
            "  xelpxi connect PXI1::1::INSTR r1 c7 + connect PXI1::1::INSTR \"r2->c8; r3->c9\"\n\n" XELPXI_RUN_NOTE,
            withArgs<PathArgs>(
                [](CLI::App &app, PathArgs &a) {
                    declareRoutes(app, a);
                    addMarks(app, a.marks);
                },
                runConnect)};
}

CommandSpec disconnectCommand() {
    return {"disconnect", "RESOURCE A B | RESOURCE ROUTE... | RESOURCE --all",
            "disconnect paths by channel name, keeping every other path whole", XELPXI_RUN_NOTE,
            withArgs<PathArgs>(
                [](CLI::App &app, PathArgs &a) {
                    declareRoutes(app, a);
                    app.add_flag("--all", a.all, "disconnect every path of this run and every orphaned one");
                    app.add_flag("--everyone", a.everyone, "other programs' paths too");
                },
                runDisconnect)};
}

CommandSpec pathsCommand() {
    return {"paths", "RESOURCE [--json]", "the connected paths of a card, with their hops", XELPXI_RUN_NOTE,
            withArgs<PathArgs>(
                [](CLI::App &app, PathArgs &a) {
                    addResource(app, a.resource);
                    addJson(app, a.json);
                },
                runPaths)};
}

CommandSpec canConnectCommand() {
    return {"can-connect", "RESOURCE A B [--source CH] [--config CH] [--json]",
            "whether a path could be connected (path_available, source_conflict, ...)",
            "Prints the path's capability; the exit status is 0 for path_available and 1\n"
            "for any other.\n\n" XELPXI_RUN_NOTE,
            withArgs<CanConnectArgs>(
                [](CLI::App &app, CanConnectArgs &a) {
                    addResource(app, a.resource);
                    // A and B are separate words passed to can_connect as they stand. This command
                    // does not go through routeList, so it takes one pair and no "A->B" form.
                    addWord(app, "A", a.a, "a channel name");
                    addWord(app, "B", a.b, "a channel name");
                    addMarks(app, a.marks);
                    addJson(app, a.json);
                },
                runCanConnect)};
}

CommandSpec channelsCommand() {
    return {"channels", "RESOURCE [--json]", "the channel names of a card (rows, columns, channels, com)",
            keptText(refill("Rows r1.., columns c1.. on matrix cards; ch1.. and com on the " +
                            modelsLaidOut(xelpxi::CardLayout::channels) + "; p1.. and com on the " +
                            modelsLaidOut(xelpxi::CardLayout::points) + "; none on the " +
                            modelsLaidOut(xelpxi::CardLayout::none) +
                            ".  Names are case-insensitive.  Touches no relay.")),
            withArgs<ChannelsArgs>(
                [](CLI::App &app, ChannelsArgs &a) {
                    addResource(app, a.resource);
                    addJson(app, a.json);
                },
                runChannels)};
}

}  // namespace xelcli
