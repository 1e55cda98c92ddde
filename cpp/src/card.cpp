// Card: open and close, channels and paths, route lists, source and
// configuration channels, debounce.
#include <algorithm>
#include <set>

#include "card_state.h"
#include "layer.h"

namespace xelpxi {

namespace {

constexpr CardType kNoSwitching{0, 0, "", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0, Capability{}};

std::string route_text(const std::string &a, const std::string &b) { return a + "->" + b; }

// The resources an open Card of this process holds (lower case): a second
// Card for one of them would initialise the card under the first one's
// paths, and the library's reopen of a name takes the first one's session.
class OpenCards {
public:
    static std::string key(const std::string &resource) { return detail::lower(resource); }
    void take(const std::string &resource) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!held_.insert(key(resource)).second)
            throw Error("open " + resource + ": the card is already open as another Card of this process");
    }
    void give_up(const std::string &resource) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(key(resource));
    }

private:
    std::mutex mutex_;
    std::set<std::string> held_;
};

OpenCards &open_cards() {
    static OpenCards cards;
    return cards;
}

std::string model_name_of(const CardType *type, std::uint16_t code) {
    if (type != nullptr) return type->model;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

}  // namespace

Card::State::State(std::string resource_name, XelHandle h, const CardType *card_layout,
                   std::string model_name)
    : resource(std::move(resource_name)),
      model(std::move(model_name)),
      handle(h),
      layout(card_layout),
      type(card_layout != nullptr ? card_layout->type : 0),
      topology(card_layout != nullptr ? *card_layout : kNoSwitching) {}

void Card::State::require_open() const {
    if (!open) throw Error("card " + resource + " is closed");
}

void Card::State::require_switching(const std::string &context) const {
    require_open();
    if (topology.count() == 0) throw Error(XEL_ERR_UNSUPPORTED, context + " on " + resource + " (" + model + ": no channels)");
}

int Card::State::channel(const std::string &name, const std::string &context) const {
    const std::optional<int> id = topology.find(name);
    if (!id)
        throw PathError(PathCapability::path_unsupported, context,
                        context + ": " + model + " card " + resource + " has no channel \"" + name + "\" (path_unsupported)");
    return *id;
}

int Card::State::transfer(const std::vector<std::uint32_t> &bitmap) {
    if (type != XEL_TYPE_7362) return XEL_OpMatrix(handle, bitmap.data(), static_cast<int>(bitmap.size()));
    // The 7362's whole-card write (XEL_OpMatrix) always closes channels 15
    // and 16.  Its channel operations keep every channel as asked (one relay
    // each; requests accumulate in the library's image): channels 1..26 are
    // staged without any register access, and the image goes to the card in
    // one transfer, with XEL_OpSwitch where channel 27 or 28 changes (they
    // cannot be staged; both changing takes two transfers, in one
    // direction), else with XEL_WriteMatrixData.
    auto closed = [&](int channel) { return static_cast<int>((bitmap[0] >> (channel - 1)) & 1u); };
    for (int channel = 1; channel <= 26; ++channel) {
        const int staged = XEL_SetMatrixData(handle, 0, channel, closed(channel));
        if (staged < 0) return staged;
    }
    bool sent = false;
    for (int channel : {27, 28}) {
        bool &held = image7362[channel - 27];
        if (held == (closed(channel) != 0)) continue;
        const int status = XEL_OpSwitch(handle, 0, channel, closed(channel));
        held = closed(channel) != 0;  // the image keeps the request, even from a card that stayed busy
        sent = true;
        if (status < 0) return status;
    }
    return sent ? 0 : XEL_WriteMatrixData(handle);
}

namespace {

// XEL_Init; a type the library has no initialisation for (its -9) needs none.
int initialise_card(XelHandle handle) {
    const int status = XEL_Init(handle);
    return status == XEL_ERR_UNSUPPORTED ? 0 : status;
}

}  // namespace

void Card::State::initialise(const std::string &context) {
    if (initialised) return;
    const int status = initialise_card(handle);
    last_change = detail::clock_now();
    check(status, context + " on " + resource + ": its initialisation");
    image_cleared();
    initialised = true;
}

