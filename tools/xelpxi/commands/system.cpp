// system: a switch system file (xelpxi/system.hpp) from the command line:
// check it, read its routes and nets, connect and disconnect routes by
// endpoint name, ask whether a route could be connected.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "system_of_run.h"
#include "xelpxi/system.hpp"

namespace xelcli {

// The systems of this run, open until it ends: the commands of a chain
// ("+") and of the shell share their cards and routes.  Never destroyed:
// the routes stay connected when the run ends (as a System's destructor
// leaves them), and the layer's own statics may be gone by then.
xelpxi::System &systemOfRun(const std::string &file) {
    // The map is made on the first call. The key is the file name as given, so the commands of a
    // chain share a System only when they name the file with the same text.
    static auto *systems = new std::map<std::string, std::unique_ptr<xelpxi::System>>;
    // Looking up a new file puts an empty slot into the map. If the System's constructor throws,
    // the slot stays empty and the next command naming the file tries to open it again.
    std::unique_ptr<xelpxi::System> &slot = (*systems)[file];
    if (!slot) slot = std::make_unique<xelpxi::System>(file);
    // The reference stays good while other files are added: a map does not move its entries, the
    // System itself lives behind a pointer, and nothing here erases one.
    return *slot;
}

namespace {

// One set of arguments for all actions. The parser does not check which option belongs to which
// action: path and name are read by connect, all by disconnect, offline by check. The meaning of
// words also depends on the action: endpoints, or names of routes and groups.
struct SystemArgs {
    std::string action, file;
    std::vector<std::string> words;
    std::string path, name;
    bool all = false, offline = false, json = false;
};

// Used for both routes and connect, so a script reads a route in the same shape whether it was
// just made or listed later. The hops keep the order they have in the route.
nlohmann::json routeJson(const xelpxi::SystemRoute &r) {
    nlohmann::json hops = nlohmann::json::array();
    for (const xelpxi::SystemHop &h : r.hops) hops.push_back({{"card", h.card}, {"channels", h.channels}, {"shared", h.shared}});
    return {{"name", r.name},   {"from", r.from},     {"to", r.to},         {"source", r.source}, {"path", r.path},
            {"hops", hops},     {"cards", r.cards},   {"relays", r.relays}, {"group", r.group}};
}

// The verb opens the line, "route" for a listing and "connected" for a new route. Only a count of
// exactly 1 takes the singular, so 0 prints as "0 relays".
void printRoute(const char *verb, const xelpxi::SystemRoute &r) {
    std::printf("%s %s: %s (%d relay%s)\n", verb, r.name.c_str(), r.path.c_str(), r.relays, r.relays == 1 ? "" : "s");
}

// Reads the file through check_system_file and not through systemOfRun, so that a faulty file
// gives its list of problems and no System is kept for the run.
int runCheck(const SystemArgs &a) {
    xelpxi::SystemCheckOptions options;
    options.search_chassis = !a.offline;
    const std::vector<xelpxi::SystemProblem> problems = xelpxi::check_system_file(a.file, options);
    if (a.json) {
        // Starts as an explicit array because a default json value is null: a sound file then
        // gives an empty list, which a reader can loop over.
        nlohmann::json list = nlohmann::json::array();
        for (const auto &p : problems) list.push_back({{"file", p.file}, {"line", p.line}, {"key", p.key}, {"message", p.message}});
        printJson({{"file", a.file}, {"sound", problems.empty()}, {"problems", list}});
    } else if (problems.empty()) {
        std::printf("%s: sound\n", a.file.c_str());
    } else {
        // In text form the problems go to stderr and the verdict "sound" to stdout. With --json
        // the whole answer is one object, and "sound" repeats what the exit status says.
        for (const auto &p : problems) std::fprintf(stderr, "%s\n", p.text().c_str());
    }
    return problems.empty() ? kExitOk : kExitFailed;
}

// Opens the system before looking at the action, so an error from opening the file comes ahead of
// a complaint about the words or an unknown action. Each action then checks its own words before
// it asks the system for anything.
int runOnSystem(const SystemArgs &a) {
    xelpxi::System &system = systemOfRun(a.file);
    // Output shared by routes and connect. With --json the verb is not used, and the object
    // carries the list under "routes" for both.
    const auto routesOut = [&](const std::vector<xelpxi::SystemRoute> &routes, const char *verb) {
        if (a.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto &r : routes) list.push_back(routeJson(r));
            printJson({{"file", a.file}, {"routes", list}});
            return;
        }
        // Only the listing says that nothing is connected; a connect that gives back no routes
        // prints no line. The verb is made a std::string so that the text is compared and not the
        // pointers.
        if (routes.empty() && std::string(verb) == "route") std::printf("no route connected\n");
        for (const auto &r : routes) printRoute(verb, r);
    };
    if (a.action == "routes") {
        if (!a.words.empty()) throw UsageError{"routes takes no words after FILE"};
        routesOut(system.routes(), "route");
        return kExitOk;
    }
    if (a.action == "nets") {
        if (!a.words.empty()) throw UsageError{"nets takes no words after FILE"};
        const std::vector<xelpxi::SystemNet> nets = system.nets();
        if (a.json) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto &n : nets) list.push_back({{"endpoints", n.endpoints}, {"channels", n.channels}, {"routes", n.routes}});
            printJson({{"file", a.file}, {"nets", list}});
            return kExitOk;
        }
        if (nets.empty()) std::printf("no net: no path is connected\n");
        for (const auto &n : nets) {
            std::string endpoints, channels;
            // The separator is empty for the first name and a space after that, so A and B give "A
            // B" with no space at either end. The parentheses are needed, as + binds tighter than
            // the conditional.
            for (const auto &e : n.endpoints) endpoints += (endpoints.empty() ? "" : " ") + e;
            for (const auto &c : n.channels) channels += (channels.empty() ? "" : " ") + c;
            // A net can join channels without reaching a named endpoint; the placeholder keeps the
            // line from starting with a bare colon.
            std::printf("%s: %s\n", endpoints.empty() ? "(no endpoint)" : endpoints.c_str(), channels.c_str());
        }
        return kExitOk;
    }
    if (a.action == "can-connect") {
        if (a.words.size() != 2) throw UsageError{"can-connect takes FROM TO"};
        // Only asks: a refusal comes back as an answer with its capability and reason, and is
        // printed as a normal result.
        const xelpxi::SystemAnswer answer = system.can_connect(a.words[0], a.words[1]);
        if (a.json) {
            printJson({{"from", a.words[0]}, {"to", a.words[1]}, {"capability", xelpxi::to_string(answer.capability)},
                       {"reason", answer.reason}, {"exclusion", answer.exclusion}, {"route", answer.route}, {"path", answer.path}});
        } else {
            // The path and the colon before it appear only when the answer has a path; otherwise
            // the line ends with the reason.
            std::printf("%s->%s: %s: %s%s%s\n", a.words[0].c_str(), a.words[1].c_str(), xelpxi::to_string(answer.capability),
                        answer.reason.c_str(), answer.path.empty() ? "" : ": ", answer.path.c_str());
        }
        // The exit status lets a script test a route without reading the text: every capability
        // other than path_available counts as failed.
        return answer.capability == xelpxi::PathCapability::path_available ? kExitOk : kExitFailed;
    }
    if (a.action == "connect") {
        std::vector<xelpxi::SystemRoute> made;
        // The form of connect is chosen in this order: --path, then two endpoints, then one name.
        // A --path together with words is refused, as it would be unclear which of them describes
        // the route.
        if (!a.path.empty()) {
            if (!a.words.empty()) throw UsageError{"give --path or endpoints, not both"};
            made.push_back(system.set_path(a.path, a.name));
        } else if (a.words.size() == 2) {
            made.push_back(system.connect(a.words[0], a.words[1], a.name));
        } else if (a.words.size() == 1) {
            const auto &groups = system.description().groups;
            // A single word may name a group or a route. Groups are looked up first, so a name
            // that both carry connects the whole group; a word that is no group goes to
            // connect_route, which has to deal with an unknown name.
            const bool group = std::any_of(groups.begin(), groups.end(), [&](const auto &g) { return g.name == a.words[0]; });
            if (group)
                made = system.connect_group(a.words[0]);
            else
                made.push_back(system.connect_route(a.words[0]));
        } else {
            // Reached with no words and no --path, or with three words or more.
            throw UsageError{"connect takes FROM TO, a ROUTE or GROUP name, or --path PATH"};
        }
        routesOut(made, "connected");
        return kExitOk;
    }
    if (a.action == "disconnect") {
        // True when both or neither are given. With --all and a route it compares true with true,
        // with nothing at all false with false, and both are refused. Plain "disconnect FILE"
        // therefore never means every route.
        if (a.all == !a.words.empty()) throw UsageError{"give the routes or groups to disconnect, or --all"};
        if (a.all) {
            system.disconnect_all();
            if (!a.json) std::printf("every route of %s disconnected\n", a.file.c_str());
        }
        // Works through the names in the order given. If one throws, those before it stay
        // disconnected and the rest are not tried; the text form has by then printed a line for
        // each one done, while the JSON object is printed only after the last.
        for (const std::string &w : a.words) {
            system.disconnect(w);
            if (!a.json) std::printf("disconnected %s\n", w.c_str());
        }
        // "*" stands for --all, so that the value is a list in both cases.
        if (a.json) printJson({{"file", a.file}, {"disconnected", a.all ? std::vector<std::string>{"*"} : a.words}});
        return kExitOk;
    }
    // Also lists check, which does not come this far because runSystem handles it first.
    throw UsageError{"unknown action \"" + a.action + "\": check, routes, connect, disconnect, can-connect or nets"};
}

