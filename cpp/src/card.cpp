// Card: open and close, channels and paths, route lists, source and
// configuration channels, debounce.
#include <unistd.h>

#include <algorithm>
#include <set>

#include "card_state.h"
#include "layer.h"
#include "relay_life/counting.h"
#include "visa_lookup.h"

namespace xelpxi {

namespace {

// Carries a card from opening through switching, reservations and settling to its close, on top of
// the XEL_ library and a record shared by the programs of the machine. A change takes the Card's
// mutex, then the machine-wide lock, which re-reads the record. It plans on a copy of the path set
// and hands that copy to send, which moves the relays and only then adopts and commits it. Owner
// slots in the record decide whose paths a call may open, and a reservation holds off other
// programs' changes.
constexpr CardType kNoSwitching{0, 0, "", CardLayout::none, 0, 0, "", 0, 0, 0, 0, 0, 0, Capability{}, {0, nullptr, 0}};

std::string route_text(const std::string &a, const std::string &b) { return a + "->" + b; }

// The cards an open Card of this process holds, by the name VISA resolves
// their resource names to: the library's reopen of a name takes the first
// Card's session, and one program is one owner of a card's paths.
class OpenCards {
public:
    // Called before the library is asked for a session, so a second Card never gets as far as
    // sharing the first one's. A refused insert leaves the set as it was, and the first holder
    // keeps its entry.
    void take(const std::string &key, const std::string &resource) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!held_.insert(key).second)
            throw Error("open " + resource + ": the card " + key + " is already open as another Card of this process");
    }
    // Erasing a name that is not held does nothing, so error paths may call this without knowing
    // how far the opening came.
    void give_up(const std::string &key) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.erase(key);
    }

private:
    // Guards held_ alone; it is held just for the one set operation, never across a library call.
    std::mutex mutex_;
    std::set<std::string> held_;
};

// Built on first use, which C++ makes safe between threads, so all Cards of the process share one
// set.
OpenCards &open_cards() {
    static OpenCards cards;
    return cards;
}

// A model without a CardType is named by its code in four hex digits: 0x12 gives "0x0012". The
// longest text is six characters and its NUL, well inside the buffer.
std::string model_name_of(const CardType *type, std::uint16_t code) {
    if (type != nullptr) return type->model;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

}  // namespace

// A null card_layout is allowed: type becomes 0 and the topology is built from kNoSwitching, so
// require_switching refuses path calls while the session itself stays usable.
Card::State::State(std::string resource_name, std::string resolved, XelHandle h, const CardType *card_layout,
                   std::string model_name)
    : resource(std::move(resource_name)),
      key(std::move(resolved)),
      model(std::move(model_name)),
      handle(h),
      layout(card_layout),
      type(card_layout != nullptr ? card_layout->type : 0),
      topology(card_layout != nullptr ? *card_layout : kNoSwitching) {}

// close() clears open before it touches a relay, so a Card whose close failed halfway is refused
// here as well.
void Card::State::require_open() const {
    if (!open) throw Error("card " + resource + " is closed");
}

void Card::State::require_not_scanning(const std::string &context) const {
    if (scanning)
        throw Error(context + " on " + resource + ": the card is busy scanning (abort_scan or wait_for_scan_complete first)");
}

// The checks run from the most basic to the most passing: closed, no channels, scanning. The first
// that fails gives the message. Callers run this before they wait for the machine-wide lock.
void Card::State::require_changeable(const std::string &context) const {
    require_switching(context);
    require_not_scanning(context);
}

// Includes require_open, so callers need no check of their own for a closed card.
void Card::State::require_switching(const std::string &context) const {
    require_open();
    // The message names what the user asked of the card, not the call.
    (void)context;
    if (topology.count() == 0)
        throw Error(XEL_ERR_UNSUPPORTED, resource + ": the " + model + " has no channels to connect, query or disconnect");
}

// Turns a name into the topology's id or throws. For a 7340 and verb "connect" the message reads:
// connect r99->c1 on PXI1::1::INSTR: the 7340 has no channel "r99" (path_unsupported). An empty
// verb drops the leading word, which suits calls that name a channel and not a route.
int Card::State::channel(const std::string &name, const std::string &context, const std::string &verb) const {
    const std::optional<int> id = topology.find(name);
    // One format for every refused path: "<verb> <route> on <resource>: <why> (<capability>)".
    if (!id)
        throw PathError(PathCapability::path_unsupported, context,
                        (verb.empty() ? "" : verb + " ") + context + " on " + resource + ": the " + model +
                            " has no channel \"" + name + "\" (path_unsupported)");
    return *id;
}

// The bitmap is the whole wanted state of the card, not a difference. Returns the library's
// status, negative on failure, and neither throws nor updates the paths: the caller marks the
// change, records it and checks the status.
int Card::State::transfer(const std::vector<std::uint32_t> &bitmap) {
    // Declared first so that it spans every return below, including the early ones after a refused
    // stage or between two transfers.
    detail::relay_life::CountedChange counted(*this);
    if (type != XEL_TYPE_7362) return XEL_OpMatrix(handle, bitmap.data(), static_cast<int>(bitmap.size()));
    // The 7362's whole-card write (XEL_OpMatrix) always closes channels 15
    // and 16.  Its channel operations keep every channel as asked (one relay
    // each; requests accumulate in the library's image): channels 1..26 are
    // staged without any register access, and the image goes to the card in
    // one transfer, with XEL_OpSwitch where channel 27 or 28 changes (they
    // cannot be staged; both changing takes two transfers, in one
    // direction), else with XEL_WriteMatrixData.
    auto closed = [&](int channel) { return static_cast<int>((bitmap[0] >> (channel - 1)) & 1u); };
    // Channel n is bit n-1 of the first word: 0x04000001 closes channels 1 and 27. Open channels
    // are staged too, so that nothing from an earlier request survives in the library's image.
    for (int channel = 1; channel <= 26; ++channel) {
        const int staged = XEL_SetMatrixData(handle, 0, channel, closed(channel));
        if (staged < 0) return staged;
    }
    // Tells whether an XEL_OpSwitch has already carried the staged channels to the card, in which
    // case the final write is not needed.
    bool sent = false;
    for (int channel : {27, 28}) {
        // A reference into the State, so the assignment below lasts to the next transfer. Index 0
        // is channel 27 and index 1 is channel 28.
        bool &held = image7362[channel - 27];
        if (held == (closed(channel) != 0)) continue;
        const int status = XEL_OpSwitch(handle, 0, channel, closed(channel));
        held = closed(channel) != 0;  // the image keeps the request, even from a card that stayed busy
        sent = true;
        if (status < 0) return status;
    }
    // If only channel 27 changes, one XEL_OpSwitch sends everything and 0 is returned. If neither
    // 27 nor 28 changes, nothing has been sent yet and this write delivers channels 1 to 26.
    return sent ? 0 : XEL_WriteMatrixData(handle);
}

