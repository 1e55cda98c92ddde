// Chassis files: the kinds of fault (busy registers, injected statuses,
// stuck chain bits and relays), each read by one row of a table.
#include "chassis_file/fault_kinds.h"

#include <algorithm>
#include <iterator>

#include "chassis.h"
#include "driver_card.h"
#include "faults.h"
#include "registers.h"
#include "trace.h"
#include "xelsim.h"
#include "xp_card.h"

namespace xelsim::chassis_file {

namespace {

// Ties the word used in a chassis file to the busy flag passed to the device.
struct BusyName {
    const char *name;
    XelsimBusy which;
};
// The error message in readBusyFault spells these names out by hand, so a new row needs a change
// there too.
constexpr BusyName kBusyNames[] = {
    {"spi", XELSIM_BUSY_SPI}, {"xp", XELSIM_BUSY_XP}, {"step", XELSIM_BUSY_STEP}, {"id", XELSIM_BUSY_ID}};


// What a fault's reader sees: its entry, where it sits, the file's cards.
struct FaultEntry {
    // The three references are valid only while the entry is being read. The actions run after the
    // parsed document is gone, so the readers must capture copies of values and never this struct
    // or its json.
    const json &entry;
    const Where &where;
    const std::set<std::string> &cards;

    // Returns a reference into the document, and relies on fail throwing so that a null pointer is
    // never dereferenced.
    const json &required(const char *key) const {
        const json *value = member(entry, key);
        if (value == nullptr) where.fail(std::string("\"") + key + "\" is missing");
        return *value;
    }
    // The callers' bounds all lie within int, so the cast does not change the number.
    int number(const char *key, long long min, long long max) const {
        return static_cast<int>(integer(required(key), where.key(key), min, max));
    }
    // The fallback is used only when the key is absent; a value that is present must be between 0
    // and the largest int.
    int optionalNumber(const char *key, int otherwise) const {
        return member(entry, key) != nullptr ? number(key, 0, 2147483647) : otherwise;
    }
    std::int32_t statusValue() const { return status(required("status"), where.key("status")); }
    // The fault's card: a resource of the file.
    std::string resource() const {
        // Put in canonical form before the lookup, because the set holds canonical names; the same
        // form later finds the device.
        std::string name = canonicalName(text(required("resource"), where.key("resource")), where.key("resource"));
        if (cards.count(name) == 0) where.key("resource").fail(name + " is not a card of this file");
        return name;
    }
};

std::function<bool()> readBusyFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const std::string name = text(f.required("register"), f.where.key("register"));
    // find_if gives the end of the table for an unknown name, which has to be ruled out before
    // busy is dereferenced.
    const auto busy = std::find_if(std::begin(kBusyNames), std::end(kBusyNames),
                                   [&](const BusyName &b) { return name == b.name; });
    if (busy == std::end(kBusyNames)) f.where.key("register").fail("expected spi, xp, step or id, got \"" + name + "\"");
    const XelsimBusy which = busy->which;
    if (member(f.entry, "reads") != nullptr) {
        // Busy for this many reads after each start of an action, then idle.
        if (member(f.entry, "on") != nullptr) f.where.fail("give \"on\" or \"reads\", not both");
        const int reads = f.number("reads", 1, 1000000);
        // The device is looked up when the action runs. While the file is being read its cards are
        // not in the chassis yet, so a pointer taken now would belong to the chassis about to be
        // replaced.
        return [resource, which, reads] {
            Device *device = findDevice(resource);
            if (device != nullptr) device->setBusyReads(which, reads);
            return device != nullptr;
        };
    }
    // Busy is the default when neither "on" nor "reads" is given. The entry is indexed only after
    // member has found the key.
    const bool on = member(f.entry, "on") == nullptr || flag(f.entry["on"], f.where.key("on"));
    return [resource, which, on] {
        Device *device = findDevice(resource);
        if (device != nullptr) device->setBusyFault(which, on);
        // False when the device is not in the chassis, which the loader reports as a refused
        // fault.
        return device != nullptr;
    };
}

std::uint16_t addressSpace(const json *value, const Where &where) {
    // Without the key the fault is not tied to one address space.
    if (value == nullptr) return XELSIM_ANY_SPACE;
    if (value->is_string() && value->get<std::string>() == "bar0") return reg::BAR0;
    if (value->is_string() && value->get<std::string>() == "bar2") return reg::BAR2;
    // Anything other than the two names must pass as a number that fits 16 bits, so the cast loses
    // nothing.
    return static_cast<std::uint16_t>(integer(*value, where, 0, 0xFFFF));
}

std::function<bool()> readStatusFault(const FaultEntry &f) {
    // The card is optional for this kind. When one is given, it must be a card of the file as for
    // the other kinds.
    const std::string resource = member(f.entry, "resource") != nullptr ? f.resource() : std::string();
    const std::string opName = text(f.required("op"), f.where.key("op"));
    // Only a starting value: opNamed fills it in, and an unknown name fails before it is used.
    XelsimOp which = XELSIM_OP_OTHER;
    if (!trace::opNamed(opName, which)) {
        f.where.key("op").fail("unknown operation \"" + opName + "\" (known: " + trace::opNames() + ")");
    }
    const std::uint16_t space = addressSpace(member(f.entry, "space"), f.where.key("space"));
    std::uint64_t offset = XELSIM_ANY_OFFSET;
    if (const json *o = member(f.entry, "offset")) {
        // The upper limit is the largest signed 64-bit number and negatives are refused, so the
        // conversion to unsigned keeps the value.
        offset = static_cast<std::uint64_t>(integer(*o, f.where.key("offset"), 0, 0x7FFFFFFFFFFFFFFFLL));
    }
    const std::int32_t value = f.statusValue();
    // Both counts are 0 when left out and are handed on as they are.
    const int skip = f.optionalNumber("skip", 0);
    const int times = f.optionalNumber("times", 0);
    return [resource, which, space, offset, value, skip, times] {
        faults::addStatus(which, resource, space, offset, value, skip, times);
        // The fault goes to the fault list and not to a device, so there is no refusal to report
        // to the loader.
        return true;
    };
}

std::function<bool()> readOpenFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const std::int32_t value = f.statusValue();
    return [resource, value] {
        faults::setOpen(resource, value);
        return true;
    };
}

