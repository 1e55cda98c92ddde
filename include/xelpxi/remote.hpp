// remote.hpp - the cards and switch systems of one machine, driven from
// others: the client (libxelpxi++-remote, target XelPxi::remote) and the
// server that `xelpxi serve` runs.
//
// One interface, two implementations: a program written against
// CardInterface (and SystemInterface) drives a local card (LocalCard, over
// xelpxi::Card) or a card on another machine (RemoteCard, over gRPC) alike,
// and open_card() picks one from the name it is given:
//
//     #include <xelpxi/remote.hpp>
//
//     auto card = xelpxi::open_card("xelpxi://bench7:50515/PXI1::1::INSTR");
//     card->connect("r1", "c7");          // as xelpxi::Card::connect
//     for (const auto &[a, b] : card->connections()) std::cout << a << "->" << b << "\n";
//
//     xelpxi::Client client("bench7:50515", {.token = "..."});
//     xelpxi::RemoteCard shared = client.card("PXI1::1::INSTR", {.session = "station"});
//     auto lease = shared.reserve();      // others may read, not change
//
// Errors are the local caller's: Error, PathError (with its capability),
// SystemRouteError, SystemFileError, as the server's layer threw them.  A
// failure of the connection itself (the server is gone, a refused token, a
// limit of the server) is a RemoteError, an Error too, carrying the gRPC
// status code.  docs/remote.md describes the contract, sessions, leases,
// security and limits.
//
// The remote side is a library of its own so that the local layer's users
// link no gRPC.
#ifndef XELPXI_REMOTE_HPP
#define XELPXI_REMOTE_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xelpxi/system.hpp"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi {

// ---------------------------------------------------------------------------
// The interfaces

// A reservation of a card (local or remote): while it is active, other
// programs and other remote sessions may read the card but not change it.
class XELPXI_CPP_API CardReservation {
public:
    virtual ~CardReservation();
    virtual void release() = 0;
    virtual bool active() const = 0;
};

// The path calls of xelpxi::Card, as an interface.  Each behaves as the
// Card call of the same name (xelpxi.hpp).
class XELPXI_CPP_API CardInterface {
public:
    virtual ~CardInterface();

    virtual std::string resource() const = 0;
    virtual std::string model() const = 0;
    virtual int type() const = 0;
    virtual int rows() const = 0;
    virtual int columns() const = 0;
    virtual std::vector<std::string> channels() const = 0;

    virtual void connect(const std::string &a, const std::string &b) = 0;
    virtual void disconnect(const std::string &a, const std::string &b) = 0;
    virtual void disconnect(const std::string &a, const std::string &b, Everyone) = 0;
    virtual void disconnect_all() = 0;
    virtual void disconnect_all(Everyone) = 0;
    virtual PathCapability can_connect(const std::string &a, const std::string &b) const = 0;
    virtual std::vector<Route> connections() const = 0;
    virtual std::vector<Connection> connection_details() const = 0;
    virtual void connect_multiple(const std::string &routes) = 0;
    virtual void disconnect_multiple(const std::string &routes) = 0;
    virtual void reroute(const std::string &disconnect_routes, const std::string &connect_routes) = 0;

    virtual void set_source_channel(const std::string &channel, bool source = true) = 0;
    virtual bool is_source_channel(const std::string &channel) const = 0;
    virtual void set_configuration_channel(const std::string &channel, bool configuration = true) = 0;
    virtual bool is_configuration_channel(const std::string &channel) const = 0;

    virtual void set_settling_time(std::chrono::microseconds settling_time) = 0;
    virtual std::chrono::microseconds settling_time() const = 0;
    virtual bool is_debounced() const = 0;
    virtual void wait_for_debounce(std::chrono::milliseconds timeout) const = 0;

    virtual Identity identity() const = 0;
    virtual float temperature() const = 0;
    virtual SelfTestResult self_test(bool force = false) = 0;

    virtual std::unique_ptr<CardReservation> reserve() = 0;

    // Last so that the earlier calls keep their places in the table.
    virtual void take_over(const std::string &a, const std::string &b) = 0;
    virtual void take_over(const std::string &a, const std::string &b, Everyone) = 0;

    // Firmware update and relay life, as Card's (after the calls above, for
    // the same reason).
    virtual long long update_firmware(const std::string &image_path,
                                      std::function<void(const UpdateProgress &)> progress = {}) = 0;
    virtual std::map<std::string, std::uint64_t> relay_counts() const = 0;
    virtual std::uint64_t relay_count(const std::string &relay) const = 0;
    virtual std::uint64_t rated_relay_operations() const = 0;
    virtual std::string relay_identity() const = 0;

    // The channels a connected path runs through, as Card::path.
    virtual std::vector<std::string> path(const std::string &a, const std::string &b) const = 0;
};

