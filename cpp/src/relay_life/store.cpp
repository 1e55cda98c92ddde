// Relay life: the SQLite store (schema, migrations, batches) and its writer.
#include "relay_life/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "relay_life/ledger.h"
#include "xelpxi/testing.hpp"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi::detail::relay_life {

namespace {

// The schema this layer writes; a newer database is read but never written.
constexpr int kSchema = 1;
// A batch is written at most this long after its first count: what a crash
// can lose (1 s; testing::set_relay_batch_interval).
std::atomic<long long> batch_interval_ms{1000};
// How long SQLite waits for another connection's lock before a call fails. Read when a connection
// opens, so a change reaches only later ones.
std::atomic<int> busy_timeout_ms{2000};

std::mutex directory_mutex;
// Guarded by directory_mutex. Empty means that no directory was chosen and the environment
// decides.
std::string chosen_directory;

// The fixed-width UTC text sorts in order of time. It takes 20 characters, within the buffer of
// 32.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void make_directories(const std::string &path) {
    // Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". Results are ignored because
    // existing directories fail too; a directory that really cannot be made shows up when the
    // database is opened. Mode 0700 keeps new ones to the user.
    for (std::size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0700);
}

// One connection to the database, for one batch.
class Database {
public:
    // read_only: a store that exists, only read (no schema made or migrated).
    explicit Database(const std::string &file, bool read_only = false) : file_(file) {
        // An exception from a constructor does not run the destructor, hence the catch that closes
        // the connection.
        try {
            const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("cannot be opened");
            sqlite3_busy_timeout(db_, busy_timeout_ms.load());
            if (read_only) return;
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");  // WAL: no fsync per commit
        } catch (...) {
            sqlite3_close_v2(db_);  // a failed open still made a connection
            throw;
        }
    }
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    [[noreturn]] void fail(const std::string &what) const {
        // The text comes from the connection's latest error, so fail must be called before another
        // statement runs on it. db_ is null only when SQLite could not allocate a connection.
        throw Error(file_ + " " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }
    void exec(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail("refused \"" + std::string(sql) + "\"");
    }
    sqlite3 *handle() const { return db_; }

    // Brings the schema to kSchema (migrations from each older version).
    void migrate() {
        // Takes the write lock before the version is read, so two processes opening a new store
        // cannot both migrate it.
        exec("BEGIN IMMEDIATE");
        try {
            const int version = user_version();
            // Refusing here makes write_all put its batch back in memory and leaves the newer
            // tables untouched.
            if (version > kSchema)
                throw Error(file_ + " has schema " + std::to_string(version) + "; this version of XelPxi writes schema " +
                            std::to_string(kSchema) + " (a newer XelPxi made it)");
            // A new database reports version 0. A further schema step belongs after this block
            // with its own version test, so that an old store passes through each step in turn.
            if (version < 1) {
                // The UNIQUE columns are the conflict target of card_id. They are NOT NULL with
                // empty text for an absent value, because SQLite treats NULLs as distinct and
                // would add a new row at each write.
                exec("CREATE TABLE IF NOT EXISTS cards (id INTEGER PRIMARY KEY, model TEXT NOT NULL, "
                     "serial TEXT NOT NULL, resource TEXT NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, "
                     "UNIQUE (model, serial, resource))");
                // The primary key is what lets add() raise an existing count. A relay that was
                // never counted has no row and reads as 0.
                exec("CREATE TABLE IF NOT EXISTS relays (card INTEGER NOT NULL REFERENCES cards(id), "
                     "relay INTEGER NOT NULL, operations INTEGER NOT NULL, PRIMARY KEY (card, relay))");
                // Has no key of its own; reads order it by rowid, the order of insertion.
                exec("CREATE TABLE IF NOT EXISTS resets (card INTEGER NOT NULL REFERENCES cards(id), "
                     "relay INTEGER NOT NULL, at TEXT NOT NULL, operations_before INTEGER NOT NULL, reason TEXT NOT NULL)");
                exec("CREATE TABLE IF NOT EXISTS history (card INTEGER NOT NULL REFERENCES cards(id), "
                     "at TEXT NOT NULL, operations INTEGER NOT NULL)");
                // Set inside the transaction, so the version and the tables become visible
                // together or not at all.
                exec("PRAGMA user_version=1");
            }
            exec("COMMIT");
        } catch (...) {
            // Called directly and not through exec, whose own exception would replace the one
            // being passed on.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    int user_version() {
        sqlite3_stmt *st = prepare("PRAGMA user_version");
        int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
        sqlite3_finalize(st);
        return v;
    }

    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail("refused a query");
        return st;
    }
    // Consumes the statement: it is finalized before the result is judged, so nothing leaks when
    // fail throws, and the caller must not use it again.
    void done(sqlite3_stmt *st) {
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail("refused a write");
    }

    // The card's row (made when missing), seen now.
    std::int64_t card_id(const CardIdentity &id) {
        // Cards with a serial number are stored with an empty resource, so one moved to another
        // slot finds its old row. find_card must build the key the same way.
        const std::string resource = id.keyed_by_resource() ? id.resource : "";
        // An existing row keeps first_seen and only has last_seen moved on. ?4 is bound once and
        // serves all three places.
        sqlite3_stmt *st = prepare("INSERT INTO cards (model, serial, resource, first_seen, last_seen) "
                                   "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT (model, serial, resource) "
                                   "DO UPDATE SET last_seen = ?4");
        // SQLITE_TRANSIENT makes SQLite copy the text, so the strings need not outlive the call.
        sqlite3_bind_text(st, 1, id.model.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, id.serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, resource.c_str(), -1, SQLITE_TRANSIENT);
        const std::string now = utc_now();
        sqlite3_bind_text(st, 4, now.c_str(), -1, SQLITE_TRANSIENT);
        done(st);
        // Looked up by key because last_insert_rowid does not change when the upsert took its
        // update branch.
        const std::int64_t card = find_card(id);
        if (card < 0) fail("lost a card's row");
        return card;
    }

    // The card's row, or -1.
    std::int64_t find_card(const CardIdentity &id) {
        const std::string resource = id.keyed_by_resource() ? id.resource : "";
        sqlite3_stmt *st = prepare("SELECT id FROM cards WHERE model = ?1 AND serial = ?2 AND resource = ?3");
        sqlite3_bind_text(st, 1, id.model.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, id.serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, resource.c_str(), -1, SQLITE_TRANSIENT);
        const std::int64_t card = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return card;
    }

    void add(std::int64_t card, const std::map<int, std::uint64_t> &operations) {
        // Adds to the value in the store instead of writing a total, so operations stored by other
        // processes are kept. One statement is reused for the whole batch, and an empty batch
        // writes nothing.
        sqlite3_stmt *st = prepare("INSERT INTO relays (card, relay, operations) VALUES (?1, ?2, ?3) "
                                   "ON CONFLICT (card, relay) DO UPDATE SET operations = operations + ?3");
        for (const auto &[relay, n] : operations) {
            // A statement that was stepped must be reset before it takes new values.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, card);
            sqlite3_bind_int(st, 2, relay);
            sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(n));
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(st);
                fail("refused a write");
            }
        }
        sqlite3_finalize(st);
    }

    std::vector<std::uint64_t> totals(std::int64_t card, int relays) {
        std::vector<std::uint64_t> out(static_cast<std::size_t>(relays), 0);
        sqlite3_stmt *st = prepare("SELECT relay, operations FROM relays WHERE card = ?1");
        sqlite3_bind_int64(st, 1, card);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int relay = sqlite3_column_int(st, 0);
            // Rows outside the ledger's range are skipped, so a store that holds more relays than
            // this card reports cannot write past the vector.
            if (relay >= 0 && relay < relays) out[static_cast<std::size_t>(relay)] = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
        }
        sqlite3_finalize(st);
        return out;
    }

    // total is the sum over the card's relays, not the size of a batch, so the rows of one card
    // form a curve over time.
    void history(std::int64_t card, std::uint64_t total) {
        sqlite3_stmt *st = prepare("INSERT INTO history (card, at, operations) VALUES (?1, ?2, ?3)");
        sqlite3_bind_int64(st, 1, card);
        const std::string now = utc_now();
        sqlite3_bind_text(st, 2, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(total));
        done(st);
    }