std::function<bool()> readAttributeFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const json &attr = f.required("attribute");
    ViAttr attribute = 0;
    // The attribute may be one of two names, a string starting with 0x, or a plain number. The
    // names are tried first, as integer would not know them.
    if (attr.is_string() && attr.get<std::string>() == "manfId") {
        attribute = visa::kAttrManufacturerId;
    } else if (attr.is_string() && attr.get<std::string>() == "modelCode") {
        // Any other string must start with a lowercase "0x"; "vendor" or "12" is refused here,
        // with the names that would do.
        attribute = visa::kAttrModelCode;
    } else if (attr.is_string() && attr.get<std::string>().compare(0, 2, "0x") != 0) {
        f.where.key("attribute").fail("expected manfId, modelCode or an attribute number, got " + shown(attr));
    } else {
        // The range covers all 32 bits, since attribute numbers may have the top bit set.
        attribute = static_cast<ViAttr>(integer(attr, f.where.key("attribute"), 0, 0xFFFFFFFFLL));
    }
    const std::int32_t value = f.statusValue();
    return [resource, attribute, value] {
        faults::setAttribute(resource, attribute, value);
        return true;
    };
}

std::function<bool()> readResourceManagerFault(const FaultEntry &f) {
    // No card is involved. This kind, like a status fault without a resource, therefore works in a
    // file whose list of cards is empty.
    const std::int32_t value = f.statusValue();
    return [value] {
        faults::setResourceManager(value);
        return true;
    };
}

