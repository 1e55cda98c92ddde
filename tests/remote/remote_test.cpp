// The remote service over loopback: the contract (values and errors as a
// local caller gets them), sessions, leases, tokens, limits, watch streams,
// many clients at once, and a server that goes and comes back.
#include <gtest/gtest.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <fstream>
#include <future>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "xelpxi/remote.hpp"
#include "xelpxi/v1/xelpxi.grpc.pb.h"
#include "xelsim.h"

namespace {

using namespace std::chrono_literals;
using xelpxi::Client;
using xelpxi::PathCapability;
using xelpxi::RemoteError;

// The clock of the server's leases, moved by hand.
struct ManualClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> function() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return now;
        };
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(mutex);
        now += d;
    }
};

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string &)> function() {
        return [this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const auto &l : lines) text += l + "\n";
        return text;
    }
};

class RemoteTest : public ::testing::Test {
protected:
    ManualClock clock;
    Log log;

    xelpxi::ServerOptions options(xelpxi::ServerOptions o = {}) {
        o.listen = "127.0.0.1:0";
        o.clock = clock.function();
        if (!o.log) o.log = log.function();
        return o;
    }
    void start(xelpxi::ServerOptions o = {}) { server = std::make_unique<xelpxi::Server>(options(std::move(o))); }
    // A server of the systems of a folder.
    void start_serving(const std::filesystem::path &system_dir) {
        xelpxi::ServerOptions o;
        o.system_dir = system_dir.string();
        start(o);
    }
    std::string address() const { return server->address(); }
    Client client(xelpxi::ClientOptions o = {}) const { return Client(address(), std::move(o)); }

    // A raw stub, for calls no client makes (a client that vanishes).
    std::unique_ptr<xelpxi::v1::Cards::Stub> raw() const {
        return xelpxi::v1::Cards::NewStub(grpc::CreateChannel(address(), grpc::InsecureChannelCredentials()));
    }

    std::unique_ptr<xelpxi::Server> server;
};

xelpxi::CardSessionOptions named(const std::string &session, const std::string &label = {}) {
    xelpxi::CardSessionOptions o;
    o.session = session;
    o.label = label;
    return o;
}

template <typename F>
RemoteError remote_error(F &&f) {
    try {
        f();
    } catch (const RemoteError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a RemoteError: " << e.what();
        return RemoteError(-1, e.what());
    }
    ADD_FAILURE() << "no error";
    return RemoteError(-1, "none");
}

// The layer's error a call throws, as a local caller gets it (not a
// RemoteError).
template <typename F>
xelpxi::Error layer_error(F &&f) {
    try {
        f();
    } catch (const RemoteError &e) {
        ADD_FAILURE() << "the layer's error came as a RemoteError: " << e.what();
        return xelpxi::Error(e.what());
    } catch (const xelpxi::Error &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return xelpxi::Error("none");
}

TEST_F(RemoteTest, CardsAndPathsAreTheServersWithTheSessionThatMadeThem) {
    start();
    Client c = client();
    const auto cards = c.find_cards();
    ASSERT_GE(cards.size(), 4u);
    EXPECT_EQ(cards[0].resource, xelpxi::find_cards()[0].resource);

    xelpxi::RemoteCard card = c.card("PXI1::1::INSTR", named("bench", "sequencer"));
    EXPECT_EQ(card.session(), "bench");
    EXPECT_FALSE(card.attached());
    EXPECT_EQ(card.model(), "7350");
    EXPECT_EQ(card.rows(), 8);
    EXPECT_EQ(card.channels().size(), 34u);

    card.set_source_channel("r1");
    card.connect("r1", "c7");
    card.connect_multiple("r2->c8; r3->c9");
    EXPECT_EQ(card.can_connect("r1", "c7"), PathCapability::path_exists);
    EXPECT_EQ(card.can_connect("r2", "c7"), PathCapability::path_available);
    EXPECT_TRUE(card.is_source_channel("R1"));
    EXPECT_EQ(card.connections(), (std::vector<xelpxi::Route>{{"r1", "c7"}, {"r2", "c8"}, {"r3", "c9"}}));
    const auto details = card.connection_details();
    ASSERT_EQ(details.size(), 3u);
    EXPECT_TRUE(details[0].mine);
    EXPECT_EQ(details[0].owner.label, "sequencer");

    card.reroute("r2->c8", "r4->c10");
    card.disconnect("r1", "c7");
    EXPECT_EQ(card.connections(), (std::vector<xelpxi::Route>{{"r3", "c9"}, {"r4", "c10"}}));
    card.set_settling_time(2000us);
    EXPECT_EQ(card.settling_time(), 2000us);
    EXPECT_EQ(card.identity().model_code, cards[0].model_code);
    card.disconnect_all();
    EXPECT_TRUE(card.connections().empty());
}

// A path through a configuration channel: its hops, as Card::path says
// them, through CardInterface and in the state (the watch stream's).
TEST_F(RemoteTest, APathsHopsComeOverTheWireThroughAConfigurationChannelToo) {
    start();
    const std::unique_ptr<xelpxi::CardInterface> card = xelpxi::open_card("xelpxi://" + address() + "/PXI1::1::INSTR");
    card->set_configuration_channel("c10");
    card->connect("r1", "r2");
    card->connect("c4", "r3");
    EXPECT_EQ(card->path("r2", "r1"), (std::vector<std::string>{"r2", "c10", "r1"}));
    EXPECT_EQ(card->path("r3", "c4"), (std::vector<std::string>{"r3", "c4"}));
    const xelpxi::CardWatchEvent state = dynamic_cast<xelpxi::RemoteCard &>(*card).state();
    ASSERT_EQ(state.connections.size(), 2u);
    EXPECT_EQ(state.hops, (std::vector<std::vector<std::string>>{{"r1", "c10", "r2"}, {"c4", "r3"}}));
}

// Every error reaches the client as the exception, code, texts and
// capability a local caller gets.
TEST_F(RemoteTest, ErrorsAreTheLocalCallersExceptions) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card("PXI1::1::INSTR");
    card.connect("r1", "c1");
    struct Case {
        const char *what;
        std::function<void()> call;
        PathCapability capability;
    };
    const std::vector<Case> path_cases = {
        {"unknown channel", [&] { card.connect("r1", "c99"); }, PathCapability::path_unsupported},
        {"connected twice", [&] { card.connect("c1", "r1"); }, PathCapability::path_exists},
        {"not connected", [&] { card.disconnect("r2", "c2"); }, PathCapability::path_available},
        {"bad route list", [&] { card.connect_multiple("r2->c2; r2->c99"); }, PathCapability::path_unsupported},
        {"unknown source channel", [&] { card.is_source_channel("c99"); }, PathCapability::path_unsupported},
        {"unknown configuration channel", [&] { card.is_configuration_channel("r99"); }, PathCapability::path_unsupported},
        {"take over a path not connected", [&] { card.take_over("r2", "c2"); }, PathCapability::path_available},
        {"hops of a path not connected", [&] { card.path("r2", "c2"); }, PathCapability::path_available},
    };
    for (const Case &k : path_cases) {
        try {
            k.call();
            ADD_FAILURE() << k.what << ": no error";
        } catch (const xelpxi::PathError &e) {
            EXPECT_EQ(e.capability(), k.capability) << k.what;
            EXPECT_EQ(e.code(), 0) << k.what;
        }
    }
    // A status of the library: the same text, code and VISA name as locally.
    try {
        card.temperature();
        ADD_FAILURE() << "temperature of a 7350";
    } catch (const RemoteError &) {
        ADD_FAILURE() << "a card's error came as a RemoteError";
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), -9);
        EXPECT_EQ(e.library_message(), "This Device Type is Not Supported.");
        const xelpxi::Error local(-9, std::string(e.what()).substr(0, std::string(e.what()).find(": ")));
        EXPECT_STREQ(e.what(), local.what());
    }
    try {
        c.card("PXI7::77::INSTR");
        ADD_FAILURE() << "unknown card opened";
    } catch (const xelpxi::Error &e) {
        EXPECT_EQ(e.code(), -2) << e.what();
    }
    // The service's own refusals.
    EXPECT_EQ(remote_error([&] { c.card("", named("no-such-session")); }).status_name(), "INVALID_ARGUMENT");
    EXPECT_EQ(remote_error([&] { c.card("PXI1::1::INSTR", named(std::string(300, 's'))); }).status_name(), "INVALID_ARGUMENT");
    EXPECT_EQ(remote_error([&] { c.system("x.yaml"); }).status_name(), "PERMISSION_DENIED");
}