private:
    std::string file_;
    sqlite3 *db_ = nullptr;
};

// Worked out at each use, so a newly set directory applies from the next batch.
std::string store_file() { return data_directory() + "/relay-life.sqlite"; }

// The schema is checked at each opening. A failure throws before the caller has begun its own
// transaction.
std::unique_ptr<Database> open_store() {
    const std::string dir = data_directory();
    make_directories(dir);
    auto db = std::make_unique<Database>(store_file());
    db->migrate();
    return db;
}

}  // namespace

std::string data_directory() {
    {
        std::lock_guard<std::mutex> lock(directory_mutex);
        // The chosen directory comes before the environment: XELPXI_DATA_DIR, then XDG_DATA_HOME,
        // then HOME.
        if (!chosen_directory.empty()) return chosen_directory;
    }
    if (const char *dir = std::getenv("XELPXI_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    // Only an absolute path is accepted: /data gives /data/xelpxi, while a relative value falls
    // through to HOME.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return std::string(xdg) + "/xelpxi";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/xelpxi";
}

bool directory_chosen() {
    {
        std::lock_guard<std::mutex> lock(directory_mutex);
        if (!chosen_directory.empty()) return true;
    }
    // XDG_DATA_HOME and HOME only place the default directory, so they do not count as a choice;
    // keeps_counts depends on that difference.
    const char *dir = std::getenv("XELPXI_DATA_DIR");
    return dir != nullptr && *dir != '\0';
}

void set_directory(const std::string &directory) {
    // Must come before the lock: the flush calls data_directory(), which takes directory_mutex
    // itself and would deadlock.
    writer().flush();  // what was counted so far goes where it was headed
    std::lock_guard<std::mutex> lock(directory_mutex);
    chosen_directory = directory;
}

// The thread may run before the constructor returns, so the members that run() uses must be
// declared ahead of thread_.
Writer::Writer() : thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_, so the thread cannot miss the notification between testing stop_ and
        // starting to wait.
        stop_ = true;
    }
    wake_.notify_all();
    // run() writes a last batch after it sees stop_, and the join waits for that write.
    thread_.join();
}

