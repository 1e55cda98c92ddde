// The switch system: opening its cards, the checks before any relay moves,
// connecting and disconnecting routes break before make across cards with
// rollback, and reading back routes and nets.
#include <algorithm>
#include <map>
#include <numeric>
#include <mutex>
#include <set>

#include "card_state.h"
#include "layer.h"
#include "system_model.h"
#include "system_scan_check.h"
#include "system_state.h"
#include "xelpxi/system.hpp"

namespace xelpxi {

// Gives "a/r1->a/c2" for card a, the form that parse_hops reads back.
std::string SystemHop::text() const {
    std::string t;
    for (const std::string &c : channels) t += (t.empty() ? "" : "->") + card + "/" + c;
    return t;
}

SystemRouteError::SystemRouteError(const SystemAnswer &answer, const std::string &route)
    : PathError(answer.capability, route, route + ": " + answer.reason + " (" + to_string(answer.capability) + ")"),
      answer_(answer) {}

using detail::Hop;

// The working half of the class. A change reads the cards into a Snapshot, plans every new route
// on it, moves the relays and only then updates the store. The public methods take mutex first and
// the store's lock second.
struct XELPXI_INTERNAL System::Impl {
    // Calls on one System run one at a time (the route file's lock orders
    // them with other programs').
    mutable std::mutex mutex;
    SystemDescription description;
    SystemOptions options;
    std::vector<std::shared_ptr<Card>> cards;
    bool given_cards = false;  // from a SystemCardSource: the System only shares them
    std::map<std::string, int> card_index;
    std::vector<std::vector<std::string>> channel_names;  // per card
    std::unique_ptr<detail::Graph> graph;
    // The node is the channel's number in the graph; source marks the endpoints of which one net
    // may hold only one.
    struct Endpoint {
        std::string name;
        int node;
        bool source;
    };
    std::vector<Endpoint> endpoints;
    std::map<std::string, int> endpoint_index;
    std::vector<int> endpoint_at;  // per node: endpoint index or -1
    detail::RouteStore store;      // the connected routes (shared by the programs of the machine)

    // ---- the cards' paths now, as nets ---------------------------------------

    struct Snapshot {
        std::vector<Hop> paths;          // every path on the cards
        std::vector<int> parent;         // union-find over nodes
        std::vector<bool> touched;       // a path (or a wire's other end's path) holds the node
        // Halves the way to the root as it goes. It therefore writes to parent, which is why the
        // checks take their Snapshot by non-const reference.
        int root(int x) {
            while (parent[static_cast<std::size_t>(x)] != x) x = parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
            return x;
        }
        void join(int a, int b) { parent[static_cast<std::size_t>(root(a))] = root(b); }
    };

    // The number is the channel's place in the card's own list, or -1 when the card has no such
    // channel.
    int channel_id(int card, const std::string &name) const {
        const auto &names = channel_names[static_cast<std::size_t>(card)];
        const auto at = std::find(names.begin(), names.end(), detail::lower(name));
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }

    // The nets now; with replaced >= 0, card replaced holding the paths of
    // replacement (each path's channels) in place of its own.
    Snapshot snapshot(int replaced = -1, const std::vector<std::vector<std::string>> *replacement = nullptr) const {
        Snapshot s;
        const int n = graph->nodes();
        // Each node starts as a net of its own; wires and paths then merge them.
        s.parent.resize(static_cast<std::size_t>(n));
        std::iota(s.parent.begin(), s.parent.end(), 0);
        s.touched.assign(static_cast<std::size_t>(n), false);
        for (int k = 0; k < static_cast<int>(cards.size()); ++k) {
            if (k == replaced) {
                // The replaced card is not asked for anything here, since the scan check calls
                // this while that card's lock is held.
                for (const std::vector<std::string> &path : *replacement) {
                    Hop hop{k, {}};
                    for (const std::string &c : path) hop.channels.push_back(channel_id(k, c));
                    s.paths.push_back(hop);
                }
                continue;
            }
            for (const auto &[a, b] : cards[static_cast<std::size_t>(k)]->connections()) {
                Hop hop{k, {}};
                // path() names all channels the connection passes, so a configuration channel in
                // the middle joins the net as well.
                for (const std::string &c : cards[static_cast<std::size_t>(k)]->path(a, b)) hop.channels.push_back(channel_id(k, c));
                s.paths.push_back(hop);
            }
        }
        // Each wire is joined once, from its lower end; a node without a partner has -1 and never
        // passes the test.
        for (int x = 0; x < n; ++x)
            if (graph->partner(x) > x) s.join(x, graph->partner(x));
        for (const Hop &h : s.paths)
            for (int c : h.channels) {
                // Joining each channel to the first of its hop is enough to make one net. For
                // r1->c2 with c2 wired to another card, three nodes end up touched: r1, c2 and the
                // wire's far end.
                const int node = graph->node(h.card, c);
                s.join(node, graph->node(h.card, h.channels[0]));
                s.touched[static_cast<std::size_t>(node)] = true;
                if (graph->partner(node) >= 0) s.touched[static_cast<std::size_t>(graph->partner(node))] = true;
            }
        return s;
    }

    SystemHop public_hop(const Hop &h, bool shared) const {
        SystemHop out{description.cards[static_cast<std::size_t>(h.card)].alias, {}, shared};
        for (int c : h.channels) out.channels.push_back(channel_names[static_cast<std::size_t>(h.card)][static_cast<std::size_t>(c)]);
        return out;
    }

    std::string node_text(int node) const {
        const int k = graph->card_of(node);
        return description.cards[static_cast<std::size_t>(k)].alias + "/" +
               channel_names[static_cast<std::size_t>(k)][static_cast<std::size_t>(graph->channel_of(node))];
    }

    // The connected route that holds a node, or a text for a path the system did not make.
    std::string holder_of(int node) const {
        // Looks at both ends of a wire, so a node is held even when only its partner lies on the
        // route. If several routes share it, the first in the store is named. An empty result
        // means that no stored route holds it, and the caller words that case.
        for (const detail::StoredRoute &r : store.routes())
            for (const Hop &h : r.hops)
                for (int c : h.channels) {
                    const int n = graph->node(h.card, c);
                    if (n == node || graph->partner(n) == node) return r.name;
                }
        return "";
    }

