// `xelpxi reserve`: a card for this run alone; other programs may read it
// but not change it until the run ends.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace xelcli {

namespace {

struct ReserveArgs {
    std::string resource;
    bool hold = false;
};

// The reservations of the run: they end with it (or with the process, at
// the latest).
std::vector<xelpxi::Reservation> &runReservations() {
    static std::vector<xelpxi::Reservation> reservations;
    return reservations;
}

int runReserve(Session &s, const ReserveArgs &a) {
    xelpxi::Card &card = s.signalCard(a.resource, true);
    try {
        runReservations().push_back(card.reserve());
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        return kExitFailed;
    }
    if (!a.hold) {
        std::printf("%s: reserved for this run\n", card.resource().c_str());
        return kExitOk;
    }
    std::printf("%s: reserved until standard input ends or the command is stopped (Ctrl-D, Ctrl-C)\n",
                card.resource().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    runReservations().clear();
    std::printf("%s: reservation ended\n", card.resource().c_str());
    return kExitOk;
}

void declareReserve(CLI::App &app, ReserveArgs &a) {
    addResource(app, a.resource);
    app.add_flag("--hold", a.hold, "keep the reservation until standard input ends or the command is stopped");
}

}  // namespace

CommandSpec reserveCommand() {
    return {"reserve", "RESOURCE [--hold]", "reserve a card: other programs may read it but not change it",
            "The reservation lasts for the run (chain commands with \"+\" or use \"xelpxi shell\"),\n"
            "or, with --hold, until standard input ends or the command is stopped.  It ends\n"
            "with the process whatever happens.  While it lasts, every change another program\n"
            "tries (connect, init, selftest, update, ...) is refused, naming this run.\n",
            withArgs(declareReserve, runReserve)};
}

}  // namespace xelcli
