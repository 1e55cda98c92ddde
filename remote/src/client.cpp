// The remote client: Client, RemoteCard, RemoteSystem over gRPC, and
// open_card for local and remote names alike.
#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "XelPxi.h"
#include "wire.h"
// The generated classes are exported (remote/CMakeLists.txt says why).
#pragma GCC visibility push(default)
#include "xelpxi/v1/xelpxi.grpc.pb.h"
#pragma GCC visibility pop

namespace xelpxi {

namespace {

std::string read_pem(const std::string &path) {
    // Binary mode keeps the bytes as they are in the file. A file that cannot be opened throws
    // here, so a wrong path shows when the Client is constructed and not at its first call.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw Error("cannot read " + path);
    std::string text;
    // A buffer for one read: a file of 5000 bytes is appended as 4096 and then 904 bytes, and the
    // next read returns 0 and ends the loop.
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

// What every call needs, held by shared_ptr from the Client, its copies, and the cards, systems
// and reservations made from it. The connection therefore lasts until the last of them is gone,
// and a RemoteCard may outlive its Client.
struct ClientCore {
    std::string address;
    ClientOptions options;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<v1::Cards::Stub> cards;
    std::unique_ptr<v1::Systems::Stub> systems;

    // Must run before the call starts, as gRPC reads metadata and deadline at that point. Streams
    // that have to stay open without a time limit add the token themselves instead of calling
    // this.
    void prepare(grpc::ClientContext &context, std::chrono::milliseconds extra = {}) const {
        if (!options.token.empty()) context.AddMetadata("authorization", "Bearer " + options.token);
        // The deadline is a point in time and not a duration: with a timeout of 10 s and an extra
        // of 60 s the call fails 70 s from now, the time spent connecting included.
        context.set_deadline(std::chrono::system_clock::now() + options.timeout + extra);
    }

    // Runs one call; a failed status becomes the exception it stands for.
    template <typename F>
    void run(F &&call, std::chrono::milliseconds extra = {}) const {
        // A ClientContext serves a single call and cannot be used again, so each run makes its
        // own.
        grpc::ClientContext context;
        prepare(context, extra);
        // The callable makes the blocking call and fills a reply it has captured by reference.
        // That reply is meaningful only if run returns without throwing.
        const grpc::Status status = call(&context);
        if (!status.ok()) wire::throw_status(status);
    }
};

// Reservations are handed out as pointers to this base, so its virtual destructor is what lets
// RemoteReservation release its lease when the caller drops the pointer.
CardReservation::~CardReservation() = default;
CardInterface::~CardInterface() = default;

// ---- Client ------------------------------------------------------------------------

Client::Client(const std::string &address, ClientOptions options) : core_(std::make_shared<ClientCore>()) {
    core_->address = address;
    core_->options = std::move(options);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    grpc::ChannelArguments arguments;
    // Raises gRPC's default limit of 4 MiB for a received message to 16 MiB. A larger reply still
    // fails the call.
    arguments.SetMaxReceiveMessageSize(16 * 1024 * 1024);
    // A connection of its own: gRPC otherwise shares one connection among
    // every channel of the process to the same address, and the Clients of
    // a program's threads would queue behind each other on it.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // A server that restarts is found again within a second or two.
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    // Together these bound the pause between connection attempts: it starts at about 100 ms and
    // grows with each failure up to about 2 s.
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
    if (core_->options.tls) {
        const TlsOptions &tls = *core_->options.tls;
        grpc::SslCredentialsOptions ssl;
        // Each file is optional. Without a CA file gRPC falls back to its default root
        // certificates; the certificate chain and the key are needed only by a server that asks
        // clients for a certificate.
        if (!tls.ca_file.empty()) ssl.pem_root_certs = read_pem(tls.ca_file);
        if (!tls.cert_file.empty()) ssl.pem_cert_chain = read_pem(tls.cert_file);
        if (!tls.key_file.empty()) ssl.pem_private_key = read_pem(tls.key_file);
        // The server's certificate is then checked against this name instead of the host in the
        // address, which helps when the address is a bare IP number.
        if (!tls.server_name.empty()) arguments.SetSslTargetNameOverride(tls.server_name);
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    // Creating a channel does not connect it. The constructor succeeds while no server is running,
    // and the first call reports the failure.
    core_->channel = grpc::CreateCustomChannel(address, credentials, arguments);
    core_->cards = v1::Cards::NewStub(core_->channel);
    core_->systems = v1::Systems::NewStub(core_->channel);
}

Client::~Client() = default;
// A copy shares the core, so it uses the same connection, options and stubs as the Client it came
// from.
Client::Client(const Client &) = default;
Client &Client::operator=(const Client &) = default;

const std::string &Client::address() const { return core_->address; }

// Needs no session: the request is empty, and the reply is copied into the library's own type so
// that callers never see the generated classes.
std::vector<CardInfo> Client::find_cards() const {
    v1::FindCardsReply reply;
    core_->run([&](grpc::ClientContext *c) { return core_->cards->FindCards(c, v1::FindCardsRequest(), &reply); });
    std::vector<CardInfo> cards;
    for (const v1::CardInfo &w : reply.cards()) {
        CardInfo info;
        info.resource = w.resource();
        info.model = w.model();
        info.type = w.type();
        // Protobuf has no 16-bit integer field, so the two ids travel in a wider one and are
        // narrowed here.
        info.vendor_id = static_cast<std::uint16_t>(w.vendor_id());
        info.model_code = static_cast<std::uint16_t>(w.model_code());
        cards.push_back(std::move(info));
    }
    return cards;
}

// ---- RemoteCard ---------------------------------------------------------------------

struct RemoteCard::Impl {
    std::shared_ptr<ClientCore> core;
    // The server's answer to OpenCard. Facts fixed at opening (resource, model, type, rows,
    // columns, channels) are read from it without another call; anything that can change is asked
    // of the server.
    v1::CardSession info;
    // Turned off by close() and never on again. stub() tests it, so a method called after close()
    // throws here instead of sending a session that has ended.
    bool open = true;

    v1::Cards::Stub &stub() const {
        if (!open) throw Error("the remote card " + info.resource() + " is closed");
        return *core->cards;
    }
    // One call of the card's session: the request gets the session, the
    // reply comes back (extra: more time than the client's timeout).
    template <typename Request, typename Reply>
    Reply call(grpc::Status (v1::Cards::Stub::*method)(grpc::ClientContext *, const Request &, Reply *),
               Request request, std::chrono::milliseconds extra = {}) const {
        // The request is taken by value so that the session can be put in here; callers fill in
        // only the fields of their own question.
        request.set_session(info.session());
        Reply reply;
        // Fetched before run, so a closed card throws before a context is prepared or anything is
        // sent.
        v1::Cards::Stub &s = stub();
        core->run([&](grpc::ClientContext *c) { return (s.*method)(c, request, &reply); }, extra);
        return reply;
    }
    // A call on one path (a change, a question): its reply.
    template <typename Reply>
    Reply path_call(grpc::Status (v1::Cards::Stub::*method)(grpc::ClientContext *, const v1::PathRequest &, Reply *),
                    const std::string &a, const std::string &b, bool all = false) const {
        // All calls on a pair of channels share this request type. The everyone flag stays false
        // unless an overload with the Everyone tag sets it.
        v1::PathRequest request;
        request.set_a(a);
        request.set_b(b);
        request.set_everyone(all);
        return call(method, request);
    }
    void routes_call(grpc::Status (v1::Cards::Stub::*method)(grpc::ClientContext *, const v1::RoutesRequest &,
                                                              v1::Change *),
                     const std::string &routes, const std::string &more = {}) const {
        // One request serves three calls. For connecting or disconnecting several paths only
        // routes is filled; for a reroute it carries the paths to open, and connect_routes the
        // paths to close.
        v1::RoutesRequest request;
        request.set_routes(routes);
        request.set_connect_routes(more);
        call(method, request);
    }
    v1::CardState state() const { return call(&v1::Cards::Stub::GetState, v1::SessionRef()); }
    // Does not test open, because close() needs the session after it has marked the card closed.
    v1::SessionRef ref() const {
        v1::SessionRef r;
        r.set_session(info.session());
        return r;
    }
};

namespace {

// Turns the server's card state into the library's event. It serves watch() as well as the single
// questions state() and connection_details(), so the three agree on what a connection looks like.
CardWatchEvent event_of(const std::string &resource, const v1::CardState &state, const std::string &session) {
    CardWatchEvent e;
    e.resource = resource;
    e.version = state.version();
    for (const v1::Connection &w : state.connections()) {
        Connection c;
        c.route = {w.a(), w.b()};
        c.owner = wire::from_wire(w.owner());
        c.orphaned = w.orphaned();
        // An empty session matches nothing. Without that test, a connection that carries no
        // session would compare equal to an empty one and count as the caller's own.
        c.mine = !session.empty() && w.session() == session;
        e.connections.push_back(std::move(c));
        // Added in step with connections, so hops[i] is the path of connections[i]. Both must grow
        // in the same pass of the loop.
        e.hops.emplace_back(w.hops().begin(), w.hops().end());
    }
    e.sources.assign(state.sources().begin(), state.sources().end());
    e.configuration.assign(state.configuration().begin(), state.configuration().end());
    e.reserved_by_session = state.reserved_by_session();
    // Without an update in the state, e.update stays unset, which a caller can tell apart from an
    // update that has finished.
    if (state.has_update()) {
        const v1::FirmwareUpdateState &w = state.update();
        RemoteUpdateState u;
        u.running = w.running();
        u.session = w.session();
        u.image_bytes = w.image_bytes();
        if (w.has_progress()) u.progress = wire::from_wire(w.progress());
        // The count is taken over only from an update that has ended without an error. While one
        // is running, or after a failure, the field keeps its default instead of showing a number
        // that is no result.
        if (!w.running() && w.error().empty()) u.programmed_bytes = w.programmed_bytes();
        u.error = w.error();
        e.update = std::move(u);
    }
    return e;
}

}  // namespace

RemoteCard Client::card(const std::string &resource, const CardSessionOptions &options) const {
    v1::OpenCardRequest request;
    request.set_resource(resource);
    request.set_session(options.session);
    request.set_keep_relays(options.keep_relays);
    request.set_label(options.label);
    // The reply is written straight into the new Impl. If OpenCard fails, run throws, the Impl is
    // dropped, and no RemoteCard exists that would try to close a session.
    auto impl = std::make_unique<RemoteCard::Impl>();
    impl->core = core_;
    core_->run([&](grpc::ClientContext *c) { return core_->cards->OpenCard(c, request, &impl->info); });
    return RemoteCard(std::move(impl));
}

RemoteCard::RemoteCard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Ends the session on the server. Exceptions are swallowed because one that left a destructor
// would terminate the program.
RemoteCard::~RemoteCard() {
    try {
        close();
    } catch (...) {
    }
}
// Leaves the source without an Impl. Such a card may only be destroyed, closed or assigned to:
// close() tests for it, while the other methods use impl_ directly.
RemoteCard::RemoteCard(RemoteCard &&) noexcept = default;
RemoteCard &RemoteCard::operator=(RemoteCard &&other) noexcept {
    // Without this test, assigning a card to itself would close the very session it is meant to
    // keep.
    if (this != &other) {
        try {
            // The session held so far is ended first; replacing impl_ alone would drop the local
            // state without telling the server.
            close();
        } catch (...) {
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

const std::string &RemoteCard::session() const { return impl_->info.session(); }
bool RemoteCard::attached() const { return impl_->info.attached(); }

void RemoteCard::close() {
    if (!impl_ || !impl_->open) return;
    // Set before the call, so the session is closed at most once even if the server does not
    // answer.
    impl_->open = false;
    v1::Empty reply;
    const v1::SessionRef ref = impl_->ref();
    grpc::ClientContext context;
    impl_->core->prepare(context);
    // Replaces the deadline that prepare has just set; prepare is still needed for the token. Two
    // seconds bound how long a destructor can block on a server that does not respond.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    impl_->core->cards->CloseSession(&context, ref, &reply);  // a server that is gone ends it anyway
}

std::string RemoteCard::resource() const { return impl_->info.resource(); }
std::string RemoteCard::model() const { return impl_->info.model(); }
int RemoteCard::type() const { return impl_->info.type(); }
int RemoteCard::rows() const { return impl_->info.rows(); }
int RemoteCard::columns() const { return impl_->info.columns(); }
// Copied into a vector on each call, so the result stays valid after the card is closed or
// destroyed.
std::vector<std::string> RemoteCard::channels() const {
    return {impl_->info.channels().begin(), impl_->info.channels().end()};
}

void RemoteCard::connect(const std::string &a, const std::string &b) {
    impl_->path_call(&v1::Cards::Stub::Connect, a, b, false);
}
void RemoteCard::disconnect(const std::string &a, const std::string &b) {
    impl_->path_call(&v1::Cards::Stub::Disconnect, a, b, false);
}
// Everyone is only a tag that picks this overload. The call to the server is the same one, with
// the everyone flag set.
void RemoteCard::disconnect(const std::string &a, const std::string &b, Everyone) {
    impl_->path_call(&v1::Cards::Stub::Disconnect, a, b, true);
}

void RemoteCard::take_over(const std::string &a, const std::string &b) {
    impl_->path_call(&v1::Cards::Stub::TakeOver, a, b, false);
}
void RemoteCard::take_over(const std::string &a, const std::string &b, Everyone) {
    impl_->path_call(&v1::Cards::Stub::TakeOver, a, b, true);
}

void RemoteCard::disconnect_all() { impl_->call(&v1::Cards::Stub::DisconnectAll, v1::DisconnectAllRequest()); }
void RemoteCard::disconnect_all(Everyone) {
    v1::DisconnectAllRequest request;
    request.set_everyone(true);
    impl_->call(&v1::Cards::Stub::DisconnectAll, request);
}

PathCapability RemoteCard::can_connect(const std::string &a, const std::string &b) const {
    return wire::from_wire(impl_->path_call(&v1::Cards::Stub::CanConnect, a, b).capability());
}

std::vector<Route> RemoteCard::connections() const {
    std::vector<Route> routes;
    // One snapshot for the whole list, kept in a local because the loop refers into it.
    const v1::CardState state = impl_->state();
    for (const v1::Connection &c : state.connections()) routes.emplace_back(c.a(), c.b());
    return routes;
}

std::vector<Connection> RemoteCard::connection_details() const {
    // Builds the complete event and keeps just its connections; passing the session is what fills
    // in the mine flag.
    return event_of(resource(), impl_->state(), session()).connections;
}

CardWatchEvent RemoteCard::state() const { return event_of(resource(), impl_->state(), session()); }

void RemoteCard::connect_multiple(const std::string &routes) {
    impl_->routes_call(&v1::Cards::Stub::ConnectMultiple, routes);
}
void RemoteCard::disconnect_multiple(const std::string &routes) {
    impl_->routes_call(&v1::Cards::Stub::DisconnectMultiple, routes);
}
void RemoteCard::reroute(const std::string &disconnect_routes, const std::string &connect_routes) {
    // Both lists travel in one request, so the server sees the change as a whole and not as two
    // separate calls.
    impl_->routes_call(&v1::Cards::Stub::Reroute, disconnect_routes, connect_routes);
}

namespace {
void flag_call(RemoteCard::Impl &impl,
               grpc::Status (v1::Cards::Stub::*method)(grpc::ClientContext *, const v1::ChannelFlagRequest &, v1::Change *),
               const std::string &channel, bool value) {
    v1::ChannelFlagRequest request;
    request.set_channel(channel);
    request.set_value(value);
    impl.call(method, request);
}
// The server returns both flags together. The two questions below each make this call and read one
// of them.
v1::ChannelFlags channel_flags(const RemoteCard::Impl &impl, const std::string &channel) {
    v1::ChannelRequest request;
    request.set_channel(channel);
    return impl.call(&v1::Cards::Stub::GetChannelFlags, request);
}
}  // namespace

void RemoteCard::set_source_channel(const std::string &channel, bool source) {
    flag_call(*impl_, &v1::Cards::Stub::SetSourceChannel, channel, source);
}

void RemoteCard::set_configuration_channel(const std::string &channel, bool configuration) {
    flag_call(*impl_, &v1::Cards::Stub::SetConfigurationChannel, channel, configuration);
}
bool RemoteCard::is_source_channel(const std::string &channel) const { return channel_flags(*impl_, channel).source(); }
bool RemoteCard::is_configuration_channel(const std::string &channel) const {
    return channel_flags(*impl_, channel).configuration();
}

void RemoteCard::set_settling_time(std::chrono::microseconds settling_time) {
    v1::SettlingTimeRequest request;
    request.set_microseconds(settling_time.count());
    impl_->call(&v1::Cards::Stub::SetSettlingTime, request);
}

namespace {
// Answers three questions with one call. With a timeout of zero it only asks for the present state
// and the settling time; with a positive one the server is given that long to wait.
v1::DebounceReply debounce(const RemoteCard::Impl &impl, std::chrono::milliseconds timeout) {
    v1::DebounceRequest request;
    request.set_timeout_ms(timeout.count());
    // The wait happens on the server, so the call's own deadline must be longer: a wait of 5 s on
    // a client timeout of 10 s gives a deadline of 15 s. A negative timeout adds nothing, as it
    // would otherwise shorten the deadline.
    return impl.call(&v1::Cards::Stub::Debounce, request,
                     timeout > std::chrono::milliseconds(0) ? timeout : std::chrono::milliseconds(0));
}
}  // namespace

std::chrono::microseconds RemoteCard::settling_time() const {
    return std::chrono::microseconds(debounce(*impl_, {}).settling_time_us());
}
bool RemoteCard::is_debounced() const { return debounce(*impl_, {}).debounced(); }
void RemoteCard::wait_for_debounce(std::chrono::milliseconds timeout) const {
    if (timeout <= std::chrono::milliseconds(0)) {
        // With no time to wait, a single question decides, and a card that is not debounced counts
        // as a timeout.
        if (!is_debounced()) throw Error(XEL_ERR_TIMEOUT, "wait_for_debounce");
        return;
    }
    debounce(*impl_, timeout);
}

Identity RemoteCard::identity() const {
    return wire::from_wire(impl_->call(&v1::Cards::Stub::GetIdentity, v1::SessionRef()));
}

float RemoteCard::temperature() const {
    return impl_->call(&v1::Cards::Stub::GetTemperature, v1::SessionRef()).degrees();
}

SelfTestResult RemoteCard::self_test(bool force) {
    v1::SelfTestRequest request;
    request.set_force(force);
    // The test may run up to 60 s longer than a plain call. A card that fails it is a normal
    // result with passed false; only a call that fails throws.
    const v1::SelfTestReply reply = impl_->call(&v1::Cards::Stub::SelfTest, request, std::chrono::seconds(60));
    return {reply.passed(), reply.text()};
}

namespace {

// A reservation on the server, its lease renewed by a thread of its own at
// a third of the lease's length.
class RemoteReservation final : public CardReservation {
public:
    // of_system: a lease of the Systems service, else of Cards.
    RemoteReservation(std::shared_ptr<ClientCore> core, v1::Lease lease, bool of_system = false)
        : core_(std::move(core)), lease_(std::move(lease)), of_system_(of_system) {
        // Uses the length in the server's reply, not the one requested. A lease of 30000 ms is
        // renewed every 10000 ms, which leaves room for a missed renewal; one of 15 ms would give
        // 5 and is raised to 10, so the thread never spins without a pause.
        const auto period = std::chrono::milliseconds(std::max<long long>(lease_.lease_ms() / 3, 10));
        // Started in the body, when all the members it uses have been constructed.
        renewer_ = std::thread([this, period] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!ending_) {
                // Sleeps for one period or until release() wakes it. The predicate makes a
                // spurious wakeup harmless, and true means the reservation is ending, so no
                // further renewal is sent.
                if (wake_.wait_for(lock, period, [this] { return ending_; })) break;
                // The mutex is not held during the call, otherwise active() and release() would
                // block for as long as the server takes to answer.
                lock.unlock();
                v1::LeaseRef ref;
                ref.set_lease(lease_.lease());
                v1::Lease reply;
                grpc::ClientContext context;
                core_->prepare(context);
                // The lease is known only to the service that granted it, so the flag must match
                // the service that reserve() called.
                const grpc::Status status = of_system_ ? core_->systems->KeepAlive(&context, ref, &reply)
                                                       : core_->cards->KeepAlive(&context, ref, &reply);
                lock.lock();
                // The lease is gone for good; a server that cannot be reached
                // now may be back within the lease's time.
                if (status.error_code() == grpc::StatusCode::NOT_FOUND) lost_ = true;
            }
        });
    }
    // release() also joins the thread, which has to happen before renewer_ is destroyed:
    // destroying a joinable std::thread terminates the program.
    ~RemoteReservation() override {
        try {
            release();
        } catch (...) {
        }
    }
    void release() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A second call finds ending_ set and returns, so the thread is joined once and the
            // lease released at most once. The destructor relies on this after an explicit
            // release().
            if (ending_) return;
            ending_ = true;
            wake_.notify_all();
        }
        // Joined outside the lock, because the thread takes the mutex again after each renewal
        // before it can see ending_. A renewal under way is waited for, at most until its
        // deadline.
        renewer_.join();
        // Read without the mutex: the thread that writes it has ended with the join. A lease the
        // server no longer knows has nothing left to release.
        if (lost_) return;
        v1::LeaseRef ref;
        ref.set_lease(lease_.lease());
        v1::Empty reply;
        core_->run([&](grpc::ClientContext *c) {
            return of_system_ ? core_->systems->Release(c, ref, &reply) : core_->cards->Release(c, ref, &reply);
        });
    }
    // False as soon as release() has begun or a renewal was answered with NOT_FOUND. A server that
    // cannot be reached does not change it, so true means that no loss is known yet.
    bool active() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !ending_ && !lost_;
    }

private:
    // A share of its own, so the renewals go on even if the RemoteCard or RemoteSystem that made
    // the reservation is destroyed first.
    std::shared_ptr<ClientCore> core_;
    v1::Lease lease_;
    bool of_system_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool lost_ = false;
    std::thread renewer_;
};

}  // namespace

std::unique_ptr<CardReservation> RemoteCard::reserve() { return reserve(std::chrono::milliseconds(0)); }

std::unique_ptr<CardReservation> RemoteCard::reserve(std::chrono::milliseconds lease) {
    v1::ReserveRequest request;
    request.set_lease_ms(lease.count());
    // The reply tells the lease and its length, and the renewal thread starts with this object.
    // The caller holds the reservation for as long as it keeps the pointer.
    return std::make_unique<RemoteReservation>(impl_->core, impl_->call(&v1::Cards::Stub::Reserve, request));
}

namespace {

// How much longer than a plain call an update may take: the library's
// waits (about 162 s) and the programming of a whole image area.
constexpr std::chrono::minutes kUpdateTime{30};
// The image goes in chunks well below the server's message limit (64 KiB).
constexpr std::size_t kImageChunkBytes = 32 * 1024;

}  // namespace

long long RemoteCard::update_firmware(const std::string &image_path, std::function<void(const UpdateProgress &)> progress) {
    std::error_code not_a_file;
    // Opening a directory for reading can succeed on Linux, so the kind of file is tested first.
    // The error_code overload reports a missing path as false instead of throwing.
    std::FILE *file = std::filesystem::is_regular_file(image_path, not_a_file) ? std::fopen(image_path.c_str(), "rb") : nullptr;
    if (file == nullptr) {  // as the library's "open error"
        UpdateProgress open_error;
        open_error.feed("open error");
        if (progress) progress(open_error);
        throw Error(XEL_ERR_NO_CARD, "update of " + resource() + " from " + image_path);
    }
    // Closes the file on every way out, including the exceptions thrown below and those from the
    // calls on the stream.
    struct Closer {
        std::FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    // The size is found by seeking to the end, and the position is put back so that the first
    // chunk starts at byte 0.
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size < 0) throw Error(XEL_ERR_NO_CARD, "update of " + resource() + " from " + image_path);

    grpc::ClientContext context;
    // The timeout of a plain call plus 30 minutes, for the entire stream: upload, programming and
    // the events that come back.
    impl_->core->prepare(context, kUpdateTime);
    auto stream = impl_->stub().UpdateFirmware(&context);
    v1::FirmwareChunk chunk;
    chunk.set_session(impl_->info.session());
    chunk.set_image_bytes(size);
    std::string buffer(kImageChunkBytes, '\0');
    long sent = 0;
    bool writing = true;
    // The body runs at least once, so an empty file still sends its session and its size of 0. A
    // file of 70000 bytes goes out as 32768, 32768 and 4464 bytes.
    do {  // the first message names the session and the size, with or without data
        const std::size_t n = std::fread(&buffer[0], 1, buffer.size(), file);
        // The file ended or could not be read before its measured size was reached. Without this
        // test the loop would go on sending empty chunks, as sent could never catch up with size.
        if (n == 0 && sent < size) throw Error(XEL_ERR_NO_CARD, "update of " + resource() + " from " + image_path);
        chunk.set_data(buffer.data(), n);
        sent += static_cast<long>(n);
        writing = stream->Write(chunk);  // false: the server ended the call (Finish says why)
        // The session and the size belong to the first message only; the chunk object is used
        // again for the rest.
        chunk.clear_session();
        chunk.clear_image_bytes();
    } while (writing && sent < size);
    // Tells the server that the image is complete. After a failed Write the stream is already
    // broken, so there is nothing to announce.
    if (writing) stream->WritesDone();

    // Stays negative until the result event arrives, so that an update of 0 bytes can be told from
    // one that reported nothing.
    long long programmed = -1;
    std::exception_ptr thrown;  // the first of progress: thrown once the update is over, as locally
    v1::UpdateEvent event;
    while (stream->Read(&event)) {
        // After the first exception the callback is not called again, but the events are still
        // read to the end, since the update goes on at the server and its outcome must be known.
        if (event.has_progress() && progress && !thrown) {
            try {
                progress(wire::from_wire(event.progress()));
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        if (event.event_case() == v1::UpdateEvent::kProgrammedBytes) programmed = event.programmed_bytes();
    }
    // Valid only now that Read has returned false. The order of the checks below sets which
    // failure wins: the server's status first, then the callback's exception, then a missing
    // result.
    const grpc::Status status = stream->Finish();
    if (!status.ok()) wire::throw_status(status);
    if (thrown) std::rethrow_exception(thrown);
    if (programmed < 0) throw RemoteError(static_cast<int>(grpc::StatusCode::UNKNOWN), "the update's result did not come");
    return programmed;
}

namespace {
// An empty relay name is sent by the callers that want the whole map, or only the rating or the
// identity that come in the same reply.
v1::RelayCounts relay_counts_of(const RemoteCard::Impl &impl, const std::string &relay) {
    v1::RelayCountsRequest request;
    request.set_relay(relay);
    return impl.call(&v1::Cards::Stub::GetRelayCounts, request);
}
}  // namespace

std::map<std::string, std::uint64_t> RemoteCard::relay_counts() const {
    std::map<std::string, std::uint64_t> counts;
    const v1::RelayCounts reply = relay_counts_of(*impl_, {});
    // The protobuf map has no fixed order; copying it into a std::map sorts the relays by name.
    for (const auto &[relay, operations] : reply.counts()) counts[relay] = operations;
    return counts;
}
std::uint64_t RemoteCard::relay_count(const std::string &relay) const {
    const v1::RelayCounts reply = relay_counts_of(*impl_, relay);
    const auto found = reply.counts().find(relay);
    // A relay missing from the reply counts as 0 operations and not as an error.
    return found == reply.counts().end() ? 0 : found->second;
}
std::uint64_t RemoteCard::rated_relay_operations() const { return relay_counts_of(*impl_, {}).rated_operations(); }
std::string RemoteCard::relay_identity() const { return relay_counts_of(*impl_, {}).identity(); }

std::vector<std::string> RemoteCard::path(const std::string &a, const std::string &b) const {
    const v1::PathHops reply = impl_->path_call(&v1::Cards::Stub::GetPath, a, b);
    return {reply.hops().begin(), reply.hops().end()};
}

// Blocks the calling thread until on_event returns false, the server ends the stream or the call
// fails. The callback runs in this same thread, between two reads.
void RemoteCard::watch(const std::function<bool(const CardWatchEvent &)> &on_event) const {
    v1::WatchRequest request;
    request.set_session(impl_->info.session());
    // Built without prepare, because that would set a deadline and cut off a watch that is meant
    // to last. Only the token is added.
    grpc::ClientContext context;
    if (!impl_->core->options.token.empty()) context.AddMetadata("authorization", "Bearer " + impl_->core->options.token);
    auto reader = impl_->stub().Watch(&context, request);
    v1::CardEvent event;
    bool cancelled = false;
    while (reader->Read(&event)) {
        if (!on_event(event_of(event.resource(), event.state(), session()))) {
            // Cancelling makes Finish return an error status. The flag below marks it as the
            // caller's own wish, so it is not thrown.
            context.TryCancel();
            cancelled = true;
            break;
        }
    }
    // Has to follow the last Read, also after a cancel, to end the call before the context is
    // destroyed. A stream the server ends normally returns without an exception.
    const grpc::Status status = reader->Finish();
    if (!cancelled && !status.ok()) wire::throw_status(status);
}

// ---- RemoteSystem --------------------------------------------------------------------

struct RemoteSystem::Impl {
    std::shared_ptr<ClientCore> core;
    v1::SystemSession info;
    bool open = true;
    v1::Systems::Stub &stub() const {
        // Same rule as for a card: after close() each method that asks the server throws here,
        // while session(), card_aliases() and endpoints() still answer from info.
        if (!open) throw Error("the remote system " + info.file() + " is closed");
        return *core->systems;
    }
    SystemRoute connect_call(grpc::Status (v1::Systems::Stub::*method)(grpc::ClientContext *,
                                                                        const v1::SystemConnectRequest &, v1::SystemRoute *),
                             const std::string &from, const std::string &to, const std::string &name,
                             const std::string &route) const {
        // Shared by the three ways to connect. The field route carries the name of a route for
        // ConnectRoute and the text of a path for SetPath; fields a call does not use are sent
        // empty.
        v1::SystemConnectRequest request;
        request.set_session(info.session());
        request.set_from(from);
        request.set_to(to);
        request.set_name(name);
        request.set_route(route);
        v1::SystemRoute reply;
        auto &s = stub();
        core->run([&](grpc::ClientContext *c) { return (s.*method)(c, request, &reply); });
        return wire::from_wire(reply);
    }
};

RemoteSystem Client::system(const std::string &file, const std::string &session) const {
    v1::OpenSystemRequest request;
    request.set_file(file);
    request.set_session(session);
    auto impl = std::make_unique<RemoteSystem::Impl>();
    impl->core = core_;
    // Fills info with the session, the aliases and the endpoints. A failure throws before a
    // RemoteSystem exists, so there is no session to close.
    core_->run([&](grpc::ClientContext *c) { return core_->systems->OpenSystem(c, request, &impl->info); });
    return RemoteSystem(std::move(impl));
}

RemoteSystem::RemoteSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RemoteSystem::~RemoteSystem() {
    try {
        close();
    } catch (...) {
    }
}
RemoteSystem::RemoteSystem(RemoteSystem &&) noexcept = default;
RemoteSystem &RemoteSystem::operator=(RemoteSystem &&other) noexcept {
    if (this != &other) {
        try {
            // Ends the session held so far before taking over the other one, as for a card.
            close();
        } catch (...) {
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

const std::string &RemoteSystem::session() const { return impl_->info.session(); }

void RemoteSystem::close() {
    if (!impl_ || !impl_->open) return;
    // Marked closed before the call, so a failure is not tried again by the destructor. The status
    // of CloseSession is dropped.
    impl_->open = false;
    v1::SessionRef ref;
    ref.set_session(impl_->info.session());
    v1::Empty reply;
    grpc::ClientContext context;
    impl_->core->prepare(context);
    // Overrides the client's timeout with two seconds, so that destroying a system does not hang
    // on a server that is gone.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    impl_->core->systems->CloseSession(&context, ref, &reply);
}

std::vector<std::string> RemoteSystem::card_aliases() const { return {impl_->info.cards().begin(), impl_->info.cards().end()}; }
std::vector<std::string> RemoteSystem::endpoints() const {
    return {impl_->info.endpoints().begin(), impl_->info.endpoints().end()};
}
SystemRoute RemoteSystem::connect(const std::string &from, const std::string &to, const std::string &name) {
    return impl_->connect_call(&v1::Systems::Stub::Connect, from, to, name, {});
}
SystemRoute RemoteSystem::connect_route(const std::string &route_name) {
    return impl_->connect_call(&v1::Systems::Stub::ConnectRoute, {}, {}, {}, route_name);
}
SystemRoute RemoteSystem::set_path(const std::string &path, const std::string &name) {
    // The path text travels in the request's route field, and the endpoints stay empty.
    return impl_->connect_call(&v1::Systems::Stub::SetPath, {}, {}, name, path);
}
void RemoteSystem::disconnect(const std::string &route_or_group) {
    v1::SystemDisconnectRequest request;
    request.set_session(impl_->info.session());
    request.set_route(route_or_group);
    v1::Empty reply;
    // Asked for outside the lambda, so a closed system throws before a call is prepared.
    auto &s = impl_->stub();
    impl_->core->run([&](grpc::ClientContext *c) { return s.Disconnect(c, request, &reply); });
}
void RemoteSystem::disconnect_all() {
    v1::SessionRef ref;
    ref.set_session(impl_->info.session());
    v1::Empty reply;
    auto &s = impl_->stub();
    impl_->core->run([&](grpc::ClientContext *c) { return s.DisconnectAll(c, ref, &reply); });
}
SystemAnswer RemoteSystem::can_connect(const std::string &from, const std::string &to) const {
    // The same request type as for connecting, with name and route left empty.
    v1::SystemConnectRequest request;
    request.set_session(impl_->info.session());
    request.set_from(from);
    request.set_to(to);
    v1::SystemAnswer reply;
    auto &s = impl_->stub();
    impl_->core->run([&](grpc::ClientContext *c) { return s.CanConnect(c, request, &reply); });
    return wire::from_wire(reply);
}
std::vector<SystemRoute> RemoteSystem::routes() const {
    v1::SessionRef ref;
    ref.set_session(impl_->info.session());
    v1::SystemRoutes reply;
    auto &s = impl_->stub();
    impl_->core->run([&](grpc::ClientContext *c) { return s.Routes(c, ref, &reply); });
    std::vector<SystemRoute> routes;
    for (const v1::SystemRoute &r : reply.routes()) routes.push_back(wire::from_wire(r));
    return routes;
}
std::unique_ptr<CardReservation> RemoteSystem::reserve(std::chrono::milliseconds lease) {
    v1::ReserveRequest request;
    request.set_session(impl_->info.session());
    request.set_lease_ms(lease.count());
    v1::Lease reply;
    auto &s = impl_->stub();
    impl_->core->run([&](grpc::ClientContext *c) { return s.Reserve(c, request, &reply); });
    // The last argument makes the reservation renew and release its lease at the Systems service;
    // with the default it would ask the Cards service.
    return std::make_unique<RemoteReservation>(impl_->core, std::move(reply), true);
}
std::string RemoteSystem::reserved_by_session() const {
    v1::SessionRef ref;
    ref.set_session(impl_->info.session());
    v1::SystemRoutes reply;
    auto &s = impl_->stub();
    // The holder of the reservation comes with the list of routes, so this makes the same call as
    // routes() and reads another field of the reply.
    impl_->core->run([&](grpc::ClientContext *c) { return s.Routes(c, ref, &reply); });
    return reply.reserved_by_session();
}
void RemoteSystem::watch(const std::function<bool(const std::vector<SystemRoute> &)> &on_event) const {
    v1::WatchRequest request;
    request.set_session(impl_->info.session());
    grpc::ClientContext context;
    if (!impl_->core->options.token.empty()) context.AddMetadata("authorization", "Bearer " + impl_->core->options.token);
    auto reader = impl_->stub().Watch(&context, request);
    v1::SystemEvent event;
    bool cancelled = false;
    while (reader->Read(&event)) {
        // Built anew for each event, so the callback gets the list that event carries and need not
        // merge it with the one before.
        std::vector<SystemRoute> routes;
        for (const v1::SystemRoute &r : event.routes().routes()) routes.push_back(wire::from_wire(r));
        if (!on_event(routes)) {
            context.TryCancel();
            cancelled = true;
            break;
        }
    }
    // As in the card's watch: the status after the caller's own cancel is ignored, any other
    // failure is thrown.
    const grpc::Status status = reader->Finish();
    if (!cancelled && !status.ok()) wire::throw_status(status);
}

// ---- open_card ------------------------------------------------------------------------

std::unique_ptr<CardInterface> open_card(const std::string &name, const ClientOptions &options) {
    const std::string scheme = "xelpxi://";
    // A name without the scheme at its very start is taken as a local card, and the client options
    // are then not used.
    if (name.compare(0, scheme.size(), scheme) != 0) return std::make_unique<LocalCard>(name);
    // The first slash after the scheme ends the address, so the resource part may itself contain
    // slashes.
    const std::size_t slash = name.find('/', scheme.size());
    if (slash == std::string::npos || slash == scheme.size() || slash + 1 == name.size())
        throw Error("'" + name + "' is not xelpxi://HOST:PORT/RESOURCE");
    Client client(name.substr(scheme.size(), slash - scheme.size()), options);
    return std::make_unique<RemoteCard>(client.card(name.substr(slash + 1)));
}

}  // namespace xelpxi