    // Expects r to be in the store already: the count of holders includes r itself, and a hop is
    // shared from the second holder on. The relays of shared hops are counted in full for each
    // route.
    SystemRoute public_route(const detail::StoredRoute &r) const {
        SystemRoute out{r.name, r.from, r.to, r.source, {}, {}, {}, 0, r.group};
        for (const Hop &h : r.hops) {
            int holders = 0;
            for (const detail::StoredRoute &o : store.routes())
                holders += std::any_of(o.hops.begin(), o.hops.end(), [&](const Hop &x) { return x == h; }) ? 1 : 0;
            out.hops.push_back(public_hop(h, holders > 1));
            out.path += (out.path.empty() ? "" : ",") + out.hops.back().text();
            const std::string &alias = out.hops.back().card;
            if (std::find(out.cards.begin(), out.cards.end(), alias) == out.cards.end()) out.cards.push_back(alias);
            out.relays += detail::Graph::relays(h);
        }
        return out;
    }

    // ---- the checks before any relay moves ---------------------------------------

    // The endpoints of exclusion x among those of one net.
    static std::vector<std::string> excluded_in(const SystemExclusion &x, const std::vector<const Endpoint *> &net) {
        // The names come in the order of the net's endpoints, not in that of the exclusion.
        std::vector<std::string> met;
        for (const Endpoint *e : net)
            if (std::find(x.endpoints.begin(), x.endpoints.end(), e->name) != x.endpoints.end()) met.push_back(e->name);
        return met;
    }

    // The first exclusion two endpoints of one net of snap break, as
    // "exclusion X: ... would join A and B", or "".
    std::string broken_exclusion(Snapshot &snap, const std::string &who) const {
        // Endpoints with the same root are in one net, so an exclusion is broken as soon as one
        // group holds two of its names.
        std::map<int, std::vector<const Endpoint *>> by_root;
        for (const Endpoint &e : endpoints) by_root[snap.root(e.node)].push_back(&e);
        for (const SystemExclusion &x : description.exclusions)
            for (const auto &[root, net] : by_root) {
                const std::vector<std::string> met = excluded_in(x, net);
                if (met.size() > 1) return "exclusion " + x.name + ": " + who + " would join " + met[0] + " and " + met[1];
            }
        return "";
    }

    // The route is complete only when the answer says path_available; after a refusal it may be
    // half filled.
    struct Plan {
        SystemAnswer answer;
        detail::StoredRoute route;
    };

