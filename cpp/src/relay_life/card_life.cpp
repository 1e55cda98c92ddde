// Relay life in the Card: counting each change, and the Card's calls that
// read and reset the counts.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "common/secure_file.h"
#include "machine_state.h"
#include "relay_life/counting.h"
#include "relay_life/ledger.h"
#include "relay_life/store.h"
#include "xelpxi/testing.hpp"
#include "xelpxi/cards.hpp"

namespace xelpxi {

namespace detail::relay_life {

namespace {

// Counts go to the store for cards whose state outlives the process (real
// cards, a shared simulated chassis), or wherever a store was chosen; a
// private simulated chassis starts afresh in every process and counts in
// memory only.
bool keeps_counts() {
    // The explicit choice is tested first, so a private simulated chassis is stored too once a
    // directory is chosen.
    if (directory_chosen()) return true;
    try {
        return !state_place().directory.empty();
    } catch (const std::exception &) {
        return true;  // the card's state place is unusable; the counts are not
    }
}

}  // namespace

namespace {

// The shared words: the power-on they were made under, their number, the words.
struct WordsHeader {
    // Compared for equality with the card record's power_id. A mismatch means the card lost power
    // since the words were written, so they count as all open.
    std::uint64_t power_id;
    // Must equal the card's own relay_words before the stored words are used, which rejects a file
    // written for another layout.
    std::uint32_t words;
    // Written as 0 and not read back. It fills the header to 16 bytes, so the relay words start at
    // offset 16.
    std::uint32_t reserved;
};

// Opens the file of the card's last relay words beside its machine-wide
// state (none for a card only this process switches).  A file that cannot
// be opened leaves the process counting from its own words.
void open_words_file(Card::State &s) {
    // An open descriptor is kept, so a second call for the same State does nothing.
    if (s.relay_words_file >= 0 || !s.machine || s.machine->file().empty()) return;
    StatePlace place;
    try {
        // On an exception place keeps its default values, and the file is still tried with the
        // sharing those give.
        place = state_place();
    } catch (const std::exception &) {
    }
    const auto sharing = place.group ? secure_file::Sharing::group : secure_file::Sharing::user;
    secure_file::Opened f = secure_file::open_or_create(s.machine->file() + ".relays", O_RDWR, sharing,
                                                        place.group ? static_cast<long>(place.gid) : -1);
    // Stored without a test here because each use checks relay_words_file >= 0 first.
    s.relay_words_file = f.fd;
}

}  // namespace

// A counter and not a flag, so RelayCountingOff objects may nest. Only attach reads it: a card
// that already has its ledger goes on counting while one exists.
std::atomic<int> counting_off{0};  // testing::RelayCountingOff

void attach(Card::State &s) {
    if (counting_off.load() > 0) return;
    // With no buffer and size 0 the call moves no words; its result is taken as the number of
    // words the card has.
    const int words = XEL_GetRelayImage(s.handle, nullptr, 0);
    // 144 is the length of before_ and of the destructor's after, and the later reads and copies
    // rely on this bound. It holds 144 * 32 = 4608 relays, the same as 12 modules * 48 drivers * 8
    // bits. A failed call or a larger card gives 0 words and so no ledger.
    s.relay_words = words > 0 && words <= 144 ? words : 0;
    if (s.relay_words == 0) return;
    open_words_file(s);
    CardIdentity id;
    id.model = s.model;
    id.resource = s.key;
    // The serial stays empty when the layout lacks the capability, the call fails or the first
    // number is 0. CardIdentity then keys the card by its resource.
    if (s.layout != nullptr && s.layout->has(Capability::identity_store)) {
        std::uint32_t serials[13] = {};
        if (XEL_GetCardSN(s.handle, serials) >= 0 && serials[0] != 0) id.serial = std::to_string(serials[0]);
    }
    // The ledger may already exist, because Cards of one identity share it. It is set last, and
    // its presence is what switches counting on in CountedChange.
    s.ledger = ledger_for(id, s.relay_words, keeps_counts());
}

// Before a change the card holds what the last change of any program left
// (the shared words; all open after a power cycle since), else what this
// process's library last latched.  Called with the machine lock held, as
// every change of the layer is.
CountedChange::CountedChange(Card::State &s) : s_(s) {
    // before_ is left unset here. The destructor makes the same test first and so does not read
    // it.
    if (!s_.ledger) return;
    if (s_.relay_words_file >= 0) {
        WordsHeader h{};
        // 16 header bytes plus 4 for each word: a card of 3 words needs 28 bytes. A shorter file,
        // such as one just created, fails the comparison below and the library's words are used
        // instead.
        const auto bytes = static_cast<ssize_t>(sizeof h + sizeof(std::uint32_t) * static_cast<std::size_t>(s_.relay_words));
        std::uint8_t buffer[sizeof h + sizeof before_];
        if (::pread(s_.relay_words_file, buffer, static_cast<std::size_t>(bytes), 0) == bytes) {
            std::memcpy(&h, buffer, sizeof h);
            // Only a header with the right word count ends the search. Otherwise control falls
            // through to the library's image.
            if (h.words == static_cast<std::uint32_t>(s_.relay_words)) {
                // Within one power-on the latched relays are still as the last program left them.
                // Only the first relay_words entries of before_ are filled, and Ledger::count
                // reads no further.
                if (h.power_id == s_.record.power_id)
                    std::memcpy(before_, buffer + sizeof h, sizeof(std::uint32_t) * static_cast<std::size_t>(s_.relay_words));
                else
                    std::memset(before_, 0, sizeof before_);  // every relay dropped open
                return;
            }
        }
    }
    // Reached without a usable shared file. If the library does not return exactly the expected
    // number of words, the card is taken as all open.
    if (XEL_GetRelayImage(s_.handle, before_, s_.relay_words) != s_.relay_words) std::memset(before_, 0, sizeof before_);
}

// Compares the two ends of the change only: a relay that closed and opened again in between shows
// the same bit and adds nothing. One CountedChange must therefore span one library call, not a
// series whose steps should each count.
CountedChange::~CountedChange() {
    if (!s_.ledger) return;
    // The zeros are the result when all_opened() was called. With before_ holding 0b101 in its
    // first word, relays 0 and 2 then count one operation each.
    std::uint32_t after[144] = {};
    // An unreadable image ends here, so neither the ledger nor the shared file changes. The
    // all_opened_ test comes first and keeps the library from being asked after its close.
    if (!all_opened_ && XEL_GetRelayImage(s_.handle, after, s_.relay_words) != s_.relay_words) return;
    s_.ledger->count(before_, after, s_.relay_words);
    // The file gets the state after the change, which is the starting point of the next
    // CountedChange in this or another program. Without this write the next program would compare
    // with old words and count these operations again.
    if (s_.relay_words_file >= 0) {
        // Stamped with the power_id the record holds now, the value the next constructor compares
        // with.
        const WordsHeader h{s_.record.power_id, static_cast<std::uint32_t>(s_.relay_words), 0};
        std::uint8_t buffer[sizeof h + sizeof after];
        std::memcpy(buffer, &h, sizeof h);
        std::memcpy(buffer + sizeof h, after, sizeof(std::uint32_t) * static_cast<std::size_t>(s_.relay_words));
        // Only the card's own words are written, not all 144, and header and words go out in one
        // call at offset 0.
        const std::size_t bytes = sizeof h + sizeof(std::uint32_t) * static_cast<std::size_t>(s_.relay_words);
        if (::pwrite(s_.relay_words_file, buffer, bytes, 0) != static_cast<ssize_t>(bytes)) {
            // Counted anyway; the next program counts from its own words.
        }
    }
}

}  // namespace detail::relay_life

// The State owns the descriptor that open_words_file stored, so it closes it here.
Card::State::~State() {
    if (relay_words_file >= 0) ::close(relay_words_file);
}

namespace {

// Callers hold s.mutex. The reference lasts only as long as the State keeps its ledger, so calls
// that go on after unlocking copy the shared_ptr instead.
detail::relay_life::Ledger &ledger_of(const Card::State &s, const char *call) {
    if (!s.ledger) throw Error(XEL_ERR_UNSUPPORTED, std::string(call) + " on " + s.resource + ": the " + s.model + " has no relays");
    return *s.ledger;
}

int relay_named(const Card::State &s, const std::string &name, const char *call) {
    // The result is -1 both for a name that does not parse and for a relay past the card's last
    // one. The message gives the range: a card of 2 words named word.bit has relays 0.0 to 1.31.
    const int relay = detail::relay_life::relay_of_name(name, ledger_of(s, call).relays(), s.model);
    if (relay < 0)
        throw Error(std::string(call) + " on " + s.resource + ": the " + s.model + " has no relay \"" + name + "\" (its relays are " +
                    detail::relay_life::relay_name(0, s.model) + " to " +
                    detail::relay_life::relay_name(ledger_of(s, call).relays() - 1, s.model) + ")");
    return relay;
}

// The ledger's counts, after the store took what is pending (a store that
// cannot: the counts in memory).
std::vector<std::uint64_t> current_counts(detail::relay_life::Ledger &ledger) {
    // The flush writes what is pending, or, with nothing pending, reads the store again, so counts
    // made by other processes appear too. Its result can be ignored because totals() still
    // includes operations that were not written.
    if (ledger.stored()) detail::relay_life::writer().flush();
    return ledger.totals();
}

}  // namespace

std::map<std::string, std::uint64_t> Card::relay_counts() const {
    // The shared_ptr is copied under the card's mutex and used after it is released. The flush may
    // wait for the database, and the card stays usable meanwhile; the copy keeps the ledger alive
    // if the Card closes.
    std::shared_ptr<detail::relay_life::Ledger> ledger;
    {
        const State &s = state_of_card(state_);
        std::lock_guard<std::mutex> lock(s.mutex);
        ledger = s.ledger;
        // A card without a ledger gives an empty map here, while relay_count and reset_relay_count
        // throw for it.
        if (!ledger) return {};
    }
    std::map<std::string, std::uint64_t> out;
    const std::vector<std::uint64_t> counts = current_counts(*ledger);
    // Relays with no operations are left out, so a caller must read a missing name as 0.
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0) out[detail::relay_life::relay_name(static_cast<int>(i), ledger->identity().model)] = counts[i];
    return out;
}

