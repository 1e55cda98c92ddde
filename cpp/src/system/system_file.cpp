// The system file (YAML) and the checks of a description: every fault named
// by file, line and key, found before any card is touched.
#include <algorithm>
#include <map>
#include <set>

#include <yaml-cpp/yaml.h>

#include "layer.h"
#include "system_model.h"
#include "xelpxi/system.hpp"

namespace xelpxi {

std::string SystemProblem::text() const {
    std::string t = file.empty() ? std::string("system") : file;
    if (line > 0) t += ":" + std::to_string(line);
    t += ": ";
    if (!key.empty()) t += key + ": ";
    return t + message;
}

namespace {

// One problem per line; the newline goes in front of an entry only when text is already there, so
// there is no trailing one.
std::string joined_problems(const std::vector<SystemProblem> &problems) {
    std::string text;
    for (const SystemProblem &p : problems) text += (text.empty() ? "" : "\n") + p.text();
    return text;
}

// Collects the problems of reading one file.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Records the problem and returns, so reading goes on and read_system_file can report the
    // faults of the whole file together.
    void fault(const YAML::Node &node, const std::string &key, const std::string &message) {
        problems_.push_back({file_, line_of(node), key, message});
    }
    // yaml-cpp counts lines from 0 and gives -1 for a node without a position. The result counts
    // from 1, with 0 for unknown, which SystemProblem::text() leaves out.
    static int line_of(const YAML::Node &node) { return node.Mark().line >= 0 ? node.Mark().line + 1 : 0; }

    // A scalar as text, or a fault.
    std::optional<std::string> text(const YAML::Node &node, const std::string &key) {
        // A key written with nothing after it is a null node, not a scalar, so "model:" alone is a
        // fault here although the callers see the key as present.
        if (!node.IsScalar()) {
            fault(node, key, "expected a text");
            return std::nullopt;
        }
        return node.Scalar();
    }
    std::optional<bool> flag(const YAML::Node &node, const std::string &key) {
        // text() has already recorded the fault when the node is no scalar, so the empty result is
        // passed on without a second one.
        const std::optional<std::string> t = text(node, key);
        if (!t) return std::nullopt;
        const std::string v = detail::lower(*t);
        if (v == "true" || v == "yes" || v == "on") return true;
        if (v == "false" || v == "no" || v == "off") return false;
        fault(node, key, "expected true or false, got \"" + *t + "\"");
        return std::nullopt;
    }
    // The entries of a mapping in file order, with a fault for a name given twice.
    std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node &node, const std::string &key) {
        std::vector<std::pair<std::string, YAML::Node>> out;
        if (!node.IsMap()) {
            fault(node, key, "expected a mapping of names");
            return out;
        }
        // Maps each name to the line of its first use. emplace does not overwrite, so a third use
        // of a name is still reported against the first line.
        std::map<std::string, int> seen;
        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::optional<std::string> name = text(it->first, key);
            if (!name) continue;
            const auto [at, fresh] = seen.emplace(*name, line_of(it->first));
            if (!fresh) {
                fault(it->first, key + "." + *name, "duplicate name (first at line " + std::to_string(at->second) + ")");
                // The first entry wins; a repeated one never reaches the caller, so the
                // description holds no two entries of the same name.
                continue;
            }
            out.emplace_back(*name, it->second);
        }
        return out;
    }
    // Keys of a mapping entry that are not among the known ones.
    void only_keys(const YAML::Node &node, const std::string &key, std::initializer_list<const char *> known) {
        // Expects a mapping: the callers test IsMap() first. A key that is itself a list or
        // mapping has no text and is reported as "?".
        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::string k = it->first.IsScalar() ? it->first.Scalar() : "?";
            if (std::none_of(known.begin(), known.end(), [&](const char *n) { return k == n; }))
                fault(it->first, key + "." + k, "unknown key");
        }
    }
    std::vector<std::string> text_list(const YAML::Node &node, const std::string &key) {
        std::vector<std::string> out;
        // A single scalar stands for a list of one, so "configuration: x" and "configuration: [x]"
        // read alike. An empty list gives an empty result without a fault; whether that is
        // acceptable is left to Checker.
        if (node.IsScalar()) {
            out.push_back(node.Scalar());
            return out;
        }
        if (!node.IsSequence()) {
            fault(node, key, "expected a list");
            return out;
        }
        // An element that is no scalar is reported under its own index, counted from 0, and left
        // out, while the others are kept.
        for (std::size_t i = 0; i < node.size(); ++i)
            if (const auto t = text(node[i], key + "[" + std::to_string(i) + "]")) out.push_back(*t);
        return out;
    }

    std::vector<SystemProblem> problems_;
    std::string file_;
};