// take_over: a path another session made becomes this session's (paths
// orphaned by a dead server: python/tests/test_remote.py).
TEST_F(RemoteTest, TakeOverMakesAPathThisSessions) {
    start();
    Client c = client();
    xelpxi::RemoteCard maker = c.card("PXI1::1::INSTR", named("maker"));
    xelpxi::RemoteCard taker = c.card("PXI1::1::INSTR", named("taker", "new owner"));
    maker.connect("r1", "c1");
    taker.take_over("c1", "r1");
    const auto details = taker.connection_details();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_TRUE(details[0].mine);
    EXPECT_EQ(details[0].owner.label, "new owner");
    EXPECT_FALSE(maker.connection_details()[0].mine);
    // Through the same checks as the other changes: a reservation refuses it.
    auto held = maker.reserve();
    EXPECT_EQ(remote_error([&] { taker.take_over("r1", "c1", xelpxi::everyone); }).status_name(), "FAILED_PRECONDITION");
}

TEST_F(RemoteTest, SessionsAreNamedAndAttachable) {
    start();
    Client one = client(), two = client();
    xelpxi::RemoteCard a = one.card("PXI1::5::INSTR", named("station"));
    xelpxi::RemoteCard b = two.card("", named("station"));
    EXPECT_TRUE(b.attached());
    EXPECT_EQ(b.resource(), "PXI1::5::INSTR");
    a.connect("r1", "c1");
    EXPECT_EQ(b.connections(), a.connections());
    EXPECT_TRUE(b.connection_details()[0].mine);  // the session's, whichever client made it
    xelpxi::RemoteCard other = two.card("PXI1::5::INSTR");
    EXPECT_NE(other.session(), "station");
    EXPECT_FALSE(other.connection_details()[0].mine);
    // Any spelling of the card is the card, to open or to attach with.
    EXPECT_EQ(two.card("pxi1::5").connections(), a.connections());
    EXPECT_TRUE(two.card("pxi1::5", named("station")).attached());
    EXPECT_EQ(remote_error([&] { two.card("PXI1::1::INSTR", named("station")); }).status_name(), "FAILED_PRECONDITION");
    a.close();  // b stays in the session
    EXPECT_EQ(b.connections().size(), 1u);
    b.close();  // the session ends, its paths stay (the machine's)
    EXPECT_EQ(remote_error([&] { two.card("", named("station")); }).status_name(), "INVALID_ARGUMENT");
    EXPECT_EQ(other.connections().size(), 1u);
}

