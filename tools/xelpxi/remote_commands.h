// remote_commands.h - `xelpxi --remote HOST:PORT COMMAND ...`: the path
// commands, list, info and show run on another machine's `xelpxi serve`;
// and the connection options that `xelpxi panel --remote` takes too.
#pragma once

#include <string>
#include <vector>

#if XELPXI_HAVE_REMOTE
#include "xelpxi/remote.hpp"
#endif

namespace xelcli {

// How to reach a server: --remote, --token-file (else XELPXI_TOKEN),
// --tls-ca, --tls-cert, --tls-key, --tls-server-name.
struct RemoteConnection {
    std::string address, tokenFile, tlsCa, tlsCert, tlsKey, tlsServerName;
    bool tls() const { return !tlsCa.empty() || !tlsCert.empty() || !tlsKey.empty() || !tlsServerName.empty(); }
};

// The options, their members and their values' names, for the global
// options and `xelpxi panel` alike.
struct ConnectionOption {
    const char *name;
    std::string RemoteConnection::*member;
    const char *value;
    const char *help;
};
extern const ConnectionOption kConnectionOptions[6];

#if XELPXI_HAVE_REMOTE
// The client's options (throws xelpxi::ServerError for a token file that
// cannot be read).
xelpxi::ClientOptions clientOptions(const RemoteConnection &connection);
#endif

// Runs words (a command and its arguments) against the server; returns the
// exit status (0, 1, or 2 for a usage error).
int runRemote(const RemoteConnection &connection, const std::vector<std::string> &words);

}  // namespace xelcli
