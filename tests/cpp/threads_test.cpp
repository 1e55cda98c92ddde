// Calls on different cards from several threads: a firmware update of one
// card, held inside one of the library's waits, holds up no other card.
#include "cpp_fixture.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "support/held_waits.h"

namespace xelcpptest {
namespace {

using LayerThreads = LayerTest;

TEST_F(LayerThreads, AnUpdateHeldInAWaitHoldsUpNoOtherCard) {
    const std::string image = "/tmp/xelpxi-cpp-threads-" + std::to_string(::getpid()) + ".rbf";
    std::ofstream(image, std::ios::binary) << std::string(300, '\x5A');
    xeltest::HeldWaits held;  // outlives the cards: their closes may wait
    xelpxi::Card updating = card(XEL_TYPE_7351);
    xelpxi::Card other = card(XEL_TYPE_7350);
    long long written = 0;
    std::thread updater = held.start([&] { written = updating.update_firmware(image); });

    // While the update waits: a connect on an open card, and a card opened
    // (and initialised) and switched.  A layer serialising every call into
    // the library would keep these waiting for the whole update.
    std::future<void> meanwhile = std::async(std::launch::async, [&] {
        other.connect("r1", "c1");
        xelpxi::Card third = card(XEL_TYPE_7370K);
        third.connect("r2", "c3");
        EXPECT_EQ(third.can_connect("r2", "c3"), xelpxi::PathCapability::path_exists);
    });
    const bool done = meanwhile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(done) << "the other cards waited for the update";
    EXPECT_TRUE(held.waiting && updater.joinable());
    if (done) EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c1"}});

    held.release();
    updater.join();
    meanwhile.get();
    std::remove(image.c_str());
    EXPECT_EQ(written, 300);
    EXPECT_EQ(other.connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
}

}  // namespace
}  // namespace xelcpptest