    // Checks a route against the cards' paths (snap) and the routes planned
    // before it in the same change (their hops are in snap already).
    Plan plan(Snapshot &snap, const std::string &from, const std::string &to, const std::string &name,
              const std::vector<Hop> *given) const {
        // The checks run from the request itself to the state of the cards: names, configuration
        // channels, an existing join, sources, exclusions, use, and the search last. The first
        // refusal is the answer, so a clash of sources is reported as such and not as a channel in
        // use.
        Plan p;
        SystemAnswer &a = p.answer;
        const auto refuse = [&](PathCapability c, std::string reason, std::string exclusion = {}, std::string route = {}) {
            a = {c, std::move(reason), std::move(exclusion), std::move(route), {}};
            return p;
        };
        const auto ia = endpoint_index.find(from);
        const auto ib = endpoint_index.find(to);
        if (ia == endpoint_index.end() || ib == endpoint_index.end())
            return refuse(PathCapability::path_unsupported, "no endpoint \"" + (ia == endpoint_index.end() ? from : to) + "\"");
        if (from == to) return refuse(PathCapability::path_unsupported, "a route joins two different endpoints");
        const Endpoint &ea = endpoints[static_cast<std::size_t>(ia->second)];
        const Endpoint &eb = endpoints[static_cast<std::size_t>(ib->second)];
        // Asks the card as it is now, not the graph, whose configuration channels were noted when
        // the system was opened.
        for (const Endpoint *e : {&ea, &eb}) {
            const int k = graph->card_of(e->node);
            const std::string &ch = channel_names[static_cast<std::size_t>(k)][static_cast<std::size_t>(graph->channel_of(e->node))];
            if (cards[static_cast<std::size_t>(k)]->is_configuration_channel(ch))
                return refuse(PathCapability::channel_not_available, e->name + " is on " + node_text(e->node) + ", a configuration channel of its card");
        }
        for (const detail::StoredRoute &r : store.routes())
            if ((r.from == from && r.to == to) || (r.from == to && r.to == from))
                return refuse(PathCapability::path_exists, "route " + r.name + " joins " + from + " and " + to, {}, r.name);
        // Catches ends that are joined by a chain of several routes, or by paths that no route
        // accounts for.
        if (snap.root(ea.node) == snap.root(eb.node))
            return refuse(PathCapability::path_exists, from + " and " + to + " are joined already (through " + holder_of(ea.node) + ")", {}, holder_of(ea.node));

        // The endpoints of the net the route would make.
        const int ra = snap.root(ea.node), rb = snap.root(eb.node);
        // The nets of both ends taken together are the net after the connection, so the rules are
        // tested on this union before anything moves.
        std::vector<const Endpoint *> joined;
        for (const Endpoint &e : endpoints)
            if (snap.root(e.node) == ra || snap.root(e.node) == rb) joined.push_back(&e);
        std::vector<const Endpoint *> sources;
        for (const Endpoint *e : joined)
            if (e->source) sources.push_back(e);
        // With source A already on M, a request for B to M gives the union A, B and M, and two
        // sources would meet.
        if (sources.size() > 1) {
            // Picks the source that is not an end of the request where there is one, because its
            // route is what stands in the way.
            const Endpoint *other = sources[0]->node == ea.node || sources[0]->node == eb.node ? sources[1] : sources[0];
            const std::string holder = snap.root(other->node) == ra || snap.root(other->node) == rb ? holder_of(other->node) : "";
            return refuse(PathCapability::source_conflict,
                          "the route would join sources " + sources[0]->name + " and " + sources[1]->name, {}, holder);
        }
        for (const SystemExclusion &x : description.exclusions) {
            const std::vector<std::string> met = excluded_in(x, joined);
            if (met.size() > 1) {
                // Looks for an excluded endpoint that was in the net before, so that the answer
                // can name the route holding it.
                const auto in_net = std::find_if(joined.begin(), joined.end(), [&](const Endpoint *e) {
                    return e->node != ea.node && e->node != eb.node && std::find(met.begin(), met.end(), e->name) != met.end();
                });
                return refuse(PathCapability::source_conflict,
                              "exclusion " + x.name + ": the route would join " + met[0] + " and " + met[1],
                              x.name, in_net != joined.end() ? holder_of((*in_net)->node) : "");
            }
        }
        // The source it carries; a net of another signal is in use.
        const Endpoint *carried = ea.source ? &ea : eb.source ? &eb : nullptr;
        // Only the source may be in use already, since it can feed several endpoints. With S on
        // M1, S to M2 passes; M1 to M2 does not, because M1 is touched and neither end is a
        // source.
        for (const Endpoint *e : {&ea, &eb}) {
            if (!snap.touched[static_cast<std::size_t>(e->node)]) continue;
            if (carried != nullptr && snap.root(e->node) == snap.root(carried->node) && e == carried) continue;
            const std::string holder = holder_of(e->node);
            return refuse(PathCapability::resource_in_use,
                          e->name + " is in use by " + (holder.empty() ? "a path the system did not make" : "route " + holder), {}, holder);
        }
        p.route = {name, from, to, carried != nullptr ? carried->name : "", {}, {}};

        detail::Graph::Search search;
        const int n = graph->nodes();
        search.passable.assign(static_cast<std::size_t>(n), false);
        // A configuration channel is busy while it is the middle of some path. The loop below runs
        // over the inner channels only, and adding 1 on the left avoids an unsigned underflow for
        // short hops.
        search.configuration_free.assign(static_cast<std::size_t>(n), true);
        for (const Hop &h : snap.paths)
            for (std::size_t i = 1; i + 1 < h.channels.size(); ++i)
                search.configuration_free[static_cast<std::size_t>(graph->node(h.card, h.channels[i]))] = false;
        // A route may pass only through wired channels that no path touches and that have no
        // endpoint at either end of the wire, so it can neither cross another net nor pick up an
        // endpoint on its way.
        for (int x = 0; x < n; ++x)
            search.passable[static_cast<std::size_t>(x)] = graph->partner(x) >= 0 && endpoint_at[static_cast<std::size_t>(x)] < 0 &&
                                                           endpoint_at[static_cast<std::size_t>(graph->partner(x))] < 0 &&
                                                           !snap.touched[static_cast<std::size_t>(x)];
        // The search starts from the source whichever way round the request was made. A request
        // for M to S keeps those names in its route, but its hops run from S to M.
        const Endpoint &start = carried != nullptr ? *carried : ea;
        search.goal = (&start == &ea ? eb : ea).node;
        search.starts.push_back({start.node, {}});
        std::set<std::string> scanning_cards;  // aliases of cards whose paths of the source's net a running scan holds
        if (carried != nullptr && snap.touched[static_cast<std::size_t>(carried->node)]) {
            // A multiconnect: every channel of the source's net, reached by
            // the hops of the routes that carry it.  Not through the paths
            // of a card that is scanning: they are the scan's, and its next
            // step breaks them.
            std::vector<bool> scanning(cards.size());
            for (std::size_t k = 0; k < cards.size(); ++k) scanning[k] = cards[k]->is_scanning();
            // Maps each node of the net to the hops that lead to it from the source. The two ends
            // of a wire share one chain, as a wire adds no hop.
            std::map<int, std::vector<Hop>> reached{{start.node, {}}};
            std::vector<int> frontier{start.node};
            if (graph->partner(start.node) >= 0) {
                reached[graph->partner(start.node)] = {};
                frontier.push_back(graph->partner(start.node));
            }
            while (!frontier.empty()) {
                const int x = frontier.back();
                frontier.pop_back();
                for (const Hop &h : snap.paths) {
                    // A path is followed from end to end only; its configuration channel is no
                    // place to branch off.
                    const int first = graph->node(h.card, h.channels.front()), last = graph->node(h.card, h.channels.back());
                    if (first != x && last != x) continue;
                    if (scanning[static_cast<std::size_t>(h.card)]) {
                        scanning_cards.insert(description.cards[static_cast<std::size_t>(h.card)].alias);
                        continue;
                    }
                    const int y = first == x ? last : first;
                    if (reached.count(y) != 0) continue;
                    Hop leg = h;
                    // Turned round where needed, so that each chain runs from the source outwards.
                    if (first != x) std::reverse(leg.channels.begin(), leg.channels.end());
                    std::vector<Hop> legs = reached[x];
                    legs.push_back(leg);
                    for (int z : {y, graph->partner(y)})
                        if (z >= 0 && reached.count(z) == 0) {
                            reached[z] = legs;
                            frontier.push_back(z);
                        }
                }
            }
            // The source is in the starts twice now, both times without legs; the search keeps the
            // first. Each further start brings its hops, so a route to M2 that branches off
            // halfway to M1 pays only for the relays beyond the branch.
            for (auto &[node, legs] : reached) search.starts.push_back({node, legs});
        }

        // Hops spelled out by the caller are taken as they stand once they pass. Whatever
        // check_given objects to is answered as resource_in_use.
        if (given != nullptr) {
            const std::string refusal = check_given(*given, start.node, search);
            if (!refusal.empty()) return refuse(PathCapability::resource_in_use, refusal, {}, "");
            p.route.hops = *given;
        } else if (auto hops = graph->shortest(search)) {
            p.route.hops = std::move(*hops);
        } else {
            // Unsupported when no route exists on idle cards; else in use.
            detail::Graph::Search idle = search;
            for (int x = 0; x < n; ++x)
                idle.passable[static_cast<std::size_t>(x)] = graph->partner(x) >= 0 && endpoint_at[static_cast<std::size_t>(x)] < 0 &&
                                                             endpoint_at[static_cast<std::size_t>(graph->partner(x))] < 0;
            std::fill(idle.configuration_free.begin(), idle.configuration_free.end(), true);
            // The same search with nothing touched and every configuration channel free. A route
            // found here but not before means that only present use is in the way.
            const auto blocked = graph->shortest(idle);
            if (!blocked)
                return refuse(PathCapability::path_unsupported,
                              "no chain of crosspoints, configuration channels and wires joins " + from + " and " + to);
            // Names the first route met on that idle way; other routes may block it too.
            std::string holder;
            for (const Hop &h : *blocked)
                for (int c : h.channels)
                    if (holder.empty() && snap.touched[static_cast<std::size_t>(graph->node(h.card, c))])
                        holder = holder_of(graph->node(h.card, c));
            // scanning_cards is filled only when there is a source, so carried is not null
            // wherever scans has text.
            std::string scans;
            for (const std::string &alias : scanning_cards) scans += (scans.empty() ? "" : ", ") + alias;
            return refuse(PathCapability::resource_in_use,
                          "every route from " + from + " to " + to + " passes channels in use" + (holder.empty() ? "" : " (route " + holder + ")") +
                              (scans.empty() ? "" : "; the paths of " + carried->name + "'s net on " + scans + " are a running scan's"),
                          {}, holder);
        }
        a.capability = PathCapability::path_available;
        a.reason = "the route is free";
        for (const Hop &h : p.route.hops) a.path += (a.path.empty() ? "" : ",") + public_hop(h, false).text();
        return p;
    }