std::function<bool()> readChainBitFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    // Words and bits count from 0, so the last position is bit 31 of word 47. The value is the
    // level at which the bit sticks.
    const int word = f.number("word", 0, 47), bit = f.number("bit", 0, 31), value = f.number("value", 0, 1);
    return [resource, word, bit, value] {
        DriverCard *card = findCard<DriverCard>(resource.c_str());
        // Reading the entry checks only that the resource is in the file. A card of another type
        // gives null here, and the fault is refused when the loader applies it.
        return card != nullptr && card->setStuckChainBit(word, bit, value);
    };
}

// The module counts from 1 to 12, as every other module number of a chassis
// file and of the library's interface; the card keeps it at index module - 1.
std::function<bool()> readStuckRelayFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    // Only the module is shifted: module 12 becomes index 11, while driver and bit already count
    // from 0 in the file.
    const int module = f.number("module", 1, kXpModules) - 1, driver = f.number("driver", 0, kXpDrivers - 1);
    const int bit = f.number("bit", 0, kXpBits - 1), state = f.number("state", 0, 1);
    return [resource, module, driver, bit, state] {
        XpCard *card = findCard<XpCard>(resource.c_str());
        return card != nullptr && card->relayTest().setStuck(module, driver, bit, state);
    };
}

// One row per fault kind: its name, its keys besides "fault", its reader.
struct FaultKind {
    const char *name;
    std::vector<const char *> keys;
    // Checks the entry and returns the action without running it, so a bad fault is found before
    // the chassis is touched.
    std::function<bool()> (*read)(const FaultEntry &entry);
};
// A key must be listed in its row as well as read by the reader, or onlyKeys refuses the entry
// first.
const FaultKind kFaultKinds[] = {
    {"busy", {"resource", "register", "on", "reads"}, readBusyFault},
    {"status", {"resource", "op", "space", "offset", "status", "skip", "times"}, readStatusFault},
    {"open", {"resource", "status"}, readOpenFault},
    {"attribute", {"resource", "attribute", "status"}, readAttributeFault},
    {"resourceManager", {"status"}, readResourceManagerFault},
    {"chainBit", {"resource", "word", "bit", "value"}, readChainBitFault},
    {"stuckRelay", {"resource", "module", "driver", "bit", "state"}, readStuckRelayFault},
};

// "busy, status, ..." with the last one joined by lastJoin.
std::string faultKindNames(const char *lastJoin) {
    std::string names;
    const std::size_t n = std::size(kFaultKinds);
    // The first name gets nothing in front, the last gets lastJoin and the others a comma. With "
    // or " the list ends in "chainBit or stuckRelay".
    for (std::size_t i = 0; i < n; ++i) names += std::string(i == 0 ? "" : i + 1 == n ? lastJoin : ", ") + kFaultKinds[i].name;
    return names;
}
}  // namespace

FaultPlan readFault(const json &entry, const Where &where, const std::set<std::string> &cards) {
    if (!entry.is_object()) where.fail("expected an object, got " + shown(entry));
    const json *kindValue = member(entry, "fault");
    if (kindValue == nullptr) where.fail("\"fault\" is missing (" + faultKindNames(" or ") + ")");
    // The kind is settled before the other keys are checked, because it decides which of them are
    // allowed.
    const std::string kind = text(*kindValue, where.key("fault"));
    for (const FaultKind &k : kFaultKinds) {
        if (kind != k.name) continue;
        // "fault" is added here because the rows leave it out; without it each entry would be
        // refused for its own kind.
        std::vector<const char *> keys = {"fault"};
        keys.insert(keys.end(), k.keys.begin(), k.keys.end());
        onlyKeys(entry, where, keys);
        // The entry's position is kept as text, so the loader can still name it if the action is
        // refused later.
        return {where.text(), k.read(FaultEntry{entry, where, cards})};
    }
    where.key("fault").fail("unknown fault \"" + kind + "\" (known: " + faultKindNames(", ") + ")");
}

}  // namespace xelsim::chassis_file