void Card::State::send(const detail::PathSet &next, const std::string &context) {
    initialise(context);
    const int status = transfer(next.bitmap(topology));
    // A refusal before any register access (-15, -3, -9) moves no relay; a
    // card that stayed busy may have moved some.
    if (status != XEL_ERR_CLOSURE_LIMIT) last_change = detail::clock_now();
    check(status, context + " on " + resource);
    paths = next;
}

// ---------------------------------------------------------------------------
// Open and close

namespace {

std::unique_ptr<Card::State> open_card(const std::string &resource, bool initialise) {
    XelHandle handle = 0;
    std::uint16_t code = 0;
    int status = XEL_OpenSpecifiedCard(resource.c_str(), &handle);
    if (status >= 0) status = XEL_GetMODEID(handle, &code);
    if (status >= 0 && initialise) status = initialise_card(handle);
    if (status < 0 && handle != 0) XEL_CloseSpecifiedCard(handle);
    check(status, "open " + resource);
    const CardType *layout = card_type_of_model(code);
    auto state = std::make_unique<Card::State>(resource, handle, layout, model_name_of(layout, code));
    state->initialised = initialise;
    return state;
}

std::unique_ptr<Card::State> take_and_open(const std::string &resource, bool initialise) {
    open_cards().take(resource);
    try {
        return open_card(resource, initialise);
    } catch (...) {
        open_cards().give_up(resource);
        throw;
    }
}

}  // namespace

Card::Card(const std::string &resource) : state_(take_and_open(resource, true)) {}

Card::Card(const std::string &resource, KeepRelays) : state_(take_and_open(resource, false)) {}

Card::~Card() {
    try {
        close();
    } catch (const Error &) {
        // A destructor cannot report; close() does.
    }
}

Card::Card(Card &&other) noexcept = default;

Card &Card::operator=(Card &&other) noexcept {
    if (this != &other) {
        try {
            close();
        } catch (const Error &) {
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

void Card::close() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    State &s = *state_;
    if (!s.open) return;
    s.open = false;
    int status = 0;
    if (!s.paths.paths.empty()) {
        status = s.transfer(std::vector<std::uint32_t>(static_cast<std::size_t>(s.topology.bitmap_words()), 0));
        s.paths.paths.clear();
    }
    const int closed = XEL_CloseSpecifiedCard(s.handle);
    open_cards().give_up(s.resource);
    check(status, "open the paths of " + s.resource + " before its close");
    check(closed, "close " + s.resource);
}

unsigned long Card::release() {
    State &s = state_of_card(state_);
    unsigned long handle = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        handle = s.handle;
        if (s.open) open_cards().give_up(s.resource);
    }
    state_.reset();
    return handle;
}

#define XELPXI_LOCKED_STATE                                      \
    State &s = state_of_card(state_);                                 \
    std::lock_guard<std::mutex> lock(s.mutex)

const std::string &Card::resource() const { return state_of_card(state_).resource; }
const std::string &Card::model() const { return state_of_card(state_).model; }
int Card::type() const { return state_of_card(state_).type; }
bool Card::initialised() const {
    XELPXI_LOCKED_STATE;
    return s.initialised;
}
unsigned long Card::handle() const { return state_of_card(state_).handle; }
int Card::rows() const {
    const State &s = state_of_card(state_);
    return s.layout != nullptr ? s.layout->rows : 0;
}
int Card::columns() const {
    const State &s = state_of_card(state_);
    if (s.layout == nullptr) return 0;
    return s.layout->columns;
}

std::vector<std::string> channel_names(int type) {
    const CardType *t = card_type(type);
    return t != nullptr ? detail::Topology(*t).names() : std::vector<std::string>{};
}

std::vector<std::string> Card::channels() const { return state_of_card(state_).topology.names(); }

// ---------------------------------------------------------------------------
// Paths

PathCapability Card::can_connect(const std::string &a, const std::string &b) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("can_connect");
    const std::optional<int> x = s.topology.find(a), y = s.topology.find(b);
    if (!x || !y) return PathCapability::path_unsupported;
    return s.paths.plan(s.topology, *x, *y, nullptr);
}

