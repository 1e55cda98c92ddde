// Chains of commands joined by "+", and the shell.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace xelcli {

// Runs "CMD ARGS + CMD ARGS ...", stopping at the first failure; returns
// its exit status.
int runChain(Session &session, const std::vector<std::string> &words);

// Commands from standard input until "exit" or the end of the input.
int runShell(Session &session);

}  // namespace xelcli
