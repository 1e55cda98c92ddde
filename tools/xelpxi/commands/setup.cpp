// init, clear, clock, le, oe: setting a card up.
#include <cstdio>

#include "command.h"

namespace xelcli {

namespace {

// Prepares a card: initialises it, opens its relays, or writes a single value to its clock or
// latch registers. init and clear run their handlers through onCard, while clock, le and oe are
// built by registerCommand from a RegisterWrite that holds everything in which they differ.
// Success is printed only after Session::check has accepted the library's status.
int runInit(Session &s, OpenCard &card) {
    if (!s.check(card.resource, "XEL_Init", XEL_Init(card.handle))) return kExitFailed;
    // Set only after the call succeeded, so a failed initialisation does not count as one.
    s.markInitialised(card.resource);
    std::printf("%s: initialised, every relay open\n", card.resource.c_str());
    return kExitOk;
}

int runClear(Session &s, OpenCard &card) {
    bool path = notePath(s, card, xelpxi::Capability::clear, "clear path");
    if (!s.check(card.resource, "XEL_ClearAll", XEL_ClearAll(card.handle))) return kExitFailed;
    // notePath decides only about this line; XEL_ClearAll is called and checked either way.
    if (path) std::printf("%s: every relay open\n", card.resource.c_str());
    return kExitOk;
}

// clock, le, oe: one register write on the card's session.  what names the
// value in usage errors; before and after surround it in the report.
struct RegisterWrite {
    const char *name, *usage, *summary, *operation;
    int (*write)(XelHandle, int);
    const char *what, *before, *after;
};

CommandSpec registerCommand(const RegisterWrite &w) {
    return {w.name, w.usage, w.summary, "", [w](CLI::App &app) -> Action {
                // The parser fills these strings after this lambda has returned, and the action
                // reads them later still. Shared ownership keeps them alive for both; locals
                // captured by reference would dangle. w is captured by value for the same reason,
                // as the callers pass a temporary.
                auto resource = std::make_shared<std::string>();
                auto value = std::make_shared<std::string>();
                addResource(app, *resource);
                addWord(app, w.what, *value, "the value to write");
                return [w, resource, value](Session &s) {
                    OpenCard &card = s.card(*resource);
                    // Only the form of the number is asked for here, with no range given; a value
                    // the library refuses shows up as the status of w.write.
                    int v = wholeNumber(*value, w.what);
                    if (!s.check(card.resource, w.operation, w.write(card.handle, v))) return kExitFailed;
                    // before and after supply the wording: for clock, a value of 1000 prints
                    // "serial clock set to 1000 Hz".
                    std::printf("%s: %s%d%s\n", card.resource.c_str(), w.before, v, w.after);
                    return kExitOk;
                };
            }};
}

}  // namespace

CommandSpec initCommand() {
    return {"init", "RESOURCE", "initialise: every relay open, serial clock, location tables", "",
            [](CLI::App &app) { return onCard(app, runInit); }};
}

CommandSpec clearCommand() {
    return {"clear", "RESOURCE", "open every relay", "", [](CLI::App &app) { return onCard(app, runClear); }};
}

CommandSpec clockCommand() {
    return registerCommand({"clock", "RESOURCE HZ", "set the serial clock of the driver words", "XEL_SPI_SetClock",
                            XEL_SPI_SetClock, "HZ", "serial clock set to ", " Hz"});
}

CommandSpec leCommand() {
    return registerCommand({"le", "RESOURCE VALUE", "write the first latch register", "XEL_SPI_LE", XEL_SPI_LE,
                            "VALUE", "LATCH0 (the first latch register) written with ", ""});
}

CommandSpec oeCommand() {
    return registerCommand({"oe", "RESOURCE VALUE", "write the second latch register", "XEL_SPI_OE", XEL_SPI_OE,
                            "VALUE", "LATCH1 (the second latch register) written with ", ""});
}

}  // namespace xelcli
