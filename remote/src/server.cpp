// The remote service: the machine's cards and switch systems behind gRPC,
// with named sessions, leased reservations, watch streams, tokens and TLS.
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>

#include "XelPxi.h"
#include "wire.h"
#include "xelpxi/cards.hpp"
// The generated classes are exported (remote/CMakeLists.txt says why).
#pragma GCC visibility push(default)
#include "xelpxi/v1/xelpxi.grpc.pb.h"
#pragma GCC visibility pop

namespace xelpxi {

using grpc::ServerContext;
using grpc::Status;
using wire::Refusal;
using Clock = std::chrono::steady_clock;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and a plain char may be negative for bytes above 127. path_key and is_loopback_address compare
// without regard to case by way of this.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// what names the file's role in the error text: a key that cannot be opened gives "cannot read the
// TLS key PATH". Binary mode returns the bytes unchanged.
std::string read_file(const std::string &path, const char *what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ServerError(std::string("cannot read the ") + what + " " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host of "HOST:PORT" ("[::1]:50515" gives "::1").
std::string host_of(const std::string &host_port) {
    // A bracketed IPv6 host ends at its bracket, because its own colons would mislead the search
    // for the port's. Without a closing bracket the text comes back whole.
    if (!host_port.empty() && host_port[0] == '[') {
        const std::size_t end = host_port.find(']');
        return end == std::string::npos ? host_port : host_port.substr(1, end - 1);
    }
    const std::size_t colon = host_port.rfind(':');
    return colon == std::string::npos ? host_port : host_port.substr(0, colon);
}

// a is the token a caller gave, b the one configured. A difference in length sets diff from the
// start, and since the loop can only add bits, no run of equal bytes brings it back to 0. A
// mismatch does not end the loop early.
bool same_token(const std::string &a, const std::string &b) {
    // Constant time in the length of the token given.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (a[i] ^ (i < b.size() ? b[i] : 0)));
    return diff == 0;
}

// Two 64-bit draws print as 32 hexadecimal digits, which with the end of string take 33 of the 40
// bytes. Drawing changes the generator, so the caller holds Impl::mutex, as reserve does.
std::string new_id(std::mt19937_64 &random) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

// Leaves by an exception, so code after a refusal may take its condition as met. serve turns the
// Refusal into the client's status, and locks held on the way are let go by their destructors.
[[noreturn]] void refuse(grpc::StatusCode code, const std::string &text) { throw Refusal{code, text}; }

// A path's key, either order of names.
Route path_key(const std::string &a, const std::string &b) {
    // Both names are lowered before they are ordered, so ("R1", "C2") and ("c2", "r1") give one
    // key, {"c2", "r1"}. makers is written and searched with such keys; a raw Route could miss its
    // record.
    std::string x = lower(a), y = lower(b);
    if (y < x) std::swap(x, y);
    return {x, y};
}

// What fill_state adds to a listed path that was made through this server. An empty label leaves
// the owner's label as the card reports it.
struct PathMaker {
    std::string session;
    std::string label;
};

// The reservation of a card or a system by a session, with its lease
// (under the entry's mutex).
struct Leased {
    // Empty when nobody holds the entry: this field is the test for a reservation.
    std::string reserved_session;
    // The id that KeepAlive and Release take, and the entry's key in Impl::leases or
    // Impl::system_leases. end_reservation must erase that key before it clears this field.
    std::string lease;
    // The first moment at which the reservation is over: expire ends it as soon as now() has
    // reached this time.
    Clock::time_point lease_end{};
    // Kept because a KeepAlive names no length: it moves lease_end to now plus the length granted
    // by the last Reserve.
    std::chrono::milliseconds lease_length{0};
};

struct SystemEntry;

// A system's reservation as a card of it sees it: the holder and when its
// lease ends (kept up to date by the system, under both entries' mutexes).
struct SystemHold {
    // A copy of the system's reserved_session, written by refresh_holds. Reading it from the
    // system during a card call would mean taking the system's mutex after the card's, against the
    // lock order.
    std::string session;
    std::string system;                    // the system's file, for messages
    Clock::time_point lease_end{};
};

// A card the server holds open, for every session on it and every system
// that names it.  Lock order: a system's mutex before its cards', and the
// cards' by key; a card call takes its card's mutex alone.
struct CardEntry : Leased {
    // The name that resource_name gives, not the spelling a client used. It is the key in
    // Impl::cards and sets the order in which lock_cards locks.
    std::string key;
    std::mutex mutex;                      // one call at a time: check, change, record
    std::condition_variable changed;       // version moved, or the server stops
    std::shared_ptr<Card> card;            // shared with the systems that name it
    std::map<const SystemEntry *, SystemHold> system_holds;  // reserved systems that name it
    std::map<Route, PathMaker> makers;     // who connected a path through this server
    // Goes up with changes made through this server, not with those of other programs. follow
    // wakes when it moves, and change returns it to the client.
    unsigned long long version = 0;
    Reservation reservation;

    // A firmware update through the server.  While updating, the Card is
    // the update's (its lock held for the whole update): the service calls
    // it for nothing else, and answers GetState from before_update.
    bool updating = false;
    v1::CardState before_update;
    Reservation ended_while_updating;      // released once the Card is free again
    // The update's state and reports: set from the layer's progress
    // callback, which takes no other lock (the update waits for it).
    std::mutex update_mutex;
    std::condition_variable update_reported;
    // Unset until the first update. It stays after an update has ended, with the error or the byte
    // count, so that later states still show the outcome.
    std::optional<v1::FirmwareUpdateState> update;
    std::vector<v1::UpdateReport> reports;  // of the running update: at most one per 256 image bytes, and three
    bool update_over = false;
};

struct SystemEntry : Leased {
    // The resolved path of the system file, as system_path returns it, so that two spellings of
    // one file, or a link to it, share an entry.
    std::string key;
    std::string label;                     // of the paths its routes make: "system FILE"
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<System> system;
    std::vector<std::shared_ptr<CardEntry>> card_entries;  // its cards, by key, each once
    unsigned long long version = 0;
    std::vector<Reservation> reservations;  // of its cards, while a session reserves it
};

// A name under which clients share a card or a system. open_card sets card and open_system sets
// system, so one of the two pointers is null; card_of and system_of use that to refuse a session
// of the other kind.
struct SessionEntry {
    std::string name;
    std::shared_ptr<CardEntry> card;
    std::shared_ptr<SystemEntry> system;
    // Comes from OpenCard. A system's session leaves it empty, since its paths carry the
    // SystemEntry's label instead.
    std::string label;
    // Opens not yet matched by a CloseSession. A client that attaches by name adds one, and the
    // session ends when close_session brings the count to 0.
    int clients = 0;
    Clock::time_point last_used{};
};

// How long a session nobody called stays when room is needed for another.
constexpr std::chrono::hours kIdleSession{1};

}  // namespace

// Hidden: a nested type takes the exported class's visibility, and its
// members are the server's internals.
struct __attribute__((visibility("hidden"))) Server::Impl {
    ServerOptions options;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    std::string address;
    // Atomic because follow reads it without stop_mutex. stop sets it once and nothing sets it
    // back, so a Server that has stopped cannot serve again.
    std::atomic<bool> stopping{false};
    std::atomic<int> watch_streams{0};

    std::mutex mutex;  // the maps below; never held across a card's call
    // An entry stays until stop, even when its last session has closed, so a later open finds the
    // card still open with its record of paths.
    std::map<std::string, std::shared_ptr<CardEntry>> cards;
    std::map<std::string, std::shared_ptr<SystemEntry>> systems;
    std::map<std::string, std::shared_ptr<SessionEntry>> sessions;
    // From a lease id to its entry, so that KeepAlive and Release need no session name. Cards and
    // systems have maps of their own: a card's lease is not found through the Systems service.
    std::map<std::string, std::shared_ptr<CardEntry>> leases;
    std::map<std::string, std::shared_ptr<SystemEntry>> system_leases;
    std::mt19937_64 random{std::random_device{}()};
    unsigned long long session_count = 0;

    // Guards the moment of stopping: the janitor and wait sleep under it, and stop sets the flag
    // under it, so neither can miss the wake between its test and its sleep.
    std::mutex stop_mutex;
    std::condition_variable stopped;
    std::thread janitor;

    // The gRPC builder is given bare pointers to both services, so they are kept here for as long
    // as calls may run.
    std::unique_ptr<grpc::Service> card_service;
    std::unique_ptr<grpc::Service> system_service;

    // options.clock replaces the time for leases and idle sessions, so a caller can move it by
    // hand. Token expiry does not go through here: authorize reads the system clock, since those
    // times are dates.
    Clock::time_point now() const { return options.clock ? options.clock() : Clock::now(); }
    // Takes no lock of its own, and calls come from handler threads and the janitor, so
    // options.log has to allow calls at the same time. expire logs with an entry's mutex held, so
    // options.log must not call back into the server.
    void log(const std::string &line) const {
        if (options.log) options.log(line);
        else std::cerr << "xelpxi serve: " << line << std::endl;
    }

    // ---- authorisation ----------------------------------------------------------

    Status authorize(ServerContext *context) const {
        // With no tokens configured the caller is let in. start refuses such a setting beyond
        // loopback unless options.insecure is set.
        if (options.tokens.empty()) return Status::OK;
        const auto &metadata = context->client_metadata();
        const auto found = metadata.find("authorization");
        std::string why;
        if (found == metadata.end()) {
            why = "no token";
        } else {
            const std::string value(found->second.data(), found->second.size());
            const std::string prefix = "Bearer ";
            // Compares at most the first 7 characters, so a shorter value is unequal and not an
            // error. "Bearer abc" leaves "abc" as the token; case and the single space have to
            // match.
            if (value.compare(0, prefix.size(), prefix) != 0) {
                why = "an authorization that is not \"Bearer TOKEN\"";
            } else {
                const std::string given = value.substr(prefix.size());
                why = "a wrong token";
                for (const ServerToken &t : options.tokens) {
                    if (!same_token(given, t.token)) continue;
                    // The time given is the first at which the token no longer works. The break
                    // keeps this more exact reason for the refusal below.
                    if (t.expires && std::chrono::system_clock::now() >= *t.expires) {
                        why = "an expired token";
                        break;
                    }
                    return Status::OK;
                }
            }
        }
        log("refused a call from " + context->peer() + ": " + why);
        return wire::refusal_status(grpc::StatusCode::UNAUTHENTICATED, "refused: " + why);
    }

    // The frame around the handlers of both services: a body runs after authorize has passed, and
    // what it throws becomes a status here. Handlers can therefore refuse by throwing and need no
    // error paths of their own.
    template <typename F>
    Status serve(ServerContext *context, F &&body) {
        Status s = authorize(context);
        if (!s.ok()) return s;
        try {
            body();
            return Status::OK;
        } catch (...) {
            return wire::status_of_current_exception();
        }
    }

    void check_name(const std::string &text, const char *what) const {
        if (text.size() > options.max_name_length)
            refuse(grpc::StatusCode::INVALID_ARGUMENT, std::string(what) + " is longer than " +
                                                           std::to_string(options.max_name_length) + " characters");
    }

    // ---- sessions -----------------------------------------------------------------

    std::shared_ptr<SessionEntry> session(const std::string &name) {
        // The lock covers the lookup and the time stamp; the shared_ptr returned keeps the entry
        // alive even if another call closes the session meanwhile. Calls through card_of or
        // system_of thus renew last_used, by which make_room measures idleness.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sessions.find(name);
        if (found == sessions.end())
            refuse(grpc::StatusCode::NOT_FOUND, "no session '" + name + "' on this server (ended, or never opened)");
        found->second->last_used = now();
        return found->second;
    }

    // Returns the entry unlocked, with Impl::mutex already let go. An entry's mutex must not be
    // waited for under Impl::mutex, because label_of and end_reservation take the two the other
    // way round.
    std::shared_ptr<CardEntry> card_of(const std::string &name) {
        auto s = session(name);
        if (!s->card) refuse(grpc::StatusCode::INVALID_ARGUMENT, "session '" + name + "' is a system's, not a card's");
        return s->card;
    }

    std::shared_ptr<SystemEntry> system_of(const std::string &name) {
        auto s = session(name);
        if (!s->system) refuse(grpc::StatusCode::INVALID_ARGUMENT, "session '" + name + "' is a card's, not a system's");
        return s->system;
    }

    // Room for one more session (with mutex held): drops idle sessions that
    // hold no reservation when the limit is reached.
    void make_room() {
        if (static_cast<int>(sessions.size()) < options.max_sessions) return;
        const Clock::time_point t = now();
        for (auto it = sessions.begin(); it != sessions.end();) {
            const auto &s = *it->second;
            const bool reserving = (s.card && s.card->reserved_session == s.name) ||
                                   (s.system && s.system->reserved_session == s.name);
            // erase returns the next position, so the loop steps on by itself just when it keeps a
            // session. A session idle for exactly one hour stays.
            if (!reserving && t - s.last_used > kIdleSession) it = sessions.erase(it);
            else ++it;
        }
        // Counted again after the sweep. Say max_sessions is 100 and 100 are open: with 3 idle for
        // over an hour and not reserving, 97 remain and the open goes on; with none idle it is
        // refused.
        if (static_cast<int>(sessions.size()) >= options.max_sessions)
            refuse(grpc::StatusCode::RESOURCE_EXHAUSTED,
                   "the server holds its most sessions (" + std::to_string(options.max_sessions) + ")");
    }

    // Needs Impl::mutex, since it reads sessions and counts up. The count is shared by both kinds,
    // so names may run card-1, system-2, card-3. The loop steps past names that clients chose: if
    // "card-1" is taken, the first generated one is "card-2".
    std::string session_name(const std::string &asked, const char *kind) {
        if (!asked.empty()) return asked;
        std::string name;
        do {
            name = std::string(kind) + "-" + std::to_string(++session_count);
        } while (sessions.count(name) != 0);
        return name;
    }

    // ---- leases -------------------------------------------------------------------

    // Ends the lease of a card or system when its time has passed (entry
    // mutex held).
    template <typename Entry>
    void expire(Entry &e) {
        // Leases end when someone looks: changes come through here before they judge
        // reserved_session, and the janitor covers entries that nobody calls. A lease that has run
        // out thus cannot keep another session from a change.
        if (e.reserved_session.empty() || now() < e.lease_end) return;
        log("the lease of session '" + e.reserved_session + "' on " + e.key +
            " ran out: its reservation ended (its paths stay)");
        end_reservation(e);
    }

    std::map<std::string, std::shared_ptr<CardEntry>> &lease_map(CardEntry &) { return leases; }
    std::map<std::string, std::shared_ptr<SystemEntry>> &lease_map(SystemEntry &) { return system_leases; }

    // The layer's reservations end with the session's; a card's while it
    // updates once the update lets go of the Card.
    static void release_held(CardEntry &e) {
        // A release during an update would need the Card that the update holds. The reservation is
        // parked instead, and update_firmware lets it go at its end.
        if (e.updating) e.ended_while_updating = std::move(e.reservation);
        else e.reservation.release();
    }
    static void release_held(SystemEntry &e) {
        // Takes the cards' mutexes one after the other, so the caller may hold the system's mutex
        // but none of its cards'.
        e.reservations.clear();
        for (const auto &c : e.card_entries) {
            std::lock_guard<std::mutex> lock(c->mutex);
            c->system_holds.erase(&e);
        }
    }

    // A system's reservation of another session than session_name that
    // holds the card, or null (card mutex held).  A hold whose lease ended
    // is none: its system ends it on its next call or the janitor's round.
    const SystemHold *other_system_hold(const CardEntry &e, const std::string &session_name,
                                        const SystemEntry *except = nullptr) const {
        const Clock::time_point t = now();
        // except leaves out the system that is asking, so its own hold does not stand in its way.
        // The result points into system_holds and is good while the card's mutex is held.
        for (const auto &[system, hold] : e.system_holds)
            if (system != except && t < hold.lease_end && hold.session != session_name) return &hold;
        return nullptr;
    }

    static void refuse_reserved(const std::string &key, const std::string &holder, const std::string &through = {}) {
        refuse(grpc::StatusCode::FAILED_PRECONDITION, key + " is reserved by session '" + holder + "'" +
                                                          (through.empty() ? "" : " (the system " + through + ")") +
                                                          ": it may be read, not changed");
    }

    // Refuses a change while the card updates, or another session than
    // session_name holds it by a card reservation or a system's (card
    // mutex held).
    void may_change_card(CardEntry &e, const std::string &session_name, const SystemEntry *except = nullptr) {
        // The update check comes first, so an updating card refuses even the session that reserves
        // it. expire then clears a lease that ran out, or its former holder would still block the
        // others.
        require_not_updating(e);
        expire(e);
        if (!e.reserved_session.empty() && e.reserved_session != session_name) refuse_reserved(e.key, e.reserved_session);
        if (const SystemHold *hold = other_system_hold(e, session_name, except)) refuse_reserved(e.key, hold->session, hold->system);
    }

    // Refuses a system's open that would set a configuration channel on a
    // card another session reserves; one that finds them all set changes
    // nothing and goes on.  set: sets them, so that the System finds them
    // set (card mutex held, so no reservation comes between).
    void may_configure(CardEntry &e, const std::vector<std::string> &configuration, const std::string &session_name, bool set) {
        require_not_updating(e);  // else the open would wait the update out
        std::vector<std::string> missing;
        for (const std::string &channel : configuration)
            if (!e.card->is_configuration_channel(channel)) missing.push_back(channel);
        if (missing.empty()) return;
        may_change_card(e, session_name);
        if (!set) return;
        for (const std::string &channel : missing) e.card->set_configuration_channel(channel);
        ++e.version;
        e.changed.notify_all();
    }

    // A system's hold on its cards follows its lease (system mutex held).
    static void refresh_holds(CardEntry &) {}
    // Copies the new lease end to the cards. Without it a card would go by the old time and let
    // others in although the system's lease was renewed. It locks the cards one by one, so no card
    // mutex may be held on entry.
    static void refresh_holds(SystemEntry &e) {
        for (const auto &c : e.card_entries) {
            std::lock_guard<std::mutex> lock(c->mutex);
            c->system_holds[&e] = {e.reserved_session, e.key, e.lease_end};
        }
    }

    template <typename Entry>
    void end_reservation(Entry &e) {
        {
            // In a block of its own, because release_held may lock a system's cards, and card
            // calls take Impl::mutex under a card's mutex. Holding Impl::mutex across release_held
            // would reverse that order and could deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            lease_map(e).erase(e.lease);
        }
        release_held(e);
        e.reserved_session.clear();
        e.lease.clear();
        ++e.version;
        e.changed.notify_all();
    }

    static void require_not_updating(const CardEntry &e) {
        if (e.updating)
            refuse(grpc::StatusCode::FAILED_PRECONDITION,
                   e.key + " is being updated: it takes no other call until its update ends");
    }

    // A read that calls the card: refused while the card updates (the
    // update holds the Card for minutes).
    void may_read(CardEntry &e) {
        // The mutex covers the test alone and is let go on return, so a slow read, such as a wait
        // for debounce, does not keep other sessions off the card.
        std::lock_guard<std::mutex> lock(e.mutex);
        require_not_updating(e);
    }

    template <typename Entry>
    void may_change(Entry &e, const std::string &session_name) {
        // A card has more to check than a system: an update, and holds by systems that name it.
        // For a system the checks on its cards come later, in system_change.
        if constexpr (std::is_same_v<Entry, CardEntry>) {
            may_change_card(e, session_name);
        } else {
            expire(e);
            if (!e.reserved_session.empty() && e.reserved_session != session_name) refuse_reserved(e.key, e.reserved_session);
        }
    }

    void expire_all() {
        // The entries are copied out so that Impl::mutex is free before an entry's mutex is waited
        // for. A card busy with a long call then delays this round and not the lookup of sessions.
        std::vector<std::shared_ptr<CardEntry>> all;
        std::vector<std::shared_ptr<SystemEntry>> all_systems;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto &[key, e] : cards) all.push_back(e);
            for (auto &[key, e] : systems) all_systems.push_back(e);
        }
        for (auto &e : all) {
            std::lock_guard<std::mutex> lock(e->mutex);
            expire(*e);
        }
        for (auto &e : all_systems) {
            std::lock_guard<std::mutex> lock(e->mutex);
            expire(*e);
        }
    }

