// The remote service's speed on loopback, side by side in one run: a
// remote connect round trip beside a bare gRPC unary call whose request
// and reply have the connect's sizes, and connect/disconnect pairs per
// second with several clients on several cards.
//
//   xelpxi_remote_bench [--seconds S] [--clients N]
//   xelpxi_remote_bench --union CLIENTS OPERATIONS   (the many-clients check, larger)
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "echo.grpc.pb.h"
#include "xelpxi/remote.hpp"
#pragma GCC visibility push(default)
#include "xelpxi/v1/xelpxi.pb.h"
#pragma GCC visibility pop

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for a real service at the lowest cost: it ignores the request and answers with the
// same prepared bytes. reply_ is set in the constructor and only read afterwards, so handlers
// running at the same time can share it without a lock.
class EchoService final : public xelpxi_bench::Echo::Service {
public:
    explicit EchoService(std::size_t reply_size) : reply_(reply_size, 'x') {}
    grpc::Status Call(grpc::ServerContext *, const xelpxi_bench::Blob *, xelpxi_bench::Blob *reply) override {
        reply->set_data(reply_);
        return grpc::Status::OK;
    }

private:
    std::string reply_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median of several rounds of calls, in microseconds a call.
template <typename F>
double median_call_us(F &&call, int rounds, int calls) {
    // Each round yields one mean time per call, and the middle round is reported, so one disturbed
    // round does not move the result: of 5 sorted rounds, index 2. With an even number of rounds
    // it is the upper of the middle two. rounds and calls must be at least 1. The index passed to
    // call starts at 0 again in each round, which callers that alternate by parity depend on.
    std::vector<double> per_call;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) call(i);
        per_call.push_back(seconds_since(start) * 1e6 / calls);
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

// The pairs measurement gives client i the card at index i, so this list must hold at least as
// many entries as the upper clamp on clients in main.
const std::vector<std::string> kEightCards = {"PXI1::1::INSTR",  "PXI1::3::INSTR", "PXI1::4::INSTR",
                                              "PXI1::5::INSTR",  "PXI1::6::INSTR", "PXI1::7::INSTR",
                                              "PXI1::10::INSTR", "PXI1::12::INSTR"};

// A card that reports no rows is driven through a channel and its common instead of a crosspoint.
std::pair<std::string, std::string> first_path(const xelpxi::RemoteCard &card) {
    return card.rows() > 0 ? std::make_pair(std::string("r1"), std::string("c1"))
                           : std::make_pair(std::string("ch1"), std::string("com"));
}

// Clients i, i+4, i+8 and so on share card i % 4, each over a connection of its own. Each thread
// opens and closes paths at random and notes what it left closed; afterwards each card must report
// exactly the union of its clients' notes. The result serves as the exit status: 0 for a match, 1
// otherwise.
int union_check(const std::string &address, int clients, int operations) {
    const std::vector<std::string> resources = {"PXI1::1::INSTR", "PXI1::5::INSTR", "PXI1::10::INSTR", "PXI1::12::INSTR"};
    std::vector<xelpxi::Client> connections;
    std::vector<xelpxi::RemoteCard> cards;
    for (int i = 0; i < clients; ++i) {
        connections.emplace_back(address);
        cards.push_back(connections.back().card(resources[i % 4]));
    }
    // Sized before the threads start, so no element moves, and thread i touches only live[i]; no
    // lock is needed until the main thread reads the sets after the joins.
    std::vector<std::set<xelpxi::Route>> live(clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            unsigned seed = static_cast<unsigned>(i) * 2654435761u;
            for (int n = 0; n < operations; ++n) {
                // The seed depends only on the client's index, so each run makes the same choices
                // per client; only the interleaving differs. The unsigned arithmetic wraps by
                // design, and the picks below use higher bits because the low bits of such a
                // generator repeat quickly.
                seed = seed * 1103515245u + 12345u;
                // Rows 1-4; the columns of the client's own slice (16 at most on a 4-by-16 card).
                const int width = std::max(1, 16 / ((clients + 3) / 4));
                // With 8 clients there are two on a card and width is 8: client 1 stays in columns
                // 1-8 and client 5 in columns 9-16. Up to 64 clients the slices on one card do not
                // overlap; beyond that width stays 1 and the columns wrap round.
                const xelpxi::Route path{"r" + std::to_string(1 + (seed >> 8) % 4),
                                         "c" + std::to_string(1 + ((i / 4) * width) % 16 + (seed >> 16) % width)};
                // A path already in the set is opened and any other is closed, so the set mirrors
                // what this client holds.
                if (live[i].erase(path) != 0) cards[i].disconnect(path.first, path.second);
                else {
                    cards[i].connect(path.first, path.second);
                    live[i].insert(path);
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    const double took = seconds_since(start);
    int wrong = 0;
    for (int k = 0; k < 4; ++k) {
        std::set<xelpxi::Route> expected;
        // The stride of 4 picks the clients that were given card k. Comparing as sets ignores the
        // order in which the card lists its paths.
        for (int i = k; i < clients; i += 4) expected.insert(live[i].begin(), live[i].end());
        const auto held = cards[k].connections();
        wrong += std::set<xelpxi::Route>(held.begin(), held.end()) == expected ? 0 : 1;
    }
    std::printf("union check: %d clients x %d operations on 4 cards in %.2f s (%.0f operations/s): %s\n", clients,
                operations, took, clients * operations / took, wrong == 0 ? "every card holds the union" : "MISMATCH");
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 1.0;
    int clients = 8;
    int union_clients = 0, union_operations = 0;
    for (int i = 1; i < argc; ++i) {
        // An option without its value fails the i + 1 test and ends at the usage message.
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--clients") && i + 1 < argc) clients = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--union") && i + 2 < argc) {
            union_clients = std::atoi(argv[++i]);
            union_operations = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--clients N] [--union CLIENTS OPERATIONS]\n", argv[0]);
            return 2;
        }
    }
    clients = std::clamp(clients, 1, 8);
    xelpxi::ServerOptions options;
    options.listen = "127.0.0.1:0";
    options.log = [](const std::string &) {};
    xelpxi::Server server(options);
    // Zero clients means the check was not asked for. This path returns before the echo server is
    // set up.
    if (union_clients > 0) return union_check(server.address(), union_clients, union_operations);

    // The sizes of a connect's request and reply on the wire.
    xelpxi::Client client(server.address());
    xelpxi::RemoteCard card = client.card(kEightCards[0]);
    xelpxi::v1::PathRequest request;
    request.set_session(card.session());
    request.set_a("r1");
    request.set_b("c1");
    xelpxi::v1::Change change;
    change.set_version(123456);
    // These messages are only measured, never sent; the session comes from the open card so that
    // its length is real.
    const std::size_t request_size = request.ByteSizeLong(), reply_size = change.ByteSizeLong();

    // Must outlive echo_server, because the builder keeps only a pointer to it; declared earlier,
    // it is destroyed later.
    EchoService echo(reply_size);
    grpc::ServerBuilder builder;
    int echo_port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &echo_port);
    builder.RegisterService(&echo);
    // echo_port gets the port the system chose only during this call, so it can be read only from
    // here on.
    auto echo_server = builder.BuildAndStart();
    auto echo_stub = xelpxi_bench::Echo::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(echo_port), grpc::InsecureChannelCredentials()));
    xelpxi_bench::Blob blob;
    // The subtraction leaves room for the field's own header. Sizes of 3 or less give one byte,
    // since the unsigned difference would otherwise be zero or wrap to a huge length.
    blob.set_data(std::string(request_size > 3 ? request_size - 3 : 1, 'x'));

    // One second gives 2000 calls a round; 0.05 would give 100 and is raised to 200.
    const int calls = std::max(200, static_cast<int>(2000 * seconds));
    auto bare = [&](int) {
        // A ClientContext serves a single call, so each call makes a new one. A failed call aborts
        // the run rather than being timed as a fast one.
        grpc::ClientContext context;
        xelpxi_bench::Blob reply;
        if (!echo_stub->Call(&context, blob, &reply).ok()) std::abort();
    };
    auto remote = [&](int i) {
        if (i % 2 == 0) card.connect("r1", "c1");
        else card.disconnect("r1", "c1");
    };
    // The count is even, so the last remote call is a disconnect and the timed rounds start with
    // the path open.
    for (int i = 0; i < 200; ++i) {  // warm both channels
        bare(i);
        remote(i);
    }
    const double bare_us = median_call_us(bare, 5, calls);
    // Clearing the lowest bit makes the count even, 2001 becoming 2000. An odd round would end on
    // a connect and the next would begin by connecting the same path again.
    const double remote_us = median_call_us(remote, 5, calls & ~1);
    std::printf("round trip on loopback (request %zu bytes, reply %zu bytes), median of 5 rounds of %d calls:\n",
                request_size, reply_size, calls);
    std::printf("  bare gRPC unary call        %8.1f us\n", bare_us);
    std::printf("  remote connect/disconnect   %8.1f us   (%.2fx the bare call; goal <= 2x)\n", remote_us,
                remote_us / bare_us);

    // Pairs per second: each client a connection of its own, on a card of its own.
    std::vector<xelpxi::Client> connections;
    std::vector<xelpxi::RemoteCard> cards;
    for (int i = 0; i < clients; ++i) {
        connections.emplace_back(server.address());
        cards.push_back(connections.back().card(kEightCards[static_cast<std::size_t>(i)] ));
    }
    // Client 0 has opened this same card by now; closing the first session leaves it alone there
    // for the measurement.
    card.close();
    std::atomic<long long> pairs{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            // Looked up before the wait on go, so that it stays out of the timed stretch.
            const auto path = first_path(cards[static_cast<std::size_t>(i)]);
            while (!go) std::this_thread::yield();
            long long mine = 0;
            while (!stop) {
                cards[static_cast<std::size_t>(i)].connect(path.first, path.second);
                cards[static_cast<std::size_t>(i)].disconnect(path.first, path.second);
                ++mine;
            }
            // Counted locally and added once, so the threads do not contend for a shared counter
            // while being timed.
            pairs += mine;
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads) t.join();
    // Taken after the joins because pairs under way when stop is set still finish and are counted.
    const double took = seconds_since(start);
    std::printf("connect/disconnect pairs with %d clients on %d cards: %.0f pairs/s (goal >= 10000) over %.2f s\n",
                clients, clients, static_cast<double>(pairs) / took, took);

    // The same load of bare calls (two a pair), each client a channel of its
    // own: the ceiling this machine gives gRPC itself right now.
    std::atomic<long long> bare_pairs{0};
    // Both flags must be reset before new threads start, or those would run at once and stop.
    go = false;
    stop = false;
    threads.clear();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            // gRPC may let channels with equal target and arguments share one connection; the
            // differing argument prevents that.
            auto stub = xelpxi_bench::Echo::NewStub(grpc::CreateCustomChannel(
                "127.0.0.1:" + std::to_string(echo_port), grpc::InsecureChannelCredentials(),
                [i] {
                    grpc::ChannelArguments a;
                    a.SetInt("xelpxi.bench.channel", i);  // a connection of its own
                    return a;
                }()));
            while (!go) std::this_thread::yield();
            long long mine = 0;
            while (!stop) {
                for (int k = 0; k < 2; ++k) {
                    grpc::ClientContext context;
                    xelpxi_bench::Blob reply;
                    if (!stub->Call(&context, blob, &reply).ok()) std::abort();
                }
                ++mine;
            }
            bare_pairs += mine;
        });
    }
    const auto bare_start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto &t : threads) t.join();
    const double bare_took = seconds_since(bare_start);
    std::printf("the same with bare gRPC calls (two a pair):        %.0f pairs/s over %.2f s\n",
                static_cast<double>(bare_pairs) / bare_took, bare_took);
    echo_server->Shutdown();
    // The goals are only printed; missing them does not change the exit status.
    return 0;
}
