// The machine-wide state of one card: its paths with their owners, its
// source and configuration channels, the start of its settling time and its
// reservation, in a small file every process of the user maps (or, for a
// card of a private simulated chassis, in memory of this process alone),
// under one process-shared robust lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paths.h"

namespace xelpxi::detail {

// One program that holds paths on a card, a reservation, or a Card open.
struct OwnerEntry {
    long pid = 0;                  // 0: a free slot
    unsigned uid = 0;
    std::uint64_t start_time = 0;  // the process's start (tells a reused pid apart)
    std::string program;
    std::string label;
};

// The state as this process last read or wrote it.
struct CardRecord {
    std::uint64_t generation = 0;
    PathSet paths;                       // Path::owner indexes owners
    std::vector<OwnerEntry> owners;      // slots; pid 0 free
    std::optional<OwnerEntry> reservation;
    std::optional<std::int64_t> last_change_ns;  // the layer's clock
    std::uint64_t power_id = 0;          // what the paths were made under
    bool relays_known = true;            // false: a card nobody initialised since the state began
    std::uint32_t power_lost_paths = 0;  // paths dropped by a power cycle, until the next change
};

// Where the states of this machine's cards are kept, and under which rules.
struct StatePlace {
    std::string directory;  // the chassis' directory; empty: this process's memory
    bool group = false;     // shared with a group (XELPXI_STATE_GROUP)
    unsigned gid = 0;
};

// Where the cards of the chassis this process uses keep their state (the
// simulated chassis: per shared chassis; a private one: in the process).
StatePlace state_place();

class MachineState {
public:
    // Opens the state of a card (resolved resource name, vendor and model
    // code), creating it when no program has.  created tells whether it is
    // new.  Throws Error naming the file when it cannot be trusted.
    static std::unique_ptr<MachineState> open(const StatePlace &place, const std::string &resource,
                                              std::uint16_t vendor, std::uint16_t model, const Topology &topology,
                                              bool &created);
    // Opens the state of a card only when there is one (nullptr when none),
    // for reading without a Card; model is the card's model code it records.
    // Throws Error as open does.
    static std::unique_ptr<MachineState> open_existing(const StatePlace &place, const std::string &resource,
                                                       std::uint16_t &model);
    // The channels to read paths against (open_existing's caller sets them).
    void set_topology(const Topology &topology) { topology_ = &topology; }
    ~MachineState();
    MachineState(const MachineState &) = delete;
    MachineState &operator=(const MachineState &) = delete;

    // The lock of the card (bounded wait; throws Error when it stays held).
    // True when its last holder died holding it: the state is then the last
    // one written and the card may hold something else.
    // It stays true for every holder until resent().
    bool lock();
    void resent();
    void unlock();

    // Brings record up to date (caller holds the lock); throws Error when the
    // state is corrupted.
    void read(CardRecord &record);
    // Writes record as the new state and switches to it (caller holds the
    // lock); record.generation moves on.
    void write(CardRecord &record);

    // The file ("" for the process's own memory).
    const std::string &file() const { return file_; }

private:
    MachineState() = default;
    struct Mapping;
    std::string file_;
    std::string resource_;
    const Topology *topology_ = nullptr;
    void *memory_ = nullptr;
    std::size_t size_ = 0;
};

// What the card's paths are made under now: the simulated card's power-on,
// or this boot of the machine.
std::uint64_t current_power_id(const std::string &resource);

// This process as an owner.
OwnerEntry this_process(const std::string &label);
// Whether the process of an owner still lives.
bool alive(const OwnerEntry &owner);
bool same_process(const OwnerEntry &a, const OwnerEntry &b);

}  // namespace xelpxi::detail
