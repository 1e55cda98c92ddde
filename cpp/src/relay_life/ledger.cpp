// Relay life: counting a card's relay operations in memory.
#include "relay_life/ledger.h"

#include <algorithm>
#include <cstdlib>

#include "relay_life/store.h"
#include "xelpxi/cards.hpp"

namespace xelpxi::detail::relay_life {

std::string CardIdentity::describe() const {
    if (!keyed_by_resource()) return model + " serial " + serial;
    return model + " at " + resource + " (no serial number)";
}

// base_ must stay declared before pending_ and taken_, which take their size from it. Two words
// give 64 entries in each.
Ledger::Ledger(CardIdentity identity, int relay_words, bool stored)
    : identity_(std::move(identity)),
      relay_words_(relay_words),
      stored_(stored),
      base_(static_cast<std::size_t>(relay_words) * 32, 0),
      pending_(base_.size(), 0),
      taken_(base_.size(), 0) {}

void Ledger::count(const std::uint32_t *before, const std::uint32_t *after, int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounded by both n and the ledger's own size, so a longer image cannot index past pending_.
    for (int w = 0; w < n && w < relay_words_; ++w) {
        // The XOR marks closings and openings alike. Before 0b0110 and after 0b0011 give 0b0101:
        // relay 0 closed, relay 2 opened, one operation each.
        std::uint32_t changed = before[w] ^ after[w];
        if (changed == 0) continue;
        while (changed != 0) {
            // __builtin_ctz is undefined for 0, which the loop condition rules out.
            const int bit = __builtin_ctz(changed);
            ++pending_[static_cast<std::size_t>(w * 32 + bit)];
            // Clears the lowest set bit: 0b0101 becomes 0b0100, then 0 ends the loop.
            changed &= changed - 1;
        }
    }
}

std::vector<std::uint64_t> Ledger::totals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> out(base_.size());
    // taken_ is part of the sum so that a total does not drop while a batch is being written.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = base_[i] + taken_[i] + pending_[i];
    return out;
}

// Moves counts from pending_ to taken_ in one locked step, leaving totals() unchanged. Each take
// must be followed by set_base on success or restore_pending on failure.
std::map<int, std::uint64_t> Ledger::take_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<int, std::uint64_t> out;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i] == 0) continue;
        out[static_cast<int>(i)] = pending_[i];
        taken_[i] += pending_[i];
        pending_[i] = 0;
    }
    return out;
}

void Ledger::restore_pending(const std::map<int, std::uint64_t> &pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[relay, n] : pending) {
        // Undoes a take. The counts are added to pending_, not assigned, because more operations
        // may have been counted meanwhile.
        taken_[static_cast<std::size_t>(relay)] -= n;
        pending_[static_cast<std::size_t>(relay)] += n;
    }
}

void Ledger::set_base(const std::vector<std::uint64_t> &stored_totals) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < base_.size(); ++i) {
        // The stored totals already include what was taken, so taken_ is cleared in the same step
        // or it would count twice. Base 10, taken 5, pending 2 becomes base 15, taken 0, pending
        // 2: still 17. An empty vector, from a card never stored, sets the base to 0.
        base_[i] = i < stored_totals.size() ? stored_totals[i] : 0;
        taken_[i] = 0;
    }
}

bool Ledger::unwritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(pending_.begin(), pending_.end(), [](std::uint64_t n) { return n != 0; });
}

std::shared_ptr<Ledger> ledger_for(const CardIdentity &identity, int relay_words, bool stored) {
    static std::mutex mutex;
    // Weak pointers, so this map keeps no ledger alive; the Cards and the writer do. An expired
    // entry is replaced below.
    static std::map<std::string, std::weak_ptr<Ledger>> ledgers;
    // The resource counts only without a serial number, so a card with one keeps its ledger in
    // another slot. The suffix keeps stored and memory-only counts apart.
    const std::string key = identity.model + "\n" + identity.serial + "\n" +
                            (identity.keyed_by_resource() ? identity.resource : "") + (stored ? "\ns" : "\nm");
    // Held across lookup and creation, so two Cards opening at once get the same ledger.
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Ledger> ledger = ledgers[key].lock();
    if (!ledger) {
        ledger = std::make_shared<Ledger>(identity, relay_words, stored);
        ledgers[key] = ledger;
    }
    // The writer lets a ledger go once it is written and no Card holds it; a
    // batch may still hold one a Card takes up again, which must go back to
    // the writer.
    if (stored) writer().add(ledger);
    return ledger;
}

namespace {
// The 7340 names its relays module.driver.bit (module 0..11, driver 0..47,
// bit 0..7), the other types word.bit.
bool module_named(const std::string &model) {
    const CardType *t = card_type_named(model.c_str());
    return t != nullptr && t->modules > 0;
}

// Whole numbers of a dotted name ("3.22.0"), or empty.
std::vector<int> fields(const std::string &name) {
    std::vector<int> out;
    std::size_t at = 0;
    // <= lets a trailing dot yield one last empty field, which is refused; an empty name fails the
    // same way.
    while (at <= name.size()) {
        const std::size_t dot = std::min(name.find('.', at), name.size());
        // At most six digits a field keeps the arithmetic of relay_of_name within int: 999999 * 32
        // + 31 is 31999999.
        if (dot == at || dot - at > 6) return {};
        for (std::size_t i = at; i < dot; ++i)
            if (name[i] < '0' || name[i] > '9') return {};
        out.push_back(std::atoi(name.substr(at, dot - at).c_str()));
        at = dot + 1;
    }
    return out;
}
}  // namespace

std::string relay_name(int relay, const std::string &model) {
    // Relay 1328 is driver 166 overall with bit 0, and 166 = 3 * 48 + 22, so its name is 3.22.0.
    // Named word.bit it would be 41.16.
    if (module_named(model))
        return std::to_string(relay / 8 / 48) + "." + std::to_string(relay / 8 % 48) + "." + std::to_string(relay % 8);
    return std::to_string(relay / 32) + "." + std::to_string(relay % 32);
}

int relay_of_name(const std::string &name, int relays, const std::string &model) {
    const std::vector<int> f = fields(name);
    int relay = -1;
    if (module_named(model)) {
        // The limits on the inner fields give each relay one number pair or triple: "0.32" is
        // refused and does not pass for 1.0. The first field is bounded by the range check at the
        // end.
        if (f.size() == 3 && f[1] < 48 && f[2] < 8) relay = (f[0] * 48 + f[1]) * 8 + f[2];
    } else if (f.size() == 2 && f[1] < 32) {
        relay = f[0] * 32 + f[1];
    }
    return relay >= 0 && relay < relays ? relay : -1;
}

}  // namespace xelpxi::detail::relay_life