std::uint64_t Card::relay_count(const std::string &relay) const {
    std::shared_ptr<detail::relay_life::Ledger> ledger;
    int index = 0;
    {
        const State &s = state_of_card(state_);
        std::lock_guard<std::mutex> lock(s.mutex);
        // Throws for an unknown relay or a card without a ledger, so the pointer copied next is
        // not null.
        index = relay_named(s, relay, "relay_count");
        ledger = s.ledger;
    }
    // The index is in range: relay_named checked it against relays(), and totals() has exactly
    // that many entries.
    return current_counts(*ledger)[static_cast<std::size_t>(index)];
}

void Card::reset_relay_count(const std::string &relay, const std::string &reason) {
    std::shared_ptr<detail::relay_life::Ledger> ledger;
    int index = 0;
    {
        const State &s = state_of_card(state_);
        std::lock_guard<std::mutex> lock(s.mutex);
        index = relay_named(s, relay, "reset_relay_count");
        ledger = s.ledger;
    }
    // Checked after the relay name, so with both wrong the name is reported first. The reason is
    // stored with the reset and shown by relay_resets.
    if (reason.empty()) throw Error("reset_relay_count of relay " + relay + ": give the reason (\"relay replaced\")");
    // A reset is a row in the store together with a zeroed count there, and a ledger kept in
    // memory has neither.
    if (!ledger->stored()) throw Error("reset_relay_count of relay " + relay + ": the counts of the " +
                                       ledger->identity().describe() + " are kept in memory only (a private simulated chassis)");
    detail::relay_life::writer().reset(*ledger, index, reason);
}

