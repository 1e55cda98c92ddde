// panel: the soft front panel in the browser (panel/).
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "command.h"
#include "remote_commands.h"
#include "server.h"
#if XELPXI_HAVE_REMOTE
#include "remote_cards.h"
#endif

namespace xelcli {

namespace {

struct PanelArgs {
    std::string port = "7340", listen = "127.0.0.1", chassis, system;
    bool noToken = false;
    double readTimeout = 10;
    RemoteConnection remote;
};

int runPanel(Session &, const PanelArgs &a) {
    xelpanel::ServerOptions options;
    options.port = wholeNumber(a.port, "--port", 0, 65535);
    options.listen = a.listen;
    options.chassisFile = a.chassis;
    options.systemFile = a.system;
    options.requireToken = !a.noToken;
    if (!(a.readTimeout > 0 && a.readTimeout <= 3600)) throw UsageError{"--read-timeout must be seconds from 0.001 to 3600"};
    options.readTimeout = std::chrono::milliseconds(static_cast<long long>(a.readTimeout * 1000 + 0.5));
    if (a.remote.address.empty() && (!a.remote.tokenFile.empty() || a.remote.tls()))
        throw UsageError{"--token-file and the --tls options are of --remote HOST:PORT"};
    try {
        if (!a.remote.address.empty()) {
#if XELPXI_HAVE_REMOTE
            const xelpxi::ClientOptions client = clientOptions(a.remote);  // reads the token file now
            options.remoteCards = [&a, client] { return xelpanel::remoteMachine(xelpxi::Client(a.remote.address, client)); };
#else
            throw std::runtime_error("--remote: this xelpxi was built without the remote service");
#endif
        }
        return xelpanel::runPanel(options, [](const std::string &text) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        });
    } catch (const std::exception &x) {
        std::fprintf(stderr, "xelpxi: panel: %s\n", x.what());
        return kExitFailed;
    }
}

}  // namespace

CommandSpec panelCommand() {
    return {"panel", "[--port N] [--listen ADDR] [--chassis FILE] [--no-token] [--read-timeout S]"
            " [--system FILE] [--remote HOST:PORT [--token-file F] [--tls-ca F [--tls-cert F --tls-key F]]]",
            "serve the soft front panel: the chassis and its cards in a web browser",
            "Serves a page on http://127.0.0.1:7340/ until Ctrl-C (prints the address with\n"
            "its token; opens no browser).  The page shows every card of the search, draws\n"
            "a card's crosspoints or channels, connects and disconnects paths through the\n"
            "signal layer, runs self tests and firmware updates.  On the simulated chassis\n"
            "it shows the relays the card holds, whoever set them; on a vendor's VISA what\n"
            "the panel itself has set.  A card is initialised (every relay opens) only when\n"
            "the page brings it up.  --port 0 takes a free port.  Every request must carry\n"
            "the random token of the printed address (the page keeps it in a cookie;\n"
            "scripts send \"Authorization: Token ...\"); --no-token lets anyone who reaches\n"
            "the port drive the panel.  --listen serves on another address: anyone who\n"
            "reaches it and knows the token can then switch the cards' relays, run their\n"
            "self tests and load firmware (the traffic is not encrypted).  A client has\n"
            "--read-timeout seconds (default 10) to send a request's header, and as many\n"
            "again per MiB of its body.  docs/panel.md describes the page and its JSON\n"
            "routes.  --system FILE adds the view of a switch system: its cards, wires and\n"
            "endpoints, routes by clicking two endpoints (docs/switch-system.md).\n"
            "--remote HOST:PORT shows another machine's cards through its `xelpxi serve`\n"
            "(docs/remote.md), with the connection options of `xelpxi --remote`: the page\n"
            "names the machine, lists its cards, shows every path of a card brought up\n"
            "(a session of the service; no relay is touched) with its owner, connects and\n"
            "disconnects, answers can-connect, runs self tests and firmware updates, reads\n"
            "identities and relay wear.  Scans and module relay tests are not served: the\n"
            "page hides them and their routes answer 501.\n",
            withArgs<PanelArgs>(
                [](CLI::App &app, PanelArgs &a) {
                    app.add_option("--port", a.port, "the TCP port (default 7340; 0: a free one)")->type_name("N");
                    app.add_option("--listen", a.listen,
                                   "the address to serve on (default 127.0.0.1: this machine only)")
                        ->type_name("ADDR");
                    app.add_option("--chassis", a.chassis, "load this chassis file into the simulated chassis first")
                        ->type_name("FILE");
                    app.add_flag("--no-token", a.noToken,
                                 "serve without a token: every user of this machine can drive the panel");
                    app.add_option("--read-timeout", a.readTimeout,
                                   "seconds a client has to send a request's header (default 10)")
                        ->type_name("S");
                    app.add_option("--system", a.system, "show this switch system file's view")->type_name("FILE");
                    for (const ConnectionOption &o : kConnectionOptions)
                        app.add_option(o.name, a.remote.*o.member, o.help)->type_name(o.value);
                },
                runPanel)};
}

}  // namespace xelcli