namespace {

// XEL_Init; a type the library has no initialisation for (its -9) needs none.
int initialise_card(XelHandle handle) {
    const int status = XEL_Init(handle);
    return status == XEL_ERR_UNSUPPORTED ? 0 : status;
}

}  // namespace

// Runs the initialisation that was put off when the card was opened with its relays in an unknown
// state. Until then the path list cannot be taken as what the card holds. Once relays_known is
// set, the call returns at once. The caller holds the machine-wide lock and commits afterwards.
void Card::State::bring_in_line(const std::string &context) {
    if (record.relays_known) return;
    int status = 0;
    {
        // The inner block ends the counting before check can throw.
        detail::relay_life::CountedChange counted(*this);
        status = initialise_card(handle);
    }
    // Marked before the status is checked: an initialisation that failed may still have moved
    // relays, so the settling time must restart.
    mark_change();
    check(status, context + " on " + resource + ": its initialisation");
    image_cleared();
    // Reached only after success. A failure leaves the flag false, and the next change tries the
    // initialisation again.
    record.relays_known = true;
}

// Makes the card hold exactly the paths of next, which the caller has planned under both locks. On
// success next becomes the current set; on failure the old set stays and an Error is thrown.
void Card::State::send(const detail::PathSet &next, const std::string &context) {
    bring_in_line(context);
    const int status = transfer(next.bitmap(topology));
    // A refusal before any register access (-15, -3, -9) moves no relay; a
    // card that stayed busy may have moved some.
    if (status != XEL_ERR_CLOSURE_LIMIT) mark_change();
    // Commits even on failure, because bring_in_line may have set relays_known. The commit goes by
    // the old path set, so a slot taken for a path that never came about is freed again.
    if (status < 0) {
        commit();
        check(status, context + " on " + resource);
    }
    paths = next;
    // The first successful change after a power cycle ends the notice about dropped paths.
    record.power_lost_paths = 0;
    commit();
    forget_gone_scan_leftovers();
}

// Keeps only the leftovers that are still connected and still belong to this process. One that
// another program disconnected or took over is dropped, so it is not treated as this Card's later.
void Card::State::forget_gone_scan_leftovers() {
    scan_leftovers.erase(std::remove_if(scan_leftovers.begin(), scan_leftovers.end(),
                                        [&](const std::pair<int, int> &p) {
                                            const int i = paths.find(p.first, p.second);
                                            return i < 0 || !mine(paths.paths[static_cast<std::size_t>(i)]);
                                        }),
                         scan_leftovers.end());
}

// ---------------------------------------------------------------------------
// The machine-wide state

void Card::State::lock_machine() {
    // On return the lock is held and the record is current; on an exception the lock has been
    // released. recovered says that the last holder ended without unlocking, so the relays may not
    // match the list.
    const bool recovered = machine->lock();
    try {
        // Brings in what other programs changed since this Card last held the lock; planning on an
        // older copy could overwrite their paths.
        machine->read(record);
        const std::uint64_t power = detail::current_power_id(key);
        // Checked before the recovery case: after a power cycle there is nothing to restore, even
        // if a holder died as well.
        if (record.power_id != power) {
            // The card was powered off and on: every relay dropped open.
            record.power_lost_paths = static_cast<std::uint32_t>(record.paths.paths.size());
            // Counted above, before this clear, so three listed paths leave 3 for notice() to
            // report. Only the list of paths goes; source and configuration marks are settings,
            // not relays, and stay.
            record.paths.paths.clear();
            record.power_id = power;
            // All relays open matches the empty list, so no initialisation is needed before the
            // next change.
            record.relays_known = true;
            machine->resent();
            commit();
        } else if (recovered && !record.relays_known) {
            machine->resent();  // nothing known to send again
        } else if (recovered) {
            // Its last holder died during a change: the card holds the
            // listed paths again.
            const int status = transfer(paths.bitmap(topology));
            // Marked whatever the status, since a failed transfer may have moved some relays.
            mark_change();
            // Only a transfer that succeeded counts as the paths having been sent again. The
            // commit follows in either case, ahead of the check that throws.
            if (status >= 0) machine->resent();
            commit();
            check(status, "the paths of " + resource + " again after a program died changing them");
        }
    } catch (...) {
        // No caller gets as far as holding the lock when this function throws, so it has to be let
        // go here.
        machine->unlock();
        throw;
    }
    forget_gone_scan_leftovers();  // as the machine's paths are now
}

// Tidies the owner table, then writes the record for the other programs. Needs the machine-wide
// lock.
void Card::State::commit() {
    // Owner slots no path refers to are free again.
    std::vector<bool> used(record.owners.size(), false);
    // An owner index outside the table is skipped; such a path has no known owner.
    for (const detail::Path &p : paths.paths)
        if (p.owner >= 0 && static_cast<std::size_t>(p.owner) < used.size()) used[static_cast<std::size_t>(p.owner)] = true;
    // A free slot is blanked and not erased, because paths refer to owners by index. With owners
    // A, B, C and paths of slots 0 and 2, slot 1 becomes blank and C keeps index 2.
    for (std::size_t i = 0; i < used.size(); ++i)
        if (!used[i]) record.owners[i] = detail::OwnerEntry{};
    machine->write(record);
}