namespace {

// rated-life.conf: "KEY = OPERATIONS" lines, KEY a model or MODEL/SERIAL.
std::optional<std::uint64_t> configured_life(const std::string &key) {
    // Opened anew for each lookup, so an edited file takes effect without a restart. A missing
    // file yields no lines and so nullopt.
    std::ifstream in(detail::relay_life::data_directory() + "/rated-life.conf");
    std::string line;
    while (std::getline(in, line)) {
        // Everything from the first # goes, so a remark may also follow a value on its line.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The \r in the set drops the line end of a file saved with CRLF. If a is found then b is
        // too, and b >= a, so the length is at least 1.
        auto trim = [](std::string t) {
            const auto a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        // The whole key must match, with case: a line for MODEL/SERIAL does not answer a lookup of
        // the model alone.
        if (trim(line.substr(0, eq)) != key) continue;
        const std::string value = trim(line.substr(eq + 1));
        char *end = nullptr;
        // end must reach the end of the text, so "1e6" is refused: parsing stops at the e. A
        // refused or zero value does not end the search; the first usable line for the key wins.
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (!value.empty() && *end == '\0' && n > 0) return n;
    }
    return std::nullopt;
}

}  // namespace

// The rated life of a card: its line in rated-life.conf, its model's, else
// the catalogue's.
static std::uint64_t rated_life(const std::string &model, const std::string &serial) {
    // The serial line is tried first because one card may be rated differently from its model.
    // Cards keyed by resource skip this step.
    if (!serial.empty())
        if (auto n = configured_life(model + "/" + serial)) return *n;
    if (auto n = configured_life(model)) return *n;
    // A model the catalogue lacks, possible in a stored record, falls back to the first catalogue
    // type so that a rating is still returned.
    const CardType *t = card_type_named(model.c_str());
    return xelpxi::rated_relay_operations(t != nullptr ? *t : kCardTypes[0]);
}

std::uint64_t Card::rated_relay_operations() const {
    const State &s = state_of_card(state_);
    // Copied under the mutex so that the configuration file is read after the card is released.
    std::string model, serial;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        model = s.model;
        if (s.ledger) serial = s.ledger->identity().serial;
    }
    return rated_life(model, serial);
}

