// The connected routes of a system, kept in a state file that every program
// opening the same system reads and writes under a lock, so that programs
// see and keep each other's routes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/secure_file.h"
#include "system_model.h"

namespace xelpxi::detail {

struct StoredRoute {
    std::string name, from, to, source;
    std::vector<Hop> hops;
    std::string group;
};

class RouteStore {
public:
    // state: "" the default file of the system file, in the folder of the
    // cards' machine-wide state (none when built in code or on a private
    // simulated chassis), "-" no file, else the file's path.  Aliases and channel names
    // translate hops to the file's text and back.
    void open(const std::string &state, const std::string &system_file, std::vector<std::string> aliases,
              std::vector<std::vector<std::string>> channels);
    const std::string &path() const { return path_; }

    // Holds the file's lock (exclusive) while it lives, and reads the routes
    // in when taken.  Without a file it is nothing.
    class Lock {
    public:
        explicit Lock(int fd) : fd_(fd) {}
        Lock(Lock &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
        Lock(const Lock &) = delete;
        ~Lock();

    private:
        int fd_;
    };
    Lock lock() const;
    void save() const;

    const std::vector<StoredRoute> &routes() const { return routes_; }
    const StoredRoute *find(const std::string &name) const;
    void add(StoredRoute route) { routes_.push_back(std::move(route)); }
    void erase(const std::string &name);
    void keep_if(const std::function<bool(const StoredRoute &)> &keep);

private:
    void load() const;
    int open_state() const;
    std::string path_;
    secure_file::Sharing sharing_ = secure_file::Sharing::user;
    long group_ = -1;
    std::vector<std::string> aliases_;
    std::vector<std::vector<std::string>> channels_;
    mutable std::vector<StoredRoute> routes_;
};

}  // namespace xelpxi::detail
