// Calls from many threads: threads on cards of their own end with exactly
// what the same calls made one after another leave; threads sharing one card
// never make it latch a crosspoint that none of them asked for (the relay
// journal holds every relay the card moved; a watcher reads the card's
// matrix while they run); a long firmware update of one card does not hold
// up another card.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "XelPxi.h"
#include "platform.h"
#include "support/held_waits.h"
#include "support/relay_journal.h"
#include "support/sim_fixture.h"
#include "support/stdout_capture.h"
#include "xelsim.h"

namespace {

using xeltest::resourceOfType;

// The library's waits pass at once (from any thread).
void noWait(int, void *) {}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        xel::platform::setSleepHook(&noWait, nullptr);
        xelsim_reset();
    }
    void TearDown() override {
        xelsim_set_journal(nullptr);
        xel::platform::setSleepHook(nullptr, nullptr);
    }
};

// A small deterministic generator per thread.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

// One card of its own per thread: type, switch geometry (0 rows: a switch
// card; 0 columns: no switch path, bitmaps only).
struct OwnCard {
    int type;
    int rows;
    int columns;
};
constexpr OwnCard kOwnCards[] = {{1, 8, 26}, {4, 12, 10}, {5, 8, 28}, {6, 0, 28},
                                 {9, 32, 132}, {10, 4, 16}, {11, 0, 0}, {12, 4, 16}};
constexpr int kOwnSteps = 200;

// What a card holds: latched driver words, or the 7340's relays.
std::vector<std::uint32_t> holds(const std::string &resource, int type) {
    if (type == XEL_TYPE_7340) {
        std::vector<std::uint8_t> relays(12 * 48 * 8);
        xelsim_xp_relays(resource.c_str(), relays.data());
        return {relays.begin(), relays.end()};
    }
    std::vector<std::uint32_t> words(48);
    const int n = xelsim_relay_words(resource.c_str(), words.data(), 48);
    words.resize(n > 0 ? static_cast<std::size_t>(n) : 0u);
    return words;
}

// The calls of one thread on its own card: open, initialise, then a mix of
// switching, staging, bitmaps and identity reads.  Returns the number of
// calls that did not succeed.
int runOwnCard(const OwnCard &card, std::uint32_t seed) {
    XelHandle h = 0;
    int failures = 0;
    if (XEL_OpenSpecifiedCard(resourceOfType(card.type).c_str(), &h) < 0) return 1;
    if (XEL_Init(h) < 0) ++failures;
    Lcg rng{seed};
    for (int step = 0; step < kOwnSteps; ++step) {
        const int what = static_cast<int>(rng.next(10));
        int status = 0;
        if (card.columns > 0 && what < 6) {
            const int row = card.rows > 0 ? 1 + static_cast<int>(rng.next(static_cast<std::uint32_t>(card.rows))) : 1;
            const int column = 1 + static_cast<int>(rng.next(static_cast<std::uint32_t>(card.columns)));
            status = XEL_OpSwitch(h, row, column, static_cast<int>(rng.next(2)));
        } else if (what < 8) {
            std::uint32_t bitmap[4] = {rng.next(0x10000u), rng.next(0x100u), 0, rng.next(4u)};
            status = XEL_OpMatrix(h, bitmap, 4);
        } else {
            char text[XEL_FPGA_VERSION_SIZE] = {};
            status = XEL_GetFGPAVersion(h, text);
            if (status == XEL_ERR_UNSUPPORTED) status = 0;
        }
        if (status != 0) ++failures;
    }
    return failures;
}

TEST_F(Concurrency, ThreadsOnCardsOfTheirOwnEndAsTheSameCallsMadeOneByOne) {
    // The calls one after another give what each card must hold.
    std::vector<std::vector<std::uint32_t>> expected;
    for (const OwnCard &card : kOwnCards) {
        ASSERT_EQ(runOwnCard(card, 17u * static_cast<std::uint32_t>(card.type)), 0) << "type " << card.type;
        expected.push_back(holds(resourceOfType(card.type), card.type));
    }

    xelsim_reset();
    std::vector<int> failures(std::size(kOwnCards), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(kOwnCards); ++i)
        threads.emplace_back([&, i] {
            failures[i] = runOwnCard(kOwnCards[i], 17u * static_cast<std::uint32_t>(kOwnCards[i].type));
        });
    // Meanwhile: searches, messages, and a card of its own opened and closed
    // again and again (the slot table changes under the others).
    threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
            XelCardRecord records[XEL_MAX_RECORDS];
            int count = 0;
            XEL_FindRsrc(records, &count);
            char text[XEL_MESSAGE_MAX];
            XEL_GetErrorMessage(-(i % 17), text, sizeof text);
            XelHandle h = 0;
            if (XEL_OpenSpecifiedCard(resourceOfType(3).c_str(), &h) >= 0) XEL_CloseSpecifiedCard(h);
        }
    });
    for (std::thread &t : threads) t.join();

    for (std::size_t i = 0; i < std::size(kOwnCards); ++i) {
        EXPECT_EQ(failures[i], 0) << "type " << kOwnCards[i].type;
        EXPECT_EQ(holds(resourceOfType(kOwnCards[i].type), kOwnCards[i].type), expected[i]) << "type " << kOwnCards[i].type;
    }
}

