// The panel's cards: the snapshot that reads answer from, the live view, and
// every action on a card through its link (one at a time per card).
#include "panel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "XelPxi.h"
#include "xelpxi/cards.hpp"
#include "panel_entry.h"
#include "panel_json.h"

namespace xelpanel {

namespace {

// Carries requests from a resource name to a card and back to a JSON answer. A request finds its
// Entry by name; an action then takes a pass from the gate, locks the entry's action mutex,
// changes the card through its link and takes a new snapshot. Reads answer from that snapshot
// under the entry's snap mutex, so they need not wait for a running action. Where both mutexes are
// needed, action is locked before snap, and snap is held for copying state, not while the card is
// asked.
std::string lower(std::string text) {
    for (char &ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

}  // namespace

ApiError notUp(const std::string &resource) {
    return {409, resource + " is not brought up in this panel: bring it up first (that initialises it: every relay opens)"};
}

// Uses cards_ rather than the parameter, which has been moved from by the time the body runs.
// Entries live behind unique_ptr because they hold mutexes, which cannot move, and because
// references to an entry must stay valid while the vector grows. The cards are listed here but not
// opened: card stays null until bringUp.
Panel::Panel(SimAccess sim, std::shared_ptr<CardSource> cards)
    : sim_(sim), cards_(std::move(cards)), libraryVersion_(xelpxi::library_version()) {
    for (const xelpxi::CardInfo &info : cards_->findCards()) {
        auto e = std::make_unique<Entry>();
        e->info = info;
        e->geometry = geometryOf(info.type);
        e->channels = xelpxi::channel_names(info.type);
        entries_.push_back(std::move(e));
    }
}

// The update thread works on an entry of this object, so it has to end before the members are
// destroyed; destroying a std::thread that is still joinable would also end the process through
// std::terminate.
Panel::~Panel() {
    if (updateThread_.joinable()) updateThread_.join();
}

// Matches without regard to ASCII case. The entry comes back modifiable from a const method
// because the constness of the vector does not reach through its unique_ptr; that is how the
// reading methods can refresh a snapshot. An unknown name is thrown as a 404 that lists the known
// resources.
Panel::Entry &Panel::entry(const std::string &resource) const {
    for (const auto &e : entries_) {
        if (lower(e->info.resource) == lower(resource)) return *e;
    }
    std::string known;
    for (const auto &e : entries_) known += (known.empty() ? "" : ", ") + e->info.resource;
    throw ApiError{404, "no card " + printable(resource) + " in the chassis (cards: " + (known.empty() ? "none" : known) + ")"};
}

// Gives the entry or throws: 404 for an unknown resource, 409 for a card that has no link yet.
Panel::Entry &Panel::upEntry(const std::string &resource) const {
    Entry &e = entry(resource);
    if (!e.card) throw notUp(e.info.resource);
    return e;
}

// Builds the 501 error without throwing it; the callers throw.
ApiError Panel::notServed(const std::string &what) const {
    return {501, what + " is not served by the remote service at " + remote() +
                     ": this panel shows that machine's cards through xelpxi serve (a panel run on that machine has it)"};
}

// Tests for a remote service first, so a remote card gets the 501 whether or not it is up.
xelpxi::Card &Panel::layerCard(Entry &e, const std::string &what) const {
    if (!remote().empty()) throw notServed(what);
    if (!e.card) throw notUp(e.info.resource);
    return *e.card->layerCard();
}

// Turns a name from a request into the layer's lower case spelling, or throws: "R1" gives "r1"
// where the card has that channel. The result is what should go on to the card.
std::string Panel::channelName(const Entry &e, const std::string &name) const {
    const std::string n = lower(name);
    if (std::find(e.channels.begin(), e.channels.end(), n) != e.channels.end()) return n;
    // Tested before the name itself, since a list of valid channels would be empty here: the
    // request is refused for the card (422), not for the name (400).
    if (e.channels.empty()) {
        throw ApiError{422, e.info.resource + " (" + e.info.model + ") has no channels: it switches nothing"};
    }
    // This message shows the name in escaped form; the one below quotes it as it came, which is
    // why names with control characters must be caught first.
    if (hasControlCharacter(name)) {
        throw ApiError{400, "the channel name \"" + printable(name) + "\" holds a control character; " + e.info.resource +
                                "'s channels are " + describeChannels(e.channels)};
    }
    throw ApiError{400, e.info.resource + " (" + e.info.model + ") has no channel \"" + name +
                            "\" (its channels: " + describeChannels(e.channels) + ")"};
}

// Called with e.action held.
void Panel::snapshot(Entry &e) const {
    CardLink::Paths paths;
    if (e.card && e.geometry.kind != Geometry::Kind::none)  // a card without channels has no paths to ask for
        paths = e.card->paths(e.channels, e.geometry.kind == Geometry::Kind::matrix);
    // Locked after the card has answered, so readers do not wait for the card. If paths() throws,
    // nothing has been assigned yet and the previous snapshot stays whole. With no link, paths is
    // still empty, and the assignments clear what the closed card had.
    std::lock_guard<std::mutex> lock(e.snap);
    e.up = e.card != nullptr;
    e.connections = std::move(paths.connections);
    e.sources = std::move(paths.sources);
    e.configurations = std::move(paths.configurations);
}

// Locks snap itself, and std::mutex is not recursive: a caller must not hold it.
json Panel::summary(const Entry &e) const {
    const Geometry &g = e.geometry;
    json j = {{"resource", e.info.resource},   {"model", e.info.model},          {"type", e.info.type},
              {"vendorId", e.info.vendor_id},  {"modelCode", e.info.model_code}, {"kind", kindName(g.kind)},
              {"rows", g.rows},                {"columns", g.columns},           {"modules", g.modules},
              {"capabilities", capabilityNames(e.info.type)}};
    std::lock_guard<std::mutex> lock(e.snap);
    j["up"] = e.up;
    j["identity"] = e.identity;
    j["identityError"] = e.identityError.empty() ? json(nullptr) : json(e.identityError);
    j["updating"] = e.update.state == "erasing" || e.update.state == "programming";
    return j;
}

json Panel::chassis() const {
    json cards = json::array();
    for (const auto &e : entries_) cards.push_back(summary(*e));
    const std::string updating = gate_.updating();
    const std::string address = remote();
    return {{"simulated", sim_.present()},
            {"readBack", sim_.present()},
            {"remote", address.empty() ? json(nullptr) : json(address)},
            {"library", libraryVersion_},
            {"updating", updating.empty() ? json(nullptr) : json(updating)},
            {"cards", cards}};
}

json Panel::card(const std::string &resource) const {
    const Entry &e = entry(resource);
    // Has to come before the lock below, because summary takes and releases the same mutex.
    json j = summary(e);
    const Geometry &g = e.geometry;
    j["channels"] = e.channels;
    j["rowNames"] = g.rowNames;
    j["columnNames"] = g.columnNames;
    j["columnOffered"] = g.columnOffered;
    j["moduleColumns"] = g.moduleColumns;
    // Guards the three lists that snapshot replaces; the grid fields above are not part of the
    // snapshot.
    std::lock_guard<std::mutex> lock(e.snap);
    j["connections"] = e.connections;
    j["sources"] = e.sources;
    j["configurations"] = e.configurations;
    return j;
}

json Panel::view(const std::string &resource) const {
    Entry &e = entry(resource);
    {
        // Other programs change the card's paths too: the live view reads
        // them again unless an action of this panel holds the card.
        std::unique_lock<std::mutex> idle(e.action, std::try_to_lock);
        // The link is guarded by action, so it is tested after the lock is known to be owned. When
        // an action holds the card, the view goes on with the last snapshot instead of waiting.
        if (idle.owns_lock() && e.card) {
            std::string failure;
            try {
                snapshot(e);
            } catch (const xelpxi::Error &x) {
                failure = toApiError(x).message;  // the last snapshot stays (a remote service that is gone, say)
            }
            // Taken after snapshot has released the same mutex. A successful reading moves in an
            // empty string and so clears an earlier error.
            std::lock_guard<std::mutex> lock(e.snap);
            e.readError = std::move(failure);
        }
    }
    const Geometry &g = e.geometry;
    std::optional<Cells> cells = readMatrixView(sim_, e.info.resource);
    const char *source = sim_.present() ? "simulator" : remote().empty() ? "session" : "remote";
    json j = {{"resource", e.info.resource}, {"source", source}};
    const std::string updatingCard = gate_.updating();
    // Held to the end, so connections, sources and update state in one answer belong together.
    std::lock_guard<std::mutex> lock(e.snap);

    // The cells each path of this panel runs through (row * columns + column).
    auto place = [&](const std::string &name, bool row) -> int {
        // Gives the zero-based position of a name among the rows or columns, or -1 when it is not
        // there; cellsOf uses the -1 to tell which way round a hop runs.
        const auto &names = row ? g.rowNames : g.columnNames;
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    // Takes neighbouring hops in pairs, each pair being one relay. On a matrix of 26 columns, r2
    // to c3 is row 1, column 2, hence cell 1 * 26 + 2 = 28.
    auto cellsOf = [&](const json &connection) {
        std::vector<int> out;
        const auto hops = connection["hops"].get<std::vector<std::string>>();
        for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
            int r = place(hops[i], true), col = place(hops[i + 1], false);
            // The pair may be written column first, as c3 to r2, or ch17 to com on a switch card,
            // so it is tried the other way round. A pair that fits neither way gives no cell.
            if (r < 0 || col < 0) {
                r = place(hops[i + 1], true);
                col = place(hops[i], false);
            }
            if (r >= 0 && col >= 0) out.push_back(r * g.columns + col);
        }
        return out;
    };

    // Stands in when no simulator is there to read the relays from. With a simulator present but
    // no reading, cells stays empty and the answer has 0 rows, 0 columns and an empty cell text.
    if (!cells && !sim_.present() && g.kind != Geometry::Kind::none) {
        // What this panel's session has set: the hops of its paths.
        Cells own;
        own.rows = g.rows;
        own.columns = g.columns;
        own.values.assign(static_cast<std::size_t>(g.rows * g.columns), 0);
        for (const json &c : e.connections) {
            for (int cell : cellsOf(c)) own.values[static_cast<std::size_t>(cell)] = 1;
        }
        cells = std::move(own);
    }
    std::string text;
    if (cells) {
        text.reserve(cells->values.size());
        // One character per cell keeps the text's index equal to the cell number. Values above 9
        // are cut to 9, so 12 becomes '9'; the code below tells apart '0', '1' and anything else.
        for (std::uint8_t v : cells->values) text += static_cast<char>('0' + std::min<int>(v, 9));
    }

    // Every path on the card, every program's with its owner, then each
    // closed relay that none of them explains (closed through the C
    // interface: the card cannot say by whom).
    json paths = json::array();
    std::vector<bool> explained(text.size(), false);
    // Cell numbers are computed with the geometry's column count, so they point at the right
    // character only if the reading has the same rows and columns. Otherwise no relay is matched
    // against a path.
    const bool sameShape = cells && cells->rows == g.rows && cells->columns == g.columns;
    // "closed": the signal passes; "broken": a relay of it is closed, the
    // path open; "open": the card holds nothing of it (another program
    // opened its relays).
    for (const json &c : e.connections) {
        // Starts as closed and is lowered by what the cells show. For a path of two cells, '1' and
        // '1' leave it closed, '1' and '0' make it broken, '0' and '0' make it open. A path with
        // no cell to check stays closed.
        std::string state = "closed";
        bool anyHeld = false;
        for (int cell : cellsOf(c)) {
            if (sameShape && static_cast<std::size_t>(cell) < text.size()) {
                // Marked even when the relay reads '0' or the path is broken: the cell belongs to
                // a listed path and must not turn up again as an unexplained relay.
                explained[static_cast<std::size_t>(cell)] = true;
                const char v = text[static_cast<std::size_t>(cell)];
                if (v != '0') anyHeld = true;
                if (v != '1') state = "broken";
            }
        }
        if (!anyHeld && state != "closed") state = "open";
        paths.push_back({{"a", c["a"]}, {"b", c["b"]}, {"hops", c["hops"]}, {"mine", c.value("mine", true)},
                         {"owner", c.value("owner", json(nullptr))}, {"orphaned", c.value("orphaned", false)},
                         {"state", state}});
    }
    if (sameShape) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '0' || explained[i]) continue;
            // Reverses row * columns + column: with 26 columns, cell 28 gives 28 / 26 = 1 and 28 %
            // 26 = 2, so r2 and c3.
            const std::string &row = g.rowNames[i / static_cast<std::size_t>(g.columns)];
            const std::string &column = g.columnNames[i % static_cast<std::size_t>(g.columns)];
            const bool channels = g.kind == Geometry::Kind::channels;
            // On a switch card the channel is named first and the common second; on a matrix the
            // row comes first.
            const std::string a = channels ? column : row, b = channels ? row : column;
            paths.push_back({{"a", a}, {"b", b}, {"hops", {a, b}}, {"mine", false}, {"state", text[i] == '1' ? "closed" : "broken"}});
        }
    }

