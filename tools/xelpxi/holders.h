// Other programs on a card: the paths they hold and their reservation, from
// the card's machine-wide state, for the commands that would open them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "session.h"

namespace xelcli {

// "python3 (pid 12): r1->c2, r3->c5; orphaned: r4->c4 (xelpxi, pid 9, ended)",
// or "" when no other program holds a path on the card.
std::string othersPaths(const std::string &resource);
// "python3 (pid 12, \"sequencer\")" when another program has reserved the
// card, else "".
std::string otherReservation(const std::string &resource);

// Whether a register-level command moves relays on its card (and then needs
// --force where other programs hold paths).
bool movesRelays(const std::string &command);
// Adds --force to such a command's app (its help shows it).
void addForceOption(CLI::App &app, const std::string &command);
// Before such a command runs: false, with the reason on stderr, when other
// programs hold paths on its card (and --force was not given) or have
// reserved it.
bool mayMoveRelays(Session &s, const CLI::App &app, const std::string &command);

}  // namespace xelcli
