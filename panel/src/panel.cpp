/*
 * Serves a set of switch cards as JSON: it opens them, changes and reports their paths, and runs
 * firmware updates. A change passes the ActionGate, takes the card's action mutex, calls the card,
 * then copies the outcome into fields guarded by snap. Reads answer from those copies, so they
 * work even while an action or an update holds the card. An update runs on its own thread, and
 * updating_ marks its card from the claim until the thread's last step. The card is called with
 * snap free, and snap is held just long enough to copy. Failures leave as ApiError values with an
 * HTTP-like status.
 */
#include "panel.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "XelPxi.h"

namespace xelpanel {

namespace {

// A name's letters and its number: "ch17" -> ("ch", 17); number -1 when the
// name has none.
std::pair<std::string, int> splitName(const std::string &name) {
    std::size_t i = 0;
    while (i < name.size() && (name[i] < '0' || name[i] > '9')) ++i;
    // A name without digits, such as "com", is returned whole, and callers test for a negative
    // number to recognise it.
    if (i == name.size()) return {name, -1};
    return {name.substr(0, i), std::atoi(name.c_str() + i)};
}

// Maps ASCII letters only and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string lower(std::string text) {
    for (char &ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// "r1..r8, c1..c26": runs of consecutive numbers with one prefix.
std::string describeChannels(const std::vector<std::string> &names) {
    // For r1, r2, r3, c1 the first run starts at i = 0 and j stops at 2 because the next prefix
    // differs, giving "r1..r3"; i then moves to 3 and adds ", c1".
    std::string text;
    std::size_t i = 0;
    while (i < names.size()) {
        std::size_t j = i;
        auto [prefix, number] = splitName(names[i]);
        while (j + 1 < names.size()) {
            auto [p, n] = splitName(names[j + 1]);
            // The next name must continue the count from the start of the run: with the run
            // starting at "c5" and j one past it, only "c7" extends it. A name without a number
            // never starts a run.
            if (p != prefix || number < 0 || n != number + static_cast<int>(j + 1 - i)) break;
            ++j;
        }
        if (!text.empty()) text += ", ";
        text += names[i];
        if (j > i) text += ".." + names[j];
        i = j + 1;
    }
    return text;
}

const char *reasonOf(xelpxi::PathCapability capability) {
    switch (capability) {
    case xelpxi::PathCapability::path_available: return "the path can be connected";
    case xelpxi::PathCapability::path_exists: return "the path is connected";
    case xelpxi::PathCapability::path_unsupported:
        return "no relay joins these channels (row to row or column to column needs a free configuration channel)";
    case xelpxi::PathCapability::resource_in_use:
        return "the configuration channel the path needs already carries another path";
    case xelpxi::PathCapability::source_conflict: return "the path would join two source channels";
    case xelpxi::PathCapability::channel_not_available: return "an endpoint is a configuration channel";
    }
    // Reached only for a value outside the cases above, so callers always get a valid C string.
    return "";
}

json identityJson(const xelpxi::Identity &id) {
    // A number the card did not give becomes JSON null and not a missing key, so clients find the
    // same keys for every card.
    json j = {{"vendorId", id.vendor_id}, {"modelCode", id.model_code}};
    j["fpgaVersion"] = id.fpga_version ? json(*id.fpga_version) : json(nullptr);
    j["serialNumber"] = id.serial_number ? json(*id.serial_number) : json(nullptr);
    j["hardwareNumber"] = id.hardware_number ? json(*id.hardware_number) : json(nullptr);
    j["temperature"] = id.temperature ? json(*id.temperature) : json(nullptr);
    json modules = json::array();
    for (const xelpxi::ModuleIdentity &m : id.modules) {
        modules.push_back({{"slot", m.slot},
                           {"present", m.present},
                           {"serialNumber", m.serial_number ? json(*m.serial_number) : json(nullptr)},
                           {"hardwareNumber", m.hardware_number}});
    }
    j["modules"] = modules;
    return j;
}

const char *kindName(Geometry::Kind kind) {
    switch (kind) {
    case Geometry::Kind::matrix: return "matrix";
    case Geometry::Kind::channels: return "channels";
    case Geometry::Kind::none: return "none";
    }
    return "none";
}

// The 7340's crosspoint columns come in modules of 11 (columns 1..11 are
// module 1).
constexpr int kModuleColumns7340 = 11;

ApiError notUp(const std::string &resource) {
    return {409, resource + " is not brought up in this panel: bring it up first (that initialises it: every relay opens)"};
}

}  // namespace

Geometry geometryOf(int type) {
    // Sorts the layer's channel names into rows and columns. One name with the bare prefix "r"
    // makes the card a matrix; otherwise it is treated as a single row of numbered channels. With
    // no names the kind stays as Geometry sets it by default.
    Geometry g;
    const std::vector<std::string> names = xelpxi::channel_names(type);
    if (names.empty()) return g;
    const bool matrix = std::any_of(names.begin(), names.end(), [](const std::string &n) {
        return splitName(n).first == "r";
    });
    if (matrix) {
        g.kind = Geometry::Kind::matrix;
        // The order in which the layer lists the names is kept and becomes the row and column
        // index that view() uses, so "r2" listed second is row 1.
        for (const std::string &n : names) (splitName(n).first == "r" ? g.rowNames : g.columnNames).push_back(n);
        g.rows = static_cast<int>(g.rowNames.size());
        g.columns = static_cast<int>(g.columnNames.size());
        if (type == XEL_TYPE_7340) g.moduleColumns = kModuleColumns7340;
        return g;
    }
    g.kind = Geometry::Kind::channels;
    std::string prefix;
    // Columns run from 1 to the highest number found, gaps included. With com, ch1 and ch3 the
    // columns are ch1, ch2, ch3 and columnOffered is true, false, true, so a column's position
    // stays equal to its number minus one.
    int highest = 0;
    for (const std::string &n : names) {
        auto [p, number] = splitName(n);
        if (number < 0) {
            g.rowNames.push_back(n);  // the common
            continue;
        }
        prefix = p;
        highest = std::max(highest, number);
    }
    g.rows = 1;
    g.columns = highest;
    g.columnOffered.assign(static_cast<std::size_t>(highest), false);
    for (int i = 1; i <= highest; ++i) g.columnNames.push_back(prefix + std::to_string(i));
    for (const std::string &n : names) {
        auto [p, number] = splitName(n);
        // The test for a number above zero keeps unnumbered names, which carry -1, from producing
        // an index before the start of the vector.
        if (number > 0) g.columnOffered[static_cast<std::size_t>(number - 1)] = true;
    }
    // The single row needs a name even when the layer lists no common.
    if (g.rowNames.empty()) g.rowNames.push_back("com");
    return g;
}

// ---------------------------------------------------------------------------

struct Panel::Entry {
    xelpxi::CardInfo info;
    Geometry geometry;
    std::vector<std::string> channels;  // the layer's names, lower case