// Finds this process's slot, or takes the first blank one, or adds one at the end. A path must
// refer to the slot by the time commit next runs, or commit blanks it again.
int Card::State::my_slot() {
    const detail::OwnerEntry self = me();
    int free = -1;
    for (std::size_t i = 0; i < record.owners.size(); ++i) {
        detail::OwnerEntry &o = record.owners[i];
        if (detail::same_process(o, self)) {
            // Refreshes the label, which may have been changed since the slot was taken.
            o.label = label;
            return static_cast<int>(i);
        }
        // Remembers the first blank slot but keeps looking, since this process's own entry may
        // come later in the table. Returning early would give one process two slots.
        if (o.pid == 0 && free < 0) free = static_cast<int>(i);
    }
    if (free < 0) {
        free = static_cast<int>(record.owners.size());
        record.owners.emplace_back();
    }
    record.owners[static_cast<std::size_t>(free)] = self;
    return free;
}

// An owner index of -1 or beyond the table belongs to nobody, so the answer is false and the path
// counts as another's.
bool Card::State::mine(const detail::Path &path) const {
    return path.owner >= 0 && static_cast<std::size_t>(path.owner) < record.owners.size() &&
           detail::same_process(record.owners[static_cast<std::size_t>(path.owner)], me());
}

namespace {

// A full example: scan (pid 412, "rig A", user 1001, ended). The label appears only if there is
// one, and the user only if it differs from the user running this process.
std::string owner_text(const detail::OwnerEntry &o, bool living) {
    if (o.pid == 0) return "an unknown program";
    std::string text = o.program + " (pid " + std::to_string(o.pid);
    if (!o.label.empty()) text += ", \"" + o.label + "\"";
    if (o.uid != static_cast<unsigned>(getuid())) text += ", user " + std::to_string(o.uid);
    if (!living) text += ", ended";
    return text + ")";
}

Owner public_owner(const detail::OwnerEntry &o) { return Owner{o.pid, o.program, o.label, o.uid}; }

}  // namespace

// Accepts any index; one outside the table gives "an unknown program". Whether the owner still
// runs is asked afresh at each call.
std::string Card::State::describe_owner(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= record.owners.size()) return owner_text({}, false);
    const detail::OwnerEntry &o = record.owners[static_cast<std::size_t>(slot)];
    return owner_text(o, detail::alive(o));
}

// Passes when there is no reservation or this process holds it. Call it with the machine-wide lock
// held, so that the answer stays true for the change that follows.
void Card::State::require_unreserved(const std::string &context) {
    if (!record.reservation || detail::same_process(*record.reservation, me())) return;
    if (!detail::alive(*record.reservation)) {
        // Dropped from the record in memory only; it reaches the other programs with the caller's
        // next commit.
        record.reservation.reset();  // its process ended: so did the reservation
        return;
    }
    throw Error(context + " on " + resource + ": the card is reserved by " + owner_text(*record.reservation, true) +
                "; it may be read, not changed, until the reservation ends");
}

// Paths of ended programs count too, since mine() is false for them. An unforced initialise
// therefore refuses to open orphaned paths, and close leaves them connected.
bool Card::State::others_hold_paths() const {
    for (const detail::Path &p : paths.paths)
        if (!mine(p)) return true;
    return false;
}

