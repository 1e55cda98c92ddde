// remote_commands.h - `xelpxi --remote HOST:PORT COMMAND ...`: the path
// commands, list, info and show run on another machine's `xelpxi serve`.
#pragma once

#include <string>
#include <vector>

namespace xelcli {

// Runs words (a command and its arguments) against the server at address;
// returns the exit status (0, 1, or 2 for a usage error).
int runRemote(const std::string &address, const std::string &tokenFile, const std::vector<std::string> &words);

}  // namespace xelcli