    // Whether hops spelled out form a free chain from the start to the goal.
    std::string check_given(const std::vector<Hop> &hops, int start, const detail::Graph::Search &search) const {
        // Follows the hops from the start. A hop may go on from the last channel, from the other
        // end of its wire, or from any channel of the source's net, which lets a spelled-out route
        // branch off an existing one.
        int at = start;
        std::set<int> in_net;
        for (const auto &s : search.starts) in_net.insert(s.first);
        for (const Hop &h : hops) {
            const int first = graph->node(h.card, h.channels.front()), last = graph->node(h.card, h.channels.back());
            if (first != at && graph->partner(first) != at && !(in_net.count(first) != 0))
                return "hop " + public_hop(h, false).text() + " does not continue from " + node_text(at);
            // Three channels mean two crosspoints, and the one in between must be a configuration
            // channel of its card.
            if (h.channels.size() == 3 && !graph->is_configuration(graph->node(h.card, h.channels[1])))
                return "hop " + public_hop(h, false).text() + " passes a channel that is no configuration channel";
            // The goal counts as reached at either end of its wire, both here and in the final
            // test.
            const bool end = last == search.goal || graph->partner(last) == search.goal;
            if (!end && !search.passable[static_cast<std::size_t>(last)] && in_net.count(last) == 0)
                return "hop " + public_hop(h, false).text() + " ends on " + node_text(last) + ", which is no free wired channel";
            at = last;
        }
        if (at != search.goal && graph->partner(at) != search.goal) return "the hops do not end at the route's far endpoint";
        return "";
    }

    // ---- moving relays --------------------------------------------------------

    // Opens a card's hops in one transfer when they are this program's (or
    // orphaned); a route another living program made goes hop by hop.
    static void open_on_card(Card &card, const std::string &list) {
        // A single path held by another living program is enough to give up the common transfer
        // for the whole list. The comparison is made both ways round, because a route may be
        // written from either end.
        const std::vector<Route> going = parse_routes(list);
        bool own = true;
        for (const Connection &c : card.connection_details())
            for (const Route &r : going)
                if (!c.mine && !c.orphaned && ((c.route.first == r.first && c.route.second == r.second) ||
                                               (c.route.first == r.second && c.route.second == r.first)))
                    own = false;
        if (own) return card.disconnect_multiple(list);
        // Here each path goes in a transfer of its own, with everyone as the third argument.
        for (const Route &r : going) card.disconnect(r.first, r.second, everyone);
    }

    // Opens the hops that go, then closes the hops that come, card by card;
    // a failure puts back what moved and says so.
    void apply(const std::vector<Hop> &opens, const std::vector<Hop> &closes, const std::string &what) {
        // Turns hops into one list for each card, such as "r1->c2; r3->c4". Only the two ends are
        // named, so the card picks the configuration channel itself, which is why change() reads
        // it back afterwards.
        const auto by_card = [&](const std::vector<Hop> &hops) {
            std::map<int, std::string> lists;
            for (const Hop &h : hops) {
                std::string &l = lists[h.card];
                const auto &names = channel_names[static_cast<std::size_t>(h.card)];
                l += (l.empty() ? "" : "; ") + names[static_cast<std::size_t>(h.channels.front())] + "->" +
                     names[static_cast<std::size_t>(h.channels.back())];
            }
            return lists;
        };
        // The opens of all cards come before the first closing on any card, so that break before
        // make holds across the system and not just within one card.
        const auto open_lists = by_card(opens), close_lists = by_card(closes);
        std::vector<std::pair<int, std::string>> opened, closed;
        const auto alias = [&](int k) {
            return description.cards[static_cast<std::size_t>(k)].alias + " (" + description.cards[static_cast<std::size_t>(k)].resource + ")";
        };
        std::string failure;
        try {
            for (const auto &[k, list] : open_lists) {
                // Noted before the move, so that the message can name the card that threw.
                failure = alias(k);
                open_on_card(*cards[static_cast<std::size_t>(k)], list);
                opened.emplace_back(k, list);
            }
            for (const auto &[k, list] : close_lists) {
                failure = alias(k);
                cards[static_cast<std::size_t>(k)]->connect_multiple(list);
                closed.emplace_back(k, list);
            }
        } catch (const Error &e) {
            // The undoing runs in reverse: what was closed is opened first, then what was opened
            // is closed again, which keeps break before make. A failure on one card is added to
            // the text and does not keep the others from being put back.
            std::string unrolled;
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) try {
                    cards[static_cast<std::size_t>(it->first)]->disconnect_multiple(it->second);
                } catch (const Error &r) {
                    unrolled += "; could not open again " + it->second + " on " + alias(it->first) + ": " + r.what();
                }
            for (auto it = opened.rbegin(); it != opened.rend(); ++it) try {
                    cards[static_cast<std::size_t>(it->first)]->connect_multiple(it->second);
                } catch (const Error &r) {
                    unrolled += "; could not close again " + it->second + " on " + alias(it->first) + ": " + r.what();
                }
            const std::string text = what + ": card " + failure + " failed: " + e.what() +
                                     (unrolled.empty() ? "; every card is back as it was" : unrolled);
            // The card's error code is passed on where there is one, so that callers can still
            // tell the cases apart.
            if (e.code() != 0) throw Error(e.code(), text);
            throw Error(text);
        }
    }