void Writer::wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }  // the thread waits, or has yet to read the interval
    wake_.notify_all();
}

void Writer::add(const std::shared_ptr<Ledger> &ledger) {
    std::lock_guard<std::mutex> lock(mutex_);
    // ledger_for calls this at each opening of a stored card, so a ledger already listed is
    // normal. Listed twice, it would also exceed the use count let_go_of_written tests.
    if (std::find(ledgers_.begin(), ledgers_.end(), ledger) == ledgers_.end()) ledgers_.push_back(ledger);
}

bool Writer::flush() {
    // io_ lets one batch run at a time and also guards last_problem_. It is taken before mutex_,
    // which write_all locks briefly inside it.
    std::lock_guard<std::mutex> io(io_);
    return write_all(true);
}

void Writer::let_go_of_written(const std::vector<std::shared_ptr<Ledger>> &live) {
    // A ledger of this batch that no Card holds any more and whose counts
    // are all written goes.  Not one added since the batch began (its Card
    // may be opening), nor one a Card's last change, its close, counted into
    // after the batch took its counts; ledger_for gives a ledger taken up
    // again back to the writer.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = ledgers_.begin(); it != ledgers_.end();) {
        const bool written = std::find(live.begin(), live.end(), *it) != live.end();
        it = written && it->use_count() <= 2 && !(*it)->unwritten() ? ledgers_.erase(it) : it + 1;  // ours and live's
    }
}

