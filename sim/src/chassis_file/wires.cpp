// Chassis files: wires between channels of the file's cards.
#include "chassis_file/wires.h"

#include "nets.h"

namespace xelsim::chassis_file {

namespace {

std::string trimmed(const std::string &t) {
    const std::size_t a = t.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

// "PXI1::9::INSTR/c132" into the file's card and its channel.
void readEnd(const std::string &end, const Where &where, const std::set<std::string> &cards, std::string &resource,
             std::string &channel) {
    const std::size_t slash = end.rfind('/');
    if (slash == std::string::npos || trimmed(end.substr(slash + 1)).empty())
        where.fail("expected RESOURCE/channel, got \"" + end + "\"");
    resource = canonicalName(trimmed(end.substr(0, slash)), where);
    channel = trimmed(end.substr(slash + 1));
    if (cards.count(resource) == 0) where.fail(resource + " is not a card of the file");
}

}  // namespace

bool WirePlan::apply(std::string &error) const { return addWire(resourceA, channelA, resourceB, channelB, error); }

WirePlan readWire(const json &entry, const Where &where, const std::set<std::string> &cards) {
    const std::string wire = text(entry, where);
    const std::size_t eq = wire.find('=');
    if (eq == std::string::npos || wire.find('=', eq + 1) != std::string::npos)
        where.fail("expected \"RESOURCE/channel = RESOURCE/channel\", got \"" + wire + "\"");
    WirePlan plan;
    plan.entry = where.text();
    readEnd(trimmed(wire.substr(0, eq)), where, cards, plan.resourceA, plan.channelA);
    readEnd(trimmed(wire.substr(eq + 1)), where, cards, plan.resourceB, plan.channelB);
    return plan;
}

}  // namespace xelsim::chassis_file