    // ---- card state ---------------------------------------------------------------

    void fill_update(CardEntry &e, v1::CardState *out) {
        // The progress callback writes update under update_mutex alone, so the card's mutex, which
        // the caller holds, would not keep it away.
        std::lock_guard<std::mutex> lock(e.update_mutex);
        if (e.update) *out->mutable_update() = *e.update;
    }

    // Needs the card's mutex, and not just for reading: besides filling out, it prunes makers.
    void fill_state(CardEntry &e, v1::CardState *out) {
        if (e.updating) {  // nothing changes the paths meanwhile: the state as the update found it
            *out = e.before_update;
            // The copy has the version and the holder from before the update began. Both may have
            // moved, since a lease can end during an update, so the live values replace them.
            out->set_version(e.version);
            out->set_reserved_by_session(e.reserved_session);
            if (!e.reserved_session.empty()) out->clear_reserved_by();
            fill_update(e, out);
            return;
        }
        std::vector<Connection> details = e.card->connection_details();
        std::map<Route, PathMaker> still;
        out->set_version(e.version);
        for (const Connection &c : details) {
            std::vector<std::string> hops;
            try {
                hops = e.card->path(c.route.first, c.route.second);
            } catch (const PathError &) {
                continue;  // another program disconnected it since the listing
            }
            v1::Connection *w = out->add_connections();
            w->set_a(c.route.first);
            w->set_b(c.route.second);
            for (std::string &hop : hops) w->add_hops(std::move(hop));
            wire::to_wire(c.owner, w->mutable_owner());
            w->set_orphaned(c.orphaned);
            // A path without a record goes out with the owner that the card reports and no
            // session.
            const auto found = e.makers.find(path_key(c.route.first, c.route.second));
            if (found != e.makers.end()) {
                w->set_session(found->second.session);
                if (!found->second.label.empty()) w->mutable_owner()->set_label(found->second.label);
                // Collects the records whose path is still there; the swap below drops the rest.
                // Say a session connected A to B and another program disconnected it: once a state
                // was read, a later A to B by that program is not shown as the session's.
                still.insert(*found);
            }
        }
        e.makers.swap(still);  // paths others disconnected leave the record
        for (const std::string &ch : e.card->channels()) {
            if (e.card->is_source_channel(ch)) out->add_sources(ch);
            if (e.card->rows() > 0 && e.card->is_configuration_channel(ch)) out->add_configuration(ch);
        }
        const SystemHold *hold = other_system_hold(e, "");
        // The card's own reservation is shown before a system's hold on it. When neither gives a
        // session, the layer is asked for a holder outside these sessions.
        out->set_reserved_by_session(!e.reserved_session.empty() || hold == nullptr ? e.reserved_session : hold->session);
        if (out->reserved_by_session().empty()) {
            if (auto holder = e.card->reserved_by()) wire::to_wire(*holder, out->mutable_reserved_by());
        }
        out->set_notice(e.card->notice());
        fill_update(e, out);
    }

