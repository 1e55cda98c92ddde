// `xelpxi tour`: the whole job on the simulated chassis in a few seconds.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "holders.h"

namespace xelcli {

namespace {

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

    std::printf("\n== summary ==\n%-20s %-6s %-7s %-7s %-9s %s\n", "RESOURCE", "MODEL", "INIT", "PATH", "SELFTEST",
                "SERIAL");
    for (const TourRow &r : rows) {
        std::printf("%-20s %-6s %-7s %-7s %-9s %s\n", r.resource.c_str(), r.model.c_str(), r.init.c_str(),
                    r.path.c_str(), r.selftest.c_str(), r.identity.c_str());
    }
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
    return {"tour", "", "a tour of the simulated chassis: every card up, switched, shown, tested", "",
            [](CLI::App &) -> Action { return runTour; }};
}

}  // namespace xelcli