TEST_F(RemoteTest, AReservationLetsOthersReadNotChangeAndEndsWithItsLease) {
    start();
    Client c = client();
    xelpxi::RemoteCard holder = c.card("PXI1::1::INSTR", named("holder"));
    xelpxi::RemoteCard other = c.card("PXI1::1::INSTR", named("other"));
    holder.connect("r1", "c1");
    {
        auto reservation = holder.reserve();
        EXPECT_TRUE(reservation->active());
        holder.connect("r2", "c2");
        const RemoteError refused = remote_error([&] { other.connect("r3", "c3"); });
        EXPECT_EQ(refused.status_name(), "FAILED_PRECONDITION");
        EXPECT_NE(std::string(refused.what()).find("reserved by session 'holder'"), std::string::npos);
        EXPECT_EQ(other.connections().size(), 2u);  // reading goes on
        EXPECT_EQ(remote_error([&] { other.reserve(); }).status_name(), "FAILED_PRECONDITION");
        EXPECT_EQ(other.state().reserved_by_session, "holder");
    }
    other.connect("r3", "c3");  // released with the reservation's end

    // A client that reserves and vanishes: nobody renews its lease.
    auto stub = raw();
    xelpxi::v1::ReserveRequest request;
    request.set_session("other");
    request.set_lease_ms(5000);
    xelpxi::v1::Lease lease;
    grpc::ClientContext context;
    ASSERT_TRUE(stub->Reserve(&context, request, &lease).ok());
    EXPECT_EQ(lease.lease_ms(), 5000);
    EXPECT_THROW(holder.connect("r4", "c4"), RemoteError);
    clock.advance(4999ms);
    EXPECT_THROW(holder.connect("r4", "c4"), RemoteError);
    clock.advance(2ms);
    holder.connect("r4", "c4");  // the lease ran out: the paths stay, the card is free
    EXPECT_EQ(holder.connections().size(), 4u);
    EXPECT_NE(log.all().find("ran out"), std::string::npos);
    xelpxi::v1::LeaseRef ref;
    ref.set_lease(lease.lease());
    xelpxi::v1::Lease renewed;
    grpc::ClientContext late;
    EXPECT_EQ(stub->KeepAlive(&late, ref, &renewed).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(RemoteTest, TokensAreCheckedAndRefusalsLogged) {
    xelpxi::ServerOptions o;
    o.tokens = {{"good", std::nullopt}, {"old", std::chrono::system_clock::now() - 1h}};
    start(o);
    struct Case {
        const char *token;
        bool accepted;
        const char *logged;
    };
    for (const Case &k : std::vector<Case>{{"", false, "no token"},
                                          {"bad", false, "a wrong token"},
                                          {"old", false, "an expired token"},
                                          {"goo", false, "a wrong token"},
                                          {"good", true, ""}}) {
        xelpxi::ClientOptions with_token;
        with_token.token = k.token;
        Client c = client(with_token);
        if (k.accepted) {
            EXPECT_FALSE(c.find_cards().empty());
        } else {
            EXPECT_EQ(remote_error([&] { c.find_cards(); }).status_name(), "UNAUTHENTICATED") << k.token;
            EXPECT_NE(log.all().find(k.logged), std::string::npos) << k.token;
        }
    }
}

// Clients of one program, on threads of their own, do not queue behind each
// other on one shared connection: the server sees each as a peer of its own.
TEST_F(RemoteTest, EachClientHasAConnectionOfItsOwn) {
    xelpxi::ServerOptions o;
    o.tokens = {{"good", std::nullopt}};
    start(o);
    xelpxi::ClientOptions wrong;
    wrong.token = "wrong";
    Client first = client(wrong), second = client(wrong);
    for (Client *c : {&first, &second, &first})
        EXPECT_EQ(remote_error([&] { c->find_cards(); }).status_name(), "UNAUTHENTICATED");
    std::set<std::string> peers;  // "refused a call from ipv4:127.0.0.1:PORT: a wrong token"
    std::istringstream lines(log.all());
    for (std::string line; std::getline(lines, line);) {
        const std::string from = "refused a call from ";
        const std::size_t at = line.find(from);
        if (at != std::string::npos) peers.insert(line.substr(at + from.size(), line.find(": ", at) - at - from.size()));
    }
    EXPECT_EQ(peers.size(), 2u) << log.all();
}

TEST(RemoteServerOptions, BeyondTheLoopbackNeedsTlsAndATokenOrInsecure) {
    for (const auto &[address, loopback] : std::vector<std::pair<std::string, bool>>{
             {"127.0.0.1:1", true}, {"127.9.8.7:1", true}, {"localhost:1", true}, {"[::1]:1", true},
             {"0.0.0.0:1", false}, {"10.0.0.1:1", false}, {"[::]:1", false}, {"127.0.0.1.evil:1", false}}) {
        EXPECT_EQ(xelpxi::is_loopback_address(address), loopback) << address;
    }
    xelpxi::ServerOptions o;
    o.listen = "0.0.0.0:0";
    o.tokens = {{"t", std::nullopt}};
    try {
        xelpxi::Server refused(o);
        ADD_FAILURE() << "served beyond the loopback without TLS";
    } catch (const xelpxi::ServerError &e) {
        EXPECT_NE(std::string(e.what()).find("--insecure"), std::string::npos);
    }
    o.insecure = true;
    xelpxi::Server allowed(o);
    EXPECT_NE(allowed.description().find("beyond this machine"), std::string::npos);
}

TEST_F(RemoteTest, LimitsRefuseWithoutBlockingTheCard) {
    xelpxi::ServerOptions o;
    o.max_watch_streams = 2;
    start(o);
    Client c = client();
    xelpxi::RemoteCard card = c.card("PXI1::1::INSTR", named("w"));
    // An oversized message.
    const RemoteError big = remote_error([&] { card.connect_multiple(std::string(100 * 1024, 'x')); });
    EXPECT_EQ(big.status_name(), "RESOURCE_EXHAUSTED");
    // A flood of watch streams, two of which never read: the third is
    // refused, the card goes on.
    auto stub = raw();
    xelpxi::v1::WatchRequest request;
    request.set_session("w");
    grpc::ClientContext first, second, third;
    auto r1 = stub->Watch(&first, request);
    auto r2 = stub->Watch(&second, request);
    xelpxi::v1::CardEvent event;
    ASSERT_TRUE(r1->Read(&event));
    ASSERT_TRUE(r2->Read(&event));
    auto r3 = stub->Watch(&third, request);
    EXPECT_FALSE(r3->Read(&event));
    EXPECT_EQ(r3->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    for (int i = 0; i < 200; ++i) {  // the unread streams' changes pile up nowhere
        card.connect("r1", "c1");
        card.disconnect("r1", "c1");
    }
    EXPECT_TRUE(card.connections().empty());
    first.TryCancel();
    second.TryCancel();
    r1->Finish();
    r2->Finish();
}

TEST_F(RemoteTest, AWatchSeesEveryChangesLatestState) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card("PXI1::4::INSTR", named("watched"));
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<xelpxi::CardWatchEvent> events;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        Client w = client();
        xelpxi::RemoteCard view = w.card("", named("watched"));
        view.watch([&](const xelpxi::CardWatchEvent &e) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
            seen.notify_all();
            return !stop;
        });
    });
    auto wait_for = [&](std::function<bool(const xelpxi::CardWatchEvent &)> want) {
        std::unique_lock<std::mutex> lock(mutex);
        return seen.wait_for(lock, 20s, [&] { return !events.empty() && want(events.back()); });
    };
    EXPECT_TRUE(wait_for([](const auto &e) { return e.connections.empty(); }));
    card.connect("r1", "c1");
    EXPECT_TRUE(wait_for([](const auto &e) { return e.connections.size() == 1; }));
    card.connect("r2", "c2");
    card.disconnect("r1", "c1");
    EXPECT_TRUE(wait_for([](const auto &e) {
        return e.connections.size() == 1 && e.connections[0].route == xelpxi::Route{"r2", "c2"};
    }));
    stop = true;
    card.disconnect_all();
    watcher.join();
}