    std::string label_of(const std::string &session_name) {
        // Taken while the callers hold a card's mutex. That order, an entry's mutex before
        // Impl::mutex, is the one the server has to keep. A session that has ended gives an empty
        // label.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sessions.find(session_name);
        return found != sessions.end() ? found->second->label : std::string();
    }

    // Records who made the paths that a change added.
    void record_new_paths(CardEntry &e, const std::vector<Route> &before, const std::string &session_name,
                          const std::string &system_label = {}) {
        const std::string label = system_label.empty() ? label_of(session_name) : system_label;
        std::map<Route, bool> had;
        // A set in the form of a map: the presence of a key is what counts. Both sides go through
        // path_key, so a path listed as (a, b) before and (b, a) after is not taken for new.
        for (const Route &r : before) had[path_key(r.first, r.second)] = true;
        for (const Route &r : e.card->connections()) {
            const Route k = path_key(r.first, r.second);
            // Paths that were there before keep their maker. With A-B before and A-B, C-D after,
            // C-D alone is recorded for this session.
            if (had.count(k) == 0) e.makers[k] = {session_name, label};
        }
    }

    // A change by a session: refused while another session holds the card.
    // The paths it adds are recorded as the session's: given (one path
    // connected), or found by comparing the paths before and after.
    template <typename F>
    unsigned long long change(const std::string &session_name, F &&body, const Route *added = nullptr,
                              bool adds = true) {
        // Three ways lead through here. added names the one path to record, as Connect and
        // TakeOver do; adds false skips the record, because a disconnect makes no path; otherwise
        // connections() is read before and after the body, which costs two more card calls.
        auto e = card_of(session_name);
        std::lock_guard<std::mutex> lock(e->mutex);
        may_change(*e, session_name);
        if (added != nullptr || !adds) {
            body(*e->card);
            // Written over a former record, so after a TakeOver the path counts as this session's.
            if (added != nullptr) e->makers[path_key(added->first, added->second)] = {session_name, label_of(session_name)};
        } else {
            const std::vector<Route> before = e->card->connections();
            body(*e->card);
            record_new_paths(*e, before, session_name);
        }
        // The card's mutex is still held, so the version returned is that of this very change.
        ++e->version;
        e->changed.notify_all();
        return e->version;
    }

    // ---- open ---------------------------------------------------------------------

