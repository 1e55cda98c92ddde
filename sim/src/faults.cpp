// Injected VISA statuses: their tables and how each call consumes them.
#include "faults.h"

#include <map>
#include <utility>
#include <vector>

namespace xelsim::faults {

namespace {

// Keeps one process-wide set of injected statuses that the setters fill and the lookups read.
// Counted faults sit in a list searched in insertion order, and a lookup there uses up the entries
// it meets. Open, attribute and resource manager faults are plain values that reads leave in place
// until a 0 or clear() removes them. The functions take no lock themselves.
struct StatusFault {
    XelsimOp op;
    std::string resource;
    ViUInt16 space;
    std::uint64_t offset;
    ViStatus status;
    int skip;
    int times;  // left to inject; 0: without end
    bool endless;
};

struct FaultState {
    std::vector<StatusFault> statusFaults;
    std::map<std::string, ViStatus> openFaults;
    std::map<std::pair<std::string, ViAttr>, ViStatus> attributeFaults;
    ViStatus resourceManager = 0;
};

FaultState &state() {
    // Built on first use, so code running during static initialization can already add faults.
    static FaultState s;
    return s;
}

bool isRegisterOp(XelsimOp op) {
    return op == XELSIM_OP_IN8 || op == XELSIM_OP_OUT8 || op == XELSIM_OP_IN32 || op == XELSIM_OP_OUT32 ||
           op == XELSIM_OP_MOVE_IN32 || op == XELSIM_OP_MOVE_OUT32;
}

}  // namespace

void addStatus(XelsimOp op, const std::string &resource, ViUInt16 space, std::uint64_t offset, ViStatus status,
               int skip, int times) {
    // A times of 0 or less sets endless, and a negative skip counts as 0.
    state().statusFaults.push_back(
        {op, resource, space, offset, status, skip > 0 ? skip : 0, times > 0 ? times : 0, times <= 0});
}

bool status(XelsimOp op, const std::string &resource, ViUInt16 space, std::uint64_t offset, ViStatus &status) {
    auto &faults = state().statusFaults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || (!it->resource.empty() && it->resource != resource)) continue;
        // Space and offset narrow register accesses only; for other operations they are ignored.
        if (isRegisterOp(op) && ((it->space != XELSIM_ANY_SPACE && it->space != space) ||
                                 (it->offset != XELSIM_ANY_OFFSET && it->offset != offset))) {
            continue;
        }
        // A skipping fault counts this access but lets later entries still apply to it. With skip
        // 2 and times 1, the third match gets the status.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        status = it->status;
        // Endless faults never count down. The erase invalidates the iterator, so the loop must
        // end here.
        if (!it->endless && --it->times == 0) faults.erase(it);
        return true;
    }
    return false;
}

void setOpen(const std::string &resource, ViStatus status) {
    if (status == 0) state().openFaults.erase(resource);
    else state().openFaults[resource] = status;
}

ViStatus open(const std::string &resource) {
    auto it = state().openFaults.find(resource);
    return it == state().openFaults.end() ? 0 : it->second;
}

void setAttribute(const std::string &resource, ViAttr attribute, ViStatus status) {
    if (status == 0) state().attributeFaults.erase({resource, attribute});
    else state().attributeFaults[{resource, attribute}] = status;
}

ViStatus attribute(const std::string &resource, ViAttr attribute) {
    auto it = state().attributeFaults.find({resource, attribute});
    return it == state().attributeFaults.end() ? 0 : it->second;
}

void setResourceManager(ViStatus status) { state().resourceManager = status; }
ViStatus resourceManager() { return state().resourceManager; }

void clear() { state() = FaultState{}; }

}  // namespace xelsim::faults