// 16 clients, each with paths of its own on one of 4 cards: every card
// ends holding exactly the union of the live paths, and every client's
// view is the server's.
TEST_F(RemoteTest, ManyClientsEndWithTheUnionOfTheirLivePaths) {
    start();
    const std::vector<std::string> resources = {"PXI1::1::INSTR", "PXI1::5::INSTR", "PXI1::10::INSTR", "PXI1::12::INSTR"};
    constexpr int kClients = 16, kOperations = 1000;
    std::vector<Client> clients;
    std::vector<xelpxi::RemoteCard> cards;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(client());
        cards.push_back(clients.back().card(resources[i % 4]));
    }
    std::vector<std::set<xelpxi::Route>> live(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            try {
                for (int n = 0; n < kOperations; ++n) {
                    // Rows 1-4 and four columns of the client's own.
                    const xelpxi::Route path{"r" + std::to_string(1 + random() % 4),
                                             "c" + std::to_string(1 + (i / 4) * 4 + random() % 4)};
                    if (live[i].count(path) != 0) {
                        cards[i].disconnect(path.first, path.second);
                        live[i].erase(path);
                    } else {
                        cards[i].connect(path.first, path.second);
                        live[i].insert(path);
                    }
                }
            } catch (const std::exception &e) {
                ADD_FAILURE() << "client " << i << ": " << e.what();
            }
        });
    }
    for (auto &t : threads) t.join();
    for (int k = 0; k < 4; ++k) {
        std::set<xelpxi::Route> expected;
        for (int i = k; i < kClients; i += 4) expected.insert(live[i].begin(), live[i].end());
        Client fresh = client();  // the server's card as a newcomer finds it
        const auto truth = fresh.card(resources[k]).connections();
        const std::set<xelpxi::Route> held(truth.begin(), truth.end());
        EXPECT_EQ(held.size(), truth.size());
        EXPECT_EQ(held, expected) << resources[k];
        for (int i = k; i < kClients; i += 4) {
            const auto view = cards[i].connections();
            EXPECT_EQ(std::set<xelpxi::Route>(view.begin(), view.end()), held) << "client " << i;
        }
    }
}

// The server goes: calls fail UNAVAILABLE; the same client reconnects to a
// new server on the same port and opens its session again.  (That the
// paths stay across a killed server process: tests of xelpxi serve,
// python/tests/test_remote.py.)
TEST_F(RemoteTest, AServerThatGoesAndComesBackKeepsThePaths) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card("PXI1::1::INSTR", named("kept"));
    card.connect_multiple("r1->c1; r2->c2");
    const std::string where = address();
    server.reset();
    EXPECT_EQ(remote_error([&] { card.connections(); }).status_name(), "UNAVAILABLE");
    xelpxi::ServerOptions o = options();
    o.listen = where;
    server = std::make_unique<xelpxi::Server>(o);
    // The session went with the old server; the paths did not.  The
    // channel reconnects by itself (its backoff is bounded).
    std::string status = "UNAVAILABLE";
    for (int tries = 0; tries < 400 && status == "UNAVAILABLE"; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(25ms);
        status = remote_error([&] { card.connect("r3", "c3"); }).status_name();
    }
    EXPECT_EQ(status, "NOT_FOUND");
    xelpxi::RemoteCard again = c.card("PXI1::1::INSTR", named("kept"));
    EXPECT_FALSE(again.attached());
    again.connect("r3", "c3");
}