    std::shared_ptr<CardEntry> open_card_entry(const std::string &resource, bool keep) {
        const std::string key = resource_name(resource);  // one entry a card, whatever the spelling
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A card that is open already is returned as it is; keep then has no effect, since it
            // matters just when the Card is made.
            const auto found = cards.find(key);
            if (found != cards.end()) return found->second;
        }
        auto e = std::make_shared<CardEntry>();
        e->key = key;
        // Opening a card calls it, so Impl::mutex is not held here. The callers hold open_mutex,
        // which keeps two opens apart.
        e->card = keep ? std::make_shared<Card>(resource, keep_relays) : std::make_shared<Card>(resource);
        e->card->set_owner_label("xelpxi serve");
        std::lock_guard<std::mutex> lock(mutex);
        const auto [it, added] = cards.emplace(key, e);
        if (!added) {
            e->card->release();  // another call opened it meanwhile: cannot happen, the layer refuses a second Card
            return it->second;
        }
        return e;
    }

    std::mutex open_mutex;  // opens one card at a time (the layer allows one Card a card)

    void open_card(const v1::OpenCardRequest &request, v1::CardSession *reply) {
        check_name(request.resource(), "the resource name");
        check_name(request.session(), "the session name");
        check_name(request.label(), "the label");
        std::shared_ptr<SessionEntry> s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = request.session().empty() ? sessions.end() : sessions.find(request.session());
            if (found != sessions.end()) s = found->second;
        }
        if (s) {
            if (!s->card) refuse(grpc::StatusCode::FAILED_PRECONDITION, "session '" + s->name + "' is a system's");
            // An attach may leave the resource out. One that is given must name the session's
            // card, compared by resource_name so that another spelling of the same card still
            // fits.
            if (!request.resource().empty() && resource_name(request.resource()) != s->card->key)
                refuse(grpc::StatusCode::FAILED_PRECONDITION,
                       "session '" + s->name + "' is of " + s->card->key + ", not of " + request.resource());
            std::lock_guard<std::mutex> lock(mutex);
            ++s->clients;
            s->last_used = now();
            reply->set_attached(true);
        } else {
            if (request.resource().empty())
                refuse(grpc::StatusCode::INVALID_ARGUMENT, "no resource given and no session to attach to");
            std::shared_ptr<CardEntry> e;
            {
                std::lock_guard<std::mutex> open(open_mutex);
                e = open_card_entry(request.resource(), request.keep_relays());
            }
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = request.session().empty() ? sessions.end() : sessions.find(request.session());
            if (found != sessions.end()) {  // made meanwhile by another client: join it
                s = found->second;
                ++s->clients;
                reply->set_attached(true);
            } else {
                // Under the same lock as the insertion below, so the count cannot change between
                // the two. A refusal here leaves the card's entry in place for later opens.
                make_room();
                s = std::make_shared<SessionEntry>();
                s->name = session_name(request.session(), "card");
                s->card = e;
                s->label = request.label();
                s->clients = 1;
                s->last_used = now();
                sessions[s->name] = s;
            }
        }
        const Card &card = *s->card->card;
        reply->set_session(s->name);
        reply->set_resource(card.resource());
        reply->set_model(card.model());
        reply->set_type(card.type());
        reply->set_rows(card.rows());
        reply->set_columns(card.columns());
        for (const std::string &c : card.channels()) reply->add_channels(c);
    }

    void close_session(const std::string &name) {
        std::shared_ptr<SessionEntry> s = session(name);
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The name leaves the map before the reservation ends, so no new call finds the
            // session while its lease is taken down. With two clients the first close brings the
            // count to 1 and ends nothing.
            if (--s->clients <= 0) {
                sessions.erase(name);
                ended = true;
            }
        }
        if (ended && s->card) {
            // Impl::mutex was let go above, because end_reservation takes it itself. The paths
            // that the session made stay connected.
            std::lock_guard<std::mutex> lock(s->card->mutex);
            if (s->card->reserved_session == name) end_reservation(*s->card);
        }
        if (ended && s->system) {
            std::lock_guard<std::mutex> lock(s->system->mutex);
            if (s->system->reserved_session == name) end_reservation(*s->system);
        }
    }

    // ---- systems ------------------------------------------------------------------

    std::string system_path(const std::string &file) {
        if (options.system_dir.empty())
            refuse(grpc::StatusCode::PERMISSION_DENIED,
                   "this server serves no systems (xelpxi serve --systems DIR names the folder of their files)");
        // realpath follows links and resolves ".." in the folder and in the file alike, so the two
        // can be compared as plain text. It allocates its result, hence the free after each copy.
        char *dir = ::realpath(options.system_dir.c_str(), nullptr);
        if (dir == nullptr) refuse(grpc::StatusCode::NOT_FOUND, "the server's system folder " + options.system_dir + " is gone");
        // The slash is part of the comparison: with the folder /srv/systems, the file
        // /srv/systems2/a does not pass as inside it.
        const std::string base = std::string(dir) + "/";
        std::free(dir);
        // A relative name is taken from the system folder, not from the server's working
        // directory. An absolute one is allowed but has to pass the same test.
        const std::string joined = !file.empty() && file[0] == '/' ? file : base + file;
        char *real = ::realpath(joined.c_str(), nullptr);
        if (real == nullptr) refuse(grpc::StatusCode::NOT_FOUND, "no system file " + file + " in the server's system folder");
        const std::string resolved = real;
        std::free(real);
        // Tested on the resolved name, so "../other" or a link that leads out of the folder is
        // refused here.
        if (resolved.compare(0, base.size(), base) != 0)
            refuse(grpc::StatusCode::PERMISSION_DENIED, "the system file " + file + " is outside the server's system folder");
        return resolved;
    }

    void open_system(const v1::OpenSystemRequest &request, v1::SystemSession *reply) {
        check_name(request.file(), "the system file's name");
        check_name(request.session(), "the session name");
        std::shared_ptr<SessionEntry> s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = request.session().empty() ? sessions.end() : sessions.find(request.session());
            if (found != sessions.end()) {
                s = found->second;
                if (!s->system) refuse(grpc::StatusCode::FAILED_PRECONDITION, "session '" + s->name + "' is a card's");
                ++s->clients;
                reply->set_attached(true);
            }
        }
        if (!s) {
            if (request.file().empty()) refuse(grpc::StatusCode::INVALID_ARGUMENT, "no system file given and no session to attach to");
            const std::string path = system_path(request.file());
            std::shared_ptr<SystemEntry> e;
            {
                // Held until the entry is in systems, so two opens of one file cannot both build
                // it: the second finds the entry of the first.
                std::lock_guard<std::mutex> open(open_mutex);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    const auto found = systems.find(path);
                    if (found != systems.end()) e = found->second;
                }
                if (!e) {
                    e = std::make_shared<SystemEntry>();
                    e->key = path;
                    e->label = "system " + path.substr(path.find_last_of('/') + 1);
                    // The server's Card of each card, shared with its card
                    // sessions and other systems.  Every card is checked
                    // before any is configured, so a refused open changes no card.
                    SystemDescription description = read_system_file(path);
                    std::map<std::string, std::shared_ptr<CardEntry>> used;
                    std::vector<std::vector<std::string>> configurations;  // the source is called in card order
                    for (const SystemCard &c : description.cards) {
                        configurations.push_back(c.configuration);
                        std::shared_ptr<CardEntry> card = open_card_entry(c.resource, true);
                        std::lock_guard<std::mutex> lock(card->mutex);
                        may_configure(*card, c.configuration, request.session(), false);
                    }
                    // Counts the calls of the source. configurations was filled in the order of
                    // description.cards, so the second call takes the second list; at() throws if
                    // there are more calls than lists.
                    std::size_t next_card = 0;
                    e->system = std::make_unique<System>(std::move(description), SystemOptions{}, [&](const std::string &resource) {
                        std::shared_ptr<CardEntry> c = open_card_entry(resource, true);
                        {
                            std::lock_guard<std::mutex> card(c->mutex);
                            // Again, and set here: a reservation may have come meanwhile.
                            may_configure(*c, configurations.at(next_card++), request.session(), true);
                        }
                        // Keyed, so a card named twice by the file lands here once. Walking this
                        // map later gives card_entries the key order that lock_cards relies on.
                        used[c->key] = c;
                        return c->card;
                    });
                    for (auto &[key, c] : used) e->card_entries.push_back(std::move(c));
                    std::lock_guard<std::mutex> lock(mutex);
                    // Entered once the System stands: an exception before this leaves no half-made
                    // entry for the next open to find.
                    systems[path] = e;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            make_room();
            s = std::make_shared<SessionEntry>();
            s->name = session_name(request.session(), "system");
            s->system = e;
            s->clients = 1;
            s->last_used = now();
            sessions[s->name] = s;
        }
        const SystemDescription &d = s->system->system->description();
        reply->set_session(s->name);
        reply->set_file(s->system->key);
        for (const auto &c : d.cards) reply->add_cards(c.alias);
        for (const auto &p : d.endpoints) reply->add_endpoints(p.name);
        for (const auto &r : d.routes) reply->add_routes(r.name);
        for (const auto &g : d.groups) reply->add_groups(g.name);
    }

    // A system's cards, locked in key order (system mutex held).
    static std::vector<std::unique_lock<std::mutex>> lock_cards(SystemEntry &e) {
        // card_entries is in key order, so two systems that share cards lock the shared ones in
        // the same order and cannot wait for each other in a ring. No card is listed twice, or the
        // thread would wait for itself.
        std::vector<std::unique_lock<std::mutex>> held;
        for (const auto &c : e.card_entries) held.emplace_back(c->mutex);
        return held;
    }

    // A change through a system: refused while another session reserves the
    // system or any of its cards, or a card updates.  The paths it adds on
    // each card are recorded as the session's, as a card session's are.
    template <typename F>
    void system_change(const std::string &session_name, F &&body) {
        auto e = system_of(session_name);
        std::lock_guard<std::mutex> lock(e->mutex);
        // Before lock_cards, because a system's lease found to have run out is ended here, and
        // that locks its cards one by one.
        may_change(*e, session_name);
        const auto cards_held = lock_cards(*e);
        std::vector<std::vector<Route>> before;
        for (const auto &c : e->card_entries) {
            // The cards are checked before the body touches one, so a refusal by the last card
            // leaves the first as it was. e.get() excepts this system's own hold.
            may_change_card(*c, session_name, e.get());
            before.push_back(c->card->connections());
        }
        try {
            body(*e->system);
        } catch (...) {
            after_system_change(*e, before, session_name);  // a failure may have moved relays
            throw;
        }
        after_system_change(*e, before, session_name);
    }

    void after_system_change(SystemEntry &e, const std::vector<std::vector<Route>> &before, const std::string &session_name) {
        // before[i] belongs to card_entries[i]: system_change filled it in that order and still
        // holds the cards' mutexes. A card's version moves even where its paths stayed the same,
        // so its watchers look again.
        for (std::size_t i = 0; i < e.card_entries.size(); ++i) {
            CardEntry &c = *e.card_entries[i];
            record_new_paths(c, before[i], session_name, e.label);
            ++c.version;
            c.changed.notify_all();
        }
        ++e.version;
        e.changed.notify_all();
    }

    // A read through a system: refused while one of its cards updates (the
    // update holds the card for minutes).
    static void require_cards_not_updating(SystemEntry &e) {
        // Locks the cards one at a time, so the caller must not hold any of them. The system's
        // mutex keeps other system calls out, but not an update begun by a card's session.
        for (const auto &c : e.card_entries) {
            std::lock_guard<std::mutex> lock(c->mutex);
            require_not_updating(*c);
        }
    }
    static bool any_card_updating(SystemEntry &e) {
        // Answers where the test above refuses: a watch stream is to go on through an update.
        return std::any_of(e.card_entries.begin(), e.card_entries.end(), [](const std::shared_ptr<CardEntry> &c) {
            std::lock_guard<std::mutex> lock(c->mutex);
            return c->updating;
        });
    }

    // ---- watch --------------------------------------------------------------------

    struct StreamSlot {
        // A reference to watch_streams, so the destructor gives the slot back however the stream
        // ends: by a cancel, a failed write or an exception. It is made right after
        // take_stream_slot, which has already counted the slot.
        std::atomic<int> &count;
        ~StreamSlot() { --count; }
    };

    void take_stream_slot() {
        // Counts first and looks afterwards, so two callers cannot both take the last slot. With a
        // limit of 8 and 8 in use, the next caller sees 9, steps back to 8 and is refused.
        if (++watch_streams > options.max_watch_streams) {
            --watch_streams;
            refuse(grpc::StatusCode::RESOURCE_EXHAUSTED,
                   "the server serves its most watch streams (" + std::to_string(options.max_watch_streams) + ")");
        }
    }

    // Sends a snapshot whenever it differs from the last one sent, waking on
    // the entry's changes and every watch_poll for other programs' changes.
    template <typename Entry, typename Snapshot, typename Writer>
    void follow(ServerContext *context, Entry &e, Snapshot &&snapshot, Writer *writer) {
        // The bytes last sent. Comparing them also finds what other programs changed, which moves
        // no version.
        std::string last;
        bool first = true;
        while (!stopping && !context->IsCancelled()) {
            std::string message;
            unsigned long long version = 0;
            {
                std::unique_lock<std::mutex> lock(e.mutex);
                // Read under the same lock as the snapshot. If a change comes while the message is
                // being sent, e.version differs from this one, and the wait below ends at once
                // instead of sleeping through it.
                version = e.version;
                message = snapshot(e);
            }
            if (first || message != last) {
                // Sent with no mutex held, so a slow client does not keep other calls off the
                // entry. A failed write means that the stream is gone.
                if (!writer->send(message)) return;
                last = std::move(message);
                first = false;
            }
            std::unique_lock<std::mutex> lock(e.mutex);
            // A timeout and a wake are treated alike: both lead to a fresh snapshot. A cancelled
            // stream may sleep for up to watch_poll before it notices.
            e.changed.wait_for(lock, options.watch_poll, [&] { return stopping || e.version != version; });
        }
    }

    // The layer's reservations that keep other programs of the machine to
    // reading: the card's, or every card of the system.
    static void hold(CardEntry &e) { e.reservation = e.card->reserve(); }
    static void hold(SystemEntry &e) {
        // Gathered in a local list first: if one card refuses, the exception drops the list, and
        // e.reservations is left as it was.
        std::vector<Reservation> held;
        for (const auto &c : e.system->description().cards) held.push_back(e.system->card(c.alias).reserve());
        e.reservations = std::move(held);
    }

    template <typename Entry>
    void reserve(const std::shared_ptr<Entry> &e, const std::string &session_name, long long lease_ms, v1::Lease *reply) {
        using std::chrono::milliseconds;
        // Zero or a negative length asks for the default, and max_lease caps both. Say the default
        // is 30 s and the cap 60 s: 0 gives 30000 ms and 90000 gives 60000. The reply tells the
        // client which it got.
        milliseconds length = lease_ms > 0 ? milliseconds(lease_ms) : options.default_lease;
        length = std::min(length, options.max_lease);
        std::lock_guard<std::mutex> lock(e->mutex);
        if constexpr (std::is_same_v<Entry, CardEntry>) require_not_updating(*e);
        expire(*e);
        if (!e->reserved_session.empty() && e->reserved_session != session_name)
            refuse(grpc::StatusCode::FAILED_PRECONDITION,
                   e->key + " is reserved by session '" + e->reserved_session + "'");
        // A card held by a system's reservation, or a system whose card
        // another session holds, is another session's to change.
        if constexpr (std::is_same_v<Entry, CardEntry>) {
            if (const SystemHold *hold = other_system_hold(*e, session_name)) refuse_reserved(e->key, hold->session, hold->system);
        } else {
            // These locks end with the block. They have to, since refresh_holds below locks the
            // same cards again.
            const auto cards_held = lock_cards(*e);
            for (const auto &c : e->card_entries) may_change_card(*c, session_name, e.get());
        }
        // A session that reserves again keeps its lease id and the layer's reservations; the
        // length and the end alone are set anew below.
        if (e->reserved_session.empty()) {
            // Comes before the holder is recorded: if the layer refuses, the exception leaves the
            // entry unreserved.
            hold(*e);  // other programs of the machine: read only
            e->reserved_session = session_name;
            std::lock_guard<std::mutex> maps(mutex);
            e->lease = new_id(random);
            lease_map(*e)[e->lease] = e;
        }
        e->lease_length = length;
        e->lease_end = now() + length;
        refresh_holds(*e);
        ++e->version;
        e->changed.notify_all();
        reply->set_lease(e->lease);
        reply->set_session(session_name);
        reply->set_lease_ms(length.count());
    }

    template <typename Entry>
    std::shared_ptr<Entry> lease_entry(std::map<std::string, std::shared_ptr<Entry>> &map, const std::string &lease) {
        // The entry's mutex is not taken here, so the lease may end between this lookup and the
        // caller's lock. keep_alive and release therefore compare e->lease once more.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = map.find(lease);
        if (found == map.end()) refuse(grpc::StatusCode::NOT_FOUND, "no such lease (it ended or ran out)");
        return found->second;
    }

    template <typename Entry>
    void keep_alive(std::map<std::string, std::shared_ptr<Entry>> &map, const std::string &lease, v1::Lease *reply) {
        auto e = lease_entry(map, lease);
        std::lock_guard<std::mutex> lock(e->mutex);
        // Expiry is tested before the renewal, so a KeepAlive that comes late cannot bring a lease
        // back: expire clears e->lease and the comparison below fails.
        expire(*e);
        if (e->lease != lease) refuse(grpc::StatusCode::NOT_FOUND, "the lease ran out: the reservation ended");
        // Counted from now, not from the old end: with a length of 30 s, a renewal after 10 s
        // leaves 30 s, not 50.
        e->lease_end = now() + e->lease_length;
        refresh_holds(*e);
        reply->set_lease(e->lease);
        reply->set_session(e->reserved_session);
        reply->set_lease_ms(e->lease_length.count());
    }

    template <typename Entry>
    void release(std::map<std::string, std::shared_ptr<Entry>> &map, const std::string &lease) {
        auto e = lease_entry(map, lease);
        std::lock_guard<std::mutex> lock(e->mutex);
        // A lease that ended meanwhile is passed over without an error, and a newer one on the
        // same entry is left alone.
        if (e->lease == lease) end_reservation(*e);
    }

    // The card of a session, for a read: refused while it updates.
    Card &readable_card(const std::string &session_name) {
        auto e = card_of(session_name);
        may_read(*e);
        return *e->card;  // the entry lives as long as the server
    }

    // ---- firmware update ------------------------------------------------------------

    // The image of an update, in a private file of its own while it lives.
    struct ImageFile {
        std::string path;
        std::FILE *file = nullptr;
        ImageFile() {
            path = (std::filesystem::temp_directory_path() / "xelpxi-serve-image-XXXXXX").string();
            // mkstemp writes its choice over the X's, so path then names the real file; that is
            // why it gets path.data(), which may be written to. The file is created for its owner
            // alone.
            const int fd = ::mkstemp(path.data());
            if (fd < 0 || (file = ::fdopen(fd, "wb")) == nullptr) {
                if (fd >= 0) ::close(fd);
                path.clear();
                refuse(grpc::StatusCode::INTERNAL, "cannot make a file for the image in " +
                                                       std::filesystem::temp_directory_path().string());
            }
        }
        ~ImageFile() {
            if (file != nullptr) std::fclose(file);
            if (!path.empty()) std::remove(path.c_str());
        }
        void write(const std::string &bytes) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
                refuse(grpc::StatusCode::INTERNAL, "cannot write the image to " + path);
        }
        void close() {
            // fclose writes out what is still buffered, so a full disk may show up here first and
            // the result has to be checked. file is set to null even on failure, because the
            // stream is gone and the destructor must not close it again.
            const bool written = std::fclose(file) == 0;
            file = nullptr;
            if (!written) refuse(grpc::StatusCode::INTERNAL, "cannot write the image to " + path);
        }
    };

    // UpdateFirmware: the whole image first (nothing touches the card until
    // it is in), then the layer's update on a thread of its own, whose
    // reports this call's thread sends.  The update never waits for the
    // client: a client that reads slowly or not at all, or goes, leaves
    // the update to run to its end.
    void update_firmware(ServerContext *context, grpc::ServerReaderWriter<v1::UpdateEvent, v1::FirmwareChunk> *stream) {
        v1::FirmwareChunk chunk;
        // The first message carries the session and the image's size, and may carry data too: the
        // loop below counts its data before it reads again.
        if (!stream->Read(&chunk)) refuse(grpc::StatusCode::INVALID_ARGUMENT, "no image came: nothing was erased");
        const std::string session_name = chunk.session();
        auto e = card_of(session_name);
        const long long size = chunk.image_bytes();
        if (size < 0) refuse(grpc::StatusCode::INVALID_ARGUMENT, "the image's size is negative");
        if (size > options.max_image_bytes)
            refuse(grpc::StatusCode::RESOURCE_EXHAUSTED,
                   "the image has " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(options.max_image_bytes) + " an update takes: nothing was erased");
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            may_change(*e, session_name);  // refused at once, before the upload
        }
        const CardType *type = card_type(e->card->type());
        if (type == nullptr || !type->has(Capability::online_update))  // the library's refusal, without the upload
            throw Error(XEL_ERR_UNSUPPORTED, "update of " + e->key + " from the uploaded image");
        ImageFile image;
        log("receiving an image of " + std::to_string(size) + " bytes for " + e->key + " from session '" +
            session_name + "'");
        long long received = 0;
        for (;;) {  // to the last byte announced, not to the client's end of writing
            received += static_cast<long long>(chunk.data().size());
            // Tested before the write, so the file holds no more than size bytes. With 1000
            // announced and chunks of 600 and 600, the first is written, the second makes 1200 and
            // is refused.
            if (received > size)
                refuse(grpc::StatusCode::INVALID_ARGUMENT,
                       "the image is longer than the " + std::to_string(size) + " bytes announced: nothing was erased");
            image.write(chunk.data());
            if (received == size || !stream->Read(&chunk)) break;
        }
        // A cancel counts even if the last byte has come: this is the last point at which the
        // client can stop the update by going away.
        if (context->IsCancelled() || received != size) {
            log("the upload of an image for " + e->key + " by session '" + session_name + "' ended after " +
                std::to_string(received) + " of " + std::to_string(size) + " bytes: the card was not touched");
            refuse(context->IsCancelled() ? grpc::StatusCode::CANCELLED : grpc::StatusCode::INVALID_ARGUMENT,
                   "the upload ended after " + std::to_string(received) + " of " + std::to_string(size) +
                       " bytes: nothing was erased");
        }
        // The update reads the image by its path, so bytes still in the buffer would be missing
        // there.
        image.close();

        {
            std::lock_guard<std::mutex> lock(e->mutex);
            may_change(*e, session_name);  // again: reserved or updated during the upload
            e->before_update.Clear();
            // Taken while updating is still false, so fill_state reads the card itself. The update
            // part is cleared from the copy because fill_update adds the live one to each answer.
            fill_state(*e, &e->before_update);
            e->before_update.clear_update();
            // Set under the same lock as the second may_change, so no other session's change or
            // reservation slips in between.
            e->updating = true;
            {
                std::lock_guard<std::mutex> reports(e->update_mutex);
                // A fresh state, so the error or the byte count of an earlier update does not show
                // in this one.
                e->update.emplace();
                e->update->set_running(true);
                e->update->set_session(session_name);
                e->update->set_image_bytes(size);
                e->reports.clear();
                e->update_over = false;
            }
            ++e->version;
            e->changed.notify_all();
        }
        v1::UpdateEvent event;
        event.set_received_bytes(received);
        // Write returns false once the client is gone. listening then stays false, which stops the
        // sending and not the update.
        bool listening = stream->Write(event);
        log("update of " + e->key + " by session '" + session_name + "' began (" + std::to_string(size) + " bytes)");
        long long programmed = 0;
        std::exception_ptr failure;
        // Runs on updater or, failing that, on this thread. An exception leaving a thread's
        // function would end the program, so it is kept in failure and thrown again on the
        // handler's thread.
        auto run_update = [&] {
            try {
                // The callback runs inside the layer's update, so it stores the report and leaves
                // the slow write to the client to the loop below.
                programmed = e->card->update_firmware(image.path, [&](const UpdateProgress &p) {
                    std::lock_guard<std::mutex> reports(e->update_mutex);
                    e->reports.push_back(wire::to_wire(p));
                    *e->update->mutable_progress() = e->reports.back();
                    e->update_reported.notify_all();  // watch streams see it within watch_poll
                });
            } catch (const Error &x) {
                // The client sent an image, not a file of the server's.
                failure = std::make_exception_ptr(x.code() == 0 ? Error(x.what())
                                                                : Error(x.code(), "update of " + e->key + " from the uploaded image"));
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> reports(e->update_mutex);
            // Set under update_mutex, like the test in the sending loop, so the last notify cannot
            // fall between that test and its sleep.
            e->update_over = true;
            e->update_reported.notify_all();
        };
        std::thread updater;
        try {
            updater = std::thread(run_update);
        } catch (const std::system_error &) {
            run_update();  // no thread to be had: the reports follow the update
        }
        {
            std::size_t sent = 0;
            std::unique_lock<std::mutex> reports(e->update_mutex);
            for (;;) {
                // True for an unsent report as well as for the end. Waking with sent equal to the
                // size therefore means that the update is over, and reports that came together
                // with the end still go out first.
                e->update_reported.wait(reports, [&] { return e->update_over || sent < e->reports.size(); });
                if (sent == e->reports.size()) break;  // over, every report sent
                *event.mutable_progress() = e->reports[sent++];
                // The lock is dropped around Write, so a slow client holds up this loop and not
                // the progress callback. reports may grow meanwhile, which does not upset an index
                // such as sent.
                reports.unlock();
                if (listening) listening = stream->Write(event);
                reports.lock();
            }
        }
        // run_update refers to locals of this function, and programmed and failure are read below:
        // both need the thread to be over.
        if (updater.joinable()) updater.join();
        if (!listening) log("the client of the update of " + e->key + " went away; the update ran to its end");
        // The text goes into the state that GetState and the watch streams show. The exception
        // itself is thrown again at the end, so that serve can make the status from it.
        std::string error;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &x) {
                error = x.what();
            } catch (...) {
                error = "the update failed";
            }
        }
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            e->updating = false;
            e->ended_while_updating.release();
            {
                std::lock_guard<std::mutex> reports(e->update_mutex);
                e->update->set_running(false);
                // No longer needed once the loop is through; e->update keeps the last progress
                // together with the outcome.
                e->reports.clear();
                if (failure) e->update->set_error(error);
                else e->update->set_programmed_bytes(programmed);
            }
            ++e->version;
            e->changed.notify_all();
        }
        if (failure) {
            log("update of " + e->key + " failed: " + error);
            // Thrown after updating is cleared and the outcome recorded. Thrown earlier, it would
            // leave the card refusing calls for good.
            std::rethrow_exception(failure);
        }
        log("update of " + e->key + " ended: " + std::to_string(programmed) + " bytes programmed");
        event.set_programmed_bytes(programmed);
        if (listening) stream->Write(event);
    }

    void start();
    void stop();
};

