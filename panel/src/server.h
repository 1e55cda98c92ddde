// The HTTP side of the soft front panel: the page (embedded in the binary),
// the JSON routes of docs/panel.md, and the serving loop that Ctrl-C ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "panel.h"

namespace xelpanel {

struct ServerOptions {
    std::string listen = "127.0.0.1";  // the address to serve on
    int port = 7340;                   // 0: a free port
    std::string chassisFile;           // a chassis file for the simulated chassis to load first
    std::string systemFile;            // a switch system for the system view (docs/switch-system.md)
    bool requireToken = true;          // false: --no-token, anyone who reaches the port may drive the panel
    std::string token;                 // the token to require; empty: a random one
    std::chrono::milliseconds readTimeout{10000};  // a request's header (and each MiB of its body)
    // Makes the cards of another machine's `xelpxi serve` (remote_cards.h)
    // to show in place of this machine's; empty: this machine's.  Called once
    // the signals are routed (the client's threads must not take SIGINT).
    std::function<std::shared_ptr<CardSource>()> remoteCards;
};

// Whether an address reaches this machine only (127.0.0.0/8, ::1, "localhost").
bool isLoopback(const std::string &address);

class PanelServer {
public:
    PanelServer(Panel &panel, ServerOptions options);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Binds the address; returns the port, or throws std::runtime_error.
    int bind();
    // The address to open, with the token ("http://127.0.0.1:7340/?token=...").
    std::string url() const;
    // Serves until stop() (from any thread).
    void run();
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What `xelpxi panel` does: serves the chassis of this process's VISA library
// (or options.remoteCards) until SIGINT or SIGTERM, printing the address (and, for an address other
// than loopback, what that exposes) through say.  Returns the exit status;
// throws std::runtime_error when it cannot serve (the address, the chassis
// file, a failed search).
int runPanel(const ServerOptions &options, const std::function<void(const std::string &)> &say);

}  // namespace xelpanel
