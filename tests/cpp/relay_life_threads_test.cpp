// Relay life from several threads (run under ThreadSanitizer too): threads
// switching one Card they share and cards of their own, a card opened and
// closed again and again, while another thread writes the store and one
// reads the counts.  Every operation is counted once, in memory and in the
// store.
#include <atomic>
#include <random>
#include <thread>

#include "relay_life_fixture.h"

namespace xelcpptest {
namespace {

using Counts = std::map<std::string, std::uint64_t>;

// Random connects and disconnects of a card's paths (a refused path moves
// nothing).
void switchAtRandom(xelpxi::Card &card, int type, unsigned seed, int steps) {
    const auto paths = pathsOf(type);
    std::mt19937 random(seed);
    for (int step = 0; step < steps; ++step) {
        const auto &[a, b] = paths[random() % paths.size()];
        try {
            if (random() % 3 != 0)
                card.connect(a, b);
            else
                card.disconnect(a, b);
        } catch (const xelpxi::Error &) {
        }
    }
}

TEST_F(RelayLifeTest, ThreadsSharingACardAndCardsOfTheirOwnCountEveryOperationOnce) {
    constexpr int kSteps = 120;
    const int sharedType = XEL_TYPE_7350, reopenedType = XEL_TYPE_7350K;
    const std::vector<int> ownTypes = {XEL_TYPE_7351, XEL_TYPE_7363};
    xelpxi::Card shared = card(sharedType);
    std::vector<xelpxi::Card> own;
    for (int type : ownTypes) own.push_back(card(type));

    // The writer thread writes batch after batch while the cards switch.
    const auto interval = xelpxi::testing::set_relay_batch_interval(std::chrono::milliseconds(1));
    std::vector<std::thread> switchers;
    for (unsigned seed = 1; seed <= 3; ++seed)
        switchers.emplace_back([&, seed] { switchAtRandom(shared, sharedType, seed, kSteps); });
    for (std::size_t i = 0; i < own.size(); ++i)
        switchers.emplace_back([&, i] { switchAtRandom(own[i], ownTypes[i], 10 + static_cast<unsigned>(i), kSteps); });
    // A card whose counts go to the store and come back with each Card of it.
    switchers.emplace_back([&] {
        for (unsigned round = 0; round < 8; ++round) {
            xelpxi::Card reopened = card(reopenedType);
            switchAtRandom(reopened, reopenedType, 20 + round, kSteps / 8);
        }
    });

    // A thread of the program writes batches too.
    std::atomic<bool> switching{true};
    std::thread storeWriter([&] {
        do EXPECT_TRUE(xelpxi::flush_relay_counts());
        while (switching.load());
    });
    // And one reads the counts, which never go back (a batch neither loses
    // nor doubles what it holds).
    std::thread reader([&] {
        const std::vector<const xelpxi::Card *> read = {&shared, &own[0], &own[1]};
        std::vector<Counts> seen(read.size());
        do {
            for (std::size_t i = 0; i < read.size(); ++i) {
                const Counts now = read[i]->relay_counts();
                for (const auto &[relay, n] : seen[i])
                    EXPECT_GE(now.count(relay) ? now.at(relay) : 0, n) << "relay " << relay << " of card " << i;
                seen[i] = now;
            }
        } while (switching.load());
    });
    for (std::thread &t : switchers) t.join();
    switching = false;
    storeWriter.join();
    reader.join();
    xelpxi::testing::set_relay_batch_interval(interval);

    EXPECT_EQ(shared.relay_counts(), simWear(sharedType));
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i].relay_counts(), simWear(ownTypes[i])) << ownTypes[i];
    // The store holds every operation, the closed card's last ones too.
    std::map<std::string, Counts> stored;
    for (const xelpxi::RelayRecord &r : xelpxi::relay_records()) stored[r.model] = r.counts;
    for (int type : {sharedType, reopenedType, ownTypes[0], ownTypes[1]})
        EXPECT_EQ(stored[xelpxi::card_type(type)->model], simWear(type)) << xelpxi::card_type(type)->model;
}

}  // namespace
}  // namespace xelcpptest