namespace {

// follow compares and sends plain bytes, so one loop serves both kinds of stream. Here the bytes
// become a message again for the typed gRPC writer.
template <typename Event>
struct EventWriter {
    using Message = Event;
    grpc::ServerWriter<Event> *writer;
    bool send(const std::string &bytes) {
        Event event;
        event.ParseFromString(bytes);
        return writer->Write(event);
    }
};

class CardService final : public v1::Cards::Service {
public:
    // The Impl owns this service, so the reference stays good. Calls come on many threads at a
    // time; what they share is kept in the Impl and not here.
    explicit CardService(Server::Impl &impl) : s_(impl) {}

    Status FindCards(ServerContext *c, const v1::FindCardsRequest *, v1::FindCardsReply *reply) override {
        return s_.serve(c, [&] {
            for (const CardInfo &info : find_cards()) {
                v1::CardInfo *w = reply->add_cards();
                w->set_resource(info.resource);
                w->set_model(info.model);
                w->set_type(info.type);
                w->set_vendor_id(info.vendor_id);
                w->set_model_code(info.model_code);
            }
        });
    }
    Status OpenCard(ServerContext *c, const v1::OpenCardRequest *r, v1::CardSession *reply) override {
        return s_.serve(c, [&] { s_.open_card(*r, reply); });
    }
    Status CloseSession(ServerContext *c, const v1::SessionRef *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.close_session(r->session()); });
    }
    Status Connect(ServerContext *c, const v1::PathRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            // Lives until change has returned. It tells change which path to record and spares it
            // the two listings.
            const Route path{r->a(), r->b()};
            reply->set_version(s_.change(r->session(), [&](Card &card) { card.connect(r->a(), r->b()); }, &path));
        });
    }
    Status Disconnect(ServerContext *c, const v1::PathRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            // nullptr and false: there is nothing to record and no listing is needed. The record
            // of the path that goes is dropped by the next fill_state.
            reply->set_version(s_.change(r->session(), [&](Card &card) {
                if (r->everyone()) card.disconnect(r->a(), r->b(), everyone);
                else card.disconnect(r->a(), r->b());
            }, nullptr, false));
        });
    }
    Status DisconnectAll(ServerContext *c, const v1::DisconnectAllRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            reply->set_version(s_.change(r->session(), [&](Card &card) {
                if (r->everyone()) card.disconnect_all(everyone);
                else card.disconnect_all();
            }));
        });
    }
    Status CanConnect(ServerContext *c, const v1::PathRequest *r, v1::CanConnectReply *reply) override {
        return s_.serve(c, [&] {
            // CanConnect, GetPath, GetChannelFlags and Debounce share this pattern: find the
            // entry, test that no update runs, then call the Card without the entry's mutex.
            auto e = s_.card_of(r->session());
            s_.may_read(*e);
            reply->set_capability(wire::to_wire(e->card->can_connect(r->a(), r->b())));
        });
    }
    Status ConnectMultiple(ServerContext *c, const v1::RoutesRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] { reply->set_version(s_.change(r->session(), [&](Card &card) { card.connect_multiple(r->routes()); })); });
    }
    Status DisconnectMultiple(ServerContext *c, const v1::RoutesRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] { reply->set_version(s_.change(r->session(), [&](Card &card) { card.disconnect_multiple(r->routes()); })); });
    }
    Status Reroute(ServerContext *c, const v1::RoutesRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            reply->set_version(s_.change(r->session(), [&](Card &card) { card.reroute(r->routes(), r->connect_routes()); }));
        });
    }
    Status GetState(ServerContext *c, const v1::SessionRef *r, v1::CardState *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.card_of(r->session());
            // Held throughout, unlike in GetPath, because fill_state prunes makers. An update does
            // not refuse this call: fill_state then answers from its copy.
            std::lock_guard<std::mutex> lock(e->mutex);
            s_.expire(*e);
            s_.fill_state(*e, reply);
        });
    }
    Status SetSourceChannel(ServerContext *c, const v1::ChannelFlagRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            reply->set_version(s_.change(r->session(), [&](Card &card) { card.set_source_channel(r->channel(), r->value()); }));
        });
    }
    Status SetConfigurationChannel(ServerContext *c, const v1::ChannelFlagRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            reply->set_version(
                s_.change(r->session(), [&](Card &card) { card.set_configuration_channel(r->channel(), r->value()); }));
        });
    }
    Status UpdateFirmware(ServerContext *c,
                          grpc::ServerReaderWriter<v1::UpdateEvent, v1::FirmwareChunk> *stream) override {
        return s_.serve(c, [&] { s_.update_firmware(c, stream); });
    }
    Status GetRelayCounts(ServerContext *c, const v1::RelayCountsRequest *r, v1::RelayCounts *reply) override {
        return s_.serve(c, [&] {
            const Card &card = s_.readable_card(r->session());
            // No relay named means the whole table; otherwise the reply has one entry, under the
            // name as the client wrote it.
            if (r->relay().empty()) {
                for (const auto &[relay, operations] : card.relay_counts()) (*reply->mutable_counts())[relay] = operations;
            } else {
                (*reply->mutable_counts())[r->relay()] = card.relay_count(r->relay());
            }
            reply->set_rated_operations(card.rated_relay_operations());
            reply->set_identity(card.relay_identity());
        });
    }
    Status GetPath(ServerContext *c, const v1::PathRequest *r, v1::PathHops *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.card_of(r->session());
            s_.may_read(*e);
            for (std::string &hop : e->card->path(r->a(), r->b())) reply->add_hops(std::move(hop));
        });
    }
    Status GetChannelFlags(ServerContext *c, const v1::ChannelRequest *r, v1::ChannelFlags *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.card_of(r->session());
            s_.may_read(*e);
            reply->set_source(e->card->is_source_channel(r->channel()));
            reply->set_configuration(e->card->is_configuration_channel(r->channel()));
        });
    }
    Status TakeOver(ServerContext *c, const v1::PathRequest *r, v1::Change *reply) override {
        return s_.serve(c, [&] {
            const Route path{r->a(), r->b()};
            // The path is passed on so that it is recorded for this session even if it was
            // connected before, which comparing the listings would miss.
            reply->set_version(s_.change(r->session(), [&](Card &card) {
                if (r->everyone()) card.take_over(r->a(), r->b(), everyone);
                else card.take_over(r->a(), r->b());
            }, &path));
        });
    }
    Status SetSettlingTime(ServerContext *c, const v1::SettlingTimeRequest *r, v1::Empty *) override {
        return s_.serve(c, [&] {
            // Counts as a change, so another session's reservation refuses it.
            s_.change(r->session(), [&](Card &card) { card.set_settling_time(std::chrono::microseconds(r->microseconds())); });
        });
    }
    Status Debounce(ServerContext *c, const v1::DebounceRequest *r, v1::DebounceReply *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.card_of(r->session());
            s_.may_read(*e);
            if (r->timeout_ms() > 0) {
                // The server's bound caps the client's. Say max_debounce_wait is 10 s: a request
                // for 60000 ms waits at most 10000. Zero or less does not wait and just reports
                // the state.
                const auto bound = std::min<long long>(r->timeout_ms(), s_.options.max_debounce_wait.count());
                e->card->wait_for_debounce(std::chrono::milliseconds(bound));  // the Card's own lock only
            }
            reply->set_debounced(e->card->is_debounced());
            reply->set_settling_time_us(e->card->settling_time().count());
        });
    }
    Status GetIdentity(ServerContext *c, const v1::SessionRef *r, v1::Identity *reply) override {
        return s_.serve(c, [&] { wire::to_wire(s_.readable_card(r->session()).identity(), reply); });
    }
    Status GetTemperature(ServerContext *c, const v1::SessionRef *r, v1::TemperatureReply *reply) override {
        return s_.serve(c, [&] { reply->set_degrees(s_.readable_card(r->session()).temperature()); });
    }
    Status SelfTest(ServerContext *c, const v1::SelfTestRequest *r, v1::SelfTestReply *reply) override {
        return s_.serve(c, [&] {
            // Runs as a change, so the card's mutex keeps other sessions' changes out of the test,
            // and a reservation by another session refuses it.
            s_.change(r->session(), [&](Card &card) {
                const SelfTestResult result = card.self_test(r->force());
                reply->set_passed(result.passed);
                reply->set_text(result.text);
            });
        });
    }
    Status Reserve(ServerContext *c, const v1::ReserveRequest *r, v1::Lease *reply) override {
        return s_.serve(c, [&] { s_.reserve(s_.card_of(r->session()), r->session(), r->lease_ms(), reply); });
    }
    Status KeepAlive(ServerContext *c, const v1::LeaseRef *r, v1::Lease *reply) override {
        return s_.serve(c, [&] { s_.keep_alive(s_.leases, r->lease(), reply); });
    }
    Status Release(ServerContext *c, const v1::LeaseRef *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.release(s_.leases, r->lease()); });
    }
    Status Watch(ServerContext *c, const v1::WatchRequest *r, grpc::ServerWriter<v1::CardEvent> *writer) override {
        return s_.serve(c, [&] {
            auto e = s_.card_of(r->session());
            // Asked for after card_of, so an unknown session uses no slot.
            s_.take_stream_slot();
            Server::Impl::StreamSlot slot{s_.watch_streams};
            EventWriter<v1::CardEvent> w{writer};
            // follow calls this with the card's mutex held, as expire and fill_state need. The
            // stream keeps the entry and not the session, so it goes on after the session has
            // closed.
            s_.follow(c, *e, [&](CardEntry &entry) {
                v1::CardEvent event;
                event.set_resource(entry.key);
                s_.expire(entry);
                s_.fill_state(entry, event.mutable_state());
                return event.SerializeAsString();
            }, &w);
        });
    }

