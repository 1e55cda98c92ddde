// Relay life: counting a card's relay operations in memory.
#include "relay_life/ledger.h"

#include <cstdlib>

#include "relay_life/store.h"

namespace xelpxi::detail::relay_life {

std::string CardIdentity::describe() const {
    if (!keyed_by_resource()) return model + " serial " + serial;
    return model + " at " + resource + " (no serial number)";
}

Ledger::Ledger(CardIdentity identity, int relay_words, bool stored)
    : identity_(std::move(identity)),
      relay_words_(relay_words),
      stored_(stored),
      base_(static_cast<std::size_t>(relay_words) * 32, 0),
      pending_(base_.size(), 0),
      taken_(base_.size(), 0) {}

void Ledger::count(const std::uint32_t *before, const std::uint32_t *after, int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int w = 0; w < n && w < relay_words_; ++w) {
        std::uint32_t changed = before[w] ^ after[w];
        if (changed == 0) continue;
        while (changed != 0) {
            const int bit = __builtin_ctz(changed);
            ++pending_[static_cast<std::size_t>(w * 32 + bit)];
            changed &= changed - 1;
        }
    }
}

std::vector<std::uint64_t> Ledger::totals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint64_t> out(base_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = base_[i] + taken_[i] + pending_[i];
    return out;
}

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
        taken_[static_cast<std::size_t>(relay)] -= n;
        pending_[static_cast<std::size_t>(relay)] += n;
    }
}

void Ledger::set_base(const std::vector<std::uint64_t> &stored_totals) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < base_.size(); ++i) {
        base_[i] = i < stored_totals.size() ? stored_totals[i] : 0;
        taken_[i] = 0;
    }
}

bool Ledger::loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

void Ledger::mark_loaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
}

std::shared_ptr<Ledger> ledger_for(const CardIdentity &identity, int relay_words, bool stored) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Ledger>> ledgers;
    const std::string key = identity.model + "\n" + identity.serial + "\n" +
                            (identity.keyed_by_resource() ? identity.resource : "") + (stored ? "\ns" : "\nm");
    std::lock_guard<std::mutex> lock(mutex);
    if (auto existing = ledgers[key].lock()) return existing;
    auto ledger = std::make_shared<Ledger>(identity, relay_words, stored);
    ledgers[key] = ledger;
    if (stored) writer().add(ledger);
    return ledger;
}

std::string relay_name(int relay) { return std::to_string(relay / 32) + "." + std::to_string(relay % 32); }

int relay_of_name(const std::string &name, int relays) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return -1;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dot && (name[i] < '0' || name[i] > '9')) return -1;
    if (dot > 6 || name.size() - dot > 3) return -1;
    const int word = std::atoi(name.substr(0, dot).c_str());
    const int bit = std::atoi(name.substr(dot + 1).c_str());
    if (bit > 31 || word * 32 + bit >= relays) return -1;
    return word * 32 + bit;
}

}  // namespace xelpxi::detail::relay_life