    j["rows"] = cells ? cells->rows : 0;
    j["columns"] = cells ? cells->columns : 0;
    j["cells"] = text;
    j["up"] = e.up;
    j["connections"] = e.connections;
    j["paths"] = paths;
    j["sources"] = e.sources;
    j["configurations"] = e.configurations;
    j["updating"] = e.update.state == "erasing" || e.update.state == "programming";
    j["updatingCard"] = updatingCard.empty() ? json(nullptr) : json(updatingCard);
    j["readError"] = e.readError.empty() ? json(nullptr) : json(e.readError);
    return j;
}

// ---------------------------------------------------------------------------
// Actions

void readIdentity(const CardLink &card, json &identity, std::string &error, std::mutex &snap) {
    json value = nullptr;
    std::string message;
    try {
        value = identityJson(card.identity());
    } catch (const xelpxi::Error &x) {
        message = x.what();
    }
    std::lock_guard<std::mutex> lock(snap);
    identity = std::move(value);
    error = std::move(message);
}

json Panel::bringUp(const std::string &resource) {
    Entry &e = entry(resource);
    // The pass is declared before the lock, so it outlives it: the action mutex is released first,
    // then the gate.
    const ActionGate::Pass pass = gate_.admit(&e);
    std::lock_guard<std::mutex> lock(e.action);
    if (e.card) {
        e.card.reset();  // opens the panel's paths and closes the card
        {
            std::lock_guard<std::mutex> snap(e.snap);
            e.identity = nullptr;  // until the card is open again
            e.identityError.clear();
        }
        // Publishes the card as down, with no paths, before the new open. If open throws, readers
        // are left with this state and not with the paths of the link just closed.
        snapshot(e);
    }
    e.card = cards_->open(e.info);
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    snapshot(e);
    return card(resource);
}