    // Hops whose card path is not on the cards any more (another program or
    // a card's initialisation took it away) end their route.
    void forget_vanished(const Snapshot &snap) {
        // A route stays only while each of its hops is on the cards. The other hops of a forgotten
        // route are not opened; they remain as paths without a route. Only the store in memory
        // changes here, and saving is left to change().
        store.keep_if([&](const detail::StoredRoute &r) {
            return std::all_of(r.hops.begin(), r.hops.end(), [&](const Hop &h) {
                return std::any_of(snap.paths.begin(), snap.paths.end(), [&](const Hop &p) { return p == h; });
            });
        });
    }

    const SystemRouteSpec *spec(const std::string &name) const {
        for (const SystemRouteSpec &s : description.routes)
            if (s.name == name) return &s;
        return nullptr;
    }
    const SystemGroup *group(const std::string &name) const {
        for (const SystemGroup &g : description.groups)
            if (g.name == name) return &g;
        return nullptr;
    }

    // Turns channel names into numbers. The first channel of a hop sets its card and the later
    // ones must be on the same card; going from card to card is for the wires between hops.
    std::vector<Hop> hops_of_text(const std::string &path) const {
        std::vector<Hop> hops;
        for (const detail::HopText &t : detail::parse_hops(path)) {
            Hop h;
            for (const std::string &c : t.channels) {
                const auto name = detail::split_channel(c);
                const auto k = name ? card_index.find(name->card) : card_index.end();
                const int id = k != card_index.end() ? channel_id(k->second, name->channel) : -1;
                // A valid number also means that the alias was found, so k can be used in the
                // lines below.
                if (id < 0) throw Error("hop channel \"" + c + "\": no such card channel of the system");
                if (h.card >= 0 && h.card != k->second) throw Error("hop \"" + c + "\": a hop stays on one card");
                h.card = k->second;
                h.channels.push_back(id);
            }
            hops.push_back(std::move(h));
        }
        return hops;
    }

    // The endpoints at the two ends of a path of hops.
    std::pair<std::string, std::string> ends_of(const std::vector<Hop> &hops) const {
        // An endpoint counts when it is on the channel itself or on the far end of its wire;
        // otherwise the path has no name for that end and is refused.
        const auto endpoint_near = [&](int node) -> std::string {
            for (int n : {node, graph->partner(node)})
                if (n >= 0 && endpoint_at[static_cast<std::size_t>(n)] >= 0) return endpoints[static_cast<std::size_t>(endpoint_at[static_cast<std::size_t>(n)])].name;
            throw Error(node_text(node) + " at an end of the path is no endpoint");
        };
        if (hops.empty()) throw Error("a path of no hop");
        return {endpoint_near(graph->node(hops.front().card, hops.front().channels.front())),
                endpoint_near(graph->node(hops.back().card, hops.back().channels.back()))};
    }

    // One route to be made. Without hops the search finds the way; with hops the given way is
    // checked and used.
    struct Request {
        std::string from, to, name, group;
        std::optional<std::vector<Hop>> hops;
    };

    Request request_of_spec(const SystemRouteSpec &s, const std::string &group_name) const {
        Request r{s.from, s.to, s.name, group_name, std::nullopt};
        if (!s.hops.empty()) r.hops = hops_of_text(s.hops);
        return r;
    }

    // Names of routes or groups to the stored routes they name (connected ones).
    std::vector<std::string> routes_named(const std::string &name) const {
        // A connected route wins over a group of the same name. A group gives only those of its
        // routes that are connected, so a known group with none gives an empty list and no error.
        std::vector<std::string> out;
        if (store.find(name) != nullptr) return {name};
        if (const SystemGroup *g = group(name)) {
            for (const std::string &r : g->routes)
                if (store.find(r) != nullptr) out.push_back(r);
            return out;
        }
        throw Error("disconnect " + name + ": no connected route or group of that name");
    }

    // The hops that go when these routes go (those no other route holds).
    std::vector<Hop> hops_freed(const std::vector<std::string> &names) const {
        // Routes from one source can share hops. If S to M1 and S to M2 share their first hop,
        // dropping M2 frees only its own branch. Dropping both frees the shared hop as well,
        // listed once. A name that is no longer stored adds nothing.
        std::vector<Hop> freed;
        for (const std::string &name : names)
            for (const Hop &h : store.find(name) != nullptr ? store.find(name)->hops : std::vector<Hop>{}) {
                const bool kept = std::any_of(store.routes().begin(), store.routes().end(), [&](const detail::StoredRoute &o) {
                    return std::find(names.begin(), names.end(), o.name) == names.end() &&
                           std::any_of(o.hops.begin(), o.hops.end(), [&](const Hop &x) { return x == h; });
                });
                if (!kept && std::none_of(freed.begin(), freed.end(), [&](const Hop &x) { return x == h; })) freed.push_back(h);
            }
        return freed;
    }