    std::mutex action;                   // one action at a time on the card
    // Raised and lowered by ActionGate. startUpdate() waits for it to reach zero before it lets
    // the update thread take the card.
    int actionsInFlight = 0;             // guarded by the panel's gateMutex_
    // Null means not brought up. Destroying the object closes the card, so it is replaced only
    // with action held.
    std::unique_ptr<xelpxi::Card> card;  // while brought up (guarded by action)

    // What reads answer from (guarded by snap).
    mutable std::mutex snap;
    // Mirrors whether card is set. Reads use it in place of the pointer, since checking the
    // pointer properly would need action, which an update holds until it ends.
    bool up = false;
    json identity = nullptr;
    std::string identityError;
    json connections = json::array();
    std::vector<std::string> sources;
    std::vector<std::string> configurations;

    struct Update {
        std::string state = "idle";  // idle, erasing, programming, finished, failed
        long long imageSize = 0;
        long long chunks = 0;
        // -1 until an update has been started on this card.
        long long expectedChunks = -1;
        long long bytes = 0;
        double fraction = 0;
        std::string message;
        // Kept beside the message so that startUpdate() can throw the complete error, with its
        // status, from the request's own thread.
        std::optional<ApiError> failure;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point ended;
    } update;  // guarded by snap
    // Waited on with snap, the mutex that guards the state it announces.
    std::condition_variable updateChanged;
};

// An action on a card: refused while that card's firmware update runs (the
// library serves the card nothing else until the update ends; other cards go
// on); an update waits for the actions in flight on its card.  An action on
// every card (no entry) is refused during any update.
class Panel::ActionGate {
public:
    ActionGate(const Panel &panel, Entry *entry) : panel_(const_cast<Panel &>(panel)), entry_(entry) {
        // The check and the count happen under one hold of gateMutex_. Apart, an update could
        // claim the card between them and find a count of zero while this action was about to
        // start.
        std::lock_guard<std::mutex> lock(panel_.gateMutex_);
        const Entry *updating = panel_.updating_;
        if (updating != nullptr && (entry_ == nullptr || entry_ == updating)) {
            throw ApiError{409, "a firmware update of " + updating->info.resource + " is running; " +
                                    (entry_ == nullptr ? std::string("try again when it has ended")
                                                       : "the card takes no other call until it ends")};
        }
        // With no entry nothing is counted, so refresh() relies on each card's action mutex to
        // keep it apart from an update that starts later.
        if (entry_ != nullptr) ++entry_->actionsInFlight;
    }
    ~ActionGate() {
        std::lock_guard<std::mutex> lock(panel_.gateMutex_);
        if (entry_ != nullptr) --entry_->actionsInFlight;
        // Wakes a startUpdate() that waits for this card's count to fall; its predicate is tested
        // again, so wakeups for other cards do no harm.
        panel_.gateChanged_.notify_all();
    }
    ActionGate(const ActionGate &) = delete;
    ActionGate &operator=(const ActionGate &) = delete;

private:
    Panel &panel_;
    Entry *entry_;
};

// Lists the cards without opening one; a card is opened in bringUp().
Panel::Panel(SimAccess sim) : sim_(sim), libraryVersion_(xelpxi::library_version()) {
    for (const xelpxi::CardInfo &info : xelpxi::find_cards()) {
        // Entries live on the heap because their mutexes cannot be moved, and because updating_
        // and the update thread keep pointers to them that must survive growth of the vector.
        auto e = std::make_unique<Entry>();
        e->info = info;
        e->geometry = geometryOf(info.type);
        e->channels = xelpxi::channel_names(info.type);
        entries_.push_back(std::move(e));
    }
}

Panel::~Panel() {
    // Waits for a running update to end. The thread uses the entries and the gate, which are
    // destroyed after this body, and destroying a joinable std::thread would terminate the
    // process.
    if (updateThread_.joinable()) updateThread_.join();
}

Panel::Entry &Panel::entry(const std::string &resource) const {
    for (const auto &e : entries_) {
        // Resource names match whatever their letter case, while answers and messages use the
        // spelling the library reported.
        if (lower(e->info.resource) == lower(resource)) return *e;
    }
    std::string known;
    for (const auto &e : entries_) known += (known.empty() ? "" : ", ") + e->info.resource;
    throw ApiError{404, "no card " + resource + " in the chassis (cards: " + (known.empty() ? "none" : known) + ")"};
}

Panel::Entry &Panel::upEntry(const std::string &resource) const {
    Entry &e = entry(resource);
    if (!e.card) throw notUp(e.info.resource);
    return e;
}

std::string Panel::channelName(const Entry &e, const std::string &name) const {
    // Returns the lower-case form, which is what the layer is then given: "R1" is accepted and
    // passed on as "r1".
    const std::string n = lower(name);
    if (std::find(e.channels.begin(), e.channels.end(), n) != e.channels.end()) return n;
    // A card without channels gets 422, since no name could ever be right for it; an unknown name
    // on another card gets 400 with the list of valid ones.
    if (e.channels.empty()) {
        throw ApiError{422, e.info.resource + " (" + e.info.model + ") has no channels: it switches nothing"};
    }
    throw ApiError{400, e.info.resource + " (" + e.info.model + ") has no channel \"" + name +
                            "\" (its channels: " + describeChannels(e.channels) + ")"};
}

// Called with e.action held.
void Panel::snapshot(Entry &e) const {
    // Everything is collected into locals first, so readers are not blocked while the card is
    // asked. If a card call throws, the previous snapshot stays whole and is not half replaced.
    json connections = json::array();
    std::vector<std::string> sources, configurations;
    if (e.card && e.geometry.kind != Geometry::Kind::none) {  // a card without channels has no paths to ask for
        for (const auto &[a, b] : e.card->connections()) {
            connections.push_back({{"a", a}, {"b", b}, {"hops", e.card->path(a, b)}});
        }
        for (const std::string &c : e.channels) {
            if (e.card->is_source_channel(c)) sources.push_back(c);
            if (e.geometry.kind == Geometry::Kind::matrix && e.card->is_configuration_channel(c))
                configurations.push_back(c);
        }
    }
    std::lock_guard<std::mutex> lock(e.snap);
    // With no card open the locals are still empty, so the same code also records that the card is
    // down and has no paths.
    e.up = e.card != nullptr;
    e.connections = std::move(connections);
    e.sources = std::move(sources);
    e.configurations = std::move(configurations);
}

json Panel::summary(const Entry &e) const {
    // info and geometry are filled in by the constructor and read without a lock; the fields below
    // them change and need snap.
    const Geometry &g = e.geometry;
    json j = {{"resource", e.info.resource},   {"model", e.info.model},          {"type", e.info.type},
              {"vendorId", e.info.vendor_id},  {"modelCode", e.info.model_code}, {"kind", kindName(g.kind)},
              {"rows", g.rows},                {"columns", g.columns}};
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
    std::string updating;
    {
        // updating_ belongs to gateMutex_, not to a card's snap, so the name is copied out under
        // its own short lock.
        std::lock_guard<std::mutex> lock(gateMutex_);
        if (updating_ != nullptr) updating = updating_->info.resource;
    }
    return {{"simulated", sim_.present()},
            {"readBack", sim_.present()},
            {"library", libraryVersion_},
            {"updating", updating.empty() ? json(nullptr) : json(updating)},
            {"cards", cards}};
}

json Panel::card(const std::string &resource) const {
    const Entry &e = entry(resource);
    // Must come before the lock below: summary() locks snap itself, and locking a std::mutex twice
    // in one thread is undefined behaviour, in practice a deadlock.
    json j = summary(e);
    const Geometry &g = e.geometry;
    j["channels"] = e.channels;
    j["rowNames"] = g.rowNames;
    j["columnNames"] = g.columnNames;
    j["columnOffered"] = g.columnOffered;
    j["moduleColumns"] = g.moduleColumns;
    std::lock_guard<std::mutex> lock(e.snap);
    j["connections"] = e.connections;
    j["sources"] = e.sources;
    j["configurations"] = e.configurations;
    return j;
}

json Panel::view(const std::string &resource) const {
    const Entry &e = entry(resource);
    const Geometry &g = e.geometry;
    // Read before snap is taken, so a slow simulator read does not hold up the card's other
    // readers.
    std::optional<Cells> cells = readMatrixView(sim_, e.info.resource);
    json j = {{"resource", e.info.resource}, {"source", sim_.present() ? "simulator" : "session"}};
    std::lock_guard<std::mutex> lock(e.snap);
    // Without a simulator there is no read-back, so the grid is rebuilt from the paths in the
    // snapshot. It therefore shows what this session connected, not measured relay states.
    if (!cells && !sim_.present() && g.kind != Geometry::Kind::none) {
        // What this panel's session has set: the hops of its paths.
        Cells own;
        own.rows = g.rows;
        own.columns = g.columns;
        // Cells are stored row by row. With 26 columns, "r2" (row 1) and "c3" (column 2) meet at 1
        // * 26 + 2 = 28.
        own.values.assign(static_cast<std::size_t>(g.rows * g.columns), 0);
        auto place = [&](const std::string &name, bool row) -> int {
            const auto &names = row ? g.rowNames : g.columnNames;
            auto it = std::find(names.begin(), names.end(), name);
            return it == names.end() ? -1 : static_cast<int>(it - names.begin());
        };
        for (const json &c : e.connections) {
            const auto hops = c["hops"].get<std::vector<std::string>>();
            // Each neighbouring pair of hops is one relay, so the path r1, c3, r2 sets two cells:
            // r1 with c3, and r2 with c3.
            for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
                int r = place(hops[i], true), col = place(hops[i + 1], false);
                // A path may go from column to row as well as from row to column, so the pair is
                // tried the other way round. A pair that fits neither way sets no cell.
                if (r < 0 || col < 0) {
                    r = place(hops[i + 1], true);
                    col = place(hops[i], false);
                }
                if (r >= 0 && col >= 0) own.values[static_cast<std::size_t>(r * g.columns + col)] = 1;
            }
        }
        cells = std::move(own);
    }
    std::string text;
    if (cells) {
        text.reserve(cells->values.size());
        // One character for each cell keeps positions in the text equal to cell indexes. Larger
        // values are capped, so 12 is shown as '9'.
        for (std::uint8_t v : cells->values) text += static_cast<char>('0' + std::min<int>(v, 9));
    }
    j["rows"] = cells ? cells->rows : 0;
    j["columns"] = cells ? cells->columns : 0;
    j["cells"] = text;
    j["up"] = e.up;
    j["connections"] = e.connections;
    j["sources"] = e.sources;
    j["configurations"] = e.configurations;
    j["updating"] = e.update.state == "erasing" || e.update.state == "programming";
    return j;
}

// ---------------------------------------------------------------------------
// Actions

namespace {

// Reads the identity into the entry (called with e.action held).
void readIdentity(xelpxi::Card &card, json &identity, std::string &error, std::mutex &snap) {
    // The card is asked before snap is locked. A library error is stored as text and not thrown,
    // so a card whose identity cannot be read can still be brought up and used.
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

}  // namespace

json Panel::bringUp(const std::string &resource) {
    Entry &e = entry(resource);
    ActionGate gate(*this, &e);
    std::lock_guard<std::mutex> lock(e.action);
    // The old session is closed before the new one is opened, and the snapshot is taken in
    // between. If opening then fails, reads show the card as down, without the old identity or
    // paths.
    if (e.card) {
        e.card.reset();  // opens the panel's paths and closes the card
        {
            std::lock_guard<std::mutex> snap(e.snap);
            e.identity = nullptr;  // until the card is open again
            e.identityError.clear();
        }
        snapshot(e);
    }
    e.card = std::make_unique<xelpxi::Card>(e.info.resource);
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    snapshot(e);
    return card(resource);
}

json Panel::act(const std::string &resource, const std::function<void(Entry &)> &change) {
    Entry &e = upEntry(resource);
    // Declared before the lock, so it is destroyed after it: by the time the count reaches zero
    // for a waiting update, the action mutex is already free.
    ActionGate gate(*this, &e);
    std::lock_guard<std::mutex> lock(e.action);
    change(e);
    snapshot(e);
    // card() takes only snap, so it can be called here while action is still held.
    return card(resource);
}

json Panel::clear(const std::string &resource) {
    return act(resource, [](Entry &e) { e.card->disconnect_all(); });
}

json Panel::refresh() {
    // The null entry means all cards, which the gate refuses during an update of any of them.
    ActionGate gate(*this, nullptr);
    for (const auto &e : entries_) {
        std::lock_guard<std::mutex> lock(e->action);
        // Cards that are not brought up are passed over and not opened.
        if (e->card) readIdentity(*e->card, e->identity, e->identityError, e->snap);
    }
    return chassis();
}

json Panel::connect(const std::string &resource, const std::string &a, const std::string &b) {
    // The names are checked inside the change, so a wrong one throws before the card is called.
    return act(resource, [&](Entry &e) { e.card->connect(channelName(e, a), channelName(e, b)); });
}

json Panel::disconnect(const std::string &resource, const std::string &a, const std::string &b) {
    return act(resource, [&](Entry &e) { e.card->disconnect(channelName(e, a), channelName(e, b)); });
}

void Panel::checkRouteNames(const Entry &e, const std::string &routes) const {
    // Called for its exceptions; the returned names are dropped. Checking every route before the
    // card sees the string means one unknown name refuses the whole request before any relay
    // moves.
    for (const auto &[a, b] : xelpxi::parse_routes(routes)) {
        channelName(e, a);
        channelName(e, b);
    }
}

json Panel::connectRoutes(const std::string &resource, const std::string &routes) {
    return act(resource, [&](Entry &e) {
        checkRouteNames(e, routes);
        e.card->connect_multiple(routes);
    });
}

json Panel::disconnectRoutes(const std::string &resource, const std::string &routes) {
    return act(resource, [&](Entry &e) {
        checkRouteNames(e, routes);
        e.card->disconnect_multiple(routes);
    });
}

json Panel::canConnect(const std::string &resource, const std::string &a, const std::string &b) {
    Entry &e = upEntry(resource);
    ActionGate gate(*this, &e);
    const std::string na = channelName(e, a), nb = channelName(e, b);
    std::lock_guard<std::mutex> lock(e.action);
    // A path that cannot be made is an ordinary answer here, not an error. Nothing is switched, so
    // act() and its snapshot are not needed.
    const xelpxi::PathCapability capability = e.card->can_connect(na, nb);
    return {{"route", na + "->" + nb}, {"capability", xelpxi::to_string(capability)}, {"reason", reasonOf(capability)}};
}

json Panel::setSource(const std::string &resource, const std::string &channel, bool source) {
    return act(resource, [&](Entry &e) { e.card->set_source_channel(channelName(e, channel), source); });
}

json Panel::setConfiguration(const std::string &resource, const std::string &channel, bool configuration) {
    return act(resource, [&](Entry &e) {
        // The name is checked first, so an unknown channel gets 400 even on a card that is no
        // matrix, and the 422 below is left for valid names.
        const std::string n = channelName(e, channel);
        if (e.geometry.kind != Geometry::Kind::matrix) {
            throw ApiError{422, e.info.resource + " (" + e.info.model + ") is no matrix: it has no configuration channels"};
        }
        e.card->set_configuration_channel(n, configuration);
    });
}

json Panel::selfTest(const std::string &resource, std::optional<int> module) {
    Entry &e = upEntry(resource);
    ActionGate gate(*this, &e);
    std::lock_guard<std::mutex> lock(e.action);
    json result;
    if (module) {
        if (e.info.type != XEL_TYPE_7340) {
            throw ApiError{422, e.info.resource + " (" + e.info.model + ") has no modules: only the 7340 has a module relay test"};
        }
        if (*module < 1 || *module > 12) throw ApiError{400, "module " + std::to_string(*module) + " is outside 1-12"};
        const xelpxi::RelayTestResult r = e.card->relay_self_test(*module);
        json words = json::array();
        for (std::uint32_t w : r.words) {
            // "0x", eight digits and the terminator take 11 characters, so the buffer is large
            // enough; 255 becomes "0x000000FF".
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", w);
            words.push_back(hex);
        }
        result = {{"module", r.module}, {"passed", r.passed}, {"words", words}, {"differingWords", r.differing_words}};
    } else {
        const xelpxi::SelfTestResult r = e.card->self_test();
        result = {{"passed", r.passed}, {"text", r.text}};
    }
    // Identity and paths are both read again, so later reads reflect the card as it is after the
    // test.
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    snapshot(e);
    return result;
}

json Panel::wear(const std::string &resource) const {
    const Entry &e = entry(resource);
    // Unavailable wear is reported as a normal answer with a message, both when the library offers
    // no counter and when the card has nothing to count.
    if (sim_.matrixWear == nullptr) {
        return {{"available", false}, {"message", "the VISA library in use counts no relay operations"}};
    }
    const std::optional<WearCells> wear = readMatrixWear(sim_, e.info.resource);
    if (!wear) {
        return {{"available", false},
                {"message", e.info.resource + " (" + e.info.model + ") has no crosspoints or channels to show wear of"}};
    }
    return {{"available", true},
            {"rows", wear->rows},
            {"columns", wear->columns},
            {"counts", wear->counts},
            {"note", "operations of each crosspoint or channel relay since the card was made or its wear was reset "
                     "(xelpxi chassis reset-wear)"}};
}

// ---------------------------------------------------------------------------
// Firmware update

json Panel::updateJson(const Entry &e) {
    using namespace std::chrono;
    // Callers hold e.snap, so the fields belong to one moment of the update.
    const Entry::Update &u = e.update;
    const std::string &resource = e.info.resource;
    // The clock stops at the recorded end, so elapsed time no longer grows after the update. An
    // idle card reports 0 because its start time was never set.
    const auto end = (u.state == "finished" || u.state == "failed") ? u.ended : steady_clock::now();
    json j = {{"resource", resource},
              {"state", u.state},
              {"imageSize", u.imageSize},
              {"chunks", u.chunks},
              {"expectedChunks", u.expectedChunks},
              {"bytes", u.bytes},
              {"fraction", u.fraction},
              {"eraseSeconds", xelpxi::UpdateProgress::kEraseSeconds},
              {"elapsedSeconds", u.state == "idle" ? 0.0 : duration<double>(end - u.started).count()},
              {"message", u.message}};
    return j;
}

json Panel::startUpdate(const std::string &resource, const std::string &image) {
    Entry &e = entry(resource);
    // Size errors are refused before anything is written or claimed, while the card's image area
    // is still untouched.
    if (image.empty()) {
        throw ApiError{400, "the image is empty; an update would erase the card's image area and program nothing"};
    }
    if (image.size() > static_cast<std::size_t>(XEL_IMAGE_AREA_SIZE)) {
        throw ApiError{413, "the image is " + std::to_string(image.size()) + " bytes, larger than the card's image area (" +
                                std::to_string(XEL_IMAGE_AREA_SIZE) + " bytes); nothing was erased"};
    }
    {
        // The gate lives only in this block. Held any longer, it would keep this card's own count
        // at one, and the wait for zero below would never end.
        ActionGate gate(*this, &e);  // refuses while this card's update runs
        if (!e.card) throw notUp(e.info.resource);
    }

    std::string path = (std::filesystem::temp_directory_path() / "xelpxi-panel-image-XXXXXX").string();
    // mkstemp replaces the X characters in place, so path then holds the real file name that the
    // update thread opens and removes.
    const int fd = mkstemp(path.data());
    if (fd < 0) throw ApiError{500, "cannot create a file for the image in " + std::filesystem::temp_directory_path().string()};
    // A short write counts as failure, so a truncated image never reaches the card.
    const bool written = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    ::close(fd);
    if (!written) {
        std::remove(path.c_str());
        throw ApiError{500, "cannot write the image to " + path};
    }

    {
        std::unique_lock<std::mutex> lock(gateMutex_);
        // The gate above let a request through if another card was updating; this check limits the
        // panel to one update at a time.
        if (updating_ != nullptr) {
            std::remove(path.c_str());
            throw ApiError{409, "a firmware update of " + updating_->info.resource + " is running already"};
        }
        // Claimed before the wait. The wait releases gateMutex_, but new actions on this card are
        // now refused, so the count can only fall.
        updating_ = &e;
        gateChanged_.wait(lock, [&] { return e.actionsInFlight == 0; });
    }
    // Assigning to a std::thread that is still joinable would terminate the process. The old
    // thread clears updating_ as its last step, so this join is brief.
    if (updateThread_.joinable()) updateThread_.join();  // the last update, ended
    {
        std::lock_guard<std::mutex> lock(e.snap);
        // Reset before the thread starts, so an old "failed" state or failure cannot be taken for
        // the result of this update.
        e.update = Entry::Update{};
        e.update.state = "erasing";
        e.update.imageSize = static_cast<long long>(image.size());
        // Integer division plus one: 1000 bytes give 3 + 1 = 4, and 512 bytes give 2 + 1 = 3. The
        // library's progress reports replace this first figure.
        e.update.expectedChunks = static_cast<long long>(image.size()) / 256 + 1;
        e.update.message = "erasing the image area";
        e.update.started = std::chrono::steady_clock::now();
    }
    updateThread_ = std::thread(&Panel::runUpdate, this, std::ref(e), path, static_cast<long long>(image.size()));

    // An update the card refuses at once is answered as the refusal.
    std::unique_lock<std::mutex> lock(e.snap);
    // Returns early when the update ends within 300 ms; otherwise the answer is the progress so
    // far and the client goes on with updateStatus().
    e.updateChanged.wait_for(lock, std::chrono::milliseconds(300),
                             [&] { return e.update.state == "finished" || e.update.state == "failed"; });
    if (e.update.failure) throw *e.update.failure;
    return updateJson(e);
}

void Panel::runUpdate(Entry &e, std::string imagePath, long long imageSize) {
    // Held for the whole update, which keeps other calls off the card. Status reads still work,
    // because they need only snap.
    std::lock_guard<std::mutex> action(e.action);
    std::optional<ApiError> failure;
    long long programmed = 0;
    try {
        programmed = e.card->update_firmware(imagePath, [&](const xelpxi::UpdateProgress &p) {
            // Taken anew for each progress report, so readers get in between reports.
            std::lock_guard<std::mutex> lock(e.snap);
            using Phase = xelpxi::UpdateProgress::Phase;
            e.update.state = p.phase() == Phase::erasing ? "erasing" : "programming";
            e.update.chunks = p.chunks();
            e.update.expectedChunks = p.expected_chunks();
            e.update.bytes = p.bytes();
            e.update.fraction = p.fraction();
            e.update.message = p.phase() == Phase::erasing ? "erasing the image area" : "programming";
            e.updateChanged.notify_all();
        });
    } catch (const std::exception &x) {
        // An exception leaving a thread's function would end the process, so the error is kept and
        // published below.
        failure = toApiError(x);
    }
    std::remove(imagePath.c_str());
    // Read again after failure as well as success, and before the end is announced, so whoever
    // sees the final state also finds the fresh identity.
    readIdentity(*e.card, e.identity, e.identityError, e.snap);
    {
        std::lock_guard<std::mutex> lock(e.snap);
        e.update.ended = std::chrono::steady_clock::now();
        if (failure) {
            e.update.state = "failed";
            e.update.message = failure->message;
            e.update.failure = failure;
        } else {
            e.update.state = "finished";
            e.update.fraction = 1;
            e.update.bytes = programmed;
            e.update.message = "programmed " + std::to_string(programmed) + " of " + std::to_string(imageSize) + " bytes";
        }
        e.updateChanged.notify_all();
    }
    // The final state is published before the claim is dropped, so the next update cannot reset
    // the fields first and then have them overwritten by this one.
    std::lock_guard<std::mutex> lock(gateMutex_);
    updating_ = nullptr;
    gateChanged_.notify_all();
}

json Panel::updateStatus(const std::string &resource) const {
    const Entry &e = entry(resource);
    std::lock_guard<std::mutex> lock(e.snap);
    return updateJson(e);
}

bool Panel::updateRunning() const {
    std::lock_guard<std::mutex> lock(gateMutex_);
    // Can still be true for a moment after the state reads "finished", because the claim is
    // dropped last.
    return updating_ != nullptr;
}

// ---------------------------------------------------------------------------

ApiError toApiError(const std::exception &error) {
    // Goes from the most specific type to the least. An ApiError passes through unchanged, so its
    // status and message survive.
    if (const auto *api = dynamic_cast<const ApiError *>(&error)) return *api;
    // Tested ahead of the general library error, so a refused path is answered as a 409 conflict
    // with its capability and route.
    if (const auto *path = dynamic_cast<const xelpxi::PathError *>(&error)) {
        json extra = {{"capability", xelpxi::to_string(path->capability())}, {"route", path->route()}};
        // The capability's reason is said of a path; a refused channel role
        // (route "c3") has only the layer's message.
        if (path->route().find("->") != std::string::npos) extra["reason"] = reasonOf(path->capability());
        return {409, path->what(), extra};
    }
    if (const auto *x = dynamic_cast<const xelpxi::Error *>(&error)) {
        // An error with code 0 is answered as a bad request. Other codes give 422 when the
        // operation is unsupported and 502 otherwise, with the code included for the client.
        if (x->code() == 0) return {400, x->what()};
        json extra = {{"code", x->code()}};
        if (!x->visa_name().empty()) extra["visaName"] = x->visa_name();
        return {x->code() == XEL_ERR_UNSUPPORTED ? 422 : 502, x->what(), extra};
    }
    return {500, error.what()};
}

}  // namespace xelpanel