namespace {

// Adds the path a->b to next, or throws the PathError that refuses it.
void add_path(const Card::State &s, detail::PathSet &next, const std::string &a, const std::string &b) {
    const std::string route = route_text(a, b);
    const int x = s.channel(a, route), y = s.channel(b, route);
    detail::Path path{};
    const PathCapability capability = next.plan(s.topology, x, y, &path);
    if (capability != PathCapability::path_available) {
        std::string why;
        switch (capability) {
        case PathCapability::path_exists: why = "the path is already connected"; break;
        case PathCapability::path_unsupported: why = "no relay of the card joins these channels"; break;
        case PathCapability::resource_in_use: why = "every configuration channel it could use carries another path"; break;
        case PathCapability::source_conflict: why = "the path would join two source channels"; break;
        case PathCapability::channel_not_available: why = "a configuration channel is no endpoint"; break;
        case PathCapability::path_available: break;
        }
        throw PathError(capability, route, "connect " + route + " on " + s.resource + ": " + why + " (" +
                                               to_string(capability) + ")");
    }
    next.paths.push_back(path);
}

// Removes the connected path a->b from next, or throws.
void remove_path(const Card::State &s, detail::PathSet &next, const std::string &a, const std::string &b) {
    const std::string route = route_text(a, b);
    const int x = s.channel(a, route), y = s.channel(b, route);
    const int i = next.find(x, y);
    if (i < 0)
        throw PathError(PathCapability::path_available, route,
                        "disconnect " + route + " on " + s.resource + ": the path is not connected");
    next.paths.erase(next.paths.begin() + i);
}

}  // namespace

void Card::connect(const std::string &a, const std::string &b) {
    XELPXI_LOCKED_STATE;
    s.require_switching("connect");
    detail::PathSet next = s.paths;
    add_path(s, next, a, b);
    s.send(next, "connect " + route_text(a, b));
}

void Card::disconnect(const std::string &a, const std::string &b) {
    XELPXI_LOCKED_STATE;
    s.require_switching("disconnect");
    detail::PathSet next = s.paths;
    remove_path(s, next, a, b);
    s.send(next, "disconnect " + route_text(a, b));
}

void Card::disconnect_all() {
    XELPXI_LOCKED_STATE;
    s.require_switching("disconnect_all");
    if (s.paths.paths.empty()) {
        // Paths another program connected are unknown: every relay opens.
        s.initialise("disconnect_all");
        return;
    }
    detail::PathSet next = s.paths;
    next.paths.clear();
    s.send(next, "disconnect_all");
}

std::vector<Route> Card::connections() const {
    XELPXI_LOCKED_STATE;
    s.require_switching("connections");
    std::vector<Route> out;
    for (const detail::Path &p : s.paths.paths) out.emplace_back(s.topology.name(p.a), s.topology.name(p.b));
    return out;
}

std::vector<std::string> Card::path(const std::string &a, const std::string &b) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("path");
    const std::string route = route_text(a, b);
    const int i = s.paths.find(s.channel(a, route), s.channel(b, route));
    if (i < 0) throw PathError(PathCapability::path_available, route, "path " + route + " on " + s.resource + ": not connected");
    // The hops from a to b, in the order asked.
    std::vector<int> hops = s.paths.paths[static_cast<std::size_t>(i)].hops;
    if (hops.front() != s.channel(a, route)) std::reverse(hops.begin(), hops.end());
    std::vector<std::string> names;
    for (int id : hops) names.push_back(s.topology.name(id));
    return names;
}

void Card::connect_multiple(const std::string &routes) { reroute("", routes); }
void Card::disconnect_multiple(const std::string &routes) { reroute(routes, ""); }

void Card::reroute(const std::string &disconnect_routes, const std::string &connect_routes) {
    const std::vector<Route> going = parse_routes(disconnect_routes);
    const std::vector<Route> coming = parse_routes(connect_routes);
    XELPXI_LOCKED_STATE;
    s.require_switching(coming.empty() ? "disconnect_multiple" : "connect_multiple");
    // Every route is checked before the card is touched.
    detail::PathSet opened = s.paths;
    for (const auto &[a, b] : going) remove_path(s, opened, a, b);
    detail::PathSet closed = opened;
    for (const auto &[a, b] : coming) add_path(s, closed, a, b);
    // Break before make: the opens in one transfer, then the closes in one.
    if (!going.empty()) s.send(opened, "disconnect " + disconnect_routes);
    if (!coming.empty()) s.send(closed, "connect " + connect_routes);
}