std::string trim(std::string_view text) {
    const char *space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    // Text of nothing but white space must leave here: substr() with npos as its start would
    // throw.
    if (first == std::string_view::npos) return {};
    // The length is last - first + 1. For "  a b " first is 2 and last is 4, so 3 characters, "a
    // b", remain; inner spaces stay.
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Takes "alias: resource" or "alias: {resource: ..., model: ...}". A card with faults is still
// appended, which does no harm because read_system_file throws before such a description can be
// returned.
void read_cards(Reader &r, const YAML::Node &node, SystemDescription &d) {
    for (const auto &[alias, value] : r.entries(node, "cards")) {
        const std::string key = "cards." + alias;
        // The line is that of the value, not of the alias; for a mapping written in block form
        // that is the line of its first key.
        SystemCard card{alias, {}, {}, {}, Reader::line_of(value)};
        if (value.IsScalar()) {
            card.resource = value.Scalar();
        } else if (value.IsMap()) {
            // "comment" is accepted so that it raises no fault, but its content is not kept.
            r.only_keys(value, key, {"resource", "model", "configuration", "comment"});
            if (value["resource"]) {
                if (auto t = r.text(value["resource"], key + ".resource")) card.resource = *t;
            } else {
                r.fault(value, key, "no resource");
            }
            if (value["model"])
                if (auto t = r.text(value["model"], key + ".model")) card.model = *t;
            if (value["configuration"]) card.configuration = r.text_list(value["configuration"], key + ".configuration");
        } else {
            r.fault(value, key, "expected a resource name or a mapping with resource");
        }
        d.cards.push_back(std::move(card));
    }
}

// Works like read_cards with a channel in place of the resource. The text of the channel is taken
// as written; its form and its card are checked later by Checker::channel().
void read_endpoints(Reader &r, const YAML::Node &node, SystemDescription &d) {
    for (const auto &[name, value] : r.entries(node, "endpoints")) {
        const std::string key = "endpoints." + name;
        // An endpoint is not a source unless the mapping says so; the short scalar form has no way
        // to say it.
        SystemEndpoint e{name, {}, {}, false, Reader::line_of(value)};
        if (value.IsScalar()) {
            e.channel = value.Scalar();
        } else if (value.IsMap()) {
            r.only_keys(value, key, {"channel", "role", "source", "comment"});
            if (value["channel"]) {
                if (auto t = r.text(value["channel"], key + ".channel")) e.channel = *t;
            } else {
                r.fault(value, key, "no channel");
            }
            if (value["role"])
                if (auto t = r.text(value["role"], key + ".role")) e.role = *t;
            if (value["source"])
                if (auto f = r.flag(value["source"], key + ".source")) e.source = *f;
        } else {
            r.fault(value, key, "expected a channel (card/channel) or a mapping with channel");
        }
        d.endpoints.push_back(std::move(e));
    }
}

void read_wires(Reader &r, const YAML::Node &node, SystemDescription &d) {
    if (!node.IsSequence()) return r.fault(node, "wires", "expected a list of \"card/channel = card/channel\"");
    for (std::size_t i = 0; i < node.size(); ++i) {
        const std::string key = "wires[" + std::to_string(i) + "]";
        const std::optional<std::string> t = r.text(node[i], key);
        if (!t) continue;
        // Only the first '=' splits the text. With "a/x = b/y = c/z" the right side becomes "b/y =
        // c/z", and the search for a further '=' below rejects it.
        const std::size_t eq = t->find('=');
        // Without '=' the left side is the whole text, since substr(0, npos) takes everything. The
        // right side needs its own test, because npos + 1 wraps to 0 and would give the whole text
        // again.
        SystemWire w{trim(t->substr(0, eq)), eq == std::string::npos ? "" : trim(t->substr(eq + 1)), Reader::line_of(node[i])};
        if (eq == std::string::npos || w.a.empty() || w.b.empty() || w.b.find('=') != std::string::npos) {
            r.fault(node[i], key, "expected \"card/channel = card/channel\", got \"" + *t + "\"");
            continue;
        }
        d.wires.push_back(std::move(w));
    }
}

// An entry is either a plain list of endpoints or a mapping with an optional name.
void read_exclusions(Reader &r, const YAML::Node &node, SystemDescription &d) {
    if (!node.IsSequence()) return r.fault(node, "exclusions", "expected a list of endpoint lists");
    for (std::size_t i = 0; i < node.size(); ++i) {
        const std::string key = "exclusions[" + std::to_string(i) + "]";
        // The position, such as "exclusions[0]", serves as the name until the mapping gives one.
        // check_exclusions recognises that prefix when it builds its keys, so the two must stay in
        // step.
        SystemExclusion x{key, {}, Reader::line_of(node[i])};
        if (node[i].IsMap()) {
            r.only_keys(node[i], key, {"name", "endpoints", "comment"});
            if (node[i]["name"])
                if (auto t = r.text(node[i]["name"], key + ".name")) x.name = *t;
            if (node[i]["endpoints"])
                x.endpoints = r.text_list(node[i]["endpoints"], key + ".endpoints");
            else
                r.fault(node[i], key, "no endpoints");
        } else {
            x.endpoints = r.text_list(node[i], key);
        }
        d.exclusions.push_back(std::move(x));
    }
}

void read_routes(Reader &r, const YAML::Node &node, SystemDescription &d) {
    for (const auto &[name, value] : r.entries(node, "routes")) {
        const std::string key = "routes." + name;
        SystemRouteSpec s{name, {}, {}, {}, Reader::line_of(value)};
        // Filled only by the short scalar form; the mapping form sets from and to directly and so
        // passes over the splitting below.
        std::string ends;
        if (value.IsScalar()) {
            ends = value.Scalar();
        } else if (value.IsMap()) {
            r.only_keys(value, key, {"from", "to", "hops", "comment"});
            // Both ends are needed; if either is missing, one fault covers the pair and neither is
            // read.
            if (value["from"] && value["to"]) {
                if (auto t = r.text(value["from"], key + ".from")) s.from = trim(*t);
                if (auto t = r.text(value["to"], key + ".to")) s.to = trim(*t);
            } else {
                r.fault(value, key, "expected from and to");
            }
            // Hops are optional and kept as raw text; check_routes_and_groups parses them.
            if (value["hops"])
                if (auto t = r.text(value["hops"], key + ".hops")) s.hops = trim(*t);
        } else {
            r.fault(value, key, "expected \"FROM -> TO\" or a mapping with from, to and hops");
        }
        if (!ends.empty()) {
            const std::size_t arrow = ends.find("->");
            s.from = trim(ends.substr(0, arrow));
            // Skips the two characters of the arrow. In "GEN -> DUT" the arrow is at 4, so the
            // left side is "GEN " and the right side starts at 6, both trimmed.
            s.to = arrow == std::string::npos ? "" : trim(ends.substr(arrow + 2));
            if (s.from.empty() || s.to.empty()) r.fault(value, key, "expected \"FROM -> TO\", got \"" + ends + "\"");
        }
        d.routes.push_back(std::move(s));
    }
}

void read_groups(Reader &r, const YAML::Node &node, SystemDescription &d) {
    // A group of one route may be written as a scalar, since text_list accepts that.
    for (const auto &[name, value] : r.entries(node, "groups"))
        d.groups.push_back({name, r.text_list(value, "groups." + name), Reader::line_of(value)});
}

// ---- checks of a description ------------------------------------------------

class Checker {
public:
    // Keeps a reference to the description, which must outlive the Checker; the options are
    // copied.
    Checker(const SystemDescription &d, const SystemCheckOptions &o) : d_(d), options_(o) {}

    // The order matters, as each step fills tables that later ones read: cards give aliases,
    // channels and configuration channels, endpoints give names and their channels, wires give the
    // directly joined pairs that exclusions are tested against. Run for one description only once,
    // because the tables and problems accumulate.
    std::vector<SystemProblem> run() {
        check_cards();
        check_endpoints();
        check_wires();
        check_exclusions();
        check_routes_and_groups();
        return problems_;
    }

private:
    void fault(int line, const std::string &key, const std::string &message) {
        problems_.push_back({d_.file, line, key, message});
    }

    // The channel of "alias/channel" on a card whose channels are known, or a fault.
    std::optional<detail::ChannelName> channel(const std::string &text, int line, const std::string &key) {
        // Three tests follow, each with its own fault: the form of the text, the alias, and the
        // channel name on that card. The caller gets a channel only if all of them pass.
        const std::optional<detail::ChannelName> c = detail::split_channel(text);
        if (!c) {
            fault(line, key, "\"" + text + "\" is not of the form card/channel");
            return std::nullopt;
        }
        const auto card = aliases_.find(c->card);
        if (card == aliases_.end()) {
            fault(line, key, "card \"" + c->card + "\" is not defined under cards");
            return std::nullopt;
        }
        const std::vector<std::string> &names = channels_[c->card];
        // A card of unknown type (-1) has no channel list, so any channel name on it is accepted
        // rather than reported as missing.
        if (card->second >= 0 && std::find(names.begin(), names.end(), c->channel) == names.end()) {
            fault(line, key, "card " + c->card + " (" + model_of_type(card->second) + ") has no channel \"" + c->channel + "\"");
            return std::nullopt;
        }
        return c;
    }

    static std::string model_of_type(int type) {
        // A type without a table entry is still named by its number, so a message can be formed
        // for it.
        const CardType *t = card_type(type);
        return t != nullptr ? t->model : "type " + std::to_string(type);
    }

    void check_cards() {
        std::vector<CardInfo> found;
        bool searched = false;
        // With no cards listed there is nothing to compare, so the chassis is not searched.
        if (options_.search_chassis && !d_.cards.empty()) {
            try {
                found = find_cards();
                // Set only once find_cards() has returned. After a failed search it stays false,
                // so the one fault about the search is not followed by a "no resource" fault for
                // each card.
                searched = true;
            } catch (const Error &e) {
                fault(0, "cards", std::string("the chassis search failed: ") + e.what());
            }
        }
        if (d_.cards.empty()) fault(0, "cards", "no card");
        std::map<std::string, std::string> resources;
        for (const SystemCard &c : d_.cards) {
            const std::string key = "cards." + c.alias;
            int type = -1;  // -1: channels unknown
            // '/' separates alias and channel in "alias/channel", so an alias that holds it could
            // not be told apart from the channel.
            if (c.alias.empty() || c.alias.find('/') != std::string::npos)
                fault(c.line, key, "a card alias must be a name without '/'");
            if (!c.model.empty()) {
                const CardType *l = detail::card_type_of_name(c.model);
                // An unknown model, or one that does not switch, leaves type at -1, so the
                // channels of this card are not checked against a wrong list.
                if (l == nullptr || !l->switches())
                    fault(c.line, key + ".model", "\"" + c.model + "\" is not a model with channels");
                else
                    type = l->type;
            }
            // Resources are compared in this one form, both among the cards and with the chassis,
            // so a difference of case alone does not make two resources.
            const std::string upper = detail::upper(c.resource);
            if (c.resource.empty()) {
                fault(c.line, key, "no resource");
            } else if (!resources.emplace(upper, c.alias).second) {
                // The failed emplace left the earlier entry in place, so this lookup names the
                // card that claimed the resource first. The comparison with the chassis is skipped
                // for the duplicate.
                fault(c.line, key, "resource " + c.resource + " is also card " + resources[upper]);
            } else if (searched) {
                const auto at = std::find_if(found.begin(), found.end(), [&](const CardInfo &i) { return detail::upper(i.resource) == upper; });
                if (at == found.end()) {
                    fault(c.line, key, "the chassis has no resource " + c.resource);
                } else if (type >= 0 && at->type != type) {
                    // type keeps the described model here, so later channel names are judged by
                    // what the description says and not by the card found.
                    fault(c.line, key + ".model", c.resource + " is a " + at->model + ", not a " + c.model);
                } else {
                    // A card described without a model gets its type from the chassis, which makes
                    // its channel names checkable too.
                    type = at->type;
                    const CardType *l = card_type(type);
                    if (l == nullptr || !l->switches()) fault(c.line, key, c.resource + " (" + at->model + ") has no channels");
                }
            }
            // Entered even when the card has faults, so that uses of the alias are not also
            // reported as undefined. It must come before the configuration loop, which looks up
            // this same card through channel().
            aliases_[c.alias] = type;
            if (type >= 0) channels_[c.alias] = channel_names(type);
            for (const std::string &cfg : c.configuration) {
                // With an unknown type the layout cannot be judged; the entry then goes to
                // channel(), which still checks its form.
                const CardType *l = type >= 0 ? card_type(type) : nullptr;
                if (l != nullptr && l->layout != CardLayout::matrix)
                    fault(c.line, key + ".configuration", "a " + std::string(l->model) + " has no configuration channels (matrix cards only)");
                else if (const auto ch = channel(c.alias + "/" + cfg, c.line, key + ".configuration"))
                    configuration_.insert(ch->text());
            }
        }
    }

    // Checks names and channels of the endpoints and fills the two tables that wires, exclusions
    // and routes look them up in.
    void check_endpoints() {
        std::map<std::string, std::string> on_channel;
        for (const SystemEndpoint &e : d_.endpoints) {
            const std::string key = "endpoints." + e.name;
            // read_routes splits "FROM -> TO" at the first arrow and trims white space, so a name
            // holding an arrow could not be used there.
            if (e.name.find_first_of(" \t/,;") != std::string::npos || e.name.find("->") != std::string::npos)
                fault(e.line, key, "an endpoint name must not hold spaces, '/', ',', ';' or \"->\"");
            const auto c = channel(e.channel, e.line, key);
            // Recorded before the test of the channel, so an endpoint on a bad channel is still
            // known by name and causes no further "unknown endpoint" faults.
            endpoints_[e.name] = e.source;
            if (!c) continue;
            if (configuration_.count(c->text()) != 0)
                fault(e.line, key, c->text() + " is a configuration channel: no endpoint");
            // Two endpoints may not share a channel; at->second is the name that came first.
            const auto [at, fresh] = on_channel.emplace(c->text(), e.name);
            if (!fresh) fault(e.line, key, c->text() + " is already endpoint " + at->second);
            endpoint_on_[c->text()] = e.name;
        }
    }

    void check_wires() {
        std::map<std::string, int> wired;
        for (std::size_t i = 0; i < d_.wires.size(); ++i) {
            const SystemWire &w = d_.wires[i];
            // For a description read from a file the index equals the position in its list,
            // because a skipped wire makes read_system_file throw.
            const std::string key = "wires[" + std::to_string(i) + "]";
            const auto a = channel(w.a, w.line, key);
            const auto b = channel(w.b, w.line, key);
            if (!a || !b) continue;
            // Leaves before the loop below, which would otherwise report the same channel as wired
            // twice as well.
            if (a->text() == b->text()) {
                fault(w.line, key, "a wire joins " + a->text() + " to itself");
                continue;
            }
            for (const auto &c : {*a, *b}) {
                const auto [at, fresh] = wired.emplace(c.text(), w.line);
                if (!fresh) fault(w.line, key, c.text() + " is wired twice (first at line " + std::to_string(at->second) + ")");
                if (configuration_.count(c.text()) != 0) fault(w.line, key, c.text() + " is a configuration channel: it cannot be wired");
            }
            const auto ea = endpoint_on_.find(a->text());
            const auto eb = endpoint_on_.find(b->text());
            // Only a wire with a named endpoint at both ends ties two endpoints together
            // permanently; the other wires need no more checks here.
            if (ea != endpoint_on_.end() && eb != endpoint_on_.end()) {
                if (endpoints_[ea->second] && endpoints_[eb->second])
                    fault(w.line, key, "the wire joins sources " + ea->second + " and " + eb->second + " with no relay between them");
                // Stored in both orders, so a lookup does not depend on which end of the wire was
                // written first.
                wired_together_.insert({ea->second, eb->second});
                wired_together_.insert({eb->second, ea->second});
            }
        }
    }

    void check_exclusions() {
        std::set<std::string> names;
        for (const SystemExclusion &x : d_.exclusions) {
            // A generated name such as "exclusions[0]" is already a full key, while a given name
            // such as "power" becomes "exclusions.power".
            const std::string key = x.name.rfind("exclusions[", 0) == 0 ? x.name : "exclusions." + x.name;
            if (!names.insert(x.name).second) fault(x.line, key, "duplicate exclusion name");
            if (x.endpoints.size() < 2) fault(x.line, key, "an exclusion names at least two endpoints");
            std::set<std::string> seen;
            for (const std::string &e : x.endpoints) {
                if (endpoints_.count(e) == 0) fault(x.line, key, "unknown endpoint \"" + e + "\"");
                if (!seen.insert(e).second) fault(x.line, key, "endpoint " + e + " named twice");
            }
            // The condition e < f takes a pair of different names in one order only and never
            // pairs a name with itself: for [B, A] the pair (B, A) is passed over and (A, B) is
            // tested.
            for (const std::string &e : x.endpoints)
                for (const std::string &f : x.endpoints)
                    if (e < f && wired_together_.count({e, f}) != 0)
                        fault(x.line, key, e + " and " + f + " are wired together: the exclusion can never hold");
        }
    }

    void check_routes_and_groups() {
        // Routes and groups share one set of names; the routes go in first, with their lines, so
        // that a group of the same name is found below.
        std::map<std::string, int> names;
        for (const SystemRouteSpec &s : d_.routes) {
            const std::string key = "routes." + s.name;
            names.emplace(s.name, s.line);
            // An empty end is passed over here, as it names no endpoint to look up.
            for (const std::string &e : {s.from, s.to})
                if (!e.empty() && endpoints_.count(e) == 0) fault(s.line, key, "unknown endpoint \"" + e + "\"");
            if (!s.from.empty() && s.from == s.to) fault(s.line, key, "a route joins two different endpoints");
            if (s.hops.empty()) continue;
            try {
                // Only the faults that channel() records matter here, so its result is dropped. A
                // text that parse_hops() refuses arrives as an Error and becomes a fault of this
                // route, and the next routes are still checked.
                for (const detail::HopText &h : detail::parse_hops(s.hops))
                    for (const std::string &c : h.channels) channel(c, s.line, key + ".hops");
            } catch (const Error &e) {
                fault(s.line, key + ".hops", e.what());
            }
        }
        for (const SystemGroup &g : d_.groups) {
            const std::string key = "groups." + g.name;
            const auto [at, fresh] = names.emplace(g.name, g.line);
            if (!fresh) fault(g.line, key, "the name is also a route (line " + std::to_string(at->second) + ")");
            // An empty list passes the reader without a fault and is caught here.
            if (g.routes.empty()) fault(g.line, key, "a group names at least one route");
            std::set<std::string> seen;
            for (const std::string &r : g.routes) {
                // Searches the routes themselves and not names, which by now also holds groups; a
                // group that lists another group is therefore an unknown route.
                if (std::none_of(d_.routes.begin(), d_.routes.end(), [&](const SystemRouteSpec &s) { return s.name == r; }))
                    fault(g.line, key, "unknown route \"" + r + "\"");
                if (!seen.insert(r).second) fault(g.line, key, "route " + r + " named twice");
            }
        }
    }

    const SystemDescription &d_;
    SystemCheckOptions options_;
    std::vector<SystemProblem> problems_;
    std::map<std::string, int> aliases_;                      // alias -> type, -1 unknown
    // Filled by check_cards only for cards of known type; channel() may add an empty list for the
    // others.
    std::map<std::string, std::vector<std::string>> channels_;
    std::set<std::string> configuration_;                     // "alias/channel"
    std::map<std::string, bool> endpoints_;                   // name -> source
    std::map<std::string, std::string> endpoint_on_;          // "alias/channel" -> name
    std::set<std::pair<std::string, std::string>> wired_together_;
};

}  // namespace

