// The subcommands of xelpxi: one table row each, with its usage and help.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace xelcli {

struct Command {
    const char *name;
    const char *usage;    // arguments after the name
    const char *summary;  // one line for the command list
    const char *details;  // further lines for "xelpxi help NAME" (may be "")
    int (*run)(Session &session, Args &args);
};

const std::vector<Command> &commandTable();
const Command *findCommand(const std::string &name);

// Runs one command and turns its usage errors and reported failures into
// exit statuses (0, 1 or 2).
int runCommand(Session &session, const std::string &name, const std::vector<std::string> &words);

// The overview printed by "xelpxi help", and the help of one command.
std::string overviewHelp();
std::string commandHelp(const Command &command);

// Identity lines of a card (serial and hardware numbers, 7340 modules);
// false when a query failed with a status other than "unset".
bool printIdentity(const OpenCard &card);

// The tour (tour.cpp).
int runTour(Session &session, Args &args);

}  // namespace xelcli