// Nothing to write: the store's counts (other processes' included) are read
// from a store that exists, without a write.  A store that cannot be read
// leaves the counts in memory; the next batch that writes says why.
static void read_stored_totals(const std::vector<std::shared_ptr<Ledger>> &live) {
    struct stat file_status {};
    // A missing store ends here and each ledger keeps the base it has.
    if (::stat(store_file().c_str(), &file_status) != 0) return;
    try {
        Database db(store_file(), true);
        // A store without this schema, older or newer, is left unread, since its tables may
        // differ.
        if (db.user_version() != kSchema) return;
        // A card without a row keeps its base.
        for (const auto &ledger : live)
            if (const std::int64_t card = db.find_card(ledger->identity()); card >= 0)
                ledger->set_base(db.totals(card, ledger->relays()));
    } catch (const std::exception &) {
    }
}

bool Writer::write_all(bool read_when_idle) {
    std::vector<std::shared_ptr<Ledger>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that mutex_ is free during the write and Cards can still register ledgers.
        live = ledgers_;
    }
    if (live.empty()) return true;
    std::vector<std::map<int, std::uint64_t>> batches;
    // Operations counted from here on stay pending for the next batch. batches[i] belongs to
    // live[i] throughout, and so does totals[i] below.
    for (auto &l : live) batches.push_back(l->take_pending());
    if (std::all_of(batches.begin(), batches.end(), [](const auto &batch) { return batch.empty(); })) {
        if (read_when_idle) read_stored_totals(live);
        // Runs without a write too, or a closed card that never switched would stay listed.
        let_go_of_written(live);
        return true;
    }
    try {
        auto db = open_store();
        // One transaction covers all cards. If anything below throws, unwinding closes the
        // connection, SQLite rolls the transaction back, and the restored batch is not counted
        // twice on the next try.
        db->exec("BEGIN IMMEDIATE");
        std::vector<std::vector<std::uint64_t>> totals;
        for (std::size_t i = 0; i < live.size(); ++i) {
            // A card is seen when its operations are written.
            const std::int64_t card = batches[i].empty() ? db->find_card(live[i]->identity()) : db->card_id(live[i]->identity());
            if (card < 0) {
                totals.push_back({});  // never stored: nothing to read
                continue;
            }
            // Does nothing for a ledger with an empty batch, whose totals are still read to pick
            // up other processes' counts.
            db->add(card, batches[i]);
            totals.push_back(db->totals(card, live[i]->relays()));
            if (!batches[i].empty()) {
                // Summed after add(), so the history row already includes this batch. Cards
                // without new operations get no row.
                std::uint64_t sum = 0;
                for (std::uint64_t n : totals.back()) sum += n;
                db->history(card, sum);
            }
        }
        db->exec("COMMIT");
        // Only after COMMIT: a base set earlier would claim operations that a rollback removes
        // from the store.
        for (std::size_t i = 0; i < live.size(); ++i) live[i]->set_base(totals[i]);
        let_go_of_written(live);
        if (!last_problem_.empty()) {
            std::fprintf(stderr, "xelpxi: relay counts are stored again in %s\n", store_file().c_str());
            last_problem_.clear();
        }
        return true;
    } catch (const std::exception &e) {
        // Each ledger took a batch, so each gets its own back, empty ones included.
        for (std::size_t i = 0; i < live.size(); ++i) live[i]->restore_pending(batches[i]);
        const std::string problem = e.what();
        // The batch is retried at each interval, so the same message is printed once and again
        // only after it changed or the store recovered.
        if (problem != last_problem_) {
            std::fprintf(stderr,
                         "xelpxi: relay counts cannot be stored (%s); counting goes on in memory and the store is "
                         "tried again\n",
                         problem.c_str());
            last_problem_ = problem;
        }
        return false;
    }
}

