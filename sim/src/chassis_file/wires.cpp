// Chassis files: wires between channels of the file's cards.
#include "chassis_file/wires.h"

#include "device.h"
#include "nets.h"

namespace xelsim::chassis_file {

namespace {

// Reads a wire's text into a WirePlan and later adds that wire to the chassis. readWire splits the
// text at its equals sign, and readEnd resolves each half to a canonical resource and a channel of
// that card's model. Both ends are then compared with the wires read before, through the map the
// caller passes from entry to entry. Reading changes only that map; the chassis is touched by
// apply, which needs the cards in place.
std::string trimmed(const std::string &t) {
    const std::size_t a = t.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

// "PXI1::9::INSTR/c132" into the file's card and its channel (lower case),
// refused when the card will not have the channel.
void readEnd(const std::string &end, const Where &where, const std::map<std::string, const CardConfig *> &cards,
             std::string &resource, std::string &channel) {
    const std::size_t slash = end.rfind('/');
    if (slash == std::string::npos || trimmed(end.substr(slash + 1)).empty())
        where.fail("expected RESOURCE/channel, got \"" + end + "\"");
    // The cards are looked up by canonical name, so the written resource is converted before the
    // search.
    resource = canonicalName(trimmed(end.substr(0, slash)), where);
    const std::string written = trimmed(end.substr(slash + 1));
    const auto card = cards.find(resource);
    if (card == cards.end()) where.fail(resource + " is not a card of the file");
    // The name modelChannel returns replaces the written one, so the comparisons in readWire work
    // on the model's names. An empty result means the model has no such channel.
    channel = modelChannel(card->second->vendorId, card->second->modelCode, written);
    if (channel.empty()) where.fail("the chassis has no channel " + resource + "/" + written);
}

}  // namespace

bool WirePlan::apply(std::string &error) const { return addWire(resourceA, channelA, resourceB, channelB, error); }

WirePlan readWire(const json &entry, const Where &where, const std::map<std::string, const CardConfig *> &cards,
                  std::map<std::string, std::string> &wired) {
    const std::string wire = text(entry, where);
    const std::size_t eq = wire.find('=');
    // Exactly one equals sign is allowed; "a = b = c" is refused rather than read as two wires.
    if (eq == std::string::npos || wire.find('=', eq + 1) != std::string::npos)
        where.fail("expected \"RESOURCE/channel = RESOURCE/channel\", got \"" + wire + "\"");
    WirePlan plan;
    plan.entry = where.text();
    readEnd(trimmed(wire.substr(0, eq)), where, cards, plan.resourceA, plan.channelA);
    readEnd(trimmed(wire.substr(eq + 1)), where, cards, plan.resourceB, plan.channelB);
    const std::string a = plan.resourceA + "/" + plan.channelA, b = plan.resourceB + "/" + plan.channelB;
    if (a == b) where.fail("a wire joins " + a + " to itself");
    // An end can be in one wire only. If wires[0] used an end, wires[1] naming it again fails with
    // a message that quotes wires[0].
    for (const std::string &end : {a, b}) {
        const auto first = wired.find(end);
        if (first != wired.end()) where.fail(end + " is wired already (" + first->second + ")");
    }
    // Recorded only after both ends passed, so a refused entry leaves the map as it was.
    wired[a] = wired[b] = plan.entry;
    return plan;
}

}  // namespace xelsim::chassis_file
