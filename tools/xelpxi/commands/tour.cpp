// `xelpxi tour`: the whole job on the simulated chassis in a few seconds.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "holders.h"
#include "system_of_run.h"
#include "tour_example.h"
#include "xelpxi/system.hpp"

namespace xelcli {

namespace {

// Runs a fixed sequence of xelpxi commands on the cards that XEL_FindRsrc reports, then prints a
// summary table. runTour picks the commands from the card model's layout and capabilities and
// passes them to step, which echoes the command line, runs it through runCommand and returns a
// word for the table. A TourRow collects these words for one card. A failed step raises the shared
// failure count but does not stop the tour, so the exit status reflects the whole run. The check
// for the simulated chassis has to stay ahead of the first step, because the steps move relays.
struct TourRow {
    std::string resource;
    std::string model;
    std::string init, path, selftest, identity;
};

// Runs a command of the tour and gives its summary word.
std::string step(Session &s, int &failures, const std::string &name, const std::vector<std::string> &words) {
    std::printf("$ xelpxi %s", name.c_str());
    for (const std::string &w : words) std::printf(" %s", w.c_str());
    std::printf("\n");
    int status = runCommand(s, name, words);
    std::fflush(stderr);
    if (status != kExitOk) ++failures;
    return status == kExitOk ? "ok" : "FAILED";
}

// The tour's can-connect of a route an exclusion refuses: "ok" when the
// system refuses it for that exclusion.
std::string refusal(Session &s, int &failures, const std::string &file, const std::string &from, const std::string &to,
                    const std::string &exclusion) {
    std::printf("$ xelpxi system can-connect %s %s %s\n", file.c_str(), from.c_str(), to.c_str());
    runCommand(s, "system", {"can-connect", file, from, to});  // exit 1: refused
    std::fflush(stderr);
    try {
        const xelpxi::SystemAnswer answer = systemOfRun(file).can_connect(from, to);
        if (answer.capability == xelpxi::PathCapability::source_conflict && answer.exclusion == exclusion) return "ok";
    } catch (const xelpxi::Error &) {
        // reported by the command above
    }
    ++failures;
    std::printf("(the tour expected the exclusion %s to refuse it)\n", exclusion.c_str());
    return "FAILED";
}

// The switch-system steps, on this run's chassis: the example system's
// endpoints, a route across a wire, a named route through a configuration
// channel, an exclusion that holds, the routes and nets, all disconnected.
int runSystemPart(Session &s, const std::string &file) {
    int failures = 0;
    step(s, failures, "system", {"check", file});
    step(s, failures, "system", {"connect", file, "DMM_HI", "PIN140"});
    step(s, failures, "system", {"connect", file, "source_load"});
    refusal(s, failures, file, "SOURCE_HI", "PIN140", "source_off_the_dmm");
    step(s, failures, "system", {"routes", file});
    step(s, failures, "system", {"nets", file});
    step(s, failures, "system", {"disconnect", file, "--all"});
    std::printf("switch system: %d step%s failed\n", failures, failures == 1 ? "" : "s");
    return failures == 0 ? kExitOk : kExitFailed;
}

// The cards of the example's chassis file (one "resource" key a card).
int exampleCards() {
    int cards = 0;
    for (const char *at = std::strstr(kTourChassisFile, "\"resource\""); at != nullptr; at = std::strstr(at + 1, "\"resource\""))
        ++cards;
    return cards;
}

// The file of the VISA library this run uses (the simulated chassis'), for
// the tour's child run; "" when it cannot be told.
std::string visaLibraryFile(const SimControl &sim) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(sim.load_chassis_file), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// The example switch system on a chassis of its own: this program again, in
// a new folder holding the example's files, with --private --chassis, so
// that the user's chassis (its cards, relays, wires, state and journal
// files) is not touched and no other program holds the example's cards.
// Returns the summary word.
std::string runSystemTour(Session &s, int &failures) {
    std::printf("\n== switch system %s (examples/systems/), on a chassis of its own ==\n", kTourSystemName);
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/xelpxi-tour-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::printf("skipped: no folder for the example's files (%s)\n", std::strerror(errno));
        ++failures;
        return "FAILED";
    }
    const bool written = static_cast<bool>(std::ofstream(folder + "/" + kTourSystemName) << kTourSystemFile) &&
                         static_cast<bool>(std::ofstream(folder + "/" + kTourChassisName) << kTourChassisFile);
    std::vector<std::string> words = {"xelpxi", "--private", "--chassis", kTourChassisName};
    char scale[32];
    if (s.sim().time_scale != nullptr) {
        std::snprintf(scale, sizeof scale, "%g", s.sim().time_scale());
        words.insert(words.end(), {"--time-scale", scale});
    }
    words.insert(words.end(), {"tour", "--system-part", kTourSystemName});
    std::printf("$ cd %s  # the example's two files\n$", folder.c_str());
    for (const std::string &w : words) std::printf(" %s", w.c_str());
    std::printf("\n");
    // The child's arguments and environment, made before the fork (the child
    // only changes folder and runs the program): without the user's chassis
    // and its files, with the VISA library of this run.
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "XELSIM_SHARED" && name != "XELSIM_CHASSIS" && name != "XELSIM_STATE_FILE" &&
            name != "XELSIM_JOURNAL" && name != "XELPXI_VISA")
            environment.push_back(entry);
    }
    const std::string visa = visaLibraryFile(s.sim());
    if (!visa.empty()) environment.push_back("XELPXI_VISA=" + visa);
    std::vector<char *> argv, envp;
    for (std::string &w : words) argv.push_back(w.data());
    for (std::string &e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = written ? fork() : -1;
    if (child == 0) {
        if (chdir(folder.c_str()) == 0) execve("/proc/self/exe", argv.data(), envp.data());
        static const char message[] = "xelpxi: tour: cannot run the switch system's part\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(kExitFailed);
        _exit(kExitFailed);
    }
    if (!written) std::printf("the example's files cannot be written into %s\n", folder.c_str());
    int status = 0;
    const bool ran = child > 0 && waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (ran && WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) return "ok";
    ++failures;
    return "FAILED";
}