// Takes no card from the Session, as the System reaches its cards itself. Splits off check, which
// must work on a file that cannot be opened as a system, and turns the layer's exceptions into a
// message and a failed exit status.
int runSystem(Session &, const SystemArgs &a) {
    try {
        if (a.action == "check") {
            if (!a.words.empty()) throw UsageError{"check takes no words after FILE"};
            return runCheck(a);
        }
        return runOnSystem(a);
    } catch (const xelpxi::SystemRouteError &e) {
        // Handlers are tried in order, so the one for refused routes stands ahead of the general
        // one and can report the capability, the exclusion and the route in the way. The JSON
        // comes in addition to the message on stderr.
        if (a.json)
            printJson({{"refused", e.route()}, {"capability", xelpxi::to_string(e.capability())}, {"reason", e.answer().reason},
                       {"exclusion", e.answer().exclusion}, {"route", e.answer().route}});
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        return kExitFailed;
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace

CommandSpec systemCommand() {
    return {"system", "ACTION FILE [WORDS...] [--json]",
            "a switch system of several cards: routes by endpoint name across cards and wires",
            "Actions:\n"
            "  check FILE [--offline]        every fault of the file, touching no card\n"
            "                                (--offline: no chassis search either)\n"
            "  routes FILE                   the connected routes with their hops\n"
            "  connect FILE FROM TO [--name N] | ROUTE | GROUP | --path PATH\n"
            "                                connect by endpoints, a named route or group,\n"
            "                                or hops spelled out (a/r1->a/c132,b/r1->b/c7)\n"
            "  disconnect FILE ROUTE... | GROUP... | --all\n"
            "  can-connect FILE FROM TO      the capability and what refused it; exit 1\n"
            "                                unless path_available\n"
            "  nets FILE                     the endpoints and channels joined now\n\n"
            "Routes are kept for every program that opens the same file (docs/switch-system.md).\n"
            "Example:\n"
            "  xelpxi --chassis examples/chassis/wide-matrix.json system connect \\\n"
            "      examples/systems/wide-matrix.yaml DMM_HI PIN140 + system nets examples/systems/wide-matrix.yaml\n",
            withArgs<SystemArgs>(
                [](CLI::App &app, SystemArgs &a) {
                    addWord(app, "ACTION", a.action, "check, routes, connect, disconnect, can-connect or nets");
                    addWord(app, "FILE", a.file, "the system file (YAML)");
                    // A name without dashes makes this a positional argument. It must be added
                    // after ACTION and FILE, since positionals are filled in the order they are
                    // added and this one takes all the words that are left.
                    app.add_option("words", a.words, "endpoints, route or group names")->type_name("WORDS");
                    app.add_option("--path", a.path, "connect: the hops of the route in the path syntax")->type_name("PATH");
                    app.add_option("--name", a.name, "connect: the route's name (default FROM->TO)")->type_name("N");
                    app.add_flag("--all", a.all, "disconnect: every route of the system");
                    app.add_flag("--offline", a.offline, "check: do not search the chassis for the cards");
                    addJson(app, a.json);
                },
                runSystem)};
}

}  // namespace xelcli