std::string Card::State::others_paths() const {
    std::string text;
    for (const detail::Path &p : paths.paths) {
        if (mine(p)) continue;
        if (!text.empty()) text += "; ";
        text += topology.name(p.a) + "->" + topology.name(p.b) + " of " + describe_owner(p.owner);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Open and close

namespace {

// Opens the session, identifies the card, joins its shared record and, where nobody would lose a
// path, initialises it. The caller has already taken key in open_cards.
std::unique_ptr<Card::State> open_card(const std::string &resource, const std::string &key, bool initialise) {
    XelHandle handle = 0;
    std::uint16_t code = 0, vendor = 0;
    int status = XEL_OpenSpecifiedCard(resource.c_str(), &handle);
    // Gives the commonest failure a text of its own; check throws here, so the general message
    // below is for the other errors.
    if (status == XEL_ERR_CARD_NUMBER) check(status, "open " + resource + ": " + detail::no_such_card(resource));
    // Each step runs only if the one before succeeded, so status keeps the first failure for the
    // check below.
    if (status >= 0) status = XEL_GetMODEID(handle, &code);
    if (status >= 0) status = XEL_GetMANFID(handle, &vendor);
    // Identification failed after the session was opened, and no State exists yet that could close
    // it. A handle of 0 means there is no session.
    if (status < 0 && handle != 0) XEL_CloseSpecifiedCard(handle);
    check(status, "open " + resource);
    // Null for a model without a CardType. The card still opens, but without channels.
    const CardType *layout = card_type_of_model(code);
    auto state = std::make_unique<Card::State>(resource, key, handle, layout, model_name_of(layout, code));
    // A state that cannot be trusted leaves the card alone: the library's
    // close would open every relay, other programs' paths too (the session
    // stays with the library until the process ends).
    bool created = false;
    state->machine = detail::MachineState::open(detail::state_place(), key, vendor, code, state->topology, created);
    Card::State &s = *state;
    detail::relay_life::attach(s);
    // Held until the function returns: no other program can connect a path between the test for an
    // empty list and the initialisation that opens every relay.
    MachineLock lock(s);
    // A reservation of this process, or of one that has ended, does not count.
    const bool reserved = s.record.reservation && detail::alive(*s.record.reservation) &&
                          !detail::same_process(*s.record.reservation, s.me());
    // A living program's reservation keeps the relays as they are even when the list is empty,
    // because an initialisation is a change.
    if (initialise && s.paths.paths.empty() && !reserved) {
        // Nobody holds a path: the card starts with every relay open.
        int init = 0;
        {
            detail::relay_life::CountedChange counted(s);
            init = initialise_card(handle);
        }
        // Recorded and committed before the check below throws, so other programs learn that a
        // failed initialisation left the relays unknown.
        s.record.relays_known = init >= 0;
        s.record.power_lost_paths = 0;
        s.commit();
        if (init < 0) XEL_CloseSpecifiedCard(handle);
        check(init, "open " + resource + ": its initialisation");
    } else if (created) {
        // Reached with a new record when initialisation was not asked for or a reservation forbade
        // it. An existing record keeps its own relays_known.
        s.record.relays_known = false;  // nobody knows what an earlier boot left closed
        s.commit();
    }
    return state;
}

// Claims the resolved name first and gives it back if anything fails, so that a later attempt is
// not refused as already open.
std::unique_ptr<Card::State> take_and_open(const std::string &resource, bool initialise) {
    const std::string key = detail::resolve_resource(resource);
    open_cards().take(key, resource);
    try {
        return open_card(resource, key, initialise);
    } catch (...) {
        open_cards().give_up(key);
        throw;
    }
}

}  // namespace

// Opening this way opens every relay, but only if no program has a path on the card and no other
// living program has reserved it.
Card::Card(const std::string &resource) : state_(take_and_open(resource, true)) {}

// Leaves the relays as found. If their state is unknown, the first change initialises the card
// before it connects anything.
Card::Card(const std::string &resource, KeepRelays) : state_(take_and_open(resource, false)) {}

Card::~Card() {
    try {
        close();
    } catch (const Error &) {
        // A destructor cannot report; close() does.
    }
}

// Only the pointer moves. The State keeps its address, so the link that reservations hold stays
// valid.
Card::Card(Card &&other) noexcept = default;

// Closes the card held so far before taking the other. An Error from that close is swallowed,
// since letting it out of a noexcept function would end the program; call close() first to see it.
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

// Opens this process's paths, leaves those of others connected, drops the Card's reservation and
// ends the session where that costs nobody a path. A second call does nothing.
void Card::close() {
    if (!state_) return;
    stop_scan(*state_);
    {
        // Reservations of this Card end here.
        std::lock_guard<std::mutex> cut(state_->link->mutex);
        // From here a Reservation of this Card finds no state, so its release returns at once.
        // Because release holds the same mutex while it uses the State, this line also waits for
        // one already under way.
        state_->link->state = nullptr;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    State &s = *state_;
    if (!s.open) return;
    // Cleared before anything can fail, so that a close that threw is not run again by the
    // destructor.
    s.open = false;
    int status = 0;
    bool others = false;
    try {
        MachineLock machine(s);
        // Copying the whole set keeps the source and configuration marks; only the list of paths
        // is rebuilt from the other programs' ones.
        detail::PathSet kept = s.paths;
        kept.paths.clear();
        others = s.others_hold_paths();
        for (const detail::Path &p : s.paths.paths)
            if (!s.mine(p)) kept.paths.push_back(p);
        // The sizes differ only if this process had paths here. Of five paths with two its own,
        // three are kept and sent; with none its own, no relay operation takes place.
        if (kept.paths.size() != s.paths.paths.size()) {
            // Uses transfer and not send, because send would throw on failure and skip the
            // reservation, the commit and the library's close. The status is checked at the end.
            status = s.transfer(kept.bitmap(s.topology));
            s.mark_change();
            if (status >= 0) s.paths = kept;
        }
        // The record holds one reservation for the whole process, so it is cleared only if this
        // Card took part in it and it is still this process's.
        if (s.reservations > 0 && s.record.reservation && detail::same_process(*s.record.reservation, s.me()))
            s.record.reservation.reset();
        s.reservations = 0;
        s.commit();
    } catch (const Error &) {
        // Without this the name would stay taken and the process could not open the card again.
        open_cards().give_up(s.key);
        throw;
    }
    // The library's close opens every relay on most types: not while other
    // programs' paths are on the card.
    int closed = 0;
    if (!others) {
        detail::relay_life::CountedChange counted(s);
        closed = XEL_CloseSpecifiedCard(s.handle);
        // On types with clear_on_close the library's close itself opens the relays, which the
        // count has to be told.
        if (closed >= 0 && s.layout != nullptr && s.layout->has(Capability::clear_on_close)) counted.all_opened();
    }
    // Comes after the library's close: given up earlier, the name could be opened by another
    // thread that would then receive the session being closed.
    open_cards().give_up(s.key);
    // Both results are checked only after the clean-up is complete. If both failed, the relay
    // error is the one reported.
    check(status, "open the paths of " + s.resource + " before its close");
    check(closed, "close " + s.resource);
}

// Hands the library session to the caller and empties the Card. No relay moves and the session is
// not closed, so the caller is the one to close the handle. Recorded paths stay as they are.
unsigned long Card::release() {
    State &s = state_of_card(state_);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.require_open();  // a closed card has no session left to give
    }
    stop_scan(s);
    unsigned long handle = 0;
    {
        std::lock_guard<std::mutex> cut(s.link->mutex);
        s.link->state = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        handle = s.handle;
        if (s.open) open_cards().give_up(s.key);
    }
    // Outside the block above because the mutex lives in the State: destroying it while the guard
    // still held it would be undefined behaviour.
    state_.reset();
    return handle;
}

// A macro and not a function, because the guard must live in the calling method's scope. It
// declares s and lock there, so it can be used once per scope.
#define XELPXI_LOCKED_STATE                                      \
    State &s = state_of_card(state_);                                 \
    std::lock_guard<std::mutex> lock(s.mutex)

// Both locks: the Card's mutex, then the card's machine-wide lock.
#define XELPXI_MACHINE_STATE \
    XELPXI_LOCKED_STATE;     \
    s.require_open();        \
    MachineLock machine(s)

// The reference lives as long as the State: close() keeps it valid, release() ends it.
const std::string &Card::resource() const { return state_of_card(state_).resource; }
const std::string &Card::model() const { return state_of_card(state_).model; }
int Card::type() const { return state_of_card(state_).type; }
// Answers from the shared record, so an initialisation by another program counts as well.
bool Card::initialised() const {
    XELPXI_MACHINE_STATE;
    return s.record.relays_known;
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

// Needs no card. A type without a CardType gives an empty list, not an error.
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
    MachineLock machine(s);
    const std::optional<int> x = s.topology.find(a), y = s.topology.find(b);
    // An unknown name is an answer here, where connect throws for it.
    if (!x || !y) return PathCapability::path_unsupported;
    // The null pointer asks for the verdict alone, without the path found. A running scan or
    // another program's reservation is not considered, so connect may still refuse a path reported
    // as available.
    return s.paths.plan(s.topology, *x, *y, nullptr);
}

namespace {

// Adds the path a->b to next, owned by this program, or throws the
// PathError that refuses it.
void add_path(Card::State &s, detail::PathSet &next, const std::string &a, const std::string &b) {
    // Works on next alone; the card and the current paths stay untouched, so a throw needs no
    // undoing. Further calls on the same next see the paths already added.
    const std::string route = route_text(a, b);
    const int x = s.channel(a, route, "connect"), y = s.channel(b, route, "connect");
    detail::Path path{};
    // Fills path with its ends and hops when the plan succeeds.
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
        // Only an existing path has an owner worth naming, and only if it is another program's.
        const int existing = capability == PathCapability::path_exists ? next.find(x, y) : -1;
        if (existing >= 0 && !s.mine(next.paths[static_cast<std::size_t>(existing)]))
            why += " by " + s.describe_owner(next.paths[static_cast<std::size_t>(existing)].owner);
        throw PathError(capability, route, "connect " + route + " on " + s.resource + ": " + why + " (" +
                                               to_string(capability) + ")");
    }
    // Taken after the plan succeeded, so a refused route does not use up an owner slot.
    path.owner = s.my_slot();
    next.paths.push_back(path);
}

// The index of the connected path a->b, or throws PathError.
int connected_path(const Card::State &s, const detail::PathSet &set, const std::string &verb, const std::string &a,
                   const std::string &b) {
    const std::string route = route_text(a, b);
    // Both names are checked before the search, so a misspelt channel is reported as such and not
    // as a missing connection.
    const int x = s.channel(a, route, verb), y = s.channel(b, route, verb);
    const int i = set.find(x, y);
    // The capability path_available says here that the path is not connected now; no plan was made
    // to see whether it could be.
    if (i < 0) {
        std::string why = "the path is not connected";
        if (s.record.power_lost_paths > 0) why += " (the card was power-cycled since the paths were made)";
        throw PathError(PathCapability::path_available, route, verb + " " + route + " on " + s.resource + ": " + why);
    }
    return i;
}

// Throws Error unless the path is this program's or orphaned (or everyone).
void require_own(const Card::State &s, const detail::Path &path, const std::string &verb, bool everyone_too) {
    if (everyone_too || s.mine(path)) return;
    // A path without a valid slot counts as orphaned, like one whose process has ended, and anyone
    // may then act on it.
    const bool owner_lives = path.owner >= 0 && static_cast<std::size_t>(path.owner) < s.record.owners.size() &&
                             detail::alive(s.record.owners[static_cast<std::size_t>(path.owner)]);
    if (!owner_lives) return;
    const std::string route = route_text(s.topology.name(path.a), s.topology.name(path.b));
    throw Error(verb + " " + route + " on " + s.resource + ": the path is " + s.describe_owner(path.owner) +
                "'s; its owner disconnects it, or " + verb + "(a, b, everyone) does");
}

// Removes the connected path a->b from next, or throws.
void remove_path(const Card::State &s, detail::PathSet &next, const std::string &a, const std::string &b,
                 bool everyone_too) {
    // Throws before it changes next. A route listed twice fails the second time, because the first
    // removal already took the path out.
    const int i = connected_path(s, next, "disconnect", a, b);
    require_own(s, next.paths[static_cast<std::size_t>(i)], "disconnect", everyone_too);
    next.paths.erase(next.paths.begin() + i);
}

}  // namespace

// The path is added to a copy, so a refusal leaves both the relays and the record as they were.
void Card::connect(const std::string &a, const std::string &b) {
    XELPXI_LOCKED_STATE;
    s.require_changeable("connect");
    MachineLock machine(s);
    const std::string context = "connect " + route_text(a, b);
    s.require_unreserved(context);
    // Copied after the lock was taken, because taking it brings in the other programs' paths.
    detail::PathSet next = s.paths;
    add_path(s, next, a, b);
    s.send(next, context);
}

namespace {

void disconnect_one(Card::State &s, const std::string &a, const std::string &b, bool everyone_too) {
    s.require_changeable("disconnect");
    MachineLock machine(s);
    const std::string context = "disconnect " + route_text(a, b);
    s.require_unreserved(context);
    detail::PathSet next = s.paths;
    remove_path(s, next, a, b, everyone_too);
    s.send(next, context);
}

// Opens this process's paths, or everybody's with everyone_too. Orphaned paths stay unless
// everyone_too is given, although disconnect(a, b) would accept them.
void disconnect_every(Card::State &s, bool everyone_too) {
    s.require_changeable("disconnect_all");
    MachineLock machine(s);
    s.require_unreserved("disconnect_all");
    if (s.paths.paths.empty() && !s.record.relays_known) {
        // Paths of an earlier boot are unknown: every relay opens.
        s.bring_in_line("disconnect_all");
        // send, which normally commits, is not reached on this branch.
        s.commit();
        return;
    }
    detail::PathSet next = s.paths;
    next.paths.clear();
    if (!everyone_too)
        for (const detail::Path &p : s.paths.paths)
            if (!s.mine(p)) next.paths.push_back(p);
    // Nothing to open: returning here avoids a transfer that would restart the settling time for
    // every program.
    if (next.paths.size() == s.paths.paths.size()) return;
    s.send(next, "disconnect_all");
}

// Changes only who owns the path; no relay moves and the settling time is not restarted.
void take_over_one(Card::State &s, const std::string &a, const std::string &b, bool everyone_too) {
    s.require_changeable("take_over");
    MachineLock machine(s);
    s.require_unreserved("take_over " + route_text(a, b));
    const int i = connected_path(s, s.paths, "take_over", a, b);
    require_own(s, s.paths.paths[static_cast<std::size_t>(i)], "take_over", everyone_too);
    // The commit that follows frees the former owner's slot if no other path refers to it.
    s.paths.paths[static_cast<std::size_t>(i)].owner = s.my_slot();
    s.commit();
}

}  // namespace

void Card::disconnect(const std::string &a, const std::string &b) {
    XELPXI_LOCKED_STATE;
    disconnect_one(s, a, b, false);
}

// Everyone lifts the check of the owner, not that of a reservation: a card reserved by another
// living program is still refused.
void Card::disconnect(const std::string &a, const std::string &b, Everyone) {
    XELPXI_LOCKED_STATE;
    disconnect_one(s, a, b, true);
}

void Card::disconnect_all() {
    XELPXI_LOCKED_STATE;
    disconnect_every(s, false);
}

void Card::disconnect_all(Everyone) {
    XELPXI_LOCKED_STATE;
    disconnect_every(s, true);
}

void Card::take_over(const std::string &a, const std::string &b) {
    XELPXI_LOCKED_STATE;
    take_over_one(s, a, b, false);
}

void Card::take_over(const std::string &a, const std::string &b, Everyone) {
    XELPXI_LOCKED_STATE;
    take_over_one(s, a, b, true);
}

// Opens every relay and empties the path list. force allows other programs' paths to go; it does
// not override their reservation.
void Card::initialise(bool force) {
    XELPXI_MACHINE_STATE;
    s.require_not_scanning("initialise");
    const std::string context = "initialise " + s.resource;
    s.require_unreserved("initialise");
    if (!force && s.others_hold_paths())
        throw Error(context + " would open the paths of other programs: " + s.others_paths() +
                    "; initialise(true) opens them too");
    int status = 0;
    {
        detail::relay_life::CountedChange counted(s);
        status = XEL_Init(s.handle);
    }
    // The library has no initialisation for some types. Where such a card has channels, an
    // all-zero bitmap opens them instead; where it has none, there is nothing to do and that
    // counts as success.
    if (status == XEL_ERR_UNSUPPORTED && s.topology.count() > 0)
        status = s.transfer(std::vector<std::uint32_t>(static_cast<std::size_t>(s.topology.bitmap_words()), 0));
    else if (status == XEL_ERR_UNSUPPORTED)
        status = 0;
    // Done on failure too, since some relays may have moved.
    s.mark_change();
    // After a failure the old list stays, because nothing shows that the relays have opened.
    if (status >= 0) {
        s.image_cleared();
        s.paths.paths.clear();
        s.record.relays_known = true;
        s.record.power_lost_paths = 0;
    }
    // Committed before the check, which throws on failure.
    s.commit();
    check(status, context);
}

// Lists the paths of all programs, not just this one's; connection_details tells them apart.
std::vector<Route> Card::connections() const {
    XELPXI_LOCKED_STATE;
    s.require_switching("connections");
    MachineLock machine(s);
    std::vector<Route> out;
    for (const detail::Path &p : s.paths.paths) out.emplace_back(s.topology.name(p.a), s.topology.name(p.b));
    return out;
}

std::vector<Connection> Card::connection_details() const {
    XELPXI_LOCKED_STATE;
    s.require_switching("connection_details");
    MachineLock machine(s);
    const detail::OwnerEntry self = s.me();
    // Remembers the answer for each slot, so ten paths of one program ask only once whether it
    // still runs.
    std::vector<int> living(s.record.owners.size(), -1);  // -1 not asked yet
    std::vector<Connection> out;
    for (const detail::Path &p : s.paths.paths) {
        Connection c;
        c.route = {s.topology.name(p.a), s.topology.name(p.b)};
        if (p.owner >= 0 && static_cast<std::size_t>(p.owner) < s.record.owners.size()) {
            const detail::OwnerEntry &o = s.record.owners[static_cast<std::size_t>(p.owner)];
            // A reference, so that the answer is kept in the table for the next path of the same
            // owner.
            int &lives = living[static_cast<std::size_t>(p.owner)];
            if (lives < 0) lives = detail::alive(o) ? 1 : 0;
            c.owner = public_owner(o);
            c.mine = detail::same_process(o, self);
            c.orphaned = lives == 0;
        } else {
            c.orphaned = true;
        }
        out.push_back(std::move(c));
    }
    return out;
}

void Card::set_owner_label(const std::string &label) {
    XELPXI_MACHINE_STATE;
    if (label.find('\0') != std::string::npos) throw Error("set_owner_label: a label cannot hold a NUL character");
    // Kept to 63 bytes; the rest of a longer label is cut off without an error.
    s.label = label.substr(0, 63);
    bool changed = false;
    const detail::OwnerEntry self = s.me();
    // Paths already connected refer to this entry, so they show the new label too.
    for (detail::OwnerEntry &o : s.record.owners)
        if (detail::same_process(o, self)) o.label = s.label, changed = true;
    if (s.record.reservation && detail::same_process(*s.record.reservation, self))
        s.record.reservation->label = s.label, changed = true;
    // Without a slot or a reservation there is nothing to write: the label waits in the State
    // until my_slot uses it.
    if (changed) s.commit();
}

std::string Card::state_file() const { return state_of_card(state_).machine->file(); }

// Empty unless a power cycle dropped paths. Reading does not clear it; the next successful change
// or initialisation does.
std::string Card::notice() const {
    XELPXI_MACHINE_STATE;
    if (s.record.power_lost_paths == 0) return "";
    return "the card was power-cycled since these paths were made (" + std::to_string(s.record.power_lost_paths) +
           (s.record.power_lost_paths == 1 ? " path" : " paths") + " dropped)";
}

std::vector<std::string> Card::path(const std::string &a, const std::string &b) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("path");
    const std::string route = route_text(a, b);
    const int x = s.channel(a, route), y = s.channel(b, route);
    MachineLock machine(s);
    const int i = s.paths.find(x, y);
    if (i < 0) throw PathError(PathCapability::path_available, route, "path " + route + " on " + s.resource + ": not connected");
    // The hops from a to b, in the order asked.
    std::vector<int> hops = s.paths.paths[static_cast<std::size_t>(i)].hops;
    // A path is found whichever end is named first, but its hops are stored one way. Asked from
    // the other end, hops 3, 40, 7 come back as 7, 40, 3.
    if (hops.front() != x) std::reverse(hops.begin(), hops.end());
    std::vector<std::string> names;
    for (int id : hops) names.push_back(s.topology.name(id));
    return names;
}