// ---------------------------------------------------------------------------
// Source and configuration channels

void Card::set_source_channel(const std::string &channel, bool source) {
    XELPXI_LOCKED_STATE;
    s.require_switching("set_source_channel");
    const int id = s.channel(channel, channel);
    detail::PathSet next = s.paths;
    if (!source) {
        next.sources.erase(id);
    } else {
        if (next.configurations.count(id) != 0)
            throw PathError(PathCapability::channel_not_available, channel,
                            "set_source_channel " + channel + ": a configuration channel cannot be a source");
        next.sources.insert(id);
        if (next.joins_sources(s.topology, {}))
            throw PathError(PathCapability::source_conflict, channel,
                            "set_source_channel " + channel + ": connected paths join it to another source");
    }
    s.paths = next;
}

bool Card::is_source_channel(const std::string &channel) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("is_source_channel");
    return s.paths.sources.count(s.channel(channel, channel)) != 0;
}

void Card::set_configuration_channel(const std::string &channel, bool configuration) {
    XELPXI_LOCKED_STATE;
    s.require_switching("set_configuration_channel");
    const int id = s.channel(channel, channel);
    const std::string context = "set_configuration_channel " + channel;
    if (!s.topology.matrix())
        throw PathError(PathCapability::path_unsupported, channel,
                        context + ": only rows and columns of matrix cards route paths");
    if (!configuration) {
        if (s.paths.carries(id)) throw PathError(PathCapability::resource_in_use, channel, context + ": it carries a path");
        s.paths.configurations.erase(id);
        return;
    }
    if (s.paths.sources.count(id) != 0)
        throw PathError(PathCapability::source_conflict, channel, context + ": a source cannot be a configuration channel");
    for (const detail::Path &p : s.paths.paths)
        if (p.a == id || p.b == id)
            throw PathError(PathCapability::channel_not_available, channel, context + ": it ends a connected path");
    s.paths.configurations.insert(id);
}

bool Card::is_configuration_channel(const std::string &channel) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("is_configuration_channel");
    return s.paths.configurations.count(s.channel(channel, channel)) != 0;
}

// ---------------------------------------------------------------------------
// Debounce

void Card::set_settling_time(std::chrono::microseconds settling_time) {
    XELPXI_LOCKED_STATE;
    if (settling_time.count() < 0) throw Error("set_settling_time: a settling time cannot be negative");
    s.settling = settling_time;
}

std::chrono::microseconds Card::settling_time() const {
    XELPXI_LOCKED_STATE;
    return s.settling;
}

namespace {

// Time left until the card is debounced (zero or less: debounced).
std::chrono::steady_clock::duration unsettled(const Card::State &s) {
    if (!s.last_change) return std::chrono::steady_clock::duration::zero();
    return *s.last_change + s.settling - detail::clock_now();
}

}  // namespace

bool Card::is_debounced() const {
    XELPXI_LOCKED_STATE;
    return unsettled(s) <= std::chrono::steady_clock::duration::zero();
}

void Card::wait_for_debounce(std::chrono::milliseconds timeout) const {
    const State &s = state_of_card(state_);
    const auto deadline = detail::clock_now() + timeout;
    for (;;) {
        std::chrono::steady_clock::duration left;
        {
            // The card stays free while its caller waits: a change from
            // another thread restarts the settling time.
            std::lock_guard<std::mutex> lock(s.mutex);
            left = unsettled(s);
        }
        if (left <= left.zero()) return;
        const auto now = detail::clock_now();
        if (now >= deadline) throw Error(XEL_ERR_TIMEOUT, "wait_for_debounce on " + s.resource);
        detail::clock_sleep(std::min(left, std::chrono::steady_clock::duration(deadline - now)));
    }
}

}  // namespace xelpxi