// A system file in a folder of its own, served by the test's server.
struct SystemFolder {
    std::filesystem::path dir;
    SystemFolder() {
        dir = std::filesystem::temp_directory_path() / ("xelpxi-remote-systems-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "bench.yaml") << "name: bench\n"
                                             "cards:\n  m: PXI1::1::INSTR\n"
                                             "endpoints:\n"
                                             "  DMM: {channel: m/r1, role: instrument, source: true}\n"
                                             "  SRC: {channel: m/r2, role: instrument, source: true}\n"
                                             "  PIN7: {channel: m/c7, role: pin}\n"
                                             "  PIN8: {channel: m/c8, role: pin}\n"
                                             "exclusions:\n  - [DMM, SRC]\n"
                                             "routes:\n  dmm_pin7: DMM -> PIN7\n";
        // A second system on the same card, under another spelling of its name.
        std::ofstream(dir / "scope.yaml") << "name: scope\n"
                                             "cards:\n  k: pxi1::1::instr\n"
                                             "endpoints:\n"
                                             "  SCOPE: {channel: k/r5, role: instrument, source: true}\n"
                                             "  PIN12: {channel: k/c12, role: pin}\n"
                                             "routes:\n  scope_pin12: SCOPE -> PIN12\n";
    }
    ~SystemFolder() { std::filesystem::remove_all(dir); }
};

// A switch system over the wire: only from the served folder, with the
// system's answers and refusals as a local caller gets them.
TEST_F(RemoteTest, SystemsAreServedFromTheirFolderOnly) {
    const SystemFolder folder;
    const std::filesystem::path &dir = folder.dir;
    std::ofstream(std::filesystem::temp_directory_path() / ("xelpxi-outside-" + std::to_string(::getpid()) + ".yaml")) << "name: outside\n";
    xelpxi::ServerOptions o;
    o.system_dir = dir.string();
    o.max_name_length = 4096;
    start(o);
    Client c = client();
    {
        xelpxi::RemoteSystem rack = c.system("bench.yaml");
        EXPECT_EQ(rack.card_aliases(), std::vector<std::string>{"m"});
        const xelpxi::SystemRoute route = rack.connect_route("dmm_pin7");
        EXPECT_EQ(route.path, "m/r1->m/c7");
        EXPECT_EQ(rack.routes().size(), 1u);
        EXPECT_NE(rack.can_connect("SRC", "PIN7").capability, PathCapability::path_available);
        try {
            rack.connect("SRC", "PIN7");
            ADD_FAILURE() << "an excluded route connected";
        } catch (const xelpxi::SystemRouteError &e) {
            EXPECT_NE(e.capability(), PathCapability::path_available);
            EXPECT_FALSE(e.answer().reason.empty());
        }
        rack.disconnect_all();
        EXPECT_TRUE(rack.routes().empty());
    }
    for (const std::string &name : {"../xelpxi-outside-" + std::to_string(::getpid()) + ".yaml", (std::filesystem::temp_directory_path() / ("xelpxi-outside-" + std::to_string(::getpid()) + ".yaml")).string()})
        EXPECT_EQ(remote_error([&] { c.system(name); }).status_name(), "PERMISSION_DENIED") << name;
    EXPECT_EQ(remote_error([&] { c.system("missing.yaml"); }).status_name(), "NOT_FOUND");
    std::filesystem::remove(std::filesystem::temp_directory_path() / ("xelpxi-outside-" + std::to_string(::getpid()) + ".yaml"));
}

// Bytes that are no message of the contract, on every kind of call: refused
// by gRPC before the server's code runs; the server and the card go on.
TEST_F(RemoteTest, MalformedMessagesAreRefused) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card("PXI1::1::INSTR", named("m"));
    grpc::GenericStub generic(grpc::CreateChannel(address(), grpc::InsecureChannelCredentials()));
    const std::string garbage("\xff\xff\xff\xff\x0f\x12\x99", 7);
    for (const char *method : {"/xelpxi.v1.Cards/Connect", "/xelpxi.v1.Cards/OpenCard", "/xelpxi.v1.Cards/Reserve",
                               "/xelpxi.v1.Systems/OpenSystem", "/xelpxi.v1.Cards/NoSuchCall"}) {
        grpc::Slice slice(garbage);
        grpc::ByteBuffer request(&slice, 1), reply;
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 20s);
        std::promise<grpc::Status> done;
        generic.UnaryCall(&context, method, grpc::StubOptions(), &request, &reply,
                          [&](grpc::Status status) { done.set_value(status); });
        const grpc::Status status = done.get_future().get();
        EXPECT_FALSE(status.ok()) << method;
        EXPECT_NE(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << method;
    }
    card.connect("r1", "c1");
    EXPECT_EQ(card.connections().size(), 1u);
}

// ---------------------------------------------------------------------------
// Firmware update over the wire

constexpr const char *kUpdatable = "PXI1::12::INSTR";  // a 7351
constexpr std::uint32_t kImageAddress = 0x400000;    // where the card's image area starts