std::vector<RelayRecord> relay_records() {
    std::vector<RelayRecord> out;
    // stored_cards first tries to write the pending counts. The reference is not const because the
    // history is moved out of c below.
    for (detail::relay_life::StoredCard &c : detail::relay_life::writer().stored_cards()) {
        RelayRecord r;
        r.model = c.model;
        r.serial = c.serial;
        r.resource = c.resource;
        r.first_seen = c.first_seen;
        r.last_seen = c.last_seen;
        // A reset leaves its relay's row at 0 rather than deleting it, so zeros do occur here and
        // are dropped, as in relay_counts.
        for (const auto &[relay, n] : c.counts)
            if (n != 0) r.counts[detail::relay_life::relay_name(relay, r.model)] = n;
        r.history = std::move(c.history);
        for (const auto &x : c.resets)
            r.resets.push_back(RelayReset{detail::relay_life::relay_name(x.relay, r.model), x.count_before, x.at, x.reason});
        r.rated_operations = rated_life(r.model, r.serial);
        out.push_back(std::move(r));
    }
    auto total = [](const RelayRecord &r) {
        std::uint64_t n = 0;
        for (const auto &kv : r.counts) n += kv.second;
        return n;
    };
    // Most used card first. The sort is stable, so cards with equal totals keep the order of their
    // rows in the store.
    std::stable_sort(out.begin(), out.end(), [&](const RelayRecord &a, const RelayRecord &b) { return total(a) > total(b); });
    return out;
}

WearMap wear_map(int type, const std::map<std::string, std::uint64_t> &relay_counts) {
    WearMap map;
    const CardType *t = card_type(type);
    // A type that is unknown or has no switches gives the default map with no points.
    if (t == nullptr || !t->switches()) return map;
    // A card that is not a matrix is drawn as a single row of its channels.
    map.rows = t->layout == CardLayout::matrix ? t->rows : 1;
    map.columns = t->columns;
    // Points are appended row by row, both numbered from 1, so a point sits at (row - 1) * columns
    // + column - 1. With 10 columns, row 2 column 3 is entry 12.
    for (int row = 1; row <= map.rows; ++row)
        for (int column = 1; column <= map.columns; ++column) {
            // A negative result marks a point without a relay. It gets an empty name and still
            // takes its place, or the later points would shift.
            const int relay = crosspoint_relay(*t, row, column);
            std::string name = relay < 0 ? std::string() : detail::relay_life::relay_name(relay, t->model);
            const auto counted = relay_counts.find(name);
            // The count is pushed before the name is moved away, and counts and relays each grow
            // by one per point, so one index serves both.
            map.counts.push_back(counted == relay_counts.end() ? 0 : counted->second);
            map.relays.push_back(std::move(name));
        }
    return map;
}

std::vector<RelayReset> Card::relay_resets() const {
    std::shared_ptr<detail::relay_life::Ledger> ledger;
    {
        const State &s = state_of_card(state_);
        std::lock_guard<std::mutex> lock(s.mutex);
        ledger = s.ledger;
    }
    std::vector<RelayReset> out;
    // Counts kept in memory only have no stored resets, since reset_relay_count refuses them; the
    // store is not opened.
    if (!ledger || !ledger->stored()) return out;
    for (const auto &r : detail::relay_life::writer().resets(ledger->identity()))
        out.push_back(RelayReset{detail::relay_life::relay_name(r.relay, ledger->identity().model), r.count_before, r.at, r.reason});
    return out;
}

std::string Card::relay_identity() const {
    const State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    // Without a ledger the text is built from the same model and key that attach puts into an
    // identity.
    return s.ledger ? s.ledger->identity().describe() : s.model + " at " + s.key;
}

std::string relay_life_directory() { return detail::relay_life::data_directory(); }
void set_relay_life_directory(const std::string &directory) { detail::relay_life::set_directory(directory); }
bool flush_relay_counts() { return detail::relay_life::writer().flush(); }

}  // namespace xelpxi

namespace xelpxi::testing {
RelayCountingOff::RelayCountingOff() { ++detail::relay_life::counting_off; }
RelayCountingOff::~RelayCountingOff() { --detail::relay_life::counting_off; }
}  // namespace xelpxi::testing
