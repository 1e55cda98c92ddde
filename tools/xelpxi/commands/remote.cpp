// The commands that `xelpxi --remote HOST:PORT` runs on another machine's
// `xelpxi serve`: list, info, connect, disconnect, paths, can-connect,
// show (once, or following the watch stream), system, update (an image
// file of this machine) and wear.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "remote_commands.h"
#include "wear_text.h"

#if XELPXI_HAVE_REMOTE
#include "xelpxi/remote.hpp"
#endif

namespace xelcli {

namespace {

// Turns the words of one command line into calls on a server and an exit code: 0 for done, 1 for a
// failure or a can-connect whose path is not available, 2 for words that do not fit. runRemote
// builds a Client from the connection options and hands it to run, which picks the command by its
// first word. list needs no card, system goes on to runSystem, and the other commands share one
// RemoteCard made from the second word. Library errors are thrown through these functions and
// caught in runRemote. Without XELPXI_HAVE_REMOTE, runRemote only reports the lack and fails.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

#if XELPXI_HAVE_REMOTE
// Returns the exit code as well as printing, so a caller can write "return usage(...)" for words
// that do not fit.
int usage(const std::string &text) {
    std::fprintf(stderr, "xelpxi --remote: %s\n", text.c_str());
    return kUsage;
}

// Joins the words from index from onward into one route list: "r1->c1" and "r2->c2" become
// "r1->c1; r2->c2". With no words left the result is empty.
std::string joined_routes(const std::vector<std::string> &words, std::size_t from) {
    std::string routes;
    for (std::size_t i = from; i < words.size(); ++i) routes += (routes.empty() ? "" : "; ") + words[i];
    return routes;
}

// Prints a whole card state, both for a single query and for each event of a watch. hops runs
// parallel to connections: entry i of one belongs to entry i of the other.
void print_paths(const xelpxi::CardWatchEvent &state) {
    std::printf("%s: %zu path%s (change %llu)%s\n", state.resource.c_str(), state.connections.size(),
                state.connections.size() == 1 ? "" : "s", state.version,
                state.reserved_by_session.empty() ? "" : (", reserved by session '" + state.reserved_by_session + "'").c_str());
    for (std::size_t i = 0; i < state.connections.size(); ++i) {
        const xelpxi::Connection &c = state.connections[i];
        // "r1->r2 (through c10)", as `xelpxi paths` says a path locally.
        std::string through;
        const std::vector<std::string> &hops = state.hops[i];
        // The first and last hops are the path's own ends, so only those between are named. Hops
        // r1, c10, r2 give " (through c10"; two hops give nothing, and then no closing bracket is
        // added below.
        for (std::size_t h = 1; h + 1 < hops.size(); ++h) through += (h == 1 ? " (through " : ", ") + hops[h];
        if (!through.empty()) through += ")";
        // The owner shows by its label, or by its program name when the label is empty.
        std::printf("  %s->%s%s  %s%s\n", c.route.first.c_str(), c.route.second.c_str(), through.c_str(),
                    c.owner.label.empty() ? c.owner.program.c_str() : c.owner.label.c_str(), c.orphaned ? " (orphaned)" : "");
    }
    // Flushed because a followed watch goes on after this, and its output may be a pipe that would
    // otherwise hold the lines back.
    std::fflush(stdout);
}

void print_routes(const std::vector<xelpxi::SystemRoute> &routes) {
    std::printf("%zu route%s\n", routes.size(), routes.size() == 1 ? "" : "s");
    for (const auto &r : routes) std::printf("  %-20s %s\n", r.name.c_str(), r.path.c_str());
    std::fflush(stdout);
}

// update RESOURCE IMAGE: the image goes to the server, which updates the
// card; plain lines of its progress (the erase, each tenth of the chunks,
// the end), as `update --plain` prints them locally.
int runUpdate(xelpxi::RemoteCard &card, const std::string &image) {
    std::printf("update: %s: sending %s; the server erases the image area first (about 2:41 on a card)\n",
                card.resource().c_str(), image.c_str());
    // The call below runs for the whole update, so this line must be out before it starts.
    std::fflush(stdout);
    // -1 means no progress on the chunks has been seen yet; from then on this is the last tenth
    // reported.
    int tenths = -1;
    const long long programmed = card.update_firmware(image, [&](const xelpxi::UpdateProgress &p) {
        // The opening error and the finished phase print no progress line; the result is told
        // after the call returns, or by the exception it throws.
        if (p.open_error() || p.phase() == xelpxi::UpdateProgress::Phase::finished) return;
        // The first report that gets here stands for the end of the erase. Setting tenths to 0
        // also keeps a "0 %" line from being printed.
        if (tenths < 0) {
            std::printf("update: erased; programming %lld chunks\n", p.expected_chunks());
            tenths = 0;
        }
        // Rounds down to whole tenths: a fraction of 0.37 gives 3, printed as 30 %. Later reports
        // within the same tenth stay silent, and a jump over several tenths prints one line.
        const int now = static_cast<int>(p.fraction() * 10);
        if (now > tenths) {
            tenths = now;
            std::printf("update: %lld of %lld chunks (%d %%)\n", p.chunks(), p.expected_chunks(), now * 10);
        }
        std::fflush(stdout);
    });
    std::printf("%s: %lld bytes programmed\n", card.resource().c_str(), programmed);
    return kOk;
}

// system ACTION FILE ...: FILE is a name in the server's --systems folder.
int runSystem(xelpxi::Client &client, const std::vector<std::string> &w) {
    // w[0] is "system", w[1] the action and w[2] the file, so an action's own words start at w[3].
    // Each action checks its word count in its condition; one that does not fit falls through to
    // the usage text at the end.
    if (w.size() < 3) return usage("system needs ACTION FILE (routes, connect, disconnect, can-connect)");
    const std::string &action = w[1];
    xelpxi::RemoteSystem rack = client.system(w[2]);
    if (action == "routes" && w.size() == 3) {
        print_routes(rack.routes());
        return kOk;
    }
    if (action == "connect" && (w.size() == 4 || w.size() == 5)) {
        // Five words name the two ends, FROM and TO; four name a single route.
        const xelpxi::SystemRoute r = w.size() == 5 ? rack.connect(w[3], w[4]) : rack.connect_route(w[3]);
        std::printf("%s: %s\n", r.name.c_str(), r.path.c_str());
        return kOk;
    }
    if (action == "disconnect" && w.size() >= 4) {
        if (w[3] == "--all") rack.disconnect_all();
        else
            for (std::size_t i = 3; i < w.size(); ++i) rack.disconnect(w[i]);
        // Prints the routes that remain, asked for again after the change.
        print_routes(rack.routes());
        return kOk;
    }
    if (action == "can-connect" && w.size() == 5) {
        const xelpxi::SystemAnswer a = rack.can_connect(w[3], w[4]);
        std::printf("%s%s%s\n", xelpxi::to_string(a.capability), a.reason.empty() ? "" : ": ", a.reason.c_str());
        // A path that is not available is an answer, not an error, yet it exits with 1 so that a
        // script can test it.
        return a.capability == xelpxi::PathCapability::path_available ? kOk : kFailed;
    }
    return usage("system takes: routes FILE | connect FILE FROM TO | connect FILE ROUTE | "
                 "disconnect FILE ROUTE...|--all | can-connect FILE FROM TO");
}

// Needs at least one word, since w[0] is read unchecked. Commands without a card are handled
// first; everything after the RESOURCE check can rely on w[1].
int run(xelpxi::Client &client, const std::vector<std::string> &w) {
    const std::string &command = w[0];
    if (command == "list") {
        const auto cards = client.find_cards();
        std::printf("%-20s %-7s %s\n", "RESOURCE", "MODEL", "TYPE");
        for (const auto &c : cards) std::printf("%-20s %-7s %d\n", c.resource.c_str(), c.model.c_str(), c.type);
        std::printf("%zu card%s on %s\n", cards.size(), cards.size() == 1 ? "" : "s", client.address().c_str());
        return kOk;
    }
    if (command == "system") return runSystem(client, w);
    if (w.size() < 2) return usage(command + " needs a RESOURCE");
    xelpxi::CardSessionOptions options;
    options.keep_relays = true;  // a query touches no relay; a change initialises as the layer does
    options.label = "xelpxi --remote";
    xelpxi::RemoteCard card = client.card(w[1], options);
    if (command == "info") {
        const xelpxi::Identity id = card.identity();
        std::printf("  RESOURCE         %s\n  MODEL            %s (type %d)\n", card.resource().c_str(),
                    card.model().c_str(), card.type());
        // Fields of the identity that the card does not give print as "-", while the temperature
        // line is left out altogether.
        std::printf("  FPGA VERSION     %s\n", id.fpga_version ? id.fpga_version->c_str() : "-");
        std::printf("  SERIAL NUMBER    %s\n", id.serial_number ? std::to_string(*id.serial_number).c_str() : "-");
        std::printf("  HARDWARE NUMBER  %s\n", id.hardware_number ? id.hardware_number->c_str() : "-");
        if (id.temperature) std::printf("  TEMPERATURE      %.1f C\n", static_cast<double>(*id.temperature));
        return kOk;
    }
    if (command == "connect" || command == "disconnect") {
        const bool on = command == "connect";
        if (!on && w.size() == 3 && w[2] == "--all") {
            // everyone widens the disconnect beyond the paths this client owns, which matters
            // because each run of the command is a client of its own.
            card.disconnect_all(xelpxi::everyone);
            std::printf("%s: every path disconnected\n", card.resource().c_str());
            return kOk;
        }
        if (w.size() < 3) return usage(command + " needs RESOURCE A B or RESOURCE ROUTE...");
        // Two words without "->" are the two ends of one path, as in "r1 c1". Any other count, or
        // an arrow in either word, makes them all routes: "r1->c1 r2->c2" also has four words in
        // total but must not be read as A and B.
        if (w.size() == 4 && w[2].find("->") == std::string::npos && w[3].find("->") == std::string::npos) {
            if (on) card.connect(w[2], w[3]);
            else card.disconnect(w[2], w[3], xelpxi::everyone);
        } else if (on) {
            card.connect_multiple(joined_routes(w, 2));
        } else {
            card.disconnect_multiple(joined_routes(w, 2));
        }
        // Shows the state asked for after the change, so the output is what the card holds and not
        // merely what was requested.
        print_paths(card.state());
        return kOk;
    }
    if (command == "paths") {
        print_paths(card.state());
        return kOk;
    }
    if (command == "can-connect") {
        if (w.size() != 4) return usage("can-connect needs RESOURCE A B");
        const xelpxi::PathCapability capability = card.can_connect(w[2], w[3]);
        std::printf("%s\n", xelpxi::to_string(capability));
        return capability == xelpxi::PathCapability::path_available ? kOk : kFailed;
    }
    if (command == "update") {
        // --plain is accepted so that the local form of the command works here too; it changes
        // nothing, as the progress is plain lines anyway.
        if (w.size() != 3 && !(w.size() == 4 && w[3] == "--plain")) return usage("update takes RESOURCE IMAGE [--plain]");
        return runUpdate(card, w[2]);
    }
    if (command == "wear") {
        // A third word counts only if it is exactly --json; the next line turns down anything
        // else, so json is false only when no option was given.
        const bool json = w.size() == 3 && w[2] == "--json";
        if (w.size() > 2 && !json) return usage("wear takes RESOURCE [--json] (the server's store as a whole: xelpxi wear there)");
        printCardWear(card.relay_identity(), card.relay_counts(), card.rated_relay_operations(), json);
        return kOk;
    }
    if (command == "show") {
        const bool follow = w.size() == 3 && w[2] == "--follow";
        if (w.size() > 2 && !follow) return usage("show takes RESOURCE [--follow]");
        card.watch([&](const xelpxi::CardWatchEvent &state) {
            print_paths(state);
            // The return value says whether to go on watching: without --follow the first event is
            // printed and the watch ends.
            return follow;
        });
        return kOk;
    }
    return usage("'" + command +
                 "' does not run remotely (list, info, connect, disconnect, paths, can-connect, show, system, update, wear do)");
}
#endif

}  // namespace

// Each row ties an option to the RemoteConnection field it fills through a pointer to member, so
// code that walks the table needs no case per option. The size is fixed at 6 and must grow with a
// new row.
const ConnectionOption kConnectionOptions[6] = {
    {"--remote", &RemoteConnection::address, "HOST:PORT", "the machine whose `xelpxi serve` to use"},
    {"--token-file", &RemoteConnection::tokenFile, "FILE", "the token to send, the first of a token file (else XELPXI_TOKEN)"},
    {"--tls-ca", &RemoteConnection::tlsCa, "FILE", "TLS: the CA of the server's certificate (PEM)"},
    {"--tls-cert", &RemoteConnection::tlsCert, "FILE", "mutual TLS: this client's certificate (PEM)"},
    {"--tls-key", &RemoteConnection::tlsKey, "FILE", "mutual TLS: its key (PEM)"},
    {"--tls-server-name", &RemoteConnection::tlsServerName, "NAME", "TLS: the name the server's certificate holds"},
};

#if XELPXI_HAVE_REMOTE
xelpxi::ClientOptions clientOptions(const RemoteConnection &connection) {
    xelpxi::ClientOptions options;
    // The environment is read first so that a token file, when given, overrides it.
    if (const char *token = std::getenv("XELPXI_TOKEN")) options.token = token;
    if (!connection.tokenFile.empty()) options.token = xelpxi::read_token_file(connection.tokenFile).front().token;
    // Without TLS settings options.tls is left as it was made. The braces fill TlsOptions by
    // position, so the order CA, certificate, key, server name must stay.
    if (connection.tls())
        options.tls = xelpxi::TlsOptions{connection.tlsCa, connection.tlsCert, connection.tlsKey, connection.tlsServerName};
    return options;
}
#endif

int runRemote(const RemoteConnection &connection, const std::vector<std::string> &words) {
#if XELPXI_HAVE_REMOTE
    const std::string &address = connection.address;
    try {
        // Built inside the try so that an unreadable token file or a failed connection is reported
        // like an error of the command itself.
        xelpxi::Client client(address, clientOptions(connection));
        return run(client, words);
    } catch (const xelpxi::RemoteError &e) {
        std::fprintf(stderr, "xelpxi --remote %s: %s (%s)\n", address.c_str(), e.what(), e.status_name().c_str());
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
    }
    return kFailed;
#else
    (void)connection;
    (void)words;
    std::fprintf(stderr, "xelpxi: --remote: this xelpxi was built without the remote service\n");
    return kFailed;
#endif
}

}  // namespace xelcli