// Four threads on one 7351 (a request closes only its own crosspoint's
// path): thread t asks for row t + 1 in columns 4t + 1 .. 4t + 4 only.
// Every crosspoint relay the card closes while they run is in the relay
// journal, so each latch is checked, however the threads were scheduled.
// A watcher reads the card's matrix meanwhile, as a panel would: its first
// read is taken before the threads start, so it always has one to check.
TEST_F(Concurrency, ThreadsSharingACardNeverLatchACrosspointNoneAskedFor) {
    const char *shared = "PXI2::1::INSTR";
    XelsimCardSpec spec{shared, 0x10EE, 0x001C, 0, 0, 0};
    ASSERT_EQ(xelsim_add_card(&spec), 0);
    XelHandle h = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard(shared, &h), 0);
    ASSERT_EQ(XEL_Init(h), 0);
    const std::string journal = ::testing::TempDir() + "xelpxi-concurrency-journal-" + std::to_string(::getpid());
    std::remove(journal.c_str());
    ASSERT_EQ(xelsim_set_journal(journal.c_str()), 0);

    constexpr int kThreads = 4, kSteps = 400;
    std::set<std::pair<int, int>> asked;
    for (int t = 0; t < kThreads; ++t)
        for (int c = 1; c <= 4; ++c) asked.insert({t + 1, 4 * t + c});

    std::atomic<bool> watching{false}, running{true};
    std::atomic<long> samples{0}, strayCells{0};
    std::string firstStray;
    std::thread watcher([&] {
        do {
            XelsimMatrixView view;
            if (xelsim_matrix_view(shared, &view) == 0) {
                ++samples;
                for (int r = 0; r < view.rows; ++r)
                    for (int c = 0; c < view.columns; ++c)
                        if (view.cells[r * view.columns + c] != 0 && asked.count({r + 1, c + 1}) == 0) {
                            if (strayCells++ == 0) firstStray = "r" + std::to_string(r + 1) + "c" + std::to_string(c + 1);
                        }
            }
            watching = true;
        } while (running.load());
    });
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!watching.load()) std::this_thread::yield();
            Lcg rng{static_cast<std::uint32_t>(t + 1)};
            for (int i = 0; i < kSteps; ++i)
                if (XEL_OpSwitch(h, t + 1, 4 * t + 1 + static_cast<int>(rng.next(4)), 1) != 0) ++failures[t];
        });
    for (std::thread &t : threads) t.join();
    running = false;
    watcher.join();
    xelsim_set_journal(nullptr);

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    const std::vector<xeltest::CrosspointMove> moves = xeltest::crosspointMoves(journal);
    std::remove(journal.c_str());
    long closes = 0, strayCloses = 0;
    std::string firstStrayClose;
    for (const xeltest::CrosspointMove &m : moves) {
        if (!m.closed) continue;
        ++closes;
        if (asked.count({m.row, m.column}) == 0 && strayCloses++ == 0)
            firstStrayClose = "r" + std::to_string(m.row) + "c" + std::to_string(m.column);
    }
    EXPECT_GT(closes, 0) << "the journal holds no close";
    EXPECT_EQ(strayCloses, 0) << "of " << closes << " closes; the first: " << firstStrayClose;
    EXPECT_GT(samples.load(), 0);
    EXPECT_EQ(strayCells.load(), 0) << "in " << samples.load() << " samples; the first: " << firstStray;
    // At the end the card holds one requested path, whole.
    XelsimMatrixView view;
    ASSERT_EQ(xelsim_matrix_view(shared, &view), 0);
    std::set<std::pair<int, int>> closed;
    for (int r = 0; r < view.rows; ++r)
        for (int c = 0; c < view.columns; ++c) {
            EXPECT_NE(view.cells[r * view.columns + c], 2) << "r" << r + 1 << "c" << c + 1 << " without its path";
            if (view.cells[r * view.columns + c] == 1) closed.insert({r + 1, c + 1});
        }
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(asked.count(*closed.begin()), 1u);
}

TEST_F(Concurrency, AFirmwareUpdateDoesNotHoldUpAnotherCard) {
    const std::string image = (std::filesystem::temp_directory_path() /
                               ("xelpxi-concurrency-" + std::to_string(::getpid()) + ".rbf")).string();
    std::FILE *f = std::fopen(image.c_str(), "wb");
    for (int i = 0; i < 300; ++i) std::fputc(i & 0xFF, f);
    std::fclose(f);

    XelHandle updated = 0, other = 0;
    ASSERT_EQ(XEL_OpenSpecifiedCard(resourceOfType(10).c_str(), &updated), 0);
    ASSERT_EQ(XEL_OpenSpecifiedCard(resourceOfType(12).c_str(), &other), 0);
    ASSERT_EQ(XEL_Init(other), 0);

    xeltest::HeldWaits held;
    int updateResult = 0;
    std::thread updater = held.start([&] {  // returns once the update is in one of its waits
        xeltest::captureStdout([&] { updateResult = XEL_OnlineUpdate(updated, image.c_str()); });
    });

    // The other card works while the update waits.
    EXPECT_EQ(XEL_OpSwitch(other, 2, 9, 1), 0);
    char text[XEL_FPGA_VERSION_SIZE] = {};
    EXPECT_EQ(XEL_GetFGPAVersion(other, text), 0);
    XelHandle third = 0;
    EXPECT_EQ(XEL_OpenSpecifiedCard(resourceOfType(1).c_str(), &third), 0);
    EXPECT_EQ(XEL_CloseSpecifiedCard(third), 0);

    held.release();
    updater.join();
    xel::platform::setSleepHook(&noWait, nullptr);
    EXPECT_EQ(updateResult, 300);
    std::remove(image.c_str());
}

}  // namespace