private:
    Server::Impl &s_;
};

class SystemService final : public v1::Systems::Service {
public:
    explicit SystemService(Server::Impl &impl) : s_(impl) {}

    Status OpenSystem(ServerContext *c, const v1::OpenSystemRequest *r, v1::SystemSession *reply) override {
        return s_.serve(c, [&] { s_.open_system(*r, reply); });
    }
    Status CloseSession(ServerContext *c, const v1::SessionRef *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.close_session(r->session()); });
    }
    Status Connect(ServerContext *c, const v1::SystemConnectRequest *r, v1::SystemRoute *reply) override {
        // The reply is filled inside the change, while the mutexes of the system and its cards are
        // held, so no later call can alter the route first.
        return s_.serve(c, [&] { s_.system_change(r->session(), [&](System &sys) { wire::to_wire(sys.connect(r->from(), r->to(), r->name()), reply); }); });
    }
    Status ConnectRoute(ServerContext *c, const v1::SystemConnectRequest *r, v1::SystemRoute *reply) override {
        return s_.serve(c, [&] { s_.system_change(r->session(), [&](System &sys) { wire::to_wire(sys.connect_route(r->route()), reply); }); });
    }
    Status SetPath(ServerContext *c, const v1::SystemConnectRequest *r, v1::SystemRoute *reply) override {
        return s_.serve(c, [&] { s_.system_change(r->session(), [&](System &sys) { wire::to_wire(sys.set_path(r->route(), r->name()), reply); }); });
    }
    Status Disconnect(ServerContext *c, const v1::SystemDisconnectRequest *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.system_change(r->session(), [&](System &sys) { sys.disconnect(r->route()); }); });
    }
    Status DisconnectAll(ServerContext *c, const v1::SessionRef *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.system_change(r->session(), [&](System &sys) { sys.disconnect_all(); }); });
    }
    Status CanConnect(ServerContext *c, const v1::SystemConnectRequest *r, v1::SystemAnswer *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.system_of(r->session());
            std::lock_guard<std::mutex> lock(e->mutex);
            s_.require_cards_not_updating(*e);
            wire::to_wire(e->system->can_connect(r->from(), r->to()), reply);
        });
    }
    Status Routes(ServerContext *c, const v1::SessionRef *r, v1::SystemRoutes *reply) override {
        return s_.serve(c, [&] {
            auto e = s_.system_of(r->session());
            std::lock_guard<std::mutex> lock(e->mutex);
            s_.expire(*e);
            s_.require_cards_not_updating(*e);
            reply->set_version(e->version);
            for (const SystemRoute &route : e->system->routes()) wire::to_wire(route, reply->add_routes());
            reply->set_reserved_by_session(e->reserved_session);
        });
    }
    Status Reserve(ServerContext *c, const v1::ReserveRequest *r, v1::Lease *reply) override {
        return s_.serve(c, [&] { s_.reserve(s_.system_of(r->session()), r->session(), r->lease_ms(), reply); });
    }
    Status KeepAlive(ServerContext *c, const v1::LeaseRef *r, v1::Lease *reply) override {
        return s_.serve(c, [&] { s_.keep_alive(s_.system_leases, r->lease(), reply); });
    }
    Status Release(ServerContext *c, const v1::LeaseRef *r, v1::Empty *) override {
        return s_.serve(c, [&] { s_.release(s_.system_leases, r->lease()); });
    }
    Status Watch(ServerContext *c, const v1::WatchRequest *r, grpc::ServerWriter<v1::SystemEvent> *writer) override {
        return s_.serve(c, [&] {
            auto e = s_.system_of(r->session());
            s_.take_stream_slot();
            Server::Impl::StreamSlot slot{s_.watch_streams};
            EventWriter<v1::SystemEvent> w{writer};
            // Kept beside follow's own copy: while a card updates, this snapshot is given back
            // unchanged and follow sends nothing. It is empty until the first snapshot, which is
            // built in any case.
            std::string last;
            s_.follow(c, *e, [&](SystemEntry &entry) {
                // While a card updates its routes stay as they were (nothing can change them).
                if (!last.empty() && s_.any_card_updating(entry)) return last;
                v1::SystemEvent event;
                event.set_file(entry.key);
                // Comes before the version is read, since ending a lease moves it.
                s_.expire(entry);
                event.mutable_routes()->set_version(entry.version);
                for (const SystemRoute &route : entry.system->routes()) wire::to_wire(route, event.mutable_routes()->add_routes());
                event.mutable_routes()->set_reserved_by_session(entry.reserved_session);
                last = event.SerializeAsString();
                return last;
            }, &w);
        });
    }