    // One change: routes that go, then routes that come.
    std::vector<SystemRoute> change(const std::vector<std::string> &going, std::vector<Request> coming, const std::string &what) {
        // Held until the end, so that no other program changes the stored routes between planning
        // and saving. Everything up to apply() is calculation only, and a refusal there leaves the
        // relays alone.
        auto lock = store.lock();
        Snapshot snap = snapshot();
        forget_vanished(snap);
        // Worked out while the going routes are still stored, because their hops are read from
        // there.
        const std::vector<Hop> opens = hops_freed(going);
        // Plan the new routes on the cards as they will be.
        Snapshot after = snap;
        // Builds the nets from nothing each time: a union-find can join nets but cannot part them
        // when a path goes.
        const auto rebuild = [&](const std::vector<Hop> &paths) {
            after.paths = paths;
            const int n = graph->nodes();
            std::iota(after.parent.begin(), after.parent.end(), 0);
            after.touched.assign(static_cast<std::size_t>(n), false);
            for (int x = 0; x < n; ++x)
                if (graph->partner(x) > x) after.join(x, graph->partner(x));
            for (const Hop &h : paths)
                for (int c : h.channels) {
                    const int node = graph->node(h.card, c);
                    after.join(node, graph->node(h.card, h.channels[0]));
                    after.touched[static_cast<std::size_t>(node)] = true;
                    if (graph->partner(node) >= 0) after.touched[static_cast<std::size_t>(graph->partner(node))] = true;
                }
        };
        // The paths as they will be: those that stay now, plus the hops of each new route as it is
        // planned.
        std::vector<Hop> paths;
        for (const Hop &p : snap.paths)
            if (std::none_of(opens.begin(), opens.end(), [&](const Hop &o) { return o == p; })) paths.push_back(p);
        rebuild(paths);
        // A copy without the going routes. It takes the place of the store during planning and
        // gathers the new routes, while the true store waits in planned.
        detail::RouteStore planned = store;
        for (const std::string &g : going) planned.erase(g);
        std::vector<Hop> closes;
        std::vector<detail::StoredRoute> made;
        std::swap(store, planned);  // plan() reads the routes as they will be
        try {
            for (Request &r : coming) {
                if (r.name.empty()) r.name = r.from + "->" + r.to;
                // The going routes are out of the store by now, so a reroute may use one of their
                // names again.
                if (store.find(r.name) != nullptr) {
                    SystemAnswer a{PathCapability::path_exists, "route " + r.name + " is connected", {}, r.name, {}};
                    throw SystemRouteError(a, r.name);
                }
                // Sees the routes planned before it, so two new routes of one change cannot claim
                // the same channel.
                Plan p = plan(after, r.from, r.to, r.name, r.hops ? &*r.hops : nullptr);
                if (p.answer.capability != PathCapability::path_available) throw SystemRouteError(p.answer, r.name);
                p.route.group = r.group;
                // A hop that is on the cards already is shared with another route and must not be
                // closed a second time.
                for (const Hop &h : p.route.hops)
                    if (std::none_of(paths.begin(), paths.end(), [&](const Hop &x) { return x == h; })) {
                        paths.push_back(h);
                        closes.push_back(h);
                    }
                rebuild(paths);
                store.add(p.route);
                made.push_back(p.route);
            }
        } catch (...) {
            // Puts the true store back before the error leaves, so a refused change keeps the
            // connected routes.
            std::swap(store, planned);
            throw;
        }
        // Put back before any relay moves. If apply() throws after undoing its moves, the store
        // still describes the routes from before.
        std::swap(store, planned);
        apply(opens, closes, what);
        // The configuration channel a card took, as its paths say.
        for (detail::StoredRoute &r : made)
            for (Hop &h : r.hops)
                if (h.channels.size() == 3) {
                    const auto &names = channel_names[static_cast<std::size_t>(h.card)];
                    const auto hops = cards[static_cast<std::size_t>(h.card)]->path(names[static_cast<std::size_t>(h.channels.front())],
                                                                                    names[static_cast<std::size_t>(h.channels.back())]);
                    // Hops compare by their middle channel too. With the planned channel kept in
                    // place of the one the card took, forget_vanished would drop the route at the
                    // next call.
                    if (hops.size() == 3) h.channels[1] = channel_id(h.card, hops[1]);
                }
        // The store changes only now that the relays have moved, and is saved once for the whole
        // change.
        for (const std::string &g : going) store.erase(g);
        for (const detail::StoredRoute &r : made) store.add(r);
        store.save();
        // A route's hop may be a path a scan of the card left (a leg the
        // route shares, or the same path made again): the route's now, so
        // the card's next scan leaves it alone.
        for (const detail::StoredRoute &r : made)
            for (const Hop &h : r.hops) {
                const auto &names = channel_names[static_cast<std::size_t>(h.card)];
                detail::CardAccess::route_holds(*cards[static_cast<std::size_t>(h.card)],
                                                names[static_cast<std::size_t>(h.channels.front())],
                                                names[static_cast<std::size_t>(h.channels.back())]);
            }
        // Made after all new routes are stored, so that hops they share with each other are
        // marked. The order is that of the requests.
        std::vector<SystemRoute> out;
        for (const detail::StoredRoute &r : made) out.push_back(public_route(r));
        return out;
    }