// A local card behind the interface: owns an xelpxi::Card.
class XELPXI_CPP_API LocalCard : public CardInterface {
public:
    explicit LocalCard(const std::string &resource);
    explicit LocalCard(Card card);
    ~LocalCard() override;
    Card &card() { return card_; }

    std::string resource() const override;
    std::string model() const override;
    int type() const override;
    int rows() const override;
    int columns() const override;
    std::vector<std::string> channels() const override;
    void connect(const std::string &a, const std::string &b) override;
    void disconnect(const std::string &a, const std::string &b) override;
    void disconnect(const std::string &a, const std::string &b, Everyone) override;
    void disconnect_all() override;
    void disconnect_all(Everyone) override;
    PathCapability can_connect(const std::string &a, const std::string &b) const override;
    std::vector<Route> connections() const override;
    std::vector<Connection> connection_details() const override;
    void connect_multiple(const std::string &routes) override;
    void disconnect_multiple(const std::string &routes) override;
    void reroute(const std::string &disconnect_routes, const std::string &connect_routes) override;
    void set_source_channel(const std::string &channel, bool source = true) override;
    bool is_source_channel(const std::string &channel) const override;
    void set_configuration_channel(const std::string &channel, bool configuration = true) override;
    bool is_configuration_channel(const std::string &channel) const override;
    void set_settling_time(std::chrono::microseconds settling_time) override;
    std::chrono::microseconds settling_time() const override;
    bool is_debounced() const override;
    void wait_for_debounce(std::chrono::milliseconds timeout) const override;
    Identity identity() const override;
    float temperature() const override;
    SelfTestResult self_test(bool force = false) override;
    std::unique_ptr<CardReservation> reserve() override;
    void take_over(const std::string &a, const std::string &b) override;
    void take_over(const std::string &a, const std::string &b, Everyone) override;
    long long update_firmware(const std::string &image_path,
                              std::function<void(const UpdateProgress &)> progress = {}) override;
    std::map<std::string, std::uint64_t> relay_counts() const override;
    std::uint64_t relay_count(const std::string &relay) const override;
    std::uint64_t rated_relay_operations() const override;
    std::string relay_identity() const override;
    std::vector<std::string> path(const std::string &a, const std::string &b) const override;

private:
    Card card_;
};

// ---------------------------------------------------------------------------
// The client

// A failure of the remote call itself, not of the card: the server cannot
// be reached (status UNAVAILABLE), refused the token (UNAUTHENTICATED), a
// limit (RESOURCE_EXHAUSTED), an unknown session (NOT_FOUND), a card
// reserved by another session (FAILED_PRECONDITION), the call's deadline
// (DEADLINE_EXCEEDED).  code() is 0; grpc_code() is the gRPC status code
// (the numbers of grpc::StatusCode) and status_name() its name.
class XELPXI_CPP_API RemoteError : public Error {
public:
    RemoteError(int grpc_code, const std::string &text);
    int grpc_code() const noexcept { return grpc_code_; }
    std::string status_name() const;  // "UNAVAILABLE"

private:
    int grpc_code_;
};

struct TlsOptions {
    std::string ca_file;      // the server's CA (PEM); empty: the system's roots
    std::string cert_file;    // this client's certificate for mutual TLS (optional)
    std::string key_file;     // its key
    std::string server_name;  // the name the server's certificate holds, when not the host's
};

struct ClientOptions {
    std::string token;                       // sent as "authorization: Bearer <token>"
    std::optional<TlsOptions> tls;           // none: plain text (loopback)
    std::chrono::milliseconds timeout{10000};  // the deadline of each call
};

struct CardSessionOptions {
    std::string session;      // a name to make or attach; empty: a new one the server names
    bool keep_relays = false; // Card(resource, keep_relays)
    std::string label;        // the label of the session's paths
};

class RemoteCard;
class RemoteSystem;
struct ClientCore;

// A connection to a server ("host:port").  Cheap to copy: copies share the
// connection; the cards and systems it gave keep it alive.
class XELPXI_CPP_API Client {
public:
    explicit Client(const std::string &address, ClientOptions options = {});
    ~Client();
    Client(const Client &);
    Client &operator=(const Client &);

    const std::string &address() const;
    std::vector<CardInfo> find_cards() const;
    // Opens (or attaches to) a card session on the server.
    RemoteCard card(const std::string &resource, const CardSessionOptions &options = {}) const;
    // Opens (or attaches to) a system session: file is a path on the server.
    RemoteSystem system(const std::string &file, const std::string &session = {}) const;

private:
    std::shared_ptr<ClientCore> core_;
};

