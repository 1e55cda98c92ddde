// Control interface: chassis files.  A chassis file is JSON that describes
// the resources of a simulated chassis, the state file of their non-volatile
// memory, initial identity numbers and faults to inject (docs/chassis-file.md).
// The whole file is read and checked first; only a valid file replaces the
// current chassis, built through the simulator's own interfaces.  The
// readers of values, cards and faults and the state-file check are units of
// their own beside this one.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chassis.h"
#include "chassis_file/card_keys.h"
#include "chassis_file/fault_kinds.h"
#include "chassis_file/wires.h"
#include "chassis_file/state_file_check.h"
#include "chassis_file/value_readers.h"
#include "journal.h"
#include "nonvolatile.h"
#include "xelsim.h"

namespace {

using namespace xelsim;
using namespace xelsim::chassis_file;

struct Plan {
    std::vector<CardPlan> cards;
    std::string stateFile;  // empty: none
    std::string shared;     // the shared chassis to rack (empty: the current chassis)
    std::string journal;    // the relay journal to keep (empty: as it is)
    std::vector<FaultPlan> faults;
    std::vector<WirePlan> wires;
};

Plan readPlan(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError{"cannot open the file"};
    std::stringstream content;
    content << in.rdbuf();
    json doc;
    try {
        doc = json::parse(content.str());
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        size_t start = what.find("parse error");
        throw FileError{"not valid JSON: " + (start == std::string::npos ? what : what.substr(start))};
    }
    const Where top("top level");
    onlyKeys(doc, top, {"cards", "stateFile", "faults", "shared", "journal", "wires"});
    Plan plan;
    const json *cards = member(doc, "cards");
    if (cards == nullptr || !cards->is_array()) top.fail("\"cards\" must be a list of cards");
    std::set<std::string> names;
    for (size_t i = 0; i < cards->size(); ++i) {
        CardPlan card = readCard((*cards)[i], Where("cards[" + std::to_string(i) + "]"));
        if (!names.insert(card.config.resource).second) {
            Where("cards[" + std::to_string(i) + "]").fail(card.config.resource + " is given twice");
        }
        plan.cards.push_back(std::move(card));
    }
    if (const json *state = member(doc, "stateFile")) {
        plan.stateFile = besideFile(path, text(*state, Where("stateFile")));
        checkStateFile(plan.stateFile, Where("stateFile"));
    }
    if (const json *shared = member(doc, "shared")) {
        // A path (with a slash) counts from the chassis file's folder; a name is a name.
        plan.shared = text(*shared, Where("shared"));
        if (plan.shared.find_first_of("/\\") != std::string::npos) plan.shared = besideFile(path, plan.shared);
    }
    if (const json *journal = member(doc, "journal")) plan.journal = besideFile(path, text(*journal, Where("journal")));
    if (const json *faults = member(doc, "faults")) {
        if (!faults->is_array()) Where("faults").fail("expected a list of faults, got " + shown(*faults));
        for (size_t i = 0; i < faults->size(); ++i) {
            plan.faults.push_back(readFault((*faults)[i], Where("faults[" + std::to_string(i) + "]"), names));
        }
    }
    if (const json *wires = member(doc, "wires")) {
        if (!wires->is_array()) Where("wires").fail("expected a list of wires, got " + shown(*wires));
        std::map<std::string, const CardConfig *> cardsByName;
        for (const CardPlan &card : plan.cards) cardsByName[card.config.resource] = &card.config;
        std::map<std::string, std::string> wired;
        for (size_t i = 0; i < wires->size(); ++i)
            plan.wires.push_back(readWire((*wires)[i], Where("wires[" + std::to_string(i) + "]"), cardsByName, wired));
    }
    return plan;
}
void writeError(char *error, int errorSize, const std::string &message) {
    if (error == nullptr || errorSize <= 0) return;
    const size_t n = std::min(message.size(), static_cast<size_t>(errorSize) - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

}  // namespace

extern "C" {

int xelsim_load_chassis_file(const char *path, char *error, int errorSize) {
    const std::string file = path != nullptr ? path : "";
    if (file.empty()) {
        writeError(error, errorSize, "no chassis file named");
        return -1;
    }
    Plan plan;
    try {
        plan = readPlan(file);
    } catch (const FileError &e) {
        writeError(error, errorSize, file + ": " + e.message);
        return -1;
    } catch (const std::exception &e) {
        writeError(error, errorSize, file + ": " + e.what());
        return -1;
    }
    // The file is valid: it replaces the chassis.
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    // A file that names no shared chassis replaces the process's chassis,
    // which is the one XELSIM_SHARED names when the file is the process's
    // first use of the simulator: attach to it first, or the file's cards
    // would stay in this process alone.
    if (plan.shared.empty()) ensureChassis();
    if (!plan.shared.empty() && sharedChassisName() != plan.shared) {
        std::string reason;
        if (!useSharedChassis(plan.shared, false, reason)) {
            writeError(error, errorSize, file + ": shared: " + reason);
            return -1;
        }
    }
    std::string journalError;
    if (!plan.journal.empty() && !journal::use(plan.journal, &journalError)) {
        writeError(error, errorSize, file + ": journal: cannot open the relay journal: " + journalError);
        return -1;
    }
    clearChassis();
    for (const CardPlan &card : plan.cards) {
        if (!addDevice(card.config)) {
            writeError(error, errorSize, file + ": " + card.config.resource + ": the simulated chassis refused the card");
            return -1;
        }
    }
    std::string stateError;
    if (!plan.stateFile.empty() && !useStateFile(plan.stateFile, stateError)) {
        writeError(error, errorSize, file + ": stateFile: " + stateError);
        return -1;
    }
    for (const CardPlan &card : plan.cards) presetIdentity(card);
    for (const WirePlan &wire : plan.wires) {
        std::string wireError;
        if (!wire.apply(wireError)) {
            writeError(error, errorSize, file + ": " + wire.entry + ": " + wireError);
            return -1;
        }
    }
    for (const FaultPlan &fault : plan.faults) {
        if (!fault.apply()) {
            writeError(error, errorSize, file + ": " + fault.entry + ": the simulated chassis refused the fault");
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
