// What a Card holds: its handle, its layout and topology, the card's
// machine-wide state (every program's paths, as last read) and this
// program's place in it.  Shared by the units that implement Card.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "XelPxi.h"
#include "layer.h"
#include "machine_state.h"
#include "paths.h"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi {

namespace detail {
class Scanner;
namespace relay_life {
class Ledger;
}
}
// The tie of a Reservation to its Card: cut when the Card closes.
struct ReservationLink {
    std::mutex mutex;
    Card::State *state = nullptr;
};

struct XELPXI_INTERNAL Card::State {
    State(std::string resource_name, std::string resolved, XelHandle h, const CardType *card_layout,
          std::string model_name);

    mutable std::mutex mutex;
    std::string resource;  // as the program named it
    std::string key;       // as VISA resolves it: what identifies the card
    std::string model;
    XelHandle handle;
    const CardType *layout;  // nullptr for a model without a type
    int type;
    detail::Topology topology;
    std::unique_ptr<detail::MachineState> machine;
    // The machine-wide state as this process last read or wrote it (current
    // while the machine lock is held).
    detail::CardRecord record;
    detail::PathSet &paths = record.paths;
    std::string label;  // set_owner_label
    std::chrono::microseconds settling = kDefaultSettlingTime;
    bool open = true;
    ~State();
    int reservations = 0;  // this program's Reservations of the card that hold
    std::shared_ptr<ReservationLink> link = std::make_shared<ReservationLink>();
    // 7362: channels 27 and 28 as the C library's relay image holds them
    // (they cannot be staged; XEL_Init clears them).
    bool image7362[2] = {false, false};
    // The card's scanner, made at its first scan call; scanning is true
    // while a scan runs, and every call that changes the card refuses then.
    std::shared_ptr<detail::Scanner> scanner;
    bool scanning = false;
    // The paths of the last settled step of the card's last scan while they
    // are still the scan's, which the next scan takes as its previous step's
    // (and breaks).  A path that goes (any change of any program) or that a
    // route of this program's switch system takes is the scan's no more.
    std::vector<std::pair<int, int>> scan_leftovers;
    void forget_gone_scan_leftovers();
    // Relay life: the card's counts, and its words of relays (XEL_GetRelayImage).
    std::shared_ptr<detail::relay_life::Ledger> ledger;
    int relay_words = 0;
    // The card's relay words after the last change of any program (beside
    // the machine-wide state file; -1: this process alone switches the card).
    int relay_words_file = -1;

    // Takes the card's machine-wide lock and brings record up to date: a
    // power cycle since the paths were made drops them; a holder that died
    // holding the lock is recovered by sending the listed paths again.
    // Caller holds mutex.
    void lock_machine();
    void unlock_machine() { machine->unlock(); }
    // Writes record as the card's machine-wide state.  Caller holds both locks.
    void commit();

    // This program as an owner, and its owner slot in record (made when
    // missing; written with the next commit).
    detail::OwnerEntry me() const { return detail::this_process(label); }
    int my_slot();
    bool mine(const detail::Path &path) const;
    // "xelpxi (pid 12, ended)"
    std::string describe_owner(int slot) const;
    // Throws Error when another living program has reserved the card (a
    // reservation of a dead one is dropped).  Caller holds both locks.
    void require_unreserved(const std::string &context);
    // The paths of other programs, as "r1->c2 (panel, pid 5)", joined by "; ".
    std::string others_paths() const;
    bool others_hold_paths() const;

    // Brings a card nobody initialised since its state began in line
    // (XEL_Init: every relay open); nothing when its relays are known.
    void bring_in_line(const std::string &context);
    // Sends the union of a set of paths in one transfer and makes it the
    // card's set (committed); throws Error and keeps the set when the card
    // refuses it.  Caller holds both locks.
    void send(const detail::PathSet &next, const std::string &context);
    // Sends a bitmap of the layer's points as the card's whole relay state
    // and returns the library's status.  Caller holds mutex.
    int transfer(const std::vector<std::uint32_t> &bitmap);
    // The library initialised the card (XEL_Init, XEL_SelfTest): its relay
    // image is empty.
    void image_cleared() { image7362[0] = image7362[1] = false; }
    void mark_change() {
        record.last_change_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    detail::clock_now().time_since_epoch())
                                    .count();
    }
    std::optional<std::chrono::steady_clock::time_point> last_change() const {
        if (!record.last_change_ns) return std::nullopt;
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(*record.last_change_ns)));
    }
    // Throws unless the card is open and switches.  Caller holds mutex.
    void require_switching(const std::string &context) const;
    void require_open() const;
    // require_switching, and not while a scan runs.  Caller holds mutex.
    void require_changeable(const std::string &context) const;
    // Throws Error while a scan runs ("busy scanning").  Caller holds mutex.
    void require_not_scanning(const std::string &context) const;
    // The id of a channel, or a PathError "<verb> <context> on <resource>: ..."
    int channel(const std::string &name, const std::string &context, const std::string &verb = "") const;
};

// Aborts a running scan of the card and waits for it (card_scan.cpp).
// Caller does not hold the card's mutex.
void stop_scan(Card::State &s);
// Holds a card's machine-wide lock for a scope (after the Card's mutex).
class MachineLock {
public:
    explicit MachineLock(Card::State &s) : s_(s) { s.lock_machine(); }
    ~MachineLock() { s_.unlock_machine(); }
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;

private:
    Card::State &s_;
};

// What the layer's units outside Card reach of a Card.
struct detail::CardAccess {
    // A route of a switch system holds the path a->b of the card (its
    // channel names) now: the card's scan leaves it alone.
    static void route_holds(Card &card, const std::string &a, const std::string &b);
};

inline Card::State &state_of_card(const std::unique_ptr<Card::State> &state) {
    if (!state) throw Error("the card was moved away");
    return *state;
}

}  // namespace xelpxi