// A file of this machine holding an image of n bytes (seed varies it).
struct ImageOnDisk {
    std::filesystem::path path;
    std::string bytes;
    ImageOnDisk(std::size_t n, unsigned seed) {
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
        path = std::filesystem::temp_directory_path() /
               ("xelpxi-remote-image-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~ImageOnDisk() { std::filesystem::remove(path); }
};

std::string flash_image(std::size_t n) {
    std::string bytes(n, '\0');
    EXPECT_EQ(xelsim_flash_read(kUpdatable, kImageAddress, reinterpret_cast<std::uint8_t *>(&bytes[0]), n), 0);
    return bytes;
}

using UpdateStream = std::unique_ptr<grpc::ClientReaderWriter<xelpxi::v1::FirmwareChunk, xelpxi::v1::UpdateEvent>>;

// An update's call as a client that may vanish makes it: the first message
// with size and data, written.
UpdateStream upload(xelpxi::v1::Cards::Stub &stub, grpc::ClientContext &context, const std::string &session,
                    long long size, const std::string &data) {
    UpdateStream stream = stub.UpdateFirmware(&context);
    xelpxi::v1::FirmwareChunk chunk;
    chunk.set_session(session);
    chunk.set_image_bytes(size);
    chunk.set_data(data);
    EXPECT_TRUE(stream->Write(chunk));
    return stream;
}

class RemoteUpdateTest : public RemoteTest {
protected:
    // The library's waits (162 s) take no time here.
    void SetUp() override {
        scale_ = xelsim_time_scale();
        ASSERT_EQ(xelsim_set_time_scale(0), 0);
    }
    void TearDown() override { xelsim_set_time_scale(scale_); }

    // Polls the server's log (bounded) until it holds text.
    bool logged(const std::string &text) {
        for (int tries = 0; tries < 2000; ++tries) {
            if (log.all().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Polls the card's state (bounded) until the update it reports has ended.
    xelpxi::RemoteUpdateState ended_update(xelpxi::RemoteCard &card) {
        for (int tries = 0; tries < 2000; ++tries) {
            const auto state = card.state();
            if (state.update && !state.update->running) return *state.update;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the update did not end within 20 s";
        return {};
    }

private:
    double scale_ = 1;
};

TEST_F(RemoteUpdateTest, AnUpdateLoadsTheImageAndStreamsItsProgressInOrder) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card(kUpdatable, named("updater"));
    const ImageOnDisk image(1000, 1);  // four chunks of at most 256 bytes
    const long long erased_before = xelsim_clock_elapsed_ms();
    std::vector<xelpxi::UpdateProgress> seen;
    EXPECT_EQ(card.update_firmware(image.path.string(), [&](const xelpxi::UpdateProgress &p) { seen.push_back(p); }),
              1000);
    EXPECT_GE(xelsim_clock_elapsed_ms() - erased_before, 161000);  // the card's waits, on the simulated clock
    EXPECT_EQ(flash_image(1000), image.bytes);
    // What a local caller's callback gets: the erase's end, each chunk, the total.
    std::vector<long long> chunks;
    for (const auto &p : seen) chunks.push_back(p.chunks());
    EXPECT_EQ(chunks, (std::vector<long long>{0, 1, 2, 3, 4, 4}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase(), xelpxi::UpdateProgress::Phase::programming);
    EXPECT_EQ(seen.back().phase(), xelpxi::UpdateProgress::Phase::finished);
    EXPECT_EQ(seen.back().total_length(), 1000);
    EXPECT_EQ(seen.back().expected_chunks(), 1000 / 256 + 1);
    EXPECT_EQ(seen[2].address(), kImageAddress + 256);
    const auto state = card.state();
    ASSERT_TRUE(state.update.has_value());
    EXPECT_FALSE(state.update->running);
    EXPECT_EQ(state.update->session, "updater");
    EXPECT_EQ(state.update->programmed_bytes, 1000);

    // A second image over the first, through the interface.
    const ImageOnDisk second(600, 2);
    xelpxi::CardInterface &any = card;
    EXPECT_EQ(any.update_firmware(second.path.string()), 600);
    EXPECT_EQ(flash_image(600), second.bytes);
    card.connect("r1", "c1");  // the card is free again
}

// Refusals before anything is erased: as locally, or the service's limit.
TEST_F(RemoteUpdateTest, ImagesTheCardCannotTakeAreRefusedBeforeTheErase) {
    xelpxi::ServerOptions o;
    o.max_image_bytes = 4096;
    start(o);
    Client c = client();
    xelpxi::RemoteCard card = c.card(kUpdatable, named("u"));
    xelpxi::RemoteCard other = c.card(kUpdatable, named("other"));
    const int erases = xelsim_flash_erase_count(kUpdatable);
    const ImageOnDisk big(4097, 3), empty(0, 4);
    EXPECT_EQ(remote_error([&] { card.update_firmware(big.path.string()); }).status_name(), "RESOURCE_EXHAUSTED");
    const xelpxi::Error refused_empty = layer_error([&] { card.update_firmware(empty.path.string()); });
    EXPECT_EQ(refused_empty.code(), -1);  // the library's refusal of an empty image
    EXPECT_EQ(std::string(refused_empty.what()).find("xelpxi-serve-image"), std::string::npos) << refused_empty.what();
    xelpxi::UpdateProgress last;
    for (const std::string &unreadable : {std::string("/nonexistent/image.bin"), std::filesystem::temp_directory_path().string()}) {
        last = xelpxi::UpdateProgress();
        EXPECT_EQ(layer_error([&] {
                      card.update_firmware(unreadable, [&](const xelpxi::UpdateProgress &p) { last = p; });
                  }).code(),
                  -1) << unreadable;
        EXPECT_TRUE(last.open_error()) << unreadable;
    }
    const ImageOnDisk fits(1000, 5);
    {
        auto held = other.reserve();
        EXPECT_EQ(remote_error([&] { card.update_firmware(fits.path.string()); }).status_name(), "FAILED_PRECONDITION");
    }
    const ImageOnDisk unsupported_card_image(100, 6);
    xelpxi::RemoteCard no_update = c.card("PXI1::1::INSTR");  // a 7350: no update path
    EXPECT_EQ(layer_error([&] { no_update.update_firmware(unsupported_card_image.path.string()); }).code(), -9);
    EXPECT_EQ(xelsim_flash_erase_count(kUpdatable), erases);
}

// An upload cut short: the card is not touched and the server goes on.
TEST_F(RemoteUpdateTest, AClientGoneDuringTheUploadLeavesTheCardUntouched) {
    start();
    Client c = client();
    xelpxi::RemoteCard card = c.card(kUpdatable, named("u"));
    const std::string before = flash_image(1000);
    const int erases = xelsim_flash_erase_count(kUpdatable);
    auto stub = raw();
    {
        grpc::ClientContext context;
        auto stream = upload(*stub, context, "u", 1000, std::string(500, 'x'));
        EXPECT_TRUE(logged("receiving an image of 1000 bytes"));
        context.TryCancel();  // as a client killed half-way
        stream->Finish();
    }
    EXPECT_TRUE(logged("ended after 500 of 1000 bytes: the card was not touched")) << log.all();
    {  // one that says it is done before the last byte
        grpc::ClientContext context;
        auto stream = upload(*stub, context, "u", 1000, std::string(999, 'x'));
        stream->WritesDone();
        EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    }
    EXPECT_EQ(xelsim_flash_erase_count(kUpdatable), erases);
    EXPECT_EQ(flash_image(1000), before);
    card.connect("r1", "c1");
    EXPECT_FALSE(card.state().update.has_value());
}

// Once the image is in, the update is the server's: the client going away
// leaves it to run to its end, the card with the new image.  The server's
// log of the update's start is held until the client has gone, so the
// client is gone before the erase at any speed of the machine; meanwhile
// the card answers its state and refuses changes.
TEST_F(RemoteUpdateTest, AClientGoneOnceTheImageIsInLeavesTheUpdateToEnd) {
    std::mutex mutex;
    std::condition_variable cv;
    bool began = false, gone = false;
    xelpxi::ServerOptions o;
    o.log = [&, record = log.function()](const std::string &line) {
        record(line);
        if (line.find("began") == std::string::npos) return;
        std::unique_lock<std::mutex> lock(mutex);
        began = true;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return gone; });
    };
    start(o);
    Client c = client();
    xelpxi::RemoteCard card = c.card(kUpdatable, named("watcher"));
    card.connect("r2", "c3");
    const ImageOnDisk image(700, 7);
    auto stub = raw();
    grpc::ClientContext context;
    auto stream = upload(*stub, context, "watcher", 700, image.bytes);
    xelpxi::v1::UpdateEvent event;
    ASSERT_TRUE(stream->Read(&event));
    EXPECT_EQ(event.received_bytes(), 700);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return began; }));
    }
    // The update has the card: its state answers, changes are refused.
    const auto during = card.state();
    ASSERT_TRUE(during.update.has_value());
    EXPECT_TRUE(during.update->running);
    ASSERT_EQ(during.connections.size(), 1u);
    EXPECT_EQ(during.connections[0].route, (xelpxi::Route{"r2", "c3"}));
    const RemoteError refused = remote_error([&] { card.connect("r1", "c1"); });
    EXPECT_EQ(refused.status_name(), "FAILED_PRECONDITION");
    EXPECT_NE(std::string(refused.what()).find("is being updated"), std::string::npos) << refused.what();
    EXPECT_EQ(remote_error([&] { card.can_connect("r1", "c1"); }).status_name(), "FAILED_PRECONDITION");
    context.TryCancel();  // the client goes
    stream->Finish();
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        cv.notify_all();
    }
    const xelpxi::RemoteUpdateState ended = ended_update(card);
    EXPECT_TRUE(ended.error.empty()) << ended.error;
    EXPECT_EQ(ended.programmed_bytes, 700);
    EXPECT_EQ(flash_image(700), image.bytes);
    card.connect("r1", "c1");  // the server serves, the card is free
    EXPECT_EQ(card.connections().size(), 2u);
    EXPECT_NE(log.all().find("went away; the update ran to its end"), std::string::npos) << log.all();
}