int runTour(Session &s) {
    if (!s.sim().present()) {
        std::fprintf(stderr,
                     "xelpxi: tour: the tour switches relays on every card, so it runs on the simulated chassis "
                     "only (this VISA library is another one)\n");
        return kExitFailed;
    }
    char version[XEL_VERSION_SIZE] = {};
    XEL_GetLibVersion(version);
    std::printf("XelPxi %s: a tour of the simulated chassis\n\n", version);
    int failures = 0;
    step(s, failures, "list", {});
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    if (XEL_FindRsrc(records, &count) < 0) return kExitFailed;  // 1: some left out

    std::vector<TourRow> rows;
    std::vector<std::string> skipped;
    for (int i = 0; i < count; ++i) {
        const std::string resource = records[i].resourceName;
        const xelpxi::CardType *model = xelpxi::card_type_of_model(static_cast<std::uint32_t>(records[i].modelCode));
        TourRow row{resource, records[i].modelName, "-", "-", "-", "-"};
        std::printf("\n== %s (%s) ==\n", resource.c_str(), records[i].modelName);
        if (model == nullptr) {
            std::printf("no card type: the library lists this card but has no operations for it\n");
            rows.push_back(row);
            continue;
        }
        // A card another program holds paths on or has reserved is theirs:
        // the tour would initialise it under them.
        std::string holder;
        try {
            const std::string reserved = otherReservation(resource);
            const std::string paths = othersPaths(resource);
            if (!reserved.empty()) holder = "reserved by " + reserved;
            else if (!paths.empty()) holder = "paths of " + paths;
        } catch (const xelpxi::Error &e) {
            holder = e.what();
        }
        if (!holder.empty()) {
            std::printf("skipped: other programs use this card (%s)\n", holder.c_str());
            row.init = row.path = row.selftest = row.identity = "held";
            skipped.push_back(resource + " (" + holder + ")");
            rows.push_back(row);
            continue;
        }
        if (model->has(xelpxi::Capability::initialise)) {
            row.init = step(s, failures, "init", {resource});
        } else {
            std::printf("(the %s has no initialisation: XEL_Init answers -9 on it)\n", model->model);
        }
        switch (model->layout) {
        case xelpxi::CardLayout::matrix:
            if (model->has(xelpxi::Capability::crosspoints)) {
                // Each crosspoint call applies the card's whole crosspoint state.
                step(s, failures, "crosspoint", {resource, "1", "1", "1"});
                row.path = step(s, failures, "crosspoint", {resource, "32", "132", "1"});
            } else {
                row.path = step(s, failures, "switch", {resource, "1", "1", "1"});
            }
            break;
        case xelpxi::CardLayout::channels:
            row.path = step(s, failures, "switch", {resource, "1", "1"});
            break;
        case xelpxi::CardLayout::points:
            row.path = step(s, failures, "matrix", {resource, "1", "2", "110"});
            break;
        case xelpxi::CardLayout::none:
            std::printf("(the %s has no switch path)\n", model->model);
            break;
        }
        if (model->layout != xelpxi::CardLayout::none) step(s, failures, "show", {resource});
        if (model->has(xelpxi::Capability::self_test)) row.selftest = step(s, failures, "selftest", {resource});
        if (model->has(xelpxi::Capability::module_identity)) {
            // Numbers a card already holds (kept in a state file) stay.
            std::uint32_t serials[13];
            serials[0] = 0xFFFFFFFFu;
            try {
                XEL_GetCardSN(s.card(resource).handle, serials);
            } catch (const Session::Failed &) {
                // the open failed; the sn step below reports it
            }
            if (serials[0] == 0xFFFFFFFFu) {
                row.identity = step(s, failures, "sn", {"set", resource, "12345678", "25"});
            } else {
                std::printf("(the %s has its serial numbers already; the tour leaves them)\n", model->model);
            }
            row.identity = step(s, failures, "sn", {"get", resource});
            step(s, failures, "selftest", {resource, "--module", "1"});
        } else if (model->has(xelpxi::Capability::identity_store)) {
            row.identity = "skipped";
            std::printf("(serial numbers left out: a write to the %s's flash records takes about 12 s)\n",
                        model->model);
        }
        rows.push_back(row);
    }
    const std::string system = runSystemTour(s, failures);

    std::printf("\n== summary ==\n%-20s %-6s %-7s %-7s %-9s %s\n", "RESOURCE", "MODEL", "INIT", "PATH", "SELFTEST",
                "SERIAL");
    for (const TourRow &r : rows) {
        std::printf("%-20s %-6s %-7s %-7s %-9s %s\n", r.resource.c_str(), r.model.c_str(), r.init.c_str(),
                    r.path.c_str(), r.selftest.c_str(), r.identity.c_str());
    }
    std::printf("switch system %s (%d cards, a chassis of its own): %s\n", kTourSystemName, exampleCards(),
                system.c_str());
    std::printf("%zu cards, %d step%s failed", rows.size(), failures, failures == 1 ? "" : "s");
    if (!skipped.empty())
        std::printf(", %zu card%s skipped: other programs use %s", skipped.size(), skipped.size() == 1 ? "" : "s",
                    skipped.size() == 1 ? "it" : "them");
    std::printf("\n");
    for (const std::string &card : skipped) std::printf("  skipped %s\n", card.c_str());
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandSpec tourCommand() {
    return {"tour", "[--system-part FILE]",
            "a tour of the simulated chassis: every card up, switched, shown, tested; then a switch system",
            "The cards of the chassis are skipped while other programs hold paths on them or\n"
            "have reserved them. The switch system's part runs the example system\n"
            "(examples/systems/wide-matrix.yaml) in a child run on a chassis of its own, so\n"
            "your chassis keeps its cards and wires.\n",
            [](CLI::App &app) -> Action {
                auto part = std::make_shared<std::string>();
                app.add_option("--system-part", *part,
                               "only the switch system's steps, on FILE (the example system) and this run's chassis")
                    ->type_name("FILE");
                return [part](Session &s) { return part->empty() ? runTour(s) : runSystemPart(s, *part); };
            }};
}

}  // namespace xelcli
