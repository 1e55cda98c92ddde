// selftest and test7340: the card's own tests.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "bitmap_args.h"
#include "command.h"

namespace xelcli {

namespace {

struct SelfTestArgs {
    std::string resource, module;
};

int runSelfTest(Session &s, const SelfTestArgs &a) {
    OpenCard &card = s.card(a.resource);
    if (!a.module.empty()) {
        long long m = 0;
        if (!parseInteger(a.module, 0, 0xFFFFFFFFLL, m)) throw UsageError{"--module must be a module number 1-12"};
        std::uint32_t results[XEL_RELAY_TEST_RESULTS] = {};
        int st = XEL_RelaySelfTest(card.handle, static_cast<std::uint32_t>(m), results);
        if (!s.check(card.resource, "XEL_RelaySelfTest", st)) return kExitFailed;
        std::printf("%s: relay test of module %lld, result words:\n", card.resource.c_str(), m);
        for (int j = 0; j < XEL_RELAY_TEST_RESULTS; ++j) {
            std::printf("%s%2d: %s", j % 4 == 0 ? "  " : "   ", j, hex8(results[j]).c_str());
            if (j % 4 == 3 || j == XEL_RELAY_TEST_RESULTS - 1) std::printf("\n");
        }
        // The signal layer's verdict: the words against a good module's.
        std::array<std::uint32_t, XEL_RELAY_TEST_RESULTS> words{};
        std::copy(std::begin(results), std::end(results), words.begin());
        const xelpxi::RelayTestResult verdict = xelpxi::judge_relay_test(static_cast<int>(m), words);
        if (verdict.passed) {
            std::printf("%s: module %lld good (every word as a good module's)\n", card.resource.c_str(), m);
            return kExitOk;
        }
        std::string differing;
        for (int j : verdict.differing_words) differing += (differing.empty() ? "" : ", ") + std::to_string(j);
        std::printf("%s: module %lld FAULTY: word%s %s differ%s from a good module's (docs/self-test.md)\n",
                    card.resource.c_str(), m, verdict.differing_words.size() == 1 ? "" : "s", differing.c_str(),
                    verdict.differing_words.size() == 1 ? "s" : "");
        return kExitFailed;
    }
    char text[XEL_SELFTEST_TEXT_SIZE] = {};
    int st = XEL_SelfTest(card.handle, text);
    if (!s.check(card.resource, "XEL_SelfTest", st)) return kExitFailed;
    if (card.has(kInit)) s.markInitialised(card.resource);
    std::printf("%s: %s\n", card.resource.c_str(), text);
    return std::strcmp(text, "SelfTest Pass!") == 0 ? kExitOk : kExitFailed;
}

int runTest7340(Session &s, OpenCard &card) {
    notePath(s, card, kXp, "test-pattern register");
    int st = test7340(card.handle);
    if (!s.check(card.resource, "test7340", st < 0 ? st : 0)) return kExitFailed;
    std::printf("%s: test7340 returned %d%s\n", card.resource.c_str(), st,
                st == 10000 ? " (the card reported the pattern)" : "");
    return kExitOk;
}

}  // namespace

CommandSpec selftestCommand() {
    return {"selftest", "RESOURCE [--module N]", "the card's self test, or the relay test of a 7340 module",
            "The self test initialises the card first (every relay opens).  The relay test\n"
            "of a 7340 module prints the card's 33 words and judges them against a good\n"
            "module's (docs/self-test.md).  The exit status is 1 when the card reports a\n"
            "failure or a module's words differ.\n",
            withArgs<SelfTestArgs>(
                [](CLI::App &app, SelfTestArgs &a) {
                    addResource(app, a.resource);
                    app.add_option("--module", a.module, "7340: the relay test of module N (1-12)")->type_name("N");
                },
                runSelfTest)};
}

CommandSpec test7340Command() {
    return {"test7340", "RESOURCE", "write the test pattern of a 7340 until it reports it",
            "Each cycle writes the pattern 10000 times and waits 1 s; after 10 cycles\n"
            "without the card's answer the library reports -11.\n",
            [](CLI::App &app) { return onCard(app, runTest7340); }};
}

}  // namespace xelcli