// Reads the shared record without opening the card, so no library session is made and no relay can
// move. A card without a record gives an empty answer.
CardHolders card_holders(const std::string &resource) {
    CardHolders holders;
    const std::string key = detail::resolve_resource(resource);
    std::uint16_t model = 0;
    std::unique_ptr<detail::MachineState> machine =
        detail::MachineState::open_existing(detail::state_place(), key, model);
    if (!machine) return holders;
    const CardType *type = card_type_of_model(model);
    const detail::Topology topology(type != nullptr ? *type : kNoSwitching);
    machine->set_topology(topology);
    holders.state_file = machine->file();
    detail::CardRecord record;
    machine->lock();  // a dead holder's change: the next Card sends the paths again
    try {
        machine->read(record);
    } catch (...) {
        machine->unlock();
        throw;
    }
    // What follows works on the copy just read, so other programs need not wait while the owners
    // are looked up.
    machine->unlock();
    if (record.power_id != detail::current_power_id(key)) return holders;  // its paths dropped
    const detail::OwnerEntry self = detail::this_process("");
    for (const detail::Path &p : record.paths.paths) {
        Connection c;
        c.route = {topology.name(p.a), topology.name(p.b)};
        if (p.owner >= 0 && static_cast<std::size_t>(p.owner) < record.owners.size()) {
            const detail::OwnerEntry &o = record.owners[static_cast<std::size_t>(p.owner)];
            c.owner = public_owner(o);
            c.mine = detail::same_process(o, self);
            // This process plainly runs, so the question is put for other owners only.
            c.orphaned = !c.mine && !detail::alive(o);
        } else {
            c.orphaned = true;
        }
        holders.paths.push_back(std::move(c));
    }
    if (record.reservation && detail::alive(*record.reservation)) holders.reservation = public_owner(*record.reservation);
    return holders;
}

