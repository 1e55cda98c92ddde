// Relay life: the store of the counts (an SQLite database in the user's data
// folder, shared by every process of the user) and the writer thread that
// hands it the ledgers' counts in batches, away from the switching path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xelpxi::detail::relay_life {

class Ledger;
struct CardIdentity;

// The folder of the store: set_directory, else XELPXI_DATA_DIR, else
// $XDG_DATA_HOME/xelpxi, else ~/.local/share/xelpxi.
std::string data_directory();
void set_directory(const std::string &directory);  // "" goes back to the default
// Whether set_directory or XELPXI_DATA_DIR chose the folder.
bool directory_chosen();

// One reset of a relay's count.
struct ResetRecord {
    int relay = 0;
    std::uint64_t count_before = 0;
    std::string at;  // UTC, ISO 8601
    std::string reason;
};

// One card's record as the store holds it.
struct StoredCard {
    std::string model, serial, resource, first_seen, last_seen;
    std::map<int, std::uint64_t> counts;
    std::vector<std::pair<std::string, std::uint64_t>> history;
    std::vector<ResetRecord> resets;
};

class Writer {
public:
    Writer();
    ~Writer();
    // A ledger to load and write, held until no Card holds it and its counts
    // are written (a ledger it holds already: nothing).
    void add(const std::shared_ptr<Ledger> &ledger);
    // Has the thread write a batch now (and take up a new batch interval).
    void wake();
    // Writes every ledger's counts now (and loads new ledgers' stored counts).
    // True when everything counted so far is stored.
    bool flush();
    // Records a relay's reset (count_before, reason) and sets its count to 0.
    // Throws Error when the store cannot take it.
    void reset(Ledger &ledger, int relay, const std::string &reason);
    std::vector<ResetRecord> resets(const CardIdentity &identity);
    // Every card of the store (none when there is no store), after a flush.
    std::vector<StoredCard> stored_cards();

private:
    void run();
    // Writes what the ledgers counted, in one transaction; with nothing to
    // write, writes nothing (and, read_when_idle, reads the store's totals).
    // Caller holds io_.
    bool write_all(bool read_when_idle);
    void let_go_of_written(const std::vector<std::shared_ptr<Ledger>> &live);
    std::mutex io_;    // one batch at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Ledger>> ledgers_;
    bool stop_ = false;
    std::string last_problem_;  // said once until it changes or goes
    std::thread thread_;
};

// The process's writer (started at the first stored ledger).
Writer &writer();

}  // namespace xelpxi::detail::relay_life