    // Sets everything up in the order the parts need each other: cards first, then their channel
    // lists, the nodes of wires and endpoints, the graph, and last the store of routes.
    void open(const SystemOptions &opts, const SystemCardSource &source = {}) {
        options = opts;
        given_cards = static_cast<bool>(source);
        const std::vector<SystemProblem> problems = check_system(description, options.check);
        // Thrown before the first card is opened or asked for.
        if (!problems.empty()) throw SystemFileError(problems);
        std::vector<detail::Graph::CardShape> shapes;
        for (const SystemCard &c : description.cards) {
            // Taken before the card is added, so the number is the card's place in cards.
            card_index[c.alias] = static_cast<int>(cards.size());
            if (given_cards) {
                cards.push_back(source(c.resource));
                if (!cards.back()) throw Error("card " + c.alias + " (" + c.resource + "): the card source gave no Card");
                // One card under two aliases would give each of its channels two nodes, and the
                // nets of the two would not be joined.
                for (std::size_t k = 0; k + 1 < cards.size(); ++k)
                    if (cards[k] == cards.back())
                        throw Error("cards " + description.cards[k].alias + " and " + c.alias + " are one card (" + c.resource + ")");
            } else {
                cards.push_back(std::make_shared<Card>(c.resource, keep_relays));
                // Other programs see whose paths these are.
                cards.back()->set_owner_label("system " + (description.file.empty() ? std::string("in code")
                                                                                    : description.file.substr(description.file.find_last_of('/') + 1)));
            }
            Card &card = *cards.back();
            channel_names.push_back(card.channels());
            detail::Graph::CardShape shape{card.rows(), static_cast<int>(channel_names.back().size()), {}};
            shape.configuration.assign(static_cast<std::size_t>(shape.count), false);
            for (const std::string &cfg : c.configuration) {
                // A channel that is a configuration channel already is left as it is, which spares
                // a shared card a needless change.
                if (!card.is_configuration_channel(cfg)) card.set_configuration_channel(cfg);
                shape.configuration[static_cast<std::size_t>(channel_id(static_cast<int>(cards.size()) - 1, cfg))] = true;
            }
            shapes.push_back(std::move(shape));
            // Upper and lower case do not matter here, and a description that gives no model is
            // not checked.
            if (!c.model.empty() && detail::upper(c.model) != detail::upper(card.model()))
                throw Error("card " + c.alias + " (" + c.resource + ") is a " + card.model() + ", not a " + c.model);
            if (channel_names.back().empty()) throw Error("card " + c.alias + " (" + c.resource + ") has no channels");
        }
        // Counts up the channels of the cards before this one, which must match the numbering of
        // Graph, not yet built at this point. With 10 channels on the first card, channel 2 of the
        // second is node 12.
        const auto node_of = [&](const std::string &text) {
            const auto name = detail::split_channel(text);
            const int k = card_index.at(name->card);
            int base = 0;
            for (int i = 0; i < k; ++i) base += static_cast<int>(channel_names[static_cast<std::size_t>(i)].size());
            const int id = channel_id(k, name->channel);
            if (id < 0) throw Error("card " + name->card + " has no channel \"" + name->channel + "\"");
            return base + id;
        };
        std::vector<std::pair<int, int>> wires;
        for (const SystemWire &w : description.wires) wires.emplace_back(node_of(w.a), node_of(w.b));
        std::vector<int> endpoint_nodes;
        for (const SystemEndpoint &e : description.endpoints) {
            endpoint_index[e.name] = static_cast<int>(endpoints.size());
            endpoints.push_back({e.name, node_of(e.channel), e.source});
            endpoint_nodes.push_back(endpoints.back().node);
        }
        graph = std::make_unique<detail::Graph>(std::move(shapes), wires, endpoint_nodes);
        // The reverse of the endpoints' nodes: -1 marks a channel without an endpoint. One entry a
        // node means that a channel carries one endpoint.
        endpoint_at.assign(static_cast<std::size_t>(graph->nodes()), -1);
        for (std::size_t i = 0; i < endpoints.size(); ++i) endpoint_at[static_cast<std::size_t>(endpoints[i].node)] = static_cast<int>(i);
        std::vector<std::string> aliases;
        for (const SystemCard &c : description.cards) aliases.push_back(c.alias);
        store.open(options.state_file, description.file, aliases, channel_names);
    }
};

System::System(const std::string &file, const SystemOptions &options) : impl_(std::make_unique<Impl>()) {
    impl_->description = read_system_file(file);
    impl_->open(options);
}

System::System(SystemDescription description, const SystemOptions &options) : impl_(std::make_unique<Impl>()) {
    impl_->description = std::move(description);
    impl_->open(options);
}

System::System(const std::string &file, const SystemOptions &options, SystemCardSource cards)
    : impl_(std::make_unique<Impl>()) {
    // open() takes an empty source as the sign to open the cards itself, so an empty one has to be
    // refused before it gets there.
    if (!cards) throw Error("a system given no card source");
    impl_->description = read_system_file(file);
    impl_->open(options, cards);
}

System::System(SystemDescription description, const SystemOptions &options, SystemCardSource cards)
    : impl_(std::make_unique<Impl>()) {
    if (!cards) throw Error("a system given no card source");
    impl_->description = std::move(description);
    impl_->open(options, cards);
}

System::~System() {
    // A system that was moved away has nothing left to give up.
    if (!impl_) return;
    // The routes stay connected (kept for other programs and later runs):
    // the cards are given up without touching their relays; given ones stay
    // with their holders.
    if (!impl_->given_cards)
        for (const std::shared_ptr<Card> &c : impl_->cards) c->release();
}

System::System(System &&) noexcept = default;
System &System::operator=(System &&) noexcept = default;

namespace {
// Every method that needs the implementation goes through here, so use after a move throws and
// does not follow a null pointer.
System::Impl &impl_of(const std::unique_ptr<System::Impl> &impl) {
    if (!impl) throw Error("the system was moved away");
    return *impl;
}
}  // namespace

const SystemDescription &System::description() const { return impl_of(impl_).description; }

SystemRoute System::connect(const std::string &from, const std::string &to, const std::string &name) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    const std::string route = name.empty() ? from + "->" + to : name;
    // change() returns one route for each request, so there is exactly one to take.
    return s.change({}, {{from, to, route, {}, std::nullopt}}, "connect " + route).front();
}

SystemRoute System::connect_route(const std::string &route_name) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    const SystemRouteSpec *spec = s.spec(route_name);
    if (spec == nullptr) throw Error("connect " + route_name + ": no route of that name in the system");
    // Unlike connect, this uses the ends and hops of the description. A spec without hops is
    // searched for like any other request.
    return s.change({}, {s.request_of_spec(*spec, {})}, "connect " + route_name).front();
}

SystemRoute System::set_path(const std::string &path, const std::string &name) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    // The path alone tells which route it is: its outer channels must lie on or be wired to
    // endpoints, and those give the route its ends and its default name.
    std::vector<Hop> hops = s.hops_of_text(path);
    const auto [from, to] = s.ends_of(hops);
    const std::string route = name.empty() ? from + "->" + to : name;
    return s.change({}, {{from, to, route, {}, std::move(hops)}}, "set_path " + route).front();
}

std::vector<SystemRoute> System::connect_group(const std::string &group_name) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    const SystemGroup *g = s.group(group_name);
    if (g == nullptr) throw Error("connect " + group_name + ": no group of that name in the system");
    // The whole group is one change. If its third route is refused, the first two are not
    // connected either, because no relay has moved by then.
    std::vector<Impl::Request> requests;
    for (const std::string &r : g->routes) requests.push_back(s.request_of_spec(*s.spec(r), group_name));
    return s.change({}, std::move(requests), "connect group " + group_name);
}

