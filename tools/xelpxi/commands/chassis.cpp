// chassis: which simulated chassis the run uses, its power switch, the
// relays' wear counts, and racking its start-up cards again.
#include <cstdio>
#include <cstdlib>

#include "command.h"

namespace xelcli {

namespace {

struct ChassisArgs {
    // The app owns these subcommands; the pointers are set while the arguments are declared and
    // are valid only as long as the app lives. After the parse, parsed() on them tells which one
    // was given.
    CLI::App *info = nullptr;
    CLI::App *powerCycle = nullptr;
    CLI::App *resetWear = nullptr;
    CLI::App *reset = nullptr;
    std::string resource;  // reset-wear: empty for every card
};

// The simulated chassis's control functions, or a reported failure.
const SimControl &simulated(Session &s, const char *what) {
    // One null pointer stands for the whole set: without power_cycle the other control functions
    // are taken to be absent too. The message is printed before the throw, as Session::Failed
    // requires, and what puts the subcommand's name into it.
    if (s.sim().power_cycle == nullptr) {
        std::fprintf(stderr, "xelpxi: chassis %s: the VISA library in use is not the simulated chassis\n", what);
        throw Session::Failed{kExitFailed};
    }
    return s.sim();
}

// Exactly one subcommand was parsed, so three are tested and info is what remains at the end. A
// fifth subcommand needs its own test above that part, or it would act as info.
int runChassis(Session &s, const ChassisArgs &a) {
    if (a.powerCycle->parsed()) {
        simulated(s, "power-cycle").power_cycle();
        std::printf("power cycled: every relay open; flash, identity values and relay wear kept\n");
        return kExitOk;
    }
    if (a.resetWear->parsed()) {
        const SimControl &sim = simulated(s, "reset-wear");
        // A null resource asks for every card, which is how an omitted argument arrives here. A
        // result other than 0 is reported as a resource the chassis does not have.
        if (sim.reset_wear(a.resource.empty() ? nullptr : a.resource.c_str()) != 0) {
            std::fprintf(stderr, "xelpxi: chassis reset-wear: %s is not a resource of the simulated chassis; %s\n",
                         a.resource.c_str(), Session::chassisCards().c_str());
            return kExitFailed;
        }
        std::printf("relay wear reset on %s\n", a.resource.empty() ? "every card" : a.resource.c_str());
        return kExitOk;
    }
    if (a.reset->parsed()) {
        const SimControl &sim = simulated(s, "reset");
        // The reset closes every VISA session, so it comes before any card is opened.
        if (s.holdsCards()) {
            // So "open PXI1::1::INSTR + chassis reset" fails at its second command with the card
            // untouched by a reset, while the reverse order is accepted. In the shell the same
            // holds for cards opened on earlier lines.
            std::fprintf(stderr, "xelpxi: chassis reset: it closes every VISA session, so it comes before the "
                                 "commands that open cards (nothing was reset)\n");
            return kExitFailed;
        }
        sim.reset();
        // Read only to word the message; sim.reset() has already run. A variable that is set but
        // empty counts as not set.
        const char *file = std::getenv("XELSIM_CHASSIS");
        const std::string cards = file != nullptr && *file != '\0' ? "the cards of " + std::string(file)
                                                                  : std::string("its default cards, one of each type");
        std::printf("simulated chassis racked afresh with %s; every fault ended\n", cards.c_str());
        return kExitOk;
    }
    const SimControl &sim = simulated(s, "info");
    char name[512] = {};
    // Only a result of 1 means shared, and only then is the name printed; any other result is
    // shown as private. The buffer starts zeroed, so it is a valid string from the start.
    if (sim.chassis_shared(name, static_cast<int>(sizeof name)) == 1) {
        std::printf("shared simulated chassis %s: its cards keep their state between runs and programs\n", name);
    } else {
        std::printf("private simulated chassis: it lives and ends with this run\n");
    }
    return kExitOk;
}

}  // namespace

CommandSpec chassisCommand() {
    return {"chassis", "info | power-cycle | reset-wear [RESOURCE] | reset",
            "the simulated chassis: shared or private, power cycle, wear reset, reset",
            "info says whether the run uses a shared simulated chassis (the default:\n"
            "the one named xelpxi; see \"xelpxi --help\") or one of its own.\n"
            "power-cycle powers the chassis off and on: every closed relay drops open\n"
            "(one operation each), registers and chains start afresh; flash, identity\n"
            "values, relay wear and card faults stay.  reset-wear sets the wear counts\n"
            "of a card (or of every card) to 0; nothing else does.\n"
            "reset racks the start-up cards again (the default chassis, or the file\n"
            "XELSIM_CHASSIS names) in place of those a --chassis FILE racked, and ends\n"
            "every fault; on the shared chassis a card that stays keeps its relays and\n"
            "memory (power-cycle opens the relays).  Give it before any command that\n"
            "opens a card.\n",
            withArgs<ChassisArgs>(
                [](CLI::App &app, ChassisArgs &a) {
                    // Demands exactly one subcommand. A bare "chassis" fails in the parse, where
                    // parseErrorText() lists the choices, so runChassis() never has to handle that
                    // case.
                    app.require_subcommand(1);
                    a.info = app.add_subcommand("info", "shared or private, and the name");
                    a.powerCycle = app.add_subcommand("power-cycle", "power the chassis off and on");
                    a.resetWear = app.add_subcommand("reset-wear", "set relay wear counts to 0");
                    // Added directly rather than with addWord(), which would make it required;
                    // left out, the string stays empty and stands for every card.
                    a.resetWear->add_option("RESOURCE", a.resource, "the card (default: every card)")->type_name("");
                    a.reset = app.add_subcommand("reset", "rack the start-up cards again, end every fault");
                },
                runChassis)};
}

}  // namespace xelcli