// Common course of the actions that change paths or channel settings. An exception from change,
// such as a refused channel name, goes straight to the caller without a new snapshot.
json Panel::act(const std::string &resource, const std::function<void(Entry &)> &change) {
    Entry &e = upEntry(resource);
    const ActionGate::Pass pass = gate_.admit(&e);
    std::lock_guard<std::mutex> lock(e.action);
    change(e);
    snapshot(e);
    // Works with action still held, because card locks snap alone.
    return card(resource);
}

json Panel::clear(const std::string &resource) {
    return act(resource, [](Entry &e) { e.card->disconnectAll(); });
}

json Panel::refresh() {
    // Admitted with no card, as the work covers them all. The cards are then locked one after
    // another, and those that are down are passed over.
    const ActionGate::Pass pass = gate_.admit(nullptr);
    for (const auto &e : entries_) {
        std::lock_guard<std::mutex> lock(e->action);
        if (e->card) readIdentity(*e->card, e->identity, e->identityError, e->snap);
    }
    return chassis();
}

json Panel::connect(const std::string &resource, const std::string &a, const std::string &b) {
    return act(resource, [&](Entry &e) { e.card->connect(channelName(e, a), channelName(e, b)); });
}

json Panel::disconnect(const std::string &resource, const std::string &a, const std::string &b, bool everyone) {
    return act(resource, [&](Entry &e) { e.card->disconnect(channelName(e, a), channelName(e, b), everyone); });
}

