// `xelpxi serve`: the cards and switch systems of this machine for programs
// on others (the remote service, docs/remote.md).
#include <csignal>
#include <cstdio>
#include <string>

#include "command.h"

#if XELPXI_HAVE_REMOTE
#include <pthread.h>

#include "xelpxi/remote.hpp"
#endif

namespace xelcli {

namespace {

// Runs a server for this machine's cards and waits until a signal stops it. declareServe binds the
// options to ServeArgs, and runServe copies them into ServerOptions, blocks the stop signals,
// creates the server and then sleeps in sigwait. That order must stay, because threads take over
// the signal mask of the thread that starts them. Without XELPXI_HAVE_REMOTE, runServe shrinks to
// a message and a failure status.
struct ServeArgs {
    std::string listen = "127.0.0.1:50515";
    std::string tlsCert, tlsKey, clientCa, tokenFile, systems;
    bool insecure = false;
};

int runServe(Session &, const ServeArgs &a) {
#if XELPXI_HAVE_REMOTE
    xelpxi::ServerOptions options;
    options.listen = a.listen;
    options.tls_cert_file = a.tlsCert;
    options.tls_key_file = a.tlsKey;
    options.client_ca_file = a.clientCa;
    options.insecure = a.insecure;
    options.system_dir = a.systems;
    // SIGINT and SIGTERM are taken by this thread alone (sigwait below):
    // blocked before the server's threads start, which inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        // Reading the file inside the try turns an xelpxi::Error into a message and kExitFailed.
        // It must come before the constructor, which receives the options with the tokens in them.
        if (!a.tokenFile.empty()) options.tokens = xelpxi::read_token_file(a.tokenFile);
        xelpxi::Server server(options);
        // The warning depends on the address as well as the flag: --insecure on a loopback address
        // prints nothing.
        if (a.insecure && !xelpxi::is_loopback_address(a.listen))
            std::printf("xelpxi serve: --insecure: every program that reaches %s may read and switch every card "
                        "of this machine%s\n",
                        server.address().c_str(), options.tokens.empty() ? " without a token" : "");
        // The address comes from the server and not from a.listen, since with port 0 the real port
        // is known only once the server exists.
        std::printf("xelpxi serve: %s\nxelpxi serve: listening on %s (Ctrl-C stops)\n", server.description().c_str(),
                    server.address().c_str());
        // Output to a pipe or file is buffered, and the thread is about to block; without the
        // flush a program waiting for the address would not see it.
        std::fflush(stdout);
        int signal = 0;
        // A stop signal that arrived while the server was starting stays pending, because it was
        // blocked, and is picked up here at once.
        sigwait(&stop, &signal);
        std::printf("xelpxi serve: stopping (the cards' paths stay)\n");
        std::fflush(stdout);
        server.shutdown();
    } catch (const xelpxi::Error &e) {
        std::fprintf(stderr, "xelpxi serve: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
#else
    (void)a;
    std::fprintf(stderr, "xelpxi serve: this xelpxi was built without the remote service (XELPXI_REMOTE=OFF)\n");
    return kExitFailed;
#endif
}

// Compiled in every build, so the options still parse without the remote service and the user gets
// runServe's explanation instead of an unknown option error.
void declareServe(CLI::App &app, ServeArgs &a) {
    app.add_option("--listen", a.listen, "HOST:PORT to listen on (default 127.0.0.1:50515; port 0 picks one)");
    app.add_option("--tls-cert", a.tlsCert, "the server's TLS certificate (PEM)");
    app.add_option("--tls-key", a.tlsKey, "its private key (PEM)");
    app.add_option("--client-ca", a.clientCa, "require client certificates signed by this CA (mutual TLS)");
    app.add_option("--token-file", a.tokenFile, "accept only the tokens of this file (one a line, mode 600)");
    app.add_option("--systems", a.systems, "serve the switch systems whose files are in this folder");
    app.add_flag("--insecure", a.insecure, "allow an address beyond this machine without TLS and a token");
}

}  // namespace

CommandSpec serveCommand() {
    return {"serve", "[--listen HOST:PORT] [--tls-cert F --tls-key F [--client-ca F]] [--token-file F]",
            "serve this machine's cards and switch systems to other machines (gRPC)",
            "Serves until stopped (Ctrl-C, SIGTERM); the cards' paths stay when it stops.\n"
            "The default address 127.0.0.1 reaches programs of this machine only.  Any other\n"
            "address needs TLS and a token file, or --insecure (which says what it exposes).\n"
            "A missing, wrong or expired token is refused (UNAUTHENTICATED) and logged on\n"
            "standard error.  docs/remote.md describes the service and its clients.\n",
            withArgs(declareServe, runServe)};
}

}  // namespace xelcli
