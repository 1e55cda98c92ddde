// Relay life: the operations of every relay the layer moves, counted from the
// card's relay words before and after each change, kept per card identity in
// memory and handed in batches to the store's writer (store.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xelpxi::detail::relay_life {

// Who a card is, for its counts: model and serial number, or, for a card
// without a serial number, its resource name.
struct CardIdentity {
    std::string model;
    std::string serial;    // empty: keyed by resource
    std::string resource;  // as VISA resolves it
    bool keyed_by_resource() const { return serial.empty(); }
    std::string describe() const;  // "7350K serial 1234", "7350 at PXI1::4::INSTR (no serial number)"
};

// One card's counts in this process: what the store held when the card was
// first counted, plus what this process counted since.
class Ledger {
public:
    Ledger(CardIdentity identity, int relay_words, bool stored);

    const CardIdentity &identity() const { return identity_; }
    int relays() const { return relay_words_ * 32; }
    bool stored() const { return stored_; }  // false: counted in memory only

    // Every bit that differs between before and after (words 0..n-1) is an
    // operation of its relay.
    void count(const std::uint32_t *before, const std::uint32_t *after, int n);

    // Counts of every relay (index word * 32 + bit).
    std::vector<std::uint64_t> totals() const;

    // For the writer: takes the operations counted since the last take
    // (relay -> operations), and gives back the store's totals after a write
    // (or the operations again after a failed one).
    std::map<int, std::uint64_t> take_pending();
    void restore_pending(const std::map<int, std::uint64_t> &pending);
    void set_base(const std::vector<std::uint64_t> &stored_totals);
    // Whether operations were counted since the last take.
    bool unwritten() const;

private:
    mutable std::mutex mutex_;
    CardIdentity identity_;
    int relay_words_;
    bool stored_;
    std::vector<std::uint64_t> base_;     // the store's counts, as last read
    std::vector<std::uint64_t> pending_;  // counted here, not yet written
    std::vector<std::uint64_t> taken_;    // handed to the writer, not yet confirmed
};

// The ledger of a card identity in this process (one per identity, shared by
// every Card of it).  stored: whether its counts go to the store.
std::shared_ptr<Ledger> ledger_for(const CardIdentity &identity, int relay_words, bool stored);

// A relay's name as the simulator's wear and journal name it: "word.bit",
// on the 7340 "module.driver.bit" (module counted from 0).
std::string relay_name(int relay, const std::string &model);
// The relay of a name, or -1.
int relay_of_name(const std::string &name, int relays, const std::string &model);

}  // namespace xelpxi::detail::relay_life