void Writer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Waits without a condition: a timeout, a wake() or a spurious wakeup all lead to a batch,
        // which is harmless when nothing is pending. The interval is read anew for each wait.
        wake_.wait_for(lock, std::chrono::milliseconds(batch_interval_ms.load()));
        if (stop_) break;
        // Released before io_ is taken, because a flush in another thread holds io_ and then needs
        // mutex_; keeping it would deadlock.
        lock.unlock();
        {
            std::lock_guard<std::mutex> io(io_);
            write_all(false);  // nobody reads: a batch with nothing to write touches no store
        }
        // Taken again before the loop reads stop_ and waits.
        lock.lock();
    }
    lock.unlock();
    std::lock_guard<std::mutex> io(io_);
    write_all(false);  // the last counts at the process's end
}

void Writer::reset(Ledger &ledger, int relay, const std::string &reason) {
    std::lock_guard<std::mutex> io(io_);
    // Pending operations are stored first so that they belong to the old relay. With 100 stored
    // and 5 pending, the reset records 105; otherwise the 5 would be added to the new relay's
    // count. On failure last_problem_ holds the reason write_all just met.
    if (!write_all(true)) throw Error("reset relay " + relay_name(relay, ledger.identity().model) + " of the " + ledger.identity().describe() +
                                  ": " + last_problem_);
    auto db = open_store();
    // The count is read, recorded and zeroed under one write lock, so no other process can add
    // operations in between.
    db->exec("BEGIN IMMEDIATE");
    try {
        const std::int64_t card = db->card_id(ledger.identity());
        const std::uint64_t before = db->totals(card, ledger.relays())[static_cast<std::size_t>(relay)];
        sqlite3_stmt *st = db->prepare("INSERT INTO resets (card, relay, at, operations_before, reason) VALUES (?1, ?2, ?3, ?4, ?5)");
        sqlite3_bind_int64(st, 1, card);
        sqlite3_bind_int(st, 2, relay);
        const std::string now = utc_now();
        sqlite3_bind_text(st, 3, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(before));
        sqlite3_bind_text(st, 5, reason.c_str(), -1, SQLITE_TRANSIENT);
        db->done(st);
        // st can be reused because done() finalized the first statement. The row is set to 0 and
        // stays in the table.
        st = db->prepare("UPDATE relays SET operations = 0 WHERE card = ?1 AND relay = ?2");
        sqlite3_bind_int64(st, 1, card);
        sqlite3_bind_int(st, 2, relay);
        db->done(st);
        db->exec("COMMIT");
        // Brings the ledger to the store's new totals. Operations counted during the reset are
        // still pending and go to the new count.
        ledger.set_base(db->totals(card, ledger.relays()));
    } catch (...) {
        // Its result is ignored so that the original error is the one passed on.
        sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<ResetRecord> Writer::resets(const CardIdentity &identity) {
    std::lock_guard<std::mutex> io(io_);
    std::vector<ResetRecord> out;
    auto db = open_store();
    const std::int64_t card = db->card_id(identity);
    // Rowid order is the order in which the resets were made, oldest first.
    sqlite3_stmt *st = db->prepare("SELECT relay, operations_before, at, reason FROM resets WHERE card = ?1 ORDER BY rowid");
    sqlite3_bind_int64(st, 1, card);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ResetRecord r;
        r.relay = sqlite3_column_int(st, 0);
        r.count_before = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
        // std::string cannot be built from a null pointer; at and reason are NOT NULL in the
        // schema.
        r.at = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
        r.reason = reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
        out.push_back(r);
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<StoredCard> Writer::stored_cards() {
    std::lock_guard<std::mutex> io(io_);
    // The result is ignored: if the write fails, the records show what the store held before.
    write_all(false);  // read below
    std::vector<StoredCard> out;
    struct stat file_status {};
    if (::stat(store_file().c_str(), &file_status) != 0) return out;
    // A plain handle with no owner, so each path that throws below closes it first.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(store_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw Error(store_file() + " cannot be read: " + why);
    }
    sqlite3_busy_timeout(db, busy_timeout_ms.load());
    auto text = [](sqlite3_stmt *st, int i) {
        const unsigned char *t = sqlite3_column_text(st, i);
        return std::string(t ? reinterpret_cast<const char *>(t) : "");
    };
    // Runs one query and hands each row to the callback. card is bound to ?1; -1 stands for a
    // query without a parameter.
    auto query = [&](const char *sql, std::int64_t card, auto &&row) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw Error(store_file() + " cannot be read: " + why);
        }
        if (card >= 0) sqlite3_bind_int64(st, 1, card);
        while (sqlite3_step(st) == SQLITE_ROW) row(st);
        sqlite3_finalize(st);
    };
    int version = 0;
    query("PRAGMA user_version", -1, [&](sqlite3_stmt *st) { version = sqlite3_column_int(st, 0); });
    if (version != kSchema) {
        sqlite3_close(db);
        // A file without a schema holds no cards yet and counts as empty; another version is an
        // error because its tables may differ.
        if (version == 0) return out;
        throw Error(store_file() + " has schema " + std::to_string(version) + "; this version of XelPxi reads schema " +
                    std::to_string(kSchema));
    }
    std::vector<std::int64_t> ids;
    query("SELECT id, model, serial, resource, first_seen, last_seen FROM cards ORDER BY id", -1, [&](sqlite3_stmt *st) {
        // ids and out grow together, so ids[i] is the row of out[i].
        ids.push_back(sqlite3_column_int64(st, 0));
        out.push_back(StoredCard{text(st, 1), text(st, 2), text(st, 3), text(st, 4), text(st, 5), {}, {}, {}});
    });
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The reference stays valid because out no longer grows once the card query is done.
        StoredCard &c = out[i];
        query("SELECT relay, operations FROM relays WHERE card = ?1", ids[i], [&](sqlite3_stmt *st) {
            c.counts[sqlite3_column_int(st, 0)] = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
        });
        query("SELECT at, operations FROM history WHERE card = ?1 ORDER BY rowid", ids[i], [&](sqlite3_stmt *st) {
            c.history.emplace_back(text(st, 0), static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)));
        });
        query("SELECT relay, operations_before, at, reason FROM resets WHERE card = ?1 ORDER BY rowid", ids[i],
              [&](sqlite3_stmt *st) {
                  c.resets.push_back(ResetRecord{sqlite3_column_int(st, 0),
                                                 static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)), text(st, 2),
                                                 text(st, 3)});
              });
    }
    sqlite3_close(db);
    return out;
}

Writer &writer() {
    // Made at first use, which starts the thread. Its destructor runs at normal process exit and
    // writes the last counts.
    static Writer w;
    return w;
}

}  // namespace xelpxi::detail::relay_life

namespace xelpxi::testing {
std::chrono::milliseconds set_relay_store_busy_timeout(std::chrono::milliseconds timeout) {
    // exchange returns the old value, so a test can put it back.
    return std::chrono::milliseconds(detail::relay_life::busy_timeout_ms.exchange(static_cast<int>(timeout.count())));
}

std::chrono::milliseconds set_relay_batch_interval(std::chrono::milliseconds interval) {
    const auto previous = std::chrono::milliseconds(detail::relay_life::batch_interval_ms.exchange(interval.count()));
    // Without this the thread would sleep out the old interval first. Waking it also runs a batch
    // at once.
    detail::relay_life::writer().wake();
    return previous;
}
}  // namespace xelpxi::testing