// A card's firmware update through the server: the one running, or the
// last one.
struct RemoteUpdateState {
    bool running = false;
    std::string session;                    // the session that asked for it
    long long image_bytes = 0;
    std::optional<UpdateProgress> progress; // the latest report
    long long programmed_bytes = -1;        // ended well: the bytes programmed
    std::string error;                      // failed: the error's text
};

// A change of a card or system the server saw (the watch stream).
struct CardWatchEvent {
    std::string resource;
    unsigned long long version = 0;
    std::vector<Connection> connections;
    // hops[i]: the channels connections[i] runs through, as
    // RemoteCard::path gives them (empty from a server that does not say).
    std::vector<std::vector<std::string>> hops;
    std::vector<std::string> sources;
    std::vector<std::string> configuration;
    std::string reserved_by_session;
    // The card's update through this server, if one ran since it started.
    std::optional<RemoteUpdateState> update;
};

// A card of the server's machine.  Movable; its session is left (not the
// card's paths, which stay) by its destructor or close().
class XELPXI_CPP_API RemoteCard : public CardInterface {
public:
    ~RemoteCard() override;
    RemoteCard(RemoteCard &&) noexcept;
    RemoteCard &operator=(RemoteCard &&) noexcept;

    const std::string &session() const;
    // True when the session existed and this card joined it.
    bool attached() const;
    // Leaves the session (the card's paths stay).  Nothing when left.
    void close();

    std::string resource() const override;
    std::string model() const override;
    int type() const override;
    int rows() const override;
    int columns() const override;
    std::vector<std::string> channels() const override;
    void connect(const std::string &a, const std::string &b) override;
    void disconnect(const std::string &a, const std::string &b) override;
    void disconnect(const std::string &a, const std::string &b, Everyone) override;
    void disconnect_all() override;
    void disconnect_all(Everyone) override;
    PathCapability can_connect(const std::string &a, const std::string &b) const override;
    std::vector<Route> connections() const override;
    // mine: connected by this session.
    std::vector<Connection> connection_details() const override;
    void connect_multiple(const std::string &routes) override;
    void disconnect_multiple(const std::string &routes) override;
    void reroute(const std::string &disconnect_routes, const std::string &connect_routes) override;
    void set_source_channel(const std::string &channel, bool source = true) override;
    bool is_source_channel(const std::string &channel) const override;
    void set_configuration_channel(const std::string &channel, bool configuration = true) override;
    bool is_configuration_channel(const std::string &channel) const override;
    void set_settling_time(std::chrono::microseconds settling_time) override;
    std::chrono::microseconds settling_time() const override;
    bool is_debounced() const override;
    // Waits on the server (bounded there, docs/remote.md).
    void wait_for_debounce(std::chrono::milliseconds timeout) const override;
    Identity identity() const override;
    float temperature() const override;
    SelfTestResult self_test(bool force = false) override;
    // Reserves the card for this session with a lease, kept alive by a
    // thread of the client until the reservation is released or destroyed.
    std::unique_ptr<CardReservation> reserve() override;
    std::unique_ptr<CardReservation> reserve(std::chrono::milliseconds lease);
    // Makes the path the server's, recorded as made by this session (mine).
    void take_over(const std::string &a, const std::string &b) override;
    void take_over(const std::string &a, const std::string &b, Everyone) override;
    // Sends the image file (of this machine) to the server, which loads it
    // into the card as Card::update_firmware does; progress gets the
    // update's reports, in order, on this thread.  Nothing is erased unless
    // the whole image arrived; once it has, the update runs to its end on
    // the server even when this call is cancelled or this program ends.  An
    // exception from progress ends the calls and is thrown again once the
    // update is over, as locally.  Throws Error(-1) for a file that cannot
    // be read, RemoteError for an image over the server's limit
    // (RESOURCE_EXHAUSTED) or a card being updated (FAILED_PRECONDITION).
    long long update_firmware(const std::string &image_path,
                              std::function<void(const UpdateProgress &)> progress = {}) override;
    std::map<std::string, std::uint64_t> relay_counts() const override;
    std::uint64_t relay_count(const std::string &relay) const override;
    std::uint64_t rated_relay_operations() const override;
    std::string relay_identity() const override;
    std::vector<std::string> path(const std::string &a, const std::string &b) const override;

    // The card's state with the server's change count.
    CardWatchEvent state() const;
    // Follows the card's changes: calls on_event with the state at the
    // start and after each change, until on_event returns false, the
    // server ends the stream or the connection fails (RemoteError).
    void watch(const std::function<bool(const CardWatchEvent &)> &on_event) const;

    struct Impl;

private:
    friend class Client;
    explicit RemoteCard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A switch system of the server's machine: the calls of xelpxi::System.
class XELPXI_CPP_API RemoteSystem {
public:
    ~RemoteSystem();
    RemoteSystem(RemoteSystem &&) noexcept;
    RemoteSystem &operator=(RemoteSystem &&) noexcept;