void Panel::checkRouteNames(const Entry &e, const std::string &routes) const {
    // The calls are made for their exceptions and the names they return are dropped. Both callers
    // check the whole list before the card sees it, so a wrong name in the last route stops the
    // request before the first is changed.
    for (const auto &[a, b] : xelpxi::parse_routes(routes)) {
        channelName(e, a);
        channelName(e, b);
    }
}

json Panel::connectRoutes(const std::string &resource, const std::string &routes) {
    return act(resource, [&](Entry &e) {
        checkRouteNames(e, routes);
        e.card->connectMultiple(routes);
    });
}

json Panel::disconnectRoutes(const std::string &resource, const std::string &routes) {
    return act(resource, [&](Entry &e) {
        checkRouteNames(e, routes);
        e.card->disconnectMultiple(routes);
    });
}

json Panel::canConnect(const std::string &resource, const std::string &a, const std::string &b) {
    Entry &e = upEntry(resource);
    const ActionGate::Pass pass = gate_.admit(&e);
    // Names are checked before waiting for the card, so an unknown one is refused without delay.
    const std::string na = channelName(e, a), nb = channelName(e, b);
    std::lock_guard<std::mutex> lock(e.action);
    // A question that is not followed by a snapshot, unlike the actions that go through act.
    const xelpxi::PathCapability capability = e.card->canConnect(na, nb);
    return {{"route", na + "->" + nb}, {"capability", xelpxi::to_string(capability)}, {"reason", reasonOf(capability)}};
}