// The base class is initialised before the member, so the message is built from the problems
// before they are moved away.
SystemFileError::SystemFileError(std::vector<SystemProblem> problems)
    : Error(joined_problems(problems)), problems_(std::move(problems)) {}

SystemDescription read_system_file(const std::string &path) {
    Reader r(path);
    SystemDescription d;
    d.file = path;
    YAML::Node root;
    try {
        // LoadFile throws BadFile when the file cannot be opened and ParserException when the YAML
        // is malformed. Both become a SystemFileError with a single problem, so callers handle one
        // type for them.
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile &) {
        throw SystemFileError({{path, 0, "", "cannot be read"}});
    } catch (const YAML::ParserException &e) {
        // The mark of the parser counts lines from 0, hence the + 1.
        throw SystemFileError({{path, e.mark.line + 1, "", e.msg}});
    }
    // An empty file gives a null node and ends here too.
    if (!root.IsMap()) throw SystemFileError({{path, Reader::line_of(root), "", "expected a mapping with cards, endpoints, wires, ..."}});
    r.only_keys(root, "", {"name", "comment", "cards", "endpoints", "wires", "exclusions", "routes", "groups"});
    // The empty prefix passed to only_keys leaves a leading '.' on each key. This must run before
    // the sections are read: up to here each recorded key starts with that '.', while later ones
    // such as "cards.sw1" would lose their first letter.
    for (SystemProblem &p : r.problems_) p.key = p.key.substr(1);  // ".wirse" -> "wirse"
    // A missing section leaves its list empty and is no fault of reading; a description without
    // cards is reported by check_cards. Problems come out in the order of these calls, not by
    // line.
    if (root["cards"]) read_cards(r, root["cards"], d);
    if (root["endpoints"]) read_endpoints(r, root["endpoints"], d);
    if (root["wires"]) read_wires(r, root["wires"], d);
    if (root["exclusions"]) read_exclusions(r, root["exclusions"], d);
    if (root["routes"]) read_routes(r, root["routes"], d);
    if (root["groups"]) read_groups(r, root["groups"], d);
    // Thrown only after the sections have been read, so one run shows the faults of each of them
    // and no partly read description is returned.
    if (!r.problems_.empty()) throw SystemFileError(r.problems_);
    return d;
}

// Returns the problems and does not throw for them; an empty list means that no check found a
// fault.
std::vector<SystemProblem> check_system(const SystemDescription &description, const SystemCheckOptions &options) {
    return Checker(description, options).run();
}

// Gives reading faults and check faults in the same form. If reading fails, the checks do not run,
// so the list holds one kind or the other, never a mix.
std::vector<SystemProblem> check_system_file(const std::string &path, const SystemCheckOptions &options) {
    try {
        return check_system(read_system_file(path), options);
    } catch (const SystemFileError &e) {
        return e.problems();
    }
}

}  // namespace xelpxi