// ---------------------------------------------------------------------------
// Relay wear over the wire

// What the changes add to the counts, over the wire, is what the
// simulator's relays wore.
TEST_F(RemoteTest, RelayCountsAreTheServersCardsAndTheSimulatorsWear) {
    // A store of this process's own: other tests switch the same card at once.
    const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("xelpxi-remote-wear-" + std::to_string(::getpid()));
    const std::string suite_store = xelpxi::relay_life_directory();
    xelpxi::set_relay_life_directory(store.string());
    start();
    Client c = client();
    const char *resource = "PXI1::5::INSTR";
    xelpxi::RemoteCard card = c.card(resource);
    // The simulator's wear of every relay of the card (word * 32 + bit).
    auto wear = [&] {
        std::vector<std::uint64_t> all(4096);
        all.resize(static_cast<std::size_t>(std::max(0, xelsim_wear_counts(resource, all.data(), 4096))));
        return all;
    };
    auto index_of = [](const std::string &relay) {
        const std::size_t dot = relay.find('.');
        EXPECT_NE(dot, std::string::npos) << relay;
        return static_cast<std::size_t>(std::stoi(relay.substr(0, dot)) * 32 + std::stoi(relay.substr(dot + 1)));
    };
    const std::map<std::string, std::uint64_t> before = card.relay_counts();
    const std::vector<std::uint64_t> worn_before = wear();
    card.connect("r1", "c1");
    card.disconnect("r1", "c1");
    card.connect("r2", "c4");
    const std::map<std::string, std::uint64_t> counts = card.relay_counts();
    const std::vector<std::uint64_t> worn = wear();
    ASSERT_FALSE(counts.empty());
    ASSERT_EQ(worn.size(), worn_before.size());
    std::uint64_t added = 0;
    for (const auto &[relay, operations] : counts) {
        const std::uint64_t had = before.count(relay) != 0 ? before.at(relay) : 0;
        const std::size_t i = index_of(relay);
        ASSERT_LT(i, worn.size()) << relay;
        EXPECT_EQ(operations - had, worn[i] - worn_before[i]) << relay;
        EXPECT_EQ(card.relay_count(relay), operations) << relay;
        added += operations - had;
    }
    EXPECT_GT(added, 0u);
    EXPECT_EQ(card.relay_count("0.31") , counts.count("0.31") ? counts.at("0.31") : 0u);
    EXPECT_EQ(layer_error([&] { card.relay_count("99.99"); }).code(), 0);  // a relay the card lacks
    EXPECT_EQ(card.rated_relay_operations(), 100000000u);
    EXPECT_NE(card.relay_identity().find("PXI1::5::INSTR"), std::string::npos) << card.relay_identity();
    card.close();
    server.reset();
    xelpxi::flush_relay_counts();
    xelpxi::set_relay_life_directory(suite_store);
    std::filesystem::remove_all(store);
}

// ---------------------------------------------------------------------------
// System reservations

// A system reservation of 5 s by a client that then renews nothing.
void reserve_and_vanish(const std::string &address, const std::string &session) {
    auto stub = xelpxi::v1::Systems::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    xelpxi::v1::ReserveRequest request;
    request.set_session(session);
    request.set_lease_ms(5000);
    xelpxi::v1::Lease lease;
    grpc::ClientContext context;
    ASSERT_TRUE(stub->Reserve(&context, request, &lease).ok());
}

TEST_F(RemoteTest, ASystemReservationLetsOthersReadNotChangeAndEndsWithItsLease) {
    const SystemFolder folder;
    start_serving(folder.dir);
    Client c = client();
    xelpxi::RemoteSystem holder = c.system("bench.yaml", "holder");
    xelpxi::RemoteSystem other = c.system("bench.yaml", "other");
    holder.connect_route("dmm_pin7");
    {
        auto reservation = holder.reserve();
        EXPECT_TRUE(reservation->active());
        EXPECT_EQ(other.reserved_by_session(), "holder");
        holder.connect("SRC", "PIN8");
        for (const auto &change : std::vector<std::function<void()>>{
                 [&] { other.disconnect("dmm_pin7"); }, [&] { other.disconnect_all(); },
                 [&] { other.set_path("m/r3->m/c9"); }, [&] { other.reserve(); }}) {
            const RemoteError refused = remote_error(change);
            EXPECT_EQ(refused.status_name(), "FAILED_PRECONDITION");
            EXPECT_NE(std::string(refused.what()).find("reserved by session 'holder'"), std::string::npos) << refused.what();
        }
        EXPECT_EQ(other.routes().size(), 2u);  // reading goes on
        EXPECT_EQ(other.can_connect("DMM", "PIN7").capability, PathCapability::path_exists);
    }
    EXPECT_EQ(other.reserved_by_session(), "");
    other.disconnect("SRC->PIN8");  // released with the reservation's end

    // A client that reserves and vanishes: nobody renews its lease; the
    // routes stay when it runs out.
    reserve_and_vanish(address(), "other");
    EXPECT_THROW(holder.disconnect_all(), RemoteError);
    clock.advance(5001ms);
    EXPECT_EQ(holder.reserved_by_session(), "");
    EXPECT_EQ(holder.routes().size(), 1u);
    EXPECT_NE(log.all().find("ran out"), std::string::npos);
    holder.disconnect_all();
    // A session that ends takes its reservation with it.
    {
        xelpxi::RemoteSystem brief = c.system("bench.yaml", "brief");
        auto kept = brief.reserve();
        EXPECT_EQ(holder.reserved_by_session(), "brief");
        kept->release();
    }
    holder.connect_route("dmm_pin7");
}

// ---------------------------------------------------------------------------
// Card and system sessions on one card: the server's one Card of it