private:
    Server::Impl &s_;
};

}  // namespace

// ---- the server ------------------------------------------------------------------

bool is_loopback_address(const std::string &host_port) {
    // Lowered, so "LocalHost" counts too. Other names are not resolved: one that leads to this
    // machine is still taken as beyond it, the stricter case in start.
    const std::string host = lower(host_of(host_port));
    if (host == "localhost" || host == "::1") return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

std::vector<ServerToken> read_token_file(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw ServerError("cannot read the token file " + path);
    // 077 covers the bits of group and others: mode 0600 gives 0 and passes, 0640 gives 040 and is
    // refused. Write and execute bits refuse the file as well.
    if ((st.st_mode & 077) != 0)
        throw ServerError("the token file " + path + " may be read by others than its owner (chmod 600 " + path + ")");
    std::istringstream in(read_file(path, "token file"));
    std::vector<ServerToken> tokens;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        std::istringstream words(text);
        std::string token, option, extra;
        // Skips blank lines and those whose first word begins with #. They are counted all the
        // same, so that a message gives the line as an editor shows it.
        if (!(words >> token) || token[0] == '#') continue;
        ServerToken t;
        t.token = token;
        if (words >> option) {
            std::tm tm{};
            const std::string prefix = "expires=";
            if (option.compare(0, prefix.size(), prefix) != 0 ||
                ::strptime(option.c_str() + prefix.size(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr || (words >> extra))
                throw ServerError(path + ":" + std::to_string(number) +
                                  ": a line is TOKEN or TOKEN expires=YYYY-MM-DDTHH:MM:SSZ");
            // timegm reads the fields as UTC, which the Z in the format stands for; mktime would
            // shift the time by the machine's zone.
            t.expires = std::chrono::system_clock::from_time_t(::timegm(&tm));
        }
        tokens.push_back(std::move(t));
    }
    // An empty list means to authorize that no token is asked for, so a file of comments alone
    // must not pass.
    if (tokens.empty()) throw ServerError("the token file " + path + " holds no token");
    return tokens;
}

void Server::Impl::start() {
    const bool loopback = is_loopback_address(options.listen);
    // Either file turns TLS on, so that a lone certificate or key is reported as a mistake and
    // does not end in serving plain text.
    const bool tls = !options.tls_cert_file.empty() || !options.tls_key_file.empty();
    if (tls && (options.tls_cert_file.empty() || options.tls_key_file.empty()))
        throw ServerError("TLS needs both a certificate and its key (--tls-cert and --tls-key)");
    if (!options.client_ca_file.empty() && !tls) throw ServerError("--client-ca needs TLS (--tls-cert and --tls-key)");
    // Loopback needs neither TLS nor a token. Beyond it both are needed: a token without TLS would
    // cross the network in plain text, and TLS without a token would let anyone in. insecure lifts
    // the rule.
    if (!loopback && !options.insecure && (!tls || options.tokens.empty()))
        throw ServerError("listening on " + options.listen +
                          " reaches beyond this machine: it needs TLS (--tls-cert, --tls-key) and a token (--token-file), "
                          "or --insecure to expose the cards to anyone who reaches the address");
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (tls) {
        // With a client CA the handshake fails for a client whose certificate it did not sign.
        // Tokens, if there are any, are asked for on top.
        grpc::SslServerCredentialsOptions ssl(options.client_ca_file.empty()
                                                  ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                                  : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
        ssl.pem_key_cert_pairs.push_back(
            {read_file(options.tls_key_file, "TLS key"), read_file(options.tls_cert_file, "TLS certificate")});
        if (!options.client_ca_file.empty()) ssl.pem_root_certs = read_file(options.client_ca_file, "client CA");
        credentials = grpc::SslServerCredentials(ssl);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }
    card_service = std::make_unique<CardService>(*this);
    system_service = std::make_unique<SystemService>(*this);
    grpc::ServerBuilder builder;
    // port receives the bound port when the server starts: a listen port of 0 lets the system pick
    // one, and a 0 left here afterwards means that the binding failed.
    builder.AddListeningPort(options.listen, credentials, &port);
    builder.RegisterService(card_service.get());
    builder.RegisterService(system_service.get());
    builder.SetMaxReceiveMessageSize(options.max_message_bytes);
    builder.SetMaxSendMessageSize(16 * 1024 * 1024);
    grpc::ResourceQuota quota("xelpxi-serve");
    // A watch stream occupies a handler thread for its whole length, so max_watch_streams leaves
    // threads to other calls as long as it is the lower limit.
    quota.SetMaxThreads(options.max_threads);
    builder.SetResourceQuota(quota);
    // Keep-alive pings find clients that vanished without closing their
    // connection; their watch streams then end.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
    server = builder.BuildAndStart();
    if (!server || port == 0) throw ServerError("cannot listen on " + options.listen + " (in use, or not an address of this machine)");
    address = options.listen.substr(0, options.listen.rfind(':')) + ":" + std::to_string(port);
    // Started last: the steps above may throw, and destroying a std::thread that is still joinable
    // would end the program.
    janitor = std::thread([this] {
        std::unique_lock<std::mutex> lock(stop_mutex);
        while (!stopping) {
            stopped.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping.load(); });
            // Let go for the round, since expire_all may wait for a card's mutex and stop needs
            // stop_mutex to set its flag. Rounds are about 500 ms apart, so a lease that nobody
            // looks at ends a little late.
            lock.unlock();
            expire_all();
            lock.lock();
        }
    });
}

void Server::Impl::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        // exchange lets one caller through; a second, such as the destructor after shutdown,
        // returns at once.
        if (stopping.exchange(true)) return;
        stopped.notify_all();
    }
    {
        // Wakes the watch streams so that they see stopping and end by themselves. One that was
        // just about to sleep sees it after watch_poll at the latest.
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &[key, e] : cards) e->changed.notify_all();
        for (auto &[key, e] : systems) e->changed.notify_all();
    }
    // Calls still open after two seconds are cancelled. That does not break off a handler at work:
    // a firmware update runs to its end.
    if (server) server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    // Joined before the maps are emptied, so no round of expire_all runs beside the clean-up.
    if (janitor.joinable()) janitor.join();
    // The cards' paths are the machine's: they stay when the server goes.
    std::map<std::string, std::shared_ptr<CardEntry>> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moved out under the lock and worked on without it, since releasing a card is a call to
        // it and waits for the entry's mutex.
        held.swap(cards);
        sessions.clear();
        leases.clear();
        systems.clear();
    }
    for (auto &[key, e] : held) {
        std::lock_guard<std::mutex> card(e->mutex);
        e->reservation.release();
        if (e->card) e->card->release();
    }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->start();
}