json Panel::setSource(const std::string &resource, const std::string &channel, bool source) {
    return act(resource, [&](Entry &e) { e.card->setSource(channelName(e, channel), source); });
}

json Panel::setConfiguration(const std::string &resource, const std::string &channel, bool configuration) {
    return act(resource, [&](Entry &e) {
        const std::string n = channelName(e, channel);
        if (e.geometry.kind != Geometry::Kind::matrix) {
            throw ApiError{422, e.info.resource + " (" + e.info.model + ") is no matrix: it has no configuration channels"};
        }
        e.card->setConfiguration(n, configuration);
    });
}

json Panel::selfTest(const std::string &resource, std::optional<int> module) {
    Entry &e = upEntry(resource);
    // Refused before the gate and the card's lock are taken, so a remote card is not held up for a
    // test it cannot run.
    if (module && !remote().empty()) throw notServed("the module relay test");
    const ActionGate::Pass pass = gate_.admit(&e);
    std::lock_guard<std::mutex> lock(e.action);
    json result;
    if (module) {
        const xelpxi::CardType *t = xelpxi::card_type(e.info.type);
        if (t == nullptr || !t->has(xelpxi::Capability::relay_test)) {
            throw ApiError{422, e.info.resource + " (" + e.info.model + ") has no modules: only the " +
                                    modelsWith(xelpxi::Capability::relay_test) + " has a module relay test"};
        }
        // Modules count from 1: on a card with 12, both 0 and 13 are refused.
        if (*module < 1 || *module > t->modules) {
            throw ApiError{400, "module " + std::to_string(*module) + " is outside 1-" + std::to_string(t->modules)};
        }
        const xelpxi::RelayTestResult r = layerCard(e, "the module relay test").relay_self_test(*module);
        json words = json::array();
        for (std::uint32_t w : r.words) {
            // "0x" and eight digits take 10 characters and the terminating null, so 16 is enough;
            // a word of 31 becomes "0x0000001F".
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", w);
            words.push_back(hex);
        }
        result = {{"module", r.module}, {"passed", r.passed}, {"words", words}, {"differingWords", r.differing_words}};
    } else {
        const xelpxi::SelfTestResult r = e.card->selfTest();
        result = {{"passed", r.passed}, {"text", r.text}};
    }
    // Identity and paths are read again after either kind of test, before another action can get
    // the card.
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    snapshot(e);
    return result;
}