// The session and owner label the server records for each path of a card.
std::map<xelpxi::Route, std::pair<std::string, std::string>> makers_of(const std::string &address, const std::string &session) {
    auto stub = xelpxi::v1::Cards::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    xelpxi::v1::SessionRef ref;
    ref.set_session(session);
    xelpxi::v1::CardState state;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    EXPECT_TRUE(stub->GetState(&context, ref, &state).ok());
    std::map<xelpxi::Route, std::pair<std::string, std::string>> out;
    for (const auto &c : state.connections()) out[{c.a(), c.b()}] = {c.session(), c.owner().label()};
    return out;
}

TEST_F(RemoteTest, CardSessionsAndSystemsShareTheServersCard) {
    const SystemFolder folder;
    start_serving(folder.dir);
    Client c = client();
    xelpxi::RemoteCard dashboard = c.card("PXI1::1::INSTR", named("dashboard", "bench"));
    dashboard.connect("r3", "c3");
    xelpxi::RemoteSystem rack = c.system("bench.yaml", "sequencer");
    xelpxi::RemoteSystem scope = c.system("scope.yaml", "scope");  // two systems name the card
    EXPECT_EQ(rack.connect_route("dmm_pin7").path, "m/r1->m/c7");
    EXPECT_EQ(scope.connect_route("scope_pin12").path, "k/r5->k/c12");
    const auto paths = [&] {
        const std::vector<xelpxi::Route> listed = dashboard.connections();
        return std::set<xelpxi::Route>(listed.begin(), listed.end());
    };
    EXPECT_EQ(paths(), (std::set<xelpxi::Route>{{"r1", "c7"}, {"r3", "c3"}, {"r5", "c12"}}));
    const auto makers = makers_of(address(), "dashboard");
    EXPECT_EQ(makers.at({"r1", "c7"}), std::make_pair(std::string("sequencer"), std::string("system bench.yaml")));
    EXPECT_EQ(makers.at({"r5", "c12"}), std::make_pair(std::string("scope"), std::string("system scope.yaml")));
    EXPECT_EQ(makers.at({"r3", "c3"}), std::make_pair(std::string("dashboard"), std::string("bench")));
    EXPECT_EQ(rack.routes().size(), 1u);  // each system keeps its own routes
    EXPECT_EQ(scope.routes().size(), 1u);
    // A path the card session takes away ends the system's route.
    dashboard.disconnect("r1", "c7");
    EXPECT_TRUE(rack.routes().empty());
    rack.connect_route("dmm_pin7");

    // One lock order for card calls and system calls: card, both systems at once.
    dashboard.connect("r6", "c20");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    const auto loop = [&](std::function<void()> make, std::function<void()> take) {
        return std::thread([&, make, take] {
            for (int i = 0; i < 100; ++i) try {
                    take();
                    make();
                } catch (const std::exception &e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                    return;
                }
        });
    };
    threads.push_back(loop([&] { dashboard.connect("r6", "c20"); }, [&] { dashboard.disconnect("r6", "c20"); }));
    threads.push_back(loop([&] { rack.connect_route("dmm_pin7"); }, [&] { rack.disconnect("dmm_pin7"); }));
    threads.push_back(loop([&] { scope.connect_route("scope_pin12"); }, [&] { scope.disconnect("scope_pin12"); }));
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(paths(), (std::set<xelpxi::Route>{{"r1", "c7"}, {"r3", "c3"}, {"r5", "c12"}, {"r6", "c20"}}));
}

TEST_F(RemoteTest, ACardsReservationAndASystemsOnItRefuseEachOthersChanges) {
    const SystemFolder folder;
    start_serving(folder.dir);
    Client c = client();
    xelpxi::RemoteCard dashboard = c.card("PXI1::1::INSTR", named("dashboard"));
    xelpxi::RemoteSystem rack = c.system("bench.yaml", "sequencer");
    xelpxi::RemoteSystem scope = c.system("scope.yaml", "scope");
    const auto refused_by = [](const std::string &holder, const std::function<void()> &change) {
        const RemoteError refused = remote_error(change);
        EXPECT_EQ(refused.status_name(), "FAILED_PRECONDITION");
        EXPECT_NE(std::string(refused.what()).find("reserved by session '" + holder + "'"), std::string::npos) << refused.what();
    };
    // Systems whose open sets a configuration channel on the card.
    for (const std::string column : {"c25", "c26"})
        std::ofstream(folder.dir / ("through_" + column + ".yaml"))
            << "name: through\ncards:\n  m: {resource: PXI1::1::INSTR, configuration: [" << column << "]}\n";
    {
        auto reservation = dashboard.reserve();
        refused_by("dashboard", [&] { rack.connect_route("dmm_pin7"); });
        refused_by("dashboard", [&] { rack.reserve(); });
        refused_by("dashboard", [&] { c.system("through_c26.yaml", "through"); });
        EXPECT_FALSE(dashboard.is_configuration_channel("c26"));
        EXPECT_TRUE(rack.routes().empty());  // reading goes on
        dashboard.connect("r3", "c3");
        dashboard.set_configuration_channel("c26");
        c.system("through_c26.yaml", "through");  // nothing left to change: it opens
    }
    rack.connect_route("dmm_pin7");
    {
        auto reservation = rack.reserve();
        for (const auto &change : std::vector<std::function<void()>>{
                 [&] { dashboard.connect("r4", "c4"); }, [&] { dashboard.disconnect("r1", "c7"); },
                 [&] { dashboard.reserve(); }, [&] { scope.connect_route("scope_pin12"); }, [&] { scope.reserve(); },
                 [&] { c.system("through_c25.yaml"); }})
            refused_by("sequencer", change);
        EXPECT_FALSE(dashboard.is_configuration_channel("c25"));
        EXPECT_EQ(dashboard.state().reserved_by_session, "sequencer");
        EXPECT_EQ(dashboard.connections().size(), 2u);
        rack.disconnect("dmm_pin7");
    }
    dashboard.connect("r4", "c4");
    scope.connect_route("scope_pin12");

    // A system's lease that runs out frees its cards at once.
    reserve_and_vanish(address(), "sequencer");
    refused_by("sequencer", [&] { dashboard.connect("r5", "c5"); });
    clock.advance(5001ms);
    dashboard.connect("r6", "c6");
    EXPECT_EQ(dashboard.state().reserved_by_session, "");
}

}  // namespace