Server::~Server() {
    // An exception that left the destructor would end the program.
    try {
        impl_->stop();
    } catch (...) {
    }
    // Handlers use the Impl and may outlast stop. Wait returns when they are done, and impl_ is
    // destroyed after that.
    if (impl_->server) impl_->server->Wait();
}

int Server::port() const { return impl_->port; }
std::string Server::address() const { return impl_->address; }

std::string Server::description() const {
    const ServerOptions &o = impl_->options;
    std::string text = "serving the cards and switch systems of this machine on " + impl_->address;
    text += o.tls_cert_file.empty() ? ", in plain text" : (o.client_ca_file.empty() ? ", over TLS" : ", over mutual TLS");
    text += o.tokens.empty() ? ", to anyone who reaches it without a token" : ", to holders of a token";
    if (!is_loopback_address(o.listen)) text += " (beyond this machine)";
    text += o.system_dir.empty() ? "; no systems" : "; the systems of " + o.system_dir;
    return text;
}

void Server::shutdown() { impl_->stop(); }
// The janitor's round, run at once on the caller's thread. With options.clock moved by hand,
// leases end here without a wait for the janitor.
void Server::expire_leases() { impl_->expire_all(); }

void Server::wait() {
    std::unique_lock<std::mutex> lock(impl_->stop_mutex);
    // Wakes as soon as stop has set the flag, which is before the cards are released; the thread
    // that called shutdown, or the destructor, finishes that.
    impl_->stopped.wait(lock, [this] { return impl_->stopping.load(); });
}

}  // namespace xelpxi