void System::disconnect(const std::string &route_or_group) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    std::vector<std::string> names;
    {
        // The store's lock is released again before change(), which takes it itself. Should
        // another program drop the route in between, hops_freed finds nothing for it and no relay
        // moves on its account.
        auto lock = s.store.lock();
        s.forget_vanished(s.snapshot());
        names = s.routes_named(route_or_group);  // throws for an unknown name
    }
    s.change(names, {}, "disconnect " + route_or_group);
}

void System::disconnect_all() {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    std::vector<std::string> names;
    {
        auto lock = s.store.lock();
        // Only stored routes go. Paths that were made on a card directly stay connected.
        for (const detail::StoredRoute &r : s.store.routes()) names.push_back(r.name);
    }
    s.change(names, {}, "disconnect_all");
}

std::vector<SystemRoute> System::reroute(const std::vector<std::string> &disconnect, const std::vector<std::string> &connect) {
    Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    // Names are resolved before anything moves, so an unknown one in either list ends the call
    // with the relays untouched. Both lists then form one change, in which new routes may use the
    // channels that the old ones give up.
    std::vector<std::string> going;
    {
        auto lock = s.store.lock();
        for (const std::string &n : disconnect)
            for (const std::string &r : s.routes_named(n)) going.push_back(r);
    }
    std::vector<Impl::Request> coming;
    for (const std::string &n : connect) {
        // The group is looked up first here, so a name that is both a route and a group means the
        // group.
        if (const SystemGroup *g = s.group(n)) {
            for (const std::string &r : g->routes) coming.push_back(s.request_of_spec(*s.spec(r), n));
        } else if (const SystemRouteSpec *spec = s.spec(n)) {
            coming.push_back(s.request_of_spec(*spec, {}));
        } else {
            throw Error("reroute: no route or group \"" + n + "\" in the system");
        }
    }
    return s.change(going, std::move(coming), "reroute");
}

// A trial of plan() on the cards as they are, with no relay moved and nothing saved. A clash of
// route names is not part of the answer, because change() tests for that.
SystemAnswer System::can_connect(const std::string &from, const std::string &to) const {
    const Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    auto lock = s.store.lock();
    Impl::Snapshot snap = s.snapshot();
    const_cast<Impl &>(s).forget_vanished(snap);
    return s.plan(snap, from, to, from + "->" + to, nullptr).answer;
}

std::vector<SystemRoute> System::routes() const {
    const Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    auto lock = s.store.lock();
    // Routes whose paths have gone are dropped from the store in memory first, so the list shows
    // only those still on the cards. The cast is needed because the method is const.
    const_cast<Impl &>(s).forget_vanished(s.snapshot());
    std::vector<SystemRoute> out;
    for (const detail::StoredRoute &r : s.store.routes()) out.push_back(s.public_route(r));
    return out;
}

std::optional<SystemRoute> System::route(const std::string &name) const {
    // routes() takes the mutex itself, and a std::mutex cannot be locked twice by one thread, so
    // this method must not hold it.
    for (SystemRoute &r : routes())
        if (r.name == name) return r;
    return std::nullopt;
}

std::vector<SystemNet> System::nets() const {
    const Impl &s = impl_of(impl_);
    std::lock_guard<std::mutex> held(s.mutex);
    auto lock = s.store.lock();
    Impl::Snapshot snap = s.snapshot();
    const_cast<Impl &>(s).forget_vanished(snap);
    // Only nets that a path touches are listed. A bare wire or an idle endpoint has a root without
    // an entry and is passed over below.
    std::map<int, SystemNet> by_root;
    for (int x = 0; x < s.graph->nodes(); ++x)
        if (snap.touched[static_cast<std::size_t>(x)]) by_root[snap.root(x)].channels.push_back(s.node_text(x));
    for (const Impl::Endpoint &e : s.endpoints) {
        const auto at = by_root.find(snap.root(e.node));
        if (at != by_root.end()) at->second.endpoints.push_back(e.name);
    }
    for (const detail::StoredRoute &r : s.store.routes()) {
        // One channel is enough to place a route, as all its hops lie in the same net.
        const Hop &h = r.hops.front();
        const auto at = by_root.find(snap.root(s.graph->node(h.card, h.channels.front())));
        if (at != by_root.end()) at->second.routes.push_back(r.name);
    }
    std::vector<SystemNet> out;
    for (auto &[root, net] : by_root) {
        // The roots depend on the order in which the nets were joined. Sorting the names, and then
        // the nets by their channels, gives the same output for the same connections.
        std::sort(net.endpoints.begin(), net.endpoints.end());
        std::sort(net.channels.begin(), net.channels.end());
        out.push_back(std::move(net));
    }
    std::sort(out.begin(), out.end(), [](const SystemNet &a, const SystemNet &b) { return a.channels < b.channels; });
    return out;
}

// Returns the card itself, so work on it goes past the system's checks. The next call that reads
// the cards notices a route's missing path and forgets that route.
Card &System::card(const std::string &alias) {
    Impl &s = impl_of(impl_);
    const auto at = s.card_index.find(alias);
    if (at == s.card_index.end()) throw Error("no card \"" + alias + "\" in the system");
    return *s.cards[static_cast<std::size_t>(at->second)];
}

// Gives the scan check below its way to the private implementation without a public method for it.
struct detail::SystemAccess {
    static const System::Impl &of(const System &system) { return impl_of(system.impl_); }
};

// Tests the nets of the whole system as they would be with the given paths on one card. A step
// that is harmless on its own card can still join two excluded endpoints through wires and the
// paths of other cards. An empty text means that no exclusion is broken.
std::string detail::system_scan_exclusion(const System &system, const std::string &alias,
                                          const std::vector<std::vector<std::string>> &card_paths) {
    const System::Impl &s = detail::SystemAccess::of(system);
    const auto at = s.card_index.find(alias);
    if (at == s.card_index.end()) throw Error("no card \"" + alias + "\" in the system");
    // No system lock: its description, graph and endpoints never change, and
    // the other cards guard their own paths (the scanned card's lock is held).
    System::Impl::Snapshot snap = s.snapshot(at->second, &card_paths);
    return s.broken_exclusion(snap, "the step");
}

}  // namespace xelpxi
