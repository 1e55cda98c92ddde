// panel: the soft front panel in the browser (panel/).
#include <cstdio>
#include <stdexcept>

#include "command.h"
#include "server.h"

namespace xelcli {

namespace {

struct PanelArgs {
    std::string port = "7340", listen = "127.0.0.1", chassis, system;
};

int runPanel(Session &, const PanelArgs &a) {
    xelpanel::ServerOptions options;
    options.port = wholeNumber(a.port, "--port", 0, 65535);
    options.listen = a.listen;
    options.chassisFile = a.chassis;
    options.systemFile = a.system;
    try {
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
    return {"panel", "[--port N] [--listen ADDR] [--chassis FILE] [--system FILE]",
            "serve the soft front panel: the chassis and its cards in a web browser",
            "Serves a page on http://127.0.0.1:7340/ (prints the address; opens no browser)\n"
            "until Ctrl-C.  The page shows every card of the search, draws a card's\n"
            "crosspoints or channels, connects and disconnects paths through the signal\n"
            "layer, runs self tests and firmware updates.  On the simulated chassis it\n"
            "shows the relays the card holds, whoever set them; on a vendor's VISA what\n"
            "the panel itself has set.  A card is initialised (every relay opens) only\n"
            "when the page brings it up.  --port 0 takes a free port.  --listen serves\n"
            "on another address: anyone who reaches it can then switch the cards' relays,\n"
            "run their self tests and load firmware (there is no login).  docs/panel.md\n"
            "describes the page and its JSON routes.  --system FILE adds the view of a\n"
            "switch system: its cards, wires and endpoints, routes by clicking two\n"
            "endpoints (docs/switch-system.md).\n",
            withArgs<PanelArgs>(
                [](CLI::App &app, PanelArgs &a) {
                    app.add_option("--port", a.port, "the TCP port (default 7340; 0: a free one)")->type_name("N");
                    app.add_option("--listen", a.listen,
                                   "the address to serve on (default 127.0.0.1: this machine only)")
                        ->type_name("ADDR");
                    app.add_option("--chassis", a.chassis, "load this chassis file into the simulated chassis first")
                        ->type_name("FILE");
                    app.add_option("--system", a.system, "show this switch system file's view")->type_name("FILE");
                },
                runPanel)};
}

}  // namespace xelcli
