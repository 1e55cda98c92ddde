// The system's state file: the connected routes as JSON, read and written
// under an exclusive lock of the file, beside the cards' machine-wide state.
#include "system_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/secure_file.h"
#include "machine_state.h"

namespace xelpxi::detail {

namespace {

// Gives the 16 hex digits that open() puts into the default file name. Programs share routes only
// if they compute the same digits, so a change here would send them to a different file.
std::string hash_text(const std::string &text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

// Each call opens the file anew, and the caller closes the descriptor. flock belongs to the open
// file description, so load() and save() can open and close theirs without ending the lock a Lock
// holds.
int RouteStore::open_state() const {
    const secure_file::Opened f = secure_file::open_or_create(path_, O_RDWR, sharing_, group_);
    if (!f) throw Error("the system's route file: " + f.error);
    return f.fd;
}

// The aliases and each card's channels must come in the order of Hop::card and Hop::channels,
// since load() and save() translate by position. Where path_ stays empty, no file is read or
// written and the routes live in this object's memory only.
void RouteStore::open(const std::string &state, const std::string &system_file, std::vector<std::string> aliases,
                      std::vector<std::vector<std::string>> channels) {
    aliases_ = std::move(aliases);
    channels_ = std::move(channels);
    if (state == "-") return;
    // Beside the cards' machine-wide state: per chassis, shared as it is.
    const StatePlace place = state_place();
    sharing_ = place.group ? secure_file::Sharing::group : secure_file::Sharing::user;
    group_ = place.group ? static_cast<long>(place.gid) : -1;
    if (!state.empty()) {
        path_ = state;
    } else {
        if (system_file.empty() || place.directory.empty()) return;  // built in code, or a private chassis
        char resolved[PATH_MAX];
        // Brings several spellings of one file, such as a relative path or a symbolic link, to one
        // name and so to one hash; a path that does not resolve is used as given.
        const std::string absolute = realpath(system_file.c_str(), resolved) != nullptr ? resolved : system_file;
        const std::string error = secure_file::ensure_directory(place.directory, sharing_, group_);
        if (!error.empty()) throw Error("the system's route file: " + error);
        const std::string base = absolute.substr(absolute.find_last_of('/') + 1);
        // For /lab/rack.json the name is "system-rack.json-", the 16 digits and ".routes.json".
        // The hash separates files of the same name in different folders.
        path_ = place.directory + "/system-" + base.substr(0, 40) + "-" + hash_text(absolute) + ".routes.json";
    }
    ::close(open_state());
}

RouteStore::Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Hold the result from before the routes are read or changed until save() has returned, as save()
// takes no lock itself. With a file, a second lock() while the first Lock lives would wait for
// itself: flock conflicts between two opens even within one process.
RouteStore::Lock RouteStore::lock() const {
    if (path_.empty()) return Lock(-1);
    const int fd = open_state();
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            ::close(fd);
            throw Error("system state file " + path_ + ": cannot lock: " + std::strerror(errno));
        }
    Lock held(fd);
    // Read only after the lock is held, so that routes saved by another program during the wait
    // are seen. Unsaved changes in memory are replaced. If this throws, held releases the lock.
    load();
    return held;
}

void RouteStore::load() const {
    routes_.clear();
    const int fd = open_state();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (text.empty()) return;
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("routes") || !doc["routes"].is_array()) return;  // unreadable: no route kept
    for (const auto &r : doc["routes"]) {
        StoredRoute route;
        try {
            route.name = r.at("name").get<std::string>();
            route.from = r.at("from").get<std::string>();
            route.to = r.at("to").get<std::string>();
            route.source = r.value("source", "");
            route.group = r.value("group", "");
            // One unknown alias or channel drops the whole route, since its remaining hops would
            // not be the path that was connected; the next save() then leaves it out of the file
            // as well.
            bool known = true;
            for (const auto &h : r.at("hops")) {
                Hop hop;
                const auto alias = std::find(aliases_.begin(), aliases_.end(), h.at(0).get<std::string>());
                if (alias == aliases_.end()) {
                    known = false;
                    break;
                }
                // With the aliases matrixA and b, the hop ["b", "r1", "c26"] gets card 1 and the
                // positions of r1 and c26 among that card's names.
                hop.card = static_cast<int>(alias - aliases_.begin());
                const auto &names = channels_[static_cast<std::size_t>(hop.card)];
                for (std::size_t i = 1; i < h.size(); ++i) {
                    const auto at = std::find(names.begin(), names.end(), h.at(i).get<std::string>());
                    if (at == names.end()) known = false;
                    hop.channels.push_back(static_cast<int>(at - names.begin()));
                }
                route.hops.push_back(std::move(hop));
            }
            if (known && !route.hops.empty()) routes_.push_back(std::move(route));
        } catch (const nlohmann::json::exception &) {
            // a route this version cannot read is not kept
        }
    }
}

void RouteStore::save() const {
    if (path_.empty()) return;
    nlohmann::json doc{{"routes", nlohmann::json::array()}};
    for (const StoredRoute &r : routes_) {
        nlohmann::json hops = nlohmann::json::array();
        for (const Hop &h : r.hops) {
            // The braces make an array holding the alias, to which the channels are appended;
            // parentheses would make a plain string, and push_back would throw.
            nlohmann::json hop{aliases_[static_cast<std::size_t>(h.card)]};
            for (int c : h.channels) hop.push_back(channels_[static_cast<std::size_t>(h.card)][static_cast<std::size_t>(c)]);
            hops.push_back(hop);
        }
        doc["routes"].push_back({{"name", r.name}, {"from", r.from}, {"to", r.to}, {"source", r.source}, {"group", r.group}, {"hops", hops}});
    }
    const std::string text = doc.dump(1) + "\n";
    // Rewritten in place: a new file renamed over this one would carry no lock, and programs
    // holding the old and the new file would not exclude each other.
    const int fd = open_state();
    const bool ok = ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) throw Error("system state file " + path_ + ": cannot write: " + std::strerror(errno));
}

// The pointer goes into routes_, so it must not be used after add(), erase(), keep_if() or a
// lock() that reloads the routes.
const StoredRoute *RouteStore::find(const std::string &name) const {
    for (const StoredRoute &r : routes_)
        if (r.name == name) return &r;
    return nullptr;
}

// Changes memory only: without a save() under the same Lock, the next load() brings the route
// back.
void RouteStore::erase(const std::string &name) {
    routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const StoredRoute &r) { return r.name == name; }), routes_.end());
}

void RouteStore::keep_if(const std::function<bool(const StoredRoute &)> &keep) {
    routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const StoredRoute &r) { return !keep(r); }), routes_.end());
}

}  // namespace xelpxi::detail
