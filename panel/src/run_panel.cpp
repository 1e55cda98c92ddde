// `xelpxi panel`: the panel served until SIGINT or SIGTERM, with what it
// says on the terminal.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server.h"

namespace xelpanel {

int runPanel(const ServerOptions &options, const std::function<void(const std::string &)> &say) {
    // SIGINT and SIGTERM go to one thread that stops the server; every other
    // thread (the server's, the layer's) starts with them blocked.  SIGUSR1
    // ends that thread once the panel is gone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    // A page closed while its answer is being written is no reason to end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    sigaction(SIGPIPE, &ignore, &previousPipe);

    // What the signal thread may touch, while the panel lives.  A stop asked
    // for before the server runs is kept in stopAsked (the server would not
    // see it), one asked for while it starts is repeated until it runs.
    std::mutex liveMutex;
    PanelServer *liveServer = nullptr;
    Panel *livePanel = nullptr;
    bool stopAsked = false;
    std::thread stopper([&] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (signal == SIGUSR1) return;
            {
                std::lock_guard<std::mutex> lock(liveMutex);
                if (stopAsked) std::_Exit(130);  // the second Ctrl-C
                stopAsked = true;
                if (livePanel != nullptr && livePanel->updateRunning()) {
                    say("xelpxi panel: a firmware update is running; stopping waits for its end "
                        "(Ctrl-C again quits at once and leaves the card's image area incomplete)");
                }
            }
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    if (liveServer == nullptr) break;
                    if (liveServer->running()) {
                        liveServer->stop();
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    auto endStopper = [&] {
        pthread_kill(stopper.native_handle(), SIGUSR1);
        stopper.join();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
    };

    try {
        const bool remote = static_cast<bool>(options.remoteCards);
        if (remote && !options.chassisFile.empty())
            throw std::runtime_error("--chassis loads this machine's simulated chassis; a remote machine's cards are its own");
        if (remote && !options.systemFile.empty())
            throw std::runtime_error("--system shows a switch system of this machine, not of a remote one");
        // A remote machine's relays cannot be read back here (the simulator
        // of this process is another chassis).
        const SimAccess sim = remote ? SimAccess{} : SimAccess::find();
        if (!options.chassisFile.empty()) {
            if (sim.load_chassis_file == nullptr) {
                throw std::runtime_error("--chassis: the VISA library in use is not the simulated chassis, which alone "
                                         "reads chassis files");
            }
            char error[512] = "";
            if (sim.load_chassis_file(options.chassisFile.c_str(), error, static_cast<int>(sizeof error)) != 0) {
                // The simulator's message names the file.
                throw std::runtime_error("--chassis: " + std::string(error[0] != '\0' ? error : options.chassisFile.c_str()));
            }
        }
        Panel panel(sim, remote ? options.remoteCards() : thisMachine());
        PanelServer server(panel, options);
        server.bind();
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            liveServer = &server;
            livePanel = &panel;
            stopping = stopAsked;
        }
        say("xelpxi panel: serving " + server.url() + " (Ctrl-C stops)");
        if (!options.requireToken) {
            say("xelpxi panel: warning: --no-token: every program and every user that reaches this port can switch "
                "the cards' relays, run their self tests and load firmware into them");
        }
        if (!isLoopback(options.listen)) {
            say("xelpxi panel: warning: " + options.listen +
                " is reachable from other machines: anyone who reaches this port can switch the cards' relays, "
                "run their self tests and load firmware into them" +
                std::string(options.requireToken ? " once they know the token (the traffic is not encrypted)"
                                                 : " (the panel has no login)"));
        }
        if (remote) {
            say("xelpxi panel: showing the cards of the remote machine " + panel.remote() +
                " (xelpxi serve): every path of its cards with its owner; scans and module relay tests are not "
                "served");
        } else if (!panel.sim().present()) {
            say("xelpxi panel: this VISA library cannot read relays back: the page shows what this panel has set");
        }
        if (!stopping) server.run();
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            liveServer = nullptr;
        }
        if (panel.updateRunning()) say("xelpxi panel: waiting for the firmware update to end");
        // The panel's destructor waits for an update and closes the cards.
        std::lock_guard<std::mutex> lock(liveMutex);
        livePanel = nullptr;
    } catch (...) {
        endStopper();
        throw;
    }
    endStopper();
    say("xelpxi panel: stopped");
    return 0;
}

}  // namespace xelpanel