// ---------------------------------------------------------------------------
// Reservations

Reservation Card::reserve() {
    // The record holds one reservation per process while the State counts the Reservation objects.
    // Two calls make the count 2; the first release lowers it to 1 and keeps the card reserved,
    // the second clears the record.
    XELPXI_MACHINE_STATE;
    s.require_unreserved("reserve");
    if (!s.record.reservation) {
        s.record.reservation = s.me();
        s.commit();
    }
    ++s.reservations;
    Reservation r;
    r.link_ = s.link;
    // Set at each call, because the last release sets it to null.
    s.link->state = &s;
    return r;
}

// The reservation of an ended program reads as none, but is left in the record for the next change
// to clear.
std::optional<Owner> Card::reserved_by() const {
    XELPXI_MACHINE_STATE;
    if (!s.record.reservation || !detail::alive(*s.record.reservation)) return std::nullopt;
    return public_owner(*s.record.reservation);
}

Reservation::~Reservation() { release(); }

// The moved-from object is left without a link, so its destructor releases nothing.
Reservation::Reservation(Reservation &&other) noexcept : link_(std::move(other.link_)) {}

// Ends the reservation held so far before taking over the other; assigning an object to itself
// keeps it.
Reservation &Reservation::operator=(Reservation &&other) noexcept {
    if (this != &other) {
        release();
        link_ = std::move(other.link_);
    }
    return *this;
}

