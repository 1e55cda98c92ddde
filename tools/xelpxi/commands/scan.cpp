// scan: runs a scan list on a card through the signal layer's scanner and
// prints each step once its relays have settled.
#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "XelPxi.h"
#include "command.h"

namespace xelcli {

namespace {

// Checks the arguments of a scan, runs it on the card and prints its steps as they come. runScan
// starts the scan and then loops on next_scan_step until the scan ends or fails. With the software
// trigger a second thread, triggerFromInput, turns input lines into triggers while that loop
// prints. The two share the card and three atomics: stop tells the thread to leave, while sent and
// ended tell the loop when no further step can come. The thread holds references to runScan's
// locals, so it must be joined before runScan returns.
struct ScanArgs {
    std::string resource;
    std::string list;
    std::string trigger = "immediate";
    std::string mode = "bbm";
    double delayMs = 0;
    bool continuous = false;
    bool json = false;
};

// Takes the short and the long name of a mode. An unknown word throws UsageError, which runScan
// lets pass to its caller.
xelpxi::ScanMode modeOf(const std::string &text) {
    if (text == "bbm" || text == "break-before-make") return xelpxi::ScanMode::break_before_make;
    if (text == "bam" || text == "break-after-make") return xelpxi::ScanMode::break_after_make;
    if (text == "none") return xelpxi::ScanMode::none;
    throw UsageError{"--mode must be bbm, bam or none, not '" + text + "'"};
}

// Sends a software trigger for every line read on standard input until
// stop is set or the input ends (then ended is set; sent counts the triggers).
void triggerFromInput(xelpxi::Card &card, const std::atomic<bool> &stop, std::atomic<long long> &sent,
                      std::atomic<bool> &ended) {
    while (!stop) {
        pollfd in{0, POLLIN, 0};
        // The wait is cut to 50 ms so that stop is noticed even when no input comes. A timeout or
        // an interrupted poll just goes round again.
        if (::poll(&in, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) break;
        // Newlines are counted, not reads: one read holding three of them sends three triggers, a
        // line longer than the buffer still sends one, and a last line without a newline sends
        // none.
        for (ssize_t i = 0; i < got; ++i)
            if (buffer[i] == '\n') {
                try {
                    card.send_software_trigger();
                    ++sent;
                } catch (const xelpxi::Error &) {
                    return;  // the scan has ended
                }
            }
    }
    // Set after the last increment of sent, so a loop that sees ended as true also sees the final
    // count.
    ended = true;
}

// Gives the paths of one step as "r1->c1 & r2->c2", or "no path" for a step that leaves none.
std::string pathsText(const std::vector<xelpxi::Route> &paths) {
    if (paths.empty()) return "no path";
    std::string text;
    for (const xelpxi::Route &r : paths) text += (text.empty() ? "" : " & ") + r.first + "->" + r.second;
    return text;
}

int runScan(Session &s, const ScanArgs &a) {
    // All arguments are checked before the card is fetched, so a usage error never touches it.
    const xelpxi::ScanMode mode = modeOf(a.mode);
    if (a.trigger != "immediate" && a.trigger != "software")
        throw UsageError{"--trigger must be immediate or software, not '" + a.trigger + "'"};
    // isfinite is needed because NaN passes both comparisons. The upper limit is one hour.
    if (!std::isfinite(a.delayMs) || a.delayMs < 0 || a.delayMs > 3.6e6)
        throw UsageError{"--delay must be a number of milliseconds from 0 to 3600000"};
    try {
        // Parsed only for the check, and the result is dropped: a mistake in the list becomes a
        // usage error here, while the same Error from the card further down is a failed run.
        xelpxi::parse_scan_list(a.list);
    } catch (const xelpxi::Error &e) {
        throw UsageError{e.what()};
    }
    xelpxi::Card &card = s.signalCard(a.resource);
    const bool software = a.trigger == "software";
    std::atomic<bool> stop{false}, inputEnded{false};
    std::atomic<long long> sent{0};
    std::thread triggers;
    long long printed = 0;
    try {
        card.set_continuous_scan(a.continuous);
        card.configure_scan_list(a.list, mode);
        // The delay goes over in whole microseconds, so fractions of a millisecond count: 0.5 ms
        // becomes 500.
        card.configure_scan_trigger(software ? xelpxi::ScanTrigger::software : xelpxi::ScanTrigger::immediate,
                                    std::chrono::microseconds(std::llround(a.delayMs * 1000)));
        card.initiate_followed_scan();
        if (software) {
            // Started only once the scan is initiated, because the thread takes an error from a
            // trigger to mean that the scan has ended.
            triggers = std::thread(triggerFromInput, std::ref(card), std::cref(stop), std::ref(sent), std::ref(inputEnded));
            if (!a.json) s.note("each line on standard input sends the software trigger of the next step");
        }
        for (;;) {
            // Once standard input has ended and its last trigger's step is
            // printed, no step can come.
            if (inputEnded && printed >= 1 + sent && card.is_scanning()) {
                card.abort_scan();
                s.note(card.resource() + ": standard input ended: the scan stopped after " + std::to_string(printed) +
                       " step" + (printed == 1 ? "" : "s"));
                break;
            }
            std::optional<xelpxi::ScanAdvance> step;
            try {
                // Waits at most 100 ms, so that the end of standard input is looked at again
                // between steps.
                step = card.next_scan_step(std::chrono::milliseconds(100));
            } catch (const xelpxi::ScanError &) {
                throw;
            } catch (const xelpxi::Error &e) {
                if (e.code() == XEL_ERR_TIMEOUT) continue;  // not yet
                throw;
            }
            // An empty result means that the scan is over.
            if (!step) break;
            ++printed;
            if (a.json) {
                nlohmann::json paths = nlohmann::json::array();
                for (const xelpxi::Route &r : step->paths) paths.push_back({{"from", r.first}, {"to", r.second}});
                printJson({{"resource", card.resource()}, {"index", step->index}, {"count", step->count}, {"paths", paths}});
            } else {
                std::printf("%s: step %d: %s\n", card.resource().c_str(), step->index, pathsText(step->paths).c_str());
            }
            // Lets a program reading through a pipe see each step when it happens, and send its
            // next trigger in answer.
            std::fflush(stdout);
        }
    } catch (const xelpxi::Error &e) {
        // stop is set before the join, or the thread would go on waiting for input and the join
        // with it.
        stop = true;
        card.abort_scan();
        if (triggers.joinable()) triggers.join();
        std::fprintf(stderr, "xelpxi: %s\n", e.what());
        return kExitFailed;
    }
    // The scan may end while standard input is still open; the thread then leaves at its next look
    // at stop, after about 50 ms at most.
    stop = true;
    if (triggers.joinable()) triggers.join();
    return kExitOk;
}

}  // namespace

// Ties the option parser to runScan through one ScanArgs: an option that is not given keeps the
// default from the struct.
CommandSpec scanCommand() {
    return {"scan", "RESOURCE LIST [--trigger immediate|software] [--delay MS] [--mode bbm|bam|none] [--continuous] [--json]",
            "run a scan list, printing each step once its relays have settled",
            "LIST: steps ended by ';', paths a->b joined by '&' (or \"&&\": settle before\n"
            "the next), '~' before a path to disconnect it, ranges such as r1->c1:8\n"
            "(docs/scanning.md).  The whole list is checked before any relay moves.  With\n"
            "--trigger software each line on standard input starts the next step (the\n"
            "scan stops when standard input ends); --delay holds each step at least MS\n"
            "milliseconds after it settled.  --mode: break before make (default), break\n"
            "after make, or none (a step's paths stay until a step disconnects them).\n"
            "--continuous starts the list again after its last step, until interrupted.\n"
            "--json prints a document per step (docs/json-output.md).  The last step's\n"
            "paths stay connected.  Example:\n"
            "  xelpxi scan PXI1::1::INSTR \"r1->c1:8\" --delay 10\n",
            withArgs<ScanArgs>(
                [](CLI::App &app, ScanArgs &a) {
                    addResource(app, a.resource);
                    addWord(app, "LIST", a.list, "the scan list, \"r1->c1:8\" or \"r1->c1; r1->c2 & r2->c3\"");
                    // The type name is only the label shown in the help; runScan checks the word
                    // itself, as it does for --mode.
                    app.add_option("--trigger", a.trigger, "what starts each step after the first")
                        ->type_name("immediate|software");
                    app.add_option("--delay", a.delayMs, "the scan delay after each step settled, in milliseconds")
                        ->type_name("MS");
                    app.add_option("--mode", a.mode, "bbm (break before make), bam (break after make) or none")
                        ->type_name("bbm|bam|none");
                    app.add_flag("--continuous", a.continuous, "start the list again after its last step");
                    addJson(app, a.json);
                },
                runScan)};
}

}  // namespace xelcli
