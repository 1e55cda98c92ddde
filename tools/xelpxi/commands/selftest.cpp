// selftest and test7340: the card's own tests, with a verdict.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "bitmap_args.h"
#include "command.h"
#include "relay_verdict.h"

namespace xelcli {

namespace {

// Runs the tests a card carries and turns the outcome into a report and an exit status.
// runSelfTest opens the card and either runs the card-wide test or, when a module was named, hands
// over to runRelayTest before that test starts; runTest7340 is reached separately through onCard.
// In each handler the library's status goes through Session::check first, and results are used
// only once it is accepted. For selftest, JSON and plain text are two forms of the same verdict
// with the same exit status.
struct SelfTestArgs {
    std::string resource, module;
    bool json = false;
};

// The modules 1..12 whose presence loop is open (their bit of the presence
// word, a 1 per closed loop, is 0).
std::vector<int> openLoops(std::uint32_t presence) {
    std::vector<int> modules;
    // Shifting binds tighter than the mask, so the test reads bit k, which belongs to module k +
    // 1. A presence word of 0xFFD has only bit 1 clear among the low twelve and gives {2}; bits
    // from kModules7340 upwards are ignored.
    for (int k = 0; k < kModules7340; ++k) {
        if ((presence >> k & 1u) == 0) modules.push_back(k + 1);
    }
    return modules;
}

int runRelayTest(Session &s, const OpenCard &card, const SelfTestArgs &a) {
    // The module number is read and range-checked before the library is called; the same 1-based m
    // goes on to the verdict, the findings and the report.
    const int m = wholeNumber(a.module, "--module", 1, kModules7340);
    std::uint32_t results[XEL_RELAY_TEST_RESULTS] = {};
    int st = XEL_RelaySelfTest(card.handle, static_cast<std::uint32_t>(m), results);
    if (!s.check(card.resource, "XEL_RelaySelfTest", st)) return kExitFailed;
    // The signal layer's verdict: the words against a good module's; the
    // command adds what each differing word points at.
    std::array<std::uint32_t, XEL_RELAY_TEST_RESULTS> words{};
    // The library fills a plain array, while judge_relay_test takes a std::array. The copy is made
    // after the status check, so a failed call never reaches the verdict.
    std::copy(std::begin(results), std::end(results), words.begin());
    const xelpxi::RelayTestResult verdict = xelpxi::judge_relay_test(m, words);
    const std::array<std::uint32_t, XEL_RELAY_TEST_RESULTS> good = xelpxi::good_module_relay_words();
    struct Difference {
        int word;
        std::vector<std::string> findings;
    };
    std::vector<Difference> differences;
    // differences keeps the order of differing_words. The grouping in the text report depends on
    // that order, because it only joins entries that are next to each other in this list.
    for (int j : verdict.differing_words) {
        differences.push_back({j, relayWordFindings(j, words[static_cast<size_t>(j)], good[static_cast<size_t>(j)], m)});
    }
    // The JSON form lists each differing word on its own, without the grouping of the text report,
    // and returns here so that nothing else is printed around the object.
    if (a.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const Difference &d : differences) {
            list.push_back({{"word", d.word},
                            {"value", words[static_cast<size_t>(d.word)]},
                            {"good", good[static_cast<size_t>(d.word)]},
                            {"findings", d.findings}});
        }
        nlohmann::json out = {{"resource", card.resource}, {"module", m},          {"words", words},
                              {"pass", verdict.passed},    {"differences", list}};
        printJson(out);
        return verdict.passed ? kExitOk : kExitFailed;
    }
    std::printf("%s: relay test of module %d, result words:\n", card.resource.c_str(), m);
    for (int j = 0; j < XEL_RELAY_TEST_RESULTS; ++j) {
        // Four words make a row, with two spaces before the first and three between the others. If
        // the last word does not complete a row, as with word 32 of 33, the second condition below
        // still ends the line.
        std::printf("%s%2d: %s", j % 4 == 0 ? "  " : "   ", j, hex8(results[j]).c_str());
        if (j % 4 == 3 || j == XEL_RELAY_TEST_RESULTS - 1) std::printf("\n");
    }
    if (verdict.passed) {
        std::printf("%s: module %d good (every word as a good module's)\n", card.resource.c_str(), m);
        return kExitOk;
    }
    std::string differing;
    for (int j : verdict.differing_words) differing += (differing.empty() ? "" : ", ") + std::to_string(j);
    std::printf("%s: module %d FAULTY: word%s %s differ%s from a good module's (docs/self-test.md)\n",
                card.resource.c_str(), m, verdict.differing_words.size() == 1 ? "" : "s", differing.c_str(),
                verdict.differing_words.size() == 1 ? "s" : "");
    // Neighbouring words that differ alike are told once ("words 3-32").
    for (size_t i = 0; i < differences.size();) {
        // last is the final entry of the run that starts at i. The loop header has no increment: i
        // moves to last + 1 at the bottom, so each difference is printed exactly once.
        size_t last = i;
        auto value = [&](size_t k) { return words[static_cast<size_t>(differences[k].word)]; };
        // A run grows only while the word numbers are consecutive and the value, the good value
        // and the findings equal those of entry i, since one line speaks for the whole run. If
        // words 3, 4, 5 and 7 differ alike, the result is "words 3-5" and then "word 7", because 7
        // does not follow 5.
        while (last + 1 < differences.size() && differences[last + 1].word == differences[last].word + 1 &&
               value(last + 1) == value(i) && good[static_cast<size_t>(differences[last + 1].word)] ==
                                                  good[static_cast<size_t>(differences[i].word)] &&
               differences[last + 1].findings == differences[i].findings) {
            ++last;
        }
        const Difference &d = differences[i];
        const std::string which = last == i ? "word " + std::to_string(d.word)
                                            : "words " + std::to_string(d.word) + "-" +
                                                  std::to_string(differences[last].word);
        std::printf("  %s: %s, good %s\n", which.c_str(), hex8(value(i)).c_str(),
                    hex8(good[static_cast<size_t>(d.word)]).c_str());
        for (const std::string &f : d.findings) std::printf("    %s\n", f.c_str());
        i = last + 1;
    }
    return kExitFailed;
}

int runSelfTest(Session &s, const SelfTestArgs &a) {
    OpenCard &card = s.card(a.resource);
    // The module is kept as text so that an empty string can mean that no module was asked for.
    // This return comes before XEL_SelfTest, so a relay test does not mark the card as
    // initialised.
    if (!a.module.empty()) return runRelayTest(s, card, a);
    char text[XEL_SELFTEST_TEXT_SIZE] = {};
    int st = XEL_SelfTest(card.handle, text);
    if (!s.check(card.resource, "XEL_SelfTest", st)) return kExitFailed;
    // The mark depends on the call having succeeded and on the card's capability, not on the
    // verdict: a card whose text reports a failure is marked too.
    if (card.has(xelpxi::Capability::initialise)) s.markInitialised(card.resource);
    // Only this exact text is a pass; any other wording, even a different case or a missing
    // exclamation mark, counts as a failure.
    const bool pass = std::strcmp(text, "SelfTest Pass!") == 0;
    std::vector<int> loops;
    // Tells "read, and no loop is open" apart from "not read". Without it an empty list would look
    // the same in both cases; when it is false, both report forms leave the loops out.
    bool loopsKnown = false;
    if (!pass && card.has(xelpxi::Capability::module_presence)) {
        std::uint32_t presence = 0;
        // A negative status here is not passed to Session::check: the loops are only an addition,
        // and the self test's own verdict is still reported without them.
        loopsKnown = XEL_BoardInPlaceInfo(card.handle, &presence) >= 0;
        if (loopsKnown) loops = openLoops(presence);
    }
    if (a.json) {
        nlohmann::json out = {{"resource", card.resource}, {"text", text}, {"pass", pass}};
        if (loopsKnown) out["openLoops"] = loops;
        printJson(out);
        return pass ? kExitOk : kExitFailed;
    }
    std::printf("%s: %s\n", card.resource.c_str(), text);
    if (loopsKnown) {
        std::string list;
        for (int k : loops) list += (list.empty() ? "" : " ") + std::to_string(k);
        std::printf("%s: open presence loops: %s\n", card.resource.c_str(),
                    loops.empty() ? "none now (the loops closed after the test read them)"
                                  : ("module" + std::string(loops.size() == 1 ? " " : "s ") + list).c_str());
    }
    return pass ? kExitOk : kExitFailed;
}

int runTest7340(Session &s, OpenCard &card) {
    notePath(s, card, xelpxi::Capability::engine_test, "test-pattern register");
    int st = test7340(card.handle);
    // Values of zero and above are results rather than errors, so they are checked as 0 and
    // printed afterwards. A return of 10000 is checked as 0, while -11 goes through unchanged and
    // ends the command as failed.
    if (!s.check(card.resource, "test7340", st < 0 ? st : 0)) return kExitFailed;
    std::printf("%s: test7340 returned %d%s\n", card.resource.c_str(), st,
                st == 10000 ? " (the card reported the pattern)" : "");
    return kExitOk;
}

}  // namespace

CommandSpec selftestCommand() {
    return {"selftest", "RESOURCE [--module N] [--json]", "the card's self test, or the relay test of a 7340 module",
            "The self test initialises the card first (every relay opens); on a 7340 a\n"
            "\"Loop Failed\" is followed by the modules whose presence loops are open.\n"
            "--module N runs the relay test of module N of a 7340 (it leaves row 2 closed\n"
            "on the module's first column) and compares its 33 words with a good module's\n"
            "(docs/self-test.md), naming the relays a difference points at.  The exit\n"
            "status is 1 when the card reports a failure or a word differs.\n",
            withArgs<SelfTestArgs>(
                [](CLI::App &app, SelfTestArgs &a) {
                    addResource(app, a.resource);
                    app.add_option("--module", a.module, "7340: the relay test of module N (1-12)")->type_name("N");
                    addJson(app, a.json);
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
