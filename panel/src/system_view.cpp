// The panel's system view: the answers of /api/system (docs/panel.md).
#include "system_view.h"

#include <algorithm>

#include "api_error.h"

namespace xelpanel {

namespace {

// Used for existing routes in state() and for new ones in connect(), so a client finds the same
// fields in both.
json routeJson(const xelpxi::SystemRoute &r) {
    json hops = json::array();
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // each hop is an object in the array.
    for (const xelpxi::SystemHop &h : r.hops) hops.push_back({{"card", h.card}, {"channels", h.channels}, {"shared", h.shared}});
    return {{"name", r.name}, {"from", r.from}, {"to", r.to}, {"source", r.source}, {"path", r.path},
            {"hops", hops},   {"cards", r.cards}, {"relays", r.relays}, {"group", r.group}};
}

// A refused route as 409 with what refused it.
[[noreturn]] void refused(const xelpxi::SystemRouteError &e) {
    // The third part becomes extra fields beside "error" in the answer, so the page can show which
    // exclusion or existing route is in the way without parsing the message.
    throw ApiError{409, e.what(),
                   {{"capability", xelpxi::to_string(e.capability())}, {"exclusion", e.answer().exclusion},
                    {"route", e.answer().route}}};
}

// A missing field, one of another type and an empty string all come back as "", so callers treat
// the three alike as not given.
std::string field(const json &body, const char *name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Opens the system on first use and keeps it. The caller must hold mutex_, which is not taken here
// because locking it twice in one thread would be an error.
xelpxi::System &SystemView::system() {
    if (file_.empty()) throw ApiError{404, "no system: start the panel with --system FILE"};
    if (!system_) {
        try {
            // Assigned once construction has succeeded. After a file error system_ stays null, so
            // the next request reads the file again and a corrected file works without a restart.
            system_ = std::make_unique<xelpxi::System>(file_);
        } catch (const xelpxi::SystemFileError &e) {
            throw ApiError{422, e.what()};
        }
    }
    return *system_;
}

json SystemView::state() {
    // Held until the answer is built, so routes and nets cannot change between the lists.
    std::lock_guard<std::mutex> lock(mutex_);
    xelpxi::System &s = system();
    const xelpxi::SystemDescription &d = s.description();
    json cards = json::array(), endpoints = json::array(), wires = json::array(), routes = json::array(),
         nets = json::array(), exclusions = json::array(), named = json::array(), groups = json::array();
    for (const auto &c : d.cards) {
        // The alias, resource and configuration come from the description, while model and size
        // are asked of the card itself.
        const xelpxi::Card &card = s.card(c.alias);
        cards.push_back({{"alias", c.alias}, {"resource", c.resource}, {"model", card.model()}, {"rows", card.rows()},
                         {"columns", card.columns()}, {"configuration", c.configuration}});
    }
    for (const auto &e : d.endpoints)
        endpoints.push_back({{"name", e.name}, {"channel", e.channel}, {"role", e.role}, {"source", e.source}});
    for (const auto &w : d.wires) wires.push_back({{"a", w.a}, {"b", w.b}});
    for (const auto &x : d.exclusions) exclusions.push_back({{"name", x.name}, {"endpoints", x.endpoints}});
    // These are the routes the description names, sent as "namedRoutes"; "routes" is filled from
    // s.routes() below.
    for (const auto &r : d.routes) named.push_back({{"name", r.name}, {"from", r.from}, {"to", r.to}});
    for (const auto &g : d.groups) groups.push_back({{"name", g.name}, {"routes", g.routes}});
    for (const auto &r : s.routes()) routes.push_back(routeJson(r));
    for (const auto &n : s.nets()) nets.push_back({{"endpoints", n.endpoints}, {"channels", n.channels}, {"routes", n.routes}});
    return {{"file", d.file},   {"cards", cards},           {"endpoints", endpoints}, {"wires", wires},
            {"routes", routes}, {"nets", nets},             {"exclusions", exclusions},
            {"namedRoutes", named}, {"groups", groups}};
}

json SystemView::connect(const json &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    xelpxi::System &s = system();
    try {
        json made = json::array();
        // The first form found wins: group, then route, then the pair. A body with "group", "from"
        // and "to" connects the group alone, and "from" without "to" ends in the 400.
        if (!field(body, "group").empty()) {
            for (const auto &r : s.connect_group(field(body, "group"))) made.push_back(routeJson(r));
        } else if (!field(body, "route").empty()) {
            // A single route is put into the array too, so "connected" is a list in all three
            // forms.
            made.push_back(routeJson(s.connect_route(field(body, "route"))));
        } else if (!field(body, "from").empty() && !field(body, "to").empty()) {
            made.push_back(routeJson(s.connect(field(body, "from"), field(body, "to"))));
        } else {
            throw ApiError{400, "the body needs \"from\" and \"to\", \"route\" or \"group\""};
        }
        return {{"connected", made}};
    } catch (const xelpxi::SystemRouteError &e) {
        refused(e);
    }
}

json SystemView::disconnect(const json &body) {
    std::lock_guard<std::mutex> lock(mutex_);
    xelpxi::System &s = system();
    const auto all = body.find("all");
    // Only a true boolean counts; "all": false or "all": "yes" falls through to "name". When it is
    // true, a name is ignored.
    if (all != body.end() && all->is_boolean() && all->get<bool>()) {
        s.disconnect_all();
        return {{"disconnected", "all"}};
    }
    const std::string name = field(body, "name");
    if (name.empty()) throw ApiError{400, "the body needs \"name\" (a route or group) or \"all\": true"};
    // Nothing is caught here: what this throws goes to the route's handler, without the extra
    // fields connect() adds to a refusal.
    s.disconnect(name);
    return {{"disconnected", name}};
}

json SystemView::canConnect(const std::string &from, const std::string &to) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refusal is a normal answer here, told by capability and reason, whereas connect() turns
    // one into a 409. The lock is needed even for a question, since system() may have to open the
    // file.
    const xelpxi::SystemAnswer a = system().can_connect(from, to);
    return {{"from", from},         {"to", to},               {"capability", xelpxi::to_string(a.capability)},
            {"reason", a.reason},   {"exclusion", a.exclusion}, {"route", a.route}, {"path", a.path}};
}

}  // namespace xelpanel