    const std::string &session() const;
    void close();

    std::vector<std::string> card_aliases() const;
    std::vector<std::string> endpoints() const;
    SystemRoute connect(const std::string &from, const std::string &to, const std::string &name = {});
    SystemRoute connect_route(const std::string &route_name);
    SystemRoute set_path(const std::string &path, const std::string &name = {});
    void disconnect(const std::string &route_or_group);
    void disconnect_all();
    SystemAnswer can_connect(const std::string &from, const std::string &to) const;
    std::vector<SystemRoute> routes() const;
    // Reserves the system for this session with a lease, as
    // RemoteCard::reserve: other sessions may read it, not change it, and
    // the server reserves its cards (other programs of the machine may read
    // them, not change them).  The routes stay when it ends.
    std::unique_ptr<CardReservation> reserve(std::chrono::milliseconds lease = {});
    // The session holding the system's reservation, or "".
    std::string reserved_by_session() const;
    // Follows the system's routes, as RemoteCard::watch.
    void watch(const std::function<bool(const std::vector<SystemRoute> &routes)> &on_event) const;

    struct Impl;

private:
    friend class Client;
    explicit RemoteSystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A card by name: "xelpxi://HOST:PORT/RESOURCE" opens a RemoteCard (token
// and TLS from options), any other name a LocalCard.
XELPXI_CPP_API std::unique_ptr<CardInterface> open_card(const std::string &name, const ClientOptions &options = {});

// ---------------------------------------------------------------------------
// The server

struct ServerToken {
    std::string token;
    // When it stops being accepted; none: never.
    std::optional<std::chrono::system_clock::time_point> expires;
};

struct ServerOptions {
    std::string listen = "127.0.0.1:50515";   // "HOST:PORT"; port 0 picks a free one
    // TLS: the server's certificate and key (PEM); with client_ca_file the
    // clients must show a certificate it signed (mutual TLS).
    std::string tls_cert_file;
    std::string tls_key_file;
    std::string client_ca_file;
    std::vector<ServerToken> tokens;          // empty: no token asked
    // The folder of the system files clients may open (by a name relative
    // to it); empty: no systems are served.
    std::string system_dir;
    // Required to listen beyond the loopback without both TLS and a token.
    bool insecure = false;

    // Limits (docs/remote.md).
    int max_message_bytes = 64 * 1024;
    int max_watch_streams = 32;
    int max_sessions = 1024;
    int max_threads = 256;
    std::size_t max_name_length = 256;
    std::chrono::milliseconds default_lease{10000};
    std::chrono::milliseconds max_lease{300000};
    std::chrono::milliseconds max_debounce_wait{60000};
    // The largest firmware image an update takes: the card's image area
    // (XEL_IMAGE_AREA_SIZE).
    long long max_image_bytes = 2 * 1024 * 1024;
    // How often a watch stream looks for changes made by other programs.
    std::chrono::milliseconds watch_poll{200};

    // Where refusals and notices go (a line each); default: standard error.
    std::function<void(const std::string &line)> log;
    // The clock of leases (tests replace it).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// Thrown by the Server constructor for options that are not sound
// (a non-loopback address without TLS and a token or insecure, files that
// cannot be read, a port that cannot be bound).
class XELPXI_CPP_API ServerError : public Error {
public:
    explicit ServerError(const std::string &text) : Error(text) {}
};

// The list of tokens of a token file: one a line, "TOKEN" or "TOKEN
// expires=2027-01-31T00:00:00Z"; blank lines and lines starting with '#'
// ignored.  Throws ServerError for a file that cannot be read, holds no
// token or a malformed line, or is readable by others than its owner.
XELPXI_CPP_API std::vector<ServerToken> read_token_file(const std::string &path);
// True for 127.0.0.0/8, "localhost" and [::1].
XELPXI_CPP_API bool is_loopback_address(const std::string &host_port);

class XELPXI_CPP_API Server {
public:
    // Starts serving on options.listen.
    explicit Server(ServerOptions options);
    // Stops: calls in progress get a bounded time to end, watch streams
    // end; the cards are released with their paths (they are the machine's).
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    int port() const;
    std::string address() const;  // "127.0.0.1:50515"
    // What the server exposes, for the banner of `xelpxi serve`.
    std::string description() const;
    void shutdown();
    // Ends the leases whose time has passed (also done by every call and a
    // thread of the server; for tests with a replaced clock).
    void expire_leases();
    // Waits until shutdown() (from another thread or a signal handler's
    // thread).
    void wait();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace xelpxi

#endif  // XELPXI_REMOTE_HPP