// The layer's relay counts of the card (the same `xelpxi wear` shows), on
// any VISA: read from the card while it is up and no action holds it (the
// last reading while one does), else from the store's record of the card.
json Panel::wear(const std::string &resource) const {
    // Works in two steps: first it renews the stored reading if the card can be had without
    // waiting, then it builds the answer from whatever reading is stored.
    Entry &e = entry(resource);
    const xelpxi::CardType *t = xelpxi::card_type(e.info.type);
    if (t == nullptr || !t->switches()) {
        return {{"available", false},
                {"message", e.info.resource + " (" + e.info.model + ") has no crosspoints or channels to show wear of"}};
    }
    {
        std::unique_lock<std::mutex> idle(e.action, std::try_to_lock);
        if (idle.owns_lock() && e.card) {
            // The card is asked before snap is locked, and the finished reading is moved in whole.
            Entry::Wear read{e.card->relayCounts(), e.card->relayIdentity(), e.card->ratedRelayOperations(), true};
            std::lock_guard<std::mutex> lock(e.snap);
            e.wear = std::move(read);
        } else if (idle.owns_lock() && remote().empty()) {
            // Not up: the store's record of a card kept by its resource; a
            // card kept by its serial number is known once brought up.  (A
            // remote card's record is in its machine's store.)
            std::vector<xelpxi::RelayRecord> records;
            try {
                // On failure the list stays empty, so the loop below does nothing.
                records = xelpxi::relay_records();
            } catch (const xelpxi::Error &) {
                // a store that cannot be read: the last reading stays
            }
            for (xelpxi::RelayRecord &r : records) {
                // A record that has a serial number is passed over even if model and resource fit,
                // since the resource alone does not show that the same card is meant.
                if (r.serial.empty() && r.model == e.info.model && lower(r.resource) == lower(e.info.resource)) {
                    Entry::Wear read{std::move(r.counts), r.model + " at " + r.resource + " (no serial number)",
                                     r.rated_operations, true};
                    std::lock_guard<std::mutex> lock(e.snap);
                    e.wear = std::move(read);
                    break;
                }
            }
        }
    }
    std::lock_guard<std::mutex> lock(e.snap);
    const Entry::Wear &w = e.wear;
    const xelpxi::WearMap map = xelpxi::wear_map(t->type, w.counts);
    // Without a reading the counts are empty, and the rating comes from the card type instead of
    // the card.
    const std::uint64_t rated = w.known ? w.ratedOperations : xelpxi::rated_relay_operations(*t);
    json worn = nullptr;
    // Finds the highest count. The comparison is strict and the map is ordered by name, so of two
    // relays with equal counts the first by name is kept. With no counts, worn stays null and most
    // is 0.
    for (const auto &[relay, n] : w.counts)
        if (worn.is_null() || n > worn["operations"].get<std::uint64_t>()) worn = {{"relay", relay}, {"operations", n}};
    const std::uint64_t most = worn.is_null() ? 0 : worn["operations"].get<std::uint64_t>();
    // The share of life used is the highest count over the rating: 25000 of 1000000 gives 0.025. A
    // rating of 0 gives 0.0 instead of a division by zero.
    return {{"available", true},
            {"source", "layer"},
            {"card", w.known ? json(w.identity) : json(nullptr)},
            {"rows", map.rows},
            {"columns", map.columns},
            {"counts", map.counts},
            {"relays", map.relays},
            {"ratedOperations", rated},
            {"mostWorn", worn},
            {"lifeUsed", rated == 0 ? 0.0 : static_cast<double>(most) / static_cast<double>(rated)},
            {"note", w.known ? "operations of each crosspoint or channel relay that the signal layer moved, kept per card "
                               "(xelpxi wear)"
                             : "no counts of this card yet: bring it up (a card kept by its serial number is found then)"}};
}

}  // namespace xelpanel