// False after release, after a move away, and once the Card has been closed or released.
bool Reservation::active() const {
    if (!link_) return false;
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->state != nullptr;
}

void Reservation::release() {
    if (!link_) return;
    // Emptying link_ first makes a second release do nothing. The local copy is declared before
    // the guard, so the mutex outlives the guard's unlocking.
    std::shared_ptr<ReservationLink> link = std::move(link_);
    // While this is held the Card cannot finish closing, since close and release need the same
    // mutex to cut the link. The State found through it therefore stays alive.
    std::lock_guard<std::mutex> cut(link->mutex);
    Card::State *state = link->state;
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    // Other Reservation objects of this Card still count on the reservation.
    if (--state->reservations > 0) return;
    link->state = nullptr;
    try {
        MachineLock machine(*state);
        if (state->record.reservation && detail::same_process(*state->record.reservation, state->me())) {
            state->record.reservation.reset();
            state->commit();
        }
    } catch (const Error &) {
        // The reservation ends with the process at the latest.
    }
}

// ---------------------------------------------------------------------------
// Route lists

void Card::connect_multiple(const std::string &routes) { reroute("", routes); }
void Card::disconnect_multiple(const std::string &routes) { reroute(routes, ""); }

// All or nothing up to the first transfer: an unknown channel, a missing path or an impossible
// connection throws before a relay moves. If the second transfer fails, the opens of the first
// stand and are recorded.
void Card::reroute(const std::string &disconnect_routes, const std::string &connect_routes) {
    // Parsed before any lock is taken, so a malformed list is refused without waiting for other
    // programs.
    const std::vector<Route> going = parse_routes(disconnect_routes);
    const std::vector<Route> coming = parse_routes(connect_routes);
    XELPXI_LOCKED_STATE;
    const std::string context = coming.empty() ? "disconnect" : "connect";
    // A list without a route is a mistake (an empty variable, a lost
    // argument), not a request to do nothing.
    if (going.empty() && coming.empty())
        throw PathError(PathCapability::path_unsupported, "",
                        context + " on " + s.resource + ": the route list names no route (give routes as \"a->b; c->d\")");
    s.require_changeable(context);
    MachineLock machine(s);
    s.require_unreserved(context);
    // Every route is checked before the card is touched.
    detail::PathSet opened = s.paths;
    // everyone_too is false here: a path of another living program refuses the whole list.
    for (const auto &[a, b] : going) remove_path(s, opened, a, b, false);
    detail::PathSet closed = opened;
    // Planned on the set after the opens, so a new route may use channels that the same call sets
    // free.
    for (const auto &[a, b] : coming) add_path(s, closed, a, b);
    // Break before make: the opens in one transfer, then the closes in one.
    if (!going.empty()) s.send(opened, "disconnect " + disconnect_routes);
    if (!coming.empty()) s.send(closed, "connect " + connect_routes);
}

// ---------------------------------------------------------------------------
// Source and configuration channels (the card's, shared by every program)

