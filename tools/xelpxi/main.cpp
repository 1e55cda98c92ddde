// xelpxi: the XelPxi relay cards from the command line: the global
// options, then the chain of commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain.h"
#include "command.h"
#include "platform.h"
#include "remote_commands.h"

using namespace xelcli;

namespace {

// Takes "--name VALUE" or "--name=VALUE" off the front of words into value.
// Returns 1 when taken, 0 when the word is another, -1 when the value is missing.
int takeValue(std::vector<std::string> &words, const char *name, std::string &value) {
    const std::string option = words.front();
    const std::string prefix = std::string(name) + "=";
    if (option.compare(0, prefix.size(), prefix) == 0) {
        value = option.substr(prefix.size());
    } else if (option == name) {
        if (words.size() < 2) return -1;
        value = words[1];
        words.erase(words.begin());
    } else {
        return 0;
    }
    words.erase(words.begin());
    return 1;
}

struct GlobalOptions {
    std::string chassis, timeScale;
    bool haveChassis = false, haveTimeScale = false;
    std::string shared = kDefaultSharedChassis;  // "": a private chassis
    bool chooseShared = false;
};

// The simulated chassis as the options want it; false after a reported failure.
bool applyOptions(Session &session, const GlobalOptions &o) {
    const SimControl &sim = session.sim();
    if (o.chooseShared && sim.use_shared_chassis != nullptr &&
        sim.use_shared_chassis(o.shared.empty() ? nullptr : o.shared.c_str()) != 0) {
        session.note("the shared simulated chassis " + o.shared + " cannot be used; this run has a chassis of its own");
    }
    if (o.haveChassis) {
        if (sim.load_chassis_file == nullptr) {
            std::fprintf(stderr,
                         "xelpxi: --chassis: the VISA library in use is not the simulated chassis, which alone "
                         "reads chassis files\n");
            return false;
        }
        char error[1024] = {};
        if (sim.load_chassis_file(o.chassis.c_str(), error, static_cast<int>(sizeof error)) != 0) {
            std::fprintf(stderr, "xelpxi: --chassis: %s\n", error[0] != '\0' ? error : o.chassis.c_str());
            return false;
        }
    }
    if (o.haveTimeScale) {
        if (sim.set_time_scale == nullptr) {
            std::fprintf(stderr,
                         "xelpxi: --time-scale: the VISA library in use is not the simulated chassis; the waits of "
                         "real cards stay real\n");
            return false;
        }
        char *end = nullptr;
        const double factor = std::strtod(o.timeScale.c_str(), &end);
        if (o.timeScale.empty() || *end != '\0' || sim.set_time_scale(factor) != 0) {
            std::fprintf(stderr, "xelpxi: --time-scale must be a number of 0 or more (0.01: a hundred times "
                                 "faster, 0: no waits), not '%s'\n",
                         o.timeScale.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// The command's entry, called by the launcher (launcher.cpp) once the
// library and a VISA library are loaded.
extern "C" __attribute__((visibility("default"))) int xelpxi_main(int argc, char **argv) {
    // Lines reach a pipe as they are written (the update reads the library's
    // progress that way, and output keeps its order with stderr).
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::vector<std::string> words(argv + 1, argv + argc);
    GlobalOptions options;
    RemoteConnection remote;
    // The simulated chassis: the machine's shared one (XELSIM_SHARED, else
    // the one named xelpxi) unless --private or --shared NAME says otherwise.
    options.chooseShared = std::getenv("XELSIM_SHARED") == nullptr;
    while (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
        const std::string option = words.front();
        if (option == "-h" || option == "--help") {
            std::fputs(overviewHelp().c_str(), stdout);
            return kExitOk;
        }
        if (option == "--version") {
            words.front() = "version";
            break;
        }
        if (option == "--private") {
            options.chooseShared = true;
            options.shared.clear();
            words.erase(words.begin());
            continue;
        }
        int taken = takeValue(words, "--chassis", options.chassis);
        options.haveChassis = options.haveChassis || taken == 1;
        const char *what = "FILE";
        if (taken == 0) {
            taken = takeValue(words, "--time-scale", options.timeScale);
            options.haveTimeScale = options.haveTimeScale || taken == 1;
            what = "FACTOR";
        }
        if (taken == 0) {
            taken = takeValue(words, "--shared", options.shared);
            options.chooseShared = options.chooseShared || taken == 1;
            what = "NAME";
        }
        // Another machine's `xelpxi serve` (commands/remote.cpp).
        for (const ConnectionOption &o : kConnectionOptions) {
            if (taken != 0) break;
            taken = takeValue(words, o.name, remote.*o.member);
            what = o.value;
        }
        if (taken == -1) {
            std::fprintf(stderr, "xelpxi: %s needs a %s\n", option.c_str(), what);
            return kExitUsage;
        }
        if (taken == 0) {
            std::fprintf(stderr, "xelpxi: unknown option %s (see \"xelpxi --help\")\n", option.c_str());
            return kExitUsage;
        }
    }
    if (words.empty()) {
        std::fputs(overviewHelp().c_str(), stderr);
        return kExitUsage;
    }
    if (!remote.address.empty() && words[0] == "panel") {
        // The panel takes the same options (xelpxi panel --remote ...).
        std::vector<std::string> given;
        for (const ConnectionOption &o : kConnectionOptions) {
            if (!(remote.*o.member).empty()) given.insert(given.end(), {o.name, remote.*o.member});
        }
        words.insert(words.begin() + 1, given.begin(), given.end());
    } else if (!remote.address.empty()) {
        // A command's help needs no server: it is the command's own.
        const CommandSpec *command = findCommand(words[0]);
        const auto asksHelp = [](const std::string &w) { return w == "--help" || w == "-h"; };
        if (command != nullptr && std::any_of(words.begin() + 1, words.end(), asksHelp)) {
            std::fputs(commandHelp(*command).c_str(), stdout);
            return kExitOk;
        }
        return runRemote(remote, words);
    }
    Session session;
    if (!applyOptions(session, options)) return kExitFailed;
    return runChain(session, words);
}