void Card::set_source_channel(const std::string &channel, bool source) {
    XELPXI_LOCKED_STATE;
    s.require_changeable("set_source_channel");
    const int id = s.channel(channel, channel);
    MachineLock machine(s);
    s.require_unreserved("source channel " + channel);
    detail::PathSet next = s.paths;
    // Removing the mark cannot create a conflict, so it needs no check.
    if (!source) {
        next.sources.erase(id);
    } else {
        if (next.configurations.count(id) != 0)
            throw PathError(PathCapability::channel_not_available, channel,
                            "source channel " + channel + " on " + s.resource + ": a configuration channel cannot be a source");
        // Marked on the copy first, because joins_sources judges the set with the new source in
        // it. If it finds a conflict, the throw leaves the current marks alone.
        next.sources.insert(id);
        if (next.joins_sources(s.topology, {}))
            throw PathError(PathCapability::source_conflict, channel,
                            "source channel " + channel + " on " + s.resource + ": connected paths join it to another source");
    }
    // Nothing changed, so no write of the shared record.
    if (next.sources == s.paths.sources) return;
    s.paths.sources = next.sources;
    s.commit();
}

bool Card::is_source_channel(const std::string &channel) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("is_source_channel");
    const int id = s.channel(channel, channel);
    MachineLock machine(s);
    return s.paths.sources.count(id) != 0;
}

void Card::set_configuration_channel(const std::string &channel, bool configuration) {
    XELPXI_LOCKED_STATE;
    s.require_changeable("set_configuration_channel");
    const int id = s.channel(channel, channel);
    const std::string context = "configuration channel " + channel + " on " + s.resource;
    if (!s.topology.matrix())
        throw PathError(PathCapability::path_unsupported, channel,
                        context + ": only rows and columns of matrix cards route paths");
    MachineLock machine(s);
    s.require_unreserved(context);
    if (!configuration) {
        // The paths routed through the channel depend on its mark, so it stays until they are
        // disconnected.
        if (s.paths.carries(id)) throw PathError(PathCapability::resource_in_use, channel, context + ": it carries a path");
        if (s.paths.configurations.erase(id) != 0) s.commit();
        return;
    }
    // The counterpart of the check in set_source_channel: together they keep a channel from being
    // both at once.
    if (s.paths.sources.count(id) != 0)
        throw PathError(PathCapability::source_conflict, channel, context + ": a source cannot be a configuration channel");
    for (const detail::Path &p : s.paths.paths)
        if (p.a == id || p.b == id)
            throw PathError(PathCapability::channel_not_available, channel, context + ": it ends a connected path");
    // insert reports whether the mark is new; repeating the call writes nothing.
    if (s.paths.configurations.insert(id).second) s.commit();
}

bool Card::is_configuration_channel(const std::string &channel) const {
    XELPXI_LOCKED_STATE;
    s.require_switching("is_configuration_channel");
    const int id = s.channel(channel, channel);
    MachineLock machine(s);
    return s.paths.configurations.count(id) != 0;
}

// ---------------------------------------------------------------------------
// Debounce

void Card::set_settling_time(std::chrono::microseconds settling_time) {
    // Allowed on a closed card as well. The time belongs to this Card and is not written to the
    // shared record, so other programs settle by their own. Both limits are inclusive.
    XELPXI_LOCKED_STATE;
    if (settling_time < std::chrono::microseconds::zero() || settling_time > kMaxSettlingTime)
        throw Error("settling time of " + std::to_string(settling_time.count()) + " us: it must be 0 to " +
                    std::to_string(kMaxSettlingTime.count()) + " us (one day)");
    s.settling = settling_time;
}

std::chrono::microseconds Card::settling_time() const {
    XELPXI_LOCKED_STATE;
    return s.settling;
}

namespace {

// Time left until the card is debounced (zero or less: debounced): since
// the last relay change of any program.  Caller holds the Card's mutex.
std::chrono::steady_clock::duration unsettled(Card::State &s) {
    std::optional<std::chrono::steady_clock::time_point> last;
    // Taking the machine-wide lock brings in the changes of other programs. A closed card no
    // longer takes it and goes by the last change it knows.
    if (s.open) {
        MachineLock machine(s);
        last = s.last_change();
    } else {
        last = s.last_change();
    }
    // No change on record: there is nothing to wait for.
    if (!last) return std::chrono::steady_clock::duration::zero();
    // With the last change at 100 ms and a settling time of 15 ms, 7 ms are left at 108 ms, and -5
    // ms, so settled, at 120 ms.
    return *last + s.settling - detail::clock_now();
}

}  // namespace

bool Card::is_debounced() const {
    XELPXI_LOCKED_STATE;
    return unsettled(s) <= std::chrono::steady_clock::duration::zero();
}

void Card::wait_for_debounce(std::chrono::milliseconds timeout) const {
    // Not the locking macro, which would hold the mutex through the whole wait.
    State &s = state_of_card(state_);
    // Saturated: a timeout beyond the clock's range waits without end.
    const auto start = detail::clock_now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - start);
    // A timeout of zero or less puts the deadline at the start: the card is looked at once, and
    // the call returns or throws without sleeping.
    const auto deadline = timeout <= timeout.zero() ? start
                          : timeout >= room         ? std::chrono::steady_clock::time_point::max()
                                                    : start + timeout;
    for (;;) {
        std::chrono::steady_clock::duration left;
        {
            // The card stays free while its caller waits: a change from
            // another thread restarts the settling time.
            std::lock_guard<std::mutex> lock(s.mutex);
            left = unsettled(s);
        }
        // Tested before the deadline, so a card that has settled is never reported as timed out.
        if (left <= left.zero()) return;
        const auto now = detail::clock_now();
        if (now >= deadline) throw Error(XEL_ERR_TIMEOUT, "waiting for " + s.resource + " to settle");
        // Sleeps for the shorter of the two times, then measures again. With 15 ms left to settle
        // and 5 ms to the deadline, it wakes after 5 ms and the next round throws.
        detail::clock_sleep(std::min(left, std::chrono::steady_clock::duration(deadline - now)));
    }
}

}  // namespace xelpxi
