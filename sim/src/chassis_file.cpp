// Control interface: chassis files.  A chassis file is JSON that describes
// the resources of a simulated chassis, the state file of their non-volatile
// memory, initial identity numbers and faults to inject (docs/chassis-file.md).
// The whole file is read and checked first; only a valid file replaces the
// current chassis.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chassis.h"
#include "resource_expr.h"
#include "xelsim.h"

namespace {

using nlohmann::json;

// A problem in the file: the text names the entry and what is wrong.
struct FileError {
    std::string message;
};

constexpr std::uint16_t kDefaultVendor = 0x10EE;
constexpr std::uint32_t kDefaultXpTemperature = 200;  // 25.0 degrees, in eighths
constexpr std::uint16_t kXpModelCode = 0x021A;
constexpr int kXpModules = 12;
constexpr std::uint32_t kSnRecord = 0x1F0000;
constexpr std::uint32_t kHwRecord = 0x1E0000;

// Model names of the card family, by PCI model code.
struct ModelName {
    const char *name;
    std::uint16_t code;
    bool flashIdentity;  // serial and hardware numbers in flash records
};
constexpr ModelName kModelNames[] = {
    {"7350", 0x001A, false},  {"7360", 0x031A, false}, {"7361", 0x031B, false}, {"7370K", 0x041A, false},
    {"7350K", 0x001B, true},  {"7362", 0x031C, true},  {"7363", 0x031D, true},  {"7920", 0x091A, false},
    {"7340", 0x021A, false},  {"7351K", 0x011B, true}, {"7390", 0x061A, true},  {"7351", 0x001C, true},
    {"683", 0x0711, false},
};

const ModelName *modelOfCode(std::uint16_t code) {
    for (const ModelName &m : kModelNames) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

// VISA statuses a file may name instead of giving the number.
struct StatusName {
    const char *name;
    std::int32_t value;
};
constexpr StatusName kStatusNames[] = {
    {"VI_SUCCESS", 0},
    {"VI_SUCCESS_MAX_CNT", 0x3FFF0006},
    {"VI_ERROR_SYSTEM_ERROR", static_cast<std::int32_t>(0xBFFF0000u)},
    {"VI_ERROR_INV_OBJECT", static_cast<std::int32_t>(0xBFFF000Eu)},
    {"VI_ERROR_INV_EXPR", static_cast<std::int32_t>(0xBFFF0010u)},
    {"VI_ERROR_RSRC_NFOUND", static_cast<std::int32_t>(0xBFFF0011u)},
    {"VI_ERROR_INV_RSRC_NAME", static_cast<std::int32_t>(0xBFFF0012u)},
    {"VI_ERROR_INV_ACC_MODE", static_cast<std::int32_t>(0xBFFF0013u)},
    {"VI_ERROR_TMO", static_cast<std::int32_t>(0xBFFF0015u)},
    {"VI_ERROR_NSUP_ATTR", static_cast<std::int32_t>(0xBFFF001Du)},
    {"VI_ERROR_INV_SPACE", static_cast<std::int32_t>(0xBFFF004Eu)},
    {"VI_ERROR_INV_OFFSET", static_cast<std::int32_t>(0xBFFF0051u)},
    {"VI_ERROR_NSUP_OFFSET", static_cast<std::int32_t>(0xBFFF0054u)},
    {"VI_ERROR_NSUP_OPER", static_cast<std::int32_t>(0xBFFF0067u)},
    {"VI_ERROR_RSRC_BUSY", static_cast<std::int32_t>(0xBFFF0072u)},
};

struct OpName {
    const char *name;
    XelsimOp op;
};
constexpr OpName kOpNames[] = {
    {"openDefaultRM", XELSIM_OP_OPEN_DEFAULT_RM},
    {"findRsrc", XELSIM_OP_FIND_RSRC},
    {"findNext", XELSIM_OP_FIND_NEXT},
    {"open", XELSIM_OP_OPEN},
    {"close", XELSIM_OP_CLOSE},
    {"getAttribute", XELSIM_OP_GET_ATTRIBUTE},
    {"setAttribute", XELSIM_OP_SET_ATTRIBUTE},
    {"in8", XELSIM_OP_IN8},
    {"out8", XELSIM_OP_OUT8},
    {"in32", XELSIM_OP_IN32},
    {"out32", XELSIM_OP_OUT32},
    {"moveIn32", XELSIM_OP_MOVE_IN32},
    {"moveOut32", XELSIM_OP_MOVE_OUT32},
};

struct BusyName {
    const char *name;
    XelsimBusy which;
};
constexpr BusyName kBusyNames[] = {
    {"spi", XELSIM_BUSY_SPI}, {"xp", XELSIM_BUSY_XP}, {"step", XELSIM_BUSY_STEP}, {"id", XELSIM_BUSY_ID}};

// Where in the file a value sits, for messages: "cards[2] (PXI1::3::INSTR): fpgaVersion".
class Where {
public:
    explicit Where(std::string entry) : entry_(std::move(entry)) {}
    Where key(const std::string &name) const { return Where(entry_ + ": " + name); }
    [[noreturn]] void fail(const std::string &what) const { throw FileError{entry_ + ": " + what}; }
    const std::string &text() const { return entry_; }

private:
    std::string entry_;
};

std::string shown(const json &value) {
    std::string text = value.dump();
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// Only the listed keys ("comment" is always allowed).
void onlyKeys(const json &object, const Where &where, std::initializer_list<const char *> keys) {
    if (!object.is_object()) where.fail("expected an object, got " + shown(object));
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = it.key() == "comment";
        std::string list;
        for (const char *k : keys) {
            known = known || it.key() == k;
            list += std::string(list.empty() ? "" : ", ") + k;
        }
        if (!known) where.fail("unknown key \"" + it.key() + "\" (known keys: " + list + ")");
    }
}

// An integer given as a JSON number or as a string in decimal or 0x-hexadecimal.
long long integer(const json &value, const Where &where, long long min, long long max) {
    long long v = 0;
    bool ok = false;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            std::uint64_t u = value.get<std::uint64_t>();
            ok = u <= static_cast<std::uint64_t>(max);
            v = static_cast<long long>(u);
        } else {
            v = value.get<long long>();
            ok = true;
        }
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *digits = hex ? s.c_str() + 2 : s.c_str();
        char *end = nullptr;
        if (*digits != '\0' && *digits != '-' && *digits != '+' && *digits != ' ') {
            unsigned long long u = std::strtoull(digits, &end, hex ? 16 : 10);
            ok = end != nullptr && *end == '\0' && u <= static_cast<unsigned long long>(max);
            v = static_cast<long long>(u);
        }
    }
    if (!ok || v < min || v > max) {
        where.fail("expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                   " (decimal, or a string \"0x...\"), got " + shown(value));
    }
    return v;
}

const json *member(const json &object, const char *key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text(const json &value, const Where &where) {
    if (!value.is_string() || value.get<std::string>().empty()) where.fail("expected a text, got " + shown(value));
    return value.get<std::string>();
}

bool flag(const json &value, const Where &where) {
    if (value.is_boolean()) return value.get<bool>();
    return integer(value, where, 0, 1) != 0;
}

std::int32_t status(const json &value, const Where &where) {
    if (value.is_string()) {
        const std::string name = value.get<std::string>();
        for (const StatusName &s : kStatusNames) {
            if (name == s.name) return s.value;
        }
        if (name.compare(0, 2, "0x") == 0 || name.compare(0, 2, "0X") == 0) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL)));
        }
        std::string names;
        for (const StatusName &s : kStatusNames) names += std::string(names.empty() ? "" : ", ") + s.name;
        where.fail("unknown status \"" + name + "\" (give a number, \"0x...\" or one of " + names + ")");
    }
    return static_cast<std::int32_t>(integer(value, where, -2147483648LL, 2147483647LL));
}

// FPGA version: the register value, or the text the library shows for it
// ("1.03" for driver-word cards: major << 16 | minor; "1.0a" for the 7340,
// whose register holds 100 * major + minor, shown as hexadecimal digits).
std::uint32_t fpgaVersion(const json &value, const Where &where, bool xp) {
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        size_t dot = s.find('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < s.size()) {
            const std::string major = s.substr(0, dot);
            const std::string minor = s.substr(dot + 1);
            const char *allowed = xp ? "0123456789abcdefABCDEF" : "0123456789";
            if (major.find_first_not_of(allowed) == std::string::npos &&
                minor.find_first_not_of(allowed) == std::string::npos && major.size() <= 5 && minor.size() <= 5) {
                unsigned long ma = std::strtoul(major.c_str(), nullptr, xp ? 16 : 10);
                unsigned long mi = std::strtoul(minor.c_str(), nullptr, xp ? 16 : 10);
                if (xp && mi < 100 && ma <= 42949671) return static_cast<std::uint32_t>(ma * 100 + mi);
                if (!xp && ma <= 0xFFFF && mi <= 0xFFFF) return static_cast<std::uint32_t>(ma << 16 | mi);
            }
        }
        if (s.compare(0, 2, "0x") != 0 && s.compare(0, 2, "0X") != 0) {
            where.fail(std::string("expected the register value or a version text such as ") +
                       (xp ? "\"1.02\" (hexadecimal digits, minor below 100)" : "\"1.03\"") + ", got " + shown(value));
        }
    }
    return static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL));
}

std::uint32_t serialNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10000000, 99999999));
}
std::uint32_t hardwareNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10, 99));
}

// The 7340's identity value: serial * 100 + hardware in 32 bits.
std::uint32_t xpIdentity(std::uint32_t serial, std::uint32_t hardware, const Where &where) {
    std::uint64_t value = static_cast<std::uint64_t>(serial) * 100 + hardware;
    if (value >= 0xFFFFFFFFull) {  // 0xFFFFFFFF itself reads as "unset"
        where.fail("serial number " + std::to_string(serial) + " with hardware number " + std::to_string(hardware) +
                   " does not fit the 7340's 32-bit identity value (serial * 100 + hardware, at most 4294967294)");
    }
    return static_cast<std::uint32_t>(value);
}

struct CardPlan {
    std::string resource;  // canonical
    XelsimCardSpec spec{};
    bool flashIdentity = false;
    int serial = -1;    // flash-record cards: initial SN record (-1: none)
    int hardware = -1;  // flash-record cards: initial HW record (-1: none)
    std::vector<std::pair<int, std::uint32_t>> xpIdentity;  // 7340: index (0 card, 1..12 modules), value
};

struct FaultPlan {
    std::string entry;
    std::function<int()> apply;
};

struct Plan {
    std::vector<CardPlan> cards;
    std::string stateFile;  // empty: none
    std::vector<FaultPlan> faults;
};

std::string canonicalName(const std::string &resource, const Where &where) {
    xelsim::PxiName name;
    if (!xelsim::parsePxiName(resource, name) || name.function != 0) {
        where.fail("\"" + resource + "\" is not a PXI resource name such as \"PXI1::5::INSTR\"");
    }
    return name.canonical();
}

CardPlan readCard(const json &entry, const Where &at) {
    onlyKeys(entry, at,
             {"resource", "model", "modelCode", "vendor", "fpgaVersion", "temperature", "modulesPresent", "inplace",
              "serialNumber", "hardwareNumber", "modules"});
    CardPlan card;
    const json *resource = member(entry, "resource");
    if (resource == nullptr) at.fail("\"resource\" is missing");
    card.resource = canonicalName(text(*resource, at.key("resource")), at.key("resource"));
    const Where where(at.text() + " (" + card.resource + ")");

    const json *model = member(entry, "model");
    const json *modelCode = member(entry, "modelCode");
    if (model == nullptr && modelCode == nullptr) where.fail("give \"model\" (such as \"7350\") or \"modelCode\"");
    if (modelCode != nullptr) card.spec.modelCode = static_cast<std::uint16_t>(integer(*modelCode, where.key("modelCode"), 0, 0xFFFF));
    if (model != nullptr) {
        const std::string name = text(*model, where.key("model"));
        const ModelName *found = nullptr;
        std::string names;
        for (const ModelName &m : kModelNames) {
            if (name == m.name) found = &m;
            names += std::string(names.empty() ? "" : ", ") + m.name;
        }
        if (found == nullptr) where.key("model").fail("unknown model \"" + name + "\" (known: " + names + "; give \"modelCode\" for others)");
        if (modelCode != nullptr && card.spec.modelCode != found->code) {
            where.fail("\"model\" " + name + " and \"modelCode\" " + shown(*modelCode) + " disagree");
        }
        card.spec.modelCode = found->code;
    }
    const ModelName *known = modelOfCode(card.spec.modelCode);
    const bool xp = card.spec.modelCode == kXpModelCode;
    card.flashIdentity = known != nullptr && known->flashIdentity;
    const std::string modelText = known != nullptr ? std::string("the ") + known->name : "a card of this model code";

    const json *vendor = member(entry, "vendor");
    card.spec.vendorId = vendor != nullptr ? static_cast<std::uint16_t>(integer(*vendor, where.key("vendor"), 0, 0xFFFF))
                                           : kDefaultVendor;
    const json *fpga = member(entry, "fpgaVersion");
    card.spec.fpgaVersion =
        fpga != nullptr ? fpgaVersion(*fpga, where.key("fpgaVersion"), xp) : xelsim::defaultFpgaVersion(card.spec.modelCode);

    auto xpOnly = [&](const char *key) {
        if (member(entry, key) != nullptr && !xp) where.key(key).fail("only a 7340 has this (" + modelText + " does not)");
    };
    for (const char *key : {"temperature", "modulesPresent", "inplace", "modules"}) xpOnly(key);
    card.spec.temperature = xp ? kDefaultXpTemperature : 0;
    if (const json *t = member(entry, "temperature")) {
        if (!t->is_number() || t->get<double>() < 0 || t->get<double>() > 500000000.0) {
            where.key("temperature").fail("expected degrees as a number of 0 or more, got " + shown(*t));
        }
        card.spec.temperature = static_cast<std::uint32_t>(t->get<double>() * 8 + 0.5);  // the card counts eighths
    }
    const json *present = member(entry, "modulesPresent");
    const json *inplace = member(entry, "inplace");
    if (present != nullptr && inplace != nullptr) where.fail("give \"modulesPresent\" or \"inplace\", not both");
    if (inplace != nullptr) card.spec.inplace = static_cast<std::uint32_t>(integer(*inplace, where.key("inplace"), 0, 0xFFFFFFFFLL));
    if (present != nullptr && !(present->is_string() && present->get<std::string>() == "all")) {
        const Where w = where.key("modulesPresent");
        if (!present->is_array()) w.fail("expected \"all\" or a list of module numbers 1-12, got " + shown(*present));
        std::uint32_t loops = (1u << kXpModules) - 1;  // a 1 bit: the module's loop is open (no module)
        for (const json &m : *present) loops &= ~(1u << (integer(m, w, 1, kXpModules) - 1));
        card.spec.inplace = loops;
    }

    const json *serial = member(entry, "serialNumber");
    const json *hardware = member(entry, "hardwareNumber");
    if ((serial != nullptr || hardware != nullptr) && !card.flashIdentity && !xp) {
        where.key(serial != nullptr ? "serialNumber" : "hardwareNumber").fail(modelText + " keeps no identity numbers");
    }
    if (card.flashIdentity) {
        if (serial != nullptr) card.serial = static_cast<int>(serialNumber(*serial, where.key("serialNumber")));
        if (hardware != nullptr) card.hardware = static_cast<int>(hardwareNumber(*hardware, where.key("hardwareNumber")));
    }
    if (xp && (serial != nullptr || hardware != nullptr)) {
        if (serial == nullptr || hardware == nullptr) {
            where.fail("a 7340 keeps one identity value: give both \"serialNumber\" and \"hardwareNumber\"");
        }
        card.xpIdentity.emplace_back(0, xpIdentity(serialNumber(*serial, where.key("serialNumber")),
                                                   hardwareNumber(*hardware, where.key("hardwareNumber")), where));
    }
    if (const json *modules = member(entry, "modules")) {
        if (!modules->is_array()) where.key("modules").fail("expected a list of modules, got " + shown(*modules));
        std::set<long long> seen;
        for (size_t i = 0; i < modules->size(); ++i) {
            const json &m = (*modules)[i];
            const Where w = where.key("modules[" + std::to_string(i) + "]");
            onlyKeys(m, w, {"module", "serialNumber", "hardwareNumber"});
            for (const char *key : {"module", "serialNumber", "hardwareNumber"}) {
                if (member(m, key) == nullptr) w.fail(std::string("\"") + key + "\" is missing");
            }
            long long k = integer(m["module"], w.key("module"), 1, kXpModules);
            if (!seen.insert(k).second) w.key("module").fail("module " + std::to_string(k) + " is given twice");
            card.xpIdentity.emplace_back(
                static_cast<int>(k), xpIdentity(serialNumber(m["serialNumber"], w.key("serialNumber")),
                                                hardwareNumber(m["hardwareNumber"], w.key("hardwareNumber")), w));
        }
    }
    return card;
}

// Names a resource of the file: the fault's card.
std::string faultResource(const json &entry, const Where &where, const std::set<std::string> &cards) {
    const json *resource = member(entry, "resource");
    if (resource == nullptr) where.fail("\"resource\" is missing");
    std::string name = canonicalName(text(*resource, where.key("resource")), where.key("resource"));
    if (cards.count(name) == 0) where.key("resource").fail(name + " is not a card of this file");
    return name;
}

const json &required(const json &entry, const char *key, const Where &where) {
    const json *value = member(entry, key);
    if (value == nullptr) where.fail(std::string("\"") + key + "\" is missing");
    return *value;
}

FaultPlan readFault(const json &entry, const Where &where, const std::set<std::string> &cards) {
    if (!entry.is_object()) where.fail("expected an object, got " + shown(entry));
    const json *kindValue = member(entry, "fault");
    if (kindValue == nullptr) {
        where.fail("\"fault\" is missing (busy, status, open, attribute, resourceManager, chainBit or stuckRelay)");
    }
    const std::string kind = text(*kindValue, where.key("fault"));
    FaultPlan plan;
    plan.entry = where.text();
    if (kind == "busy") {
        onlyKeys(entry, where, {"fault", "resource", "register", "on", "reads"});
        std::string resource = faultResource(entry, where, cards);
        std::string reg = text(required(entry, "register", where), where.key("register"));
        const BusyName *busy = nullptr;
        for (const BusyName &b : kBusyNames) {
            if (reg == b.name) busy = &b;
        }
        if (busy == nullptr) where.key("register").fail("expected spi, xp, step or id, got \"" + reg + "\"");
        XelsimBusy which = busy->which;
        if (member(entry, "reads") != nullptr) {
            // Busy for this many reads after each start of an action, then idle.
            if (member(entry, "on") != nullptr) where.fail("give \"on\" or \"reads\", not both");
            int reads = static_cast<int>(integer(entry["reads"], where.key("reads"), 1, 1000000));
            plan.apply = [resource, which, reads] { return xelsim_fault_busy_reads(resource.c_str(), which, reads); };
        } else {
            int on = member(entry, "on") != nullptr ? flag(entry["on"], where.key("on")) : 1;
            plan.apply = [resource, which, on] { return xelsim_fault_busy(resource.c_str(), which, on); };
        }
    } else if (kind == "status") {
        onlyKeys(entry, where, {"fault", "resource", "op", "space", "offset", "status", "skip", "times"});
        std::string resource;
        if (member(entry, "resource") != nullptr) resource = faultResource(entry, where, cards);
        std::string opName = text(required(entry, "op", where), where.key("op"));
        const OpName *op = nullptr;
        std::string names;
        for (const OpName &o : kOpNames) {
            if (opName == o.name) op = &o;
            names += std::string(names.empty() ? "" : ", ") + o.name;
        }
        if (op == nullptr) where.key("op").fail("unknown operation \"" + opName + "\" (known: " + names + ")");
        std::uint16_t space = 0;
        const json *spaceValue = member(entry, "space");
        if (spaceValue != nullptr) {
            if (spaceValue->is_string() && spaceValue->get<std::string>() == "bar0") {
                space = 11;
            } else if (spaceValue->is_string() && spaceValue->get<std::string>() == "bar2") {
                space = 13;
            } else {
                space = static_cast<std::uint16_t>(integer(*spaceValue, where.key("space"), 0, 0xFFFF));
            }
        } else {
            space = XELSIM_ANY_SPACE;
        }
        std::uint64_t offset = XELSIM_ANY_OFFSET;
        if (const json *o = member(entry, "offset")) offset = static_cast<std::uint64_t>(integer(*o, where.key("offset"), 0, 0x7FFFFFFFFFFFFFFFLL));
        std::int32_t value = status(required(entry, "status", where), where.key("status"));
        int skip = member(entry, "skip") ? static_cast<int>(integer(entry["skip"], where.key("skip"), 0, 2147483647)) : 0;
        int times = member(entry, "times") ? static_cast<int>(integer(entry["times"], where.key("times"), 0, 2147483647)) : 0;
        XelsimOp which = op->op;
        plan.apply = [resource, which, space, offset, value, skip, times] {
            return xelsim_fault_status(resource.empty() ? nullptr : resource.c_str(), which, space, offset, value, skip,
                                       times);
        };
    } else if (kind == "open") {
        onlyKeys(entry, where, {"fault", "resource", "status"});
        std::string resource = faultResource(entry, where, cards);
        std::int32_t value = status(required(entry, "status", where), where.key("status"));
        plan.apply = [resource, value] { return xelsim_fault_open(resource.c_str(), value); };
    } else if (kind == "attribute") {
        onlyKeys(entry, where, {"fault", "resource", "attribute", "status"});
        std::string resource = faultResource(entry, where, cards);
        const json &attr = required(entry, "attribute", where);
        std::uint32_t attribute = 0;
        if (attr.is_string() && attr.get<std::string>() == "manfId") {
            attribute = 0x3FFF00D9u;
        } else if (attr.is_string() && attr.get<std::string>() == "modelCode") {
            attribute = 0x3FFF00DFu;
        } else if (attr.is_string() && attr.get<std::string>().compare(0, 2, "0x") != 0) {
            where.key("attribute").fail("expected manfId, modelCode or an attribute number, got " + shown(attr));
        } else {
            attribute = static_cast<std::uint32_t>(integer(attr, where.key("attribute"), 0, 0xFFFFFFFFLL));
        }
        std::int32_t value = status(required(entry, "status", where), where.key("status"));
        plan.apply = [resource, attribute, value] { return xelsim_fault_attribute(resource.c_str(), attribute, value); };
    } else if (kind == "resourceManager") {
        onlyKeys(entry, where, {"fault", "status"});
        std::int32_t value = status(required(entry, "status", where), where.key("status"));
        plan.apply = [value] {
            xelsim_fault_resource_manager(value);
            return 0;
        };
    } else if (kind == "chainBit") {
        onlyKeys(entry, where, {"fault", "resource", "word", "bit", "value"});
        std::string resource = faultResource(entry, where, cards);
        int word = static_cast<int>(integer(required(entry, "word", where), where.key("word"), 0, 47));
        int bit = static_cast<int>(integer(required(entry, "bit", where), where.key("bit"), 0, 31));
        int value = static_cast<int>(integer(required(entry, "value", where), where.key("value"), 0, 1));
        plan.apply = [resource, word, bit, value] { return xelsim_fault_chain_bit(resource.c_str(), word, bit, value); };
    } else if (kind == "stuckRelay") {
        onlyKeys(entry, where, {"fault", "resource", "module", "driver", "bit", "state"});
        std::string resource = faultResource(entry, where, cards);
        int module = static_cast<int>(integer(required(entry, "module", where), where.key("module"), 0, 11));
        int driver = static_cast<int>(integer(required(entry, "driver", where), where.key("driver"), 0, 47));
        int bit = static_cast<int>(integer(required(entry, "bit", where), where.key("bit"), 0, 7));
        int state = static_cast<int>(integer(required(entry, "state", where), where.key("state"), 0, 1));
        plan.apply = [resource, module, driver, bit, state] {
            return xelsim_fault_stuck_relay(resource.c_str(), module, driver, bit, state);
        };
    } else {
        where.key("fault").fail("unknown fault \"" + kind +
                                "\" (known: busy, status, open, attribute, resourceManager, chainBit, stuckRelay)");
    }
    return plan;
}

bool isAbsolute(const std::string &path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// A relative state-file path counts from the chassis file's folder.
std::string besideFile(const std::string &file, const std::string &path) {
    if (isAbsolute(path)) return path;
    size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

// The state file must be a state file when it exists, and creatable
// otherwise.
void checkStateFile(const std::string &path, const Where &where) {
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char head[16] = {};
        const size_t n = std::fread(head, 1, sizeof head - 1, f);
        std::fclose(f);
        if (n > 0 && std::strncmp(head, "xelsim-state", 12) != 0) {
            where.fail(path + " exists and is not a state file of the simulated chassis");
        }
        return;
    }
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) where.fail("cannot create the state file " + path);
    std::fclose(f);
    std::remove(path.c_str());
}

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
    onlyKeys(doc, top, {"cards", "stateFile", "faults"});
    Plan plan;
    const json *cards = member(doc, "cards");
    if (cards == nullptr || !cards->is_array()) top.fail("\"cards\" must be a list of cards");
    std::set<std::string> names;
    for (size_t i = 0; i < cards->size(); ++i) {
        CardPlan card = readCard((*cards)[i], Where("cards[" + std::to_string(i) + "]"));
        if (!names.insert(card.resource).second) {
            Where("cards[" + std::to_string(i) + "]").fail(card.resource + " is given twice");
        }
        plan.cards.push_back(std::move(card));
    }
    if (const json *state = member(doc, "stateFile")) {
        plan.stateFile = besideFile(path, text(*state, Where("stateFile")));
        checkStateFile(plan.stateFile, Where("stateFile"));
    }
    if (const json *faults = member(doc, "faults")) {
        if (!faults->is_array()) Where("faults").fail("expected a list of faults, got " + shown(*faults));
        for (size_t i = 0; i < faults->size(); ++i) {
            plan.faults.push_back(readFault((*faults)[i], Where("faults[" + std::to_string(i) + "]"), names));
        }
    }
    return plan;
}

bool recordUnset(const std::string &resource, std::uint32_t address) {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    if (xelsim_flash_read(resource.c_str(), address, bytes, sizeof bytes) != 0) return false;
    return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
}

// Identity numbers of the file are initial values: they go into a card whose
// non-volatile memory holds none yet (values kept in the state file win).
void presetIdentity(const CardPlan &card) {
    const char *name = card.resource.c_str();
    if (card.serial >= 0 && recordUnset(card.resource, kSnRecord)) {
        const std::uint32_t sn = static_cast<std::uint32_t>(card.serial);
        const std::uint8_t record[4] = {static_cast<std::uint8_t>(sn >> 24), static_cast<std::uint8_t>(sn >> 16),
                                        static_cast<std::uint8_t>(sn >> 8), static_cast<std::uint8_t>(sn)};
        xelsim_flash_write(name, kSnRecord, record, sizeof record);
    }
    if (card.hardware >= 0 && recordUnset(card.resource, kHwRecord)) {
        const std::uint8_t hw = static_cast<std::uint8_t>(card.hardware);
        const std::uint8_t record[4] = {hw, hw, hw, hw};
        xelsim_flash_write(name, kHwRecord, record, sizeof record);
    }
    for (const auto &identity : card.xpIdentity) {
        std::uint32_t current = 0;
        if (xelsim_xp_identity(name, identity.first, &current) == 0 && current == 0xFFFFFFFFu) {
            xelsim_set_xp_identity(name, identity.first, identity.second);
        }
    }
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
    std::lock_guard<std::recursive_mutex> lock(xelsim::chassisMutex());
    xelsim_clear();
    for (const CardPlan &card : plan.cards) {
        XelsimCardSpec spec = card.spec;
        spec.resourceName = card.resource.c_str();
        if (xelsim_add_card(&spec) != 0) {
            writeError(error, errorSize, file + ": " + card.resource + ": the simulated chassis refused the card");
            return -1;
        }
    }
    if (!plan.stateFile.empty() && xelsim_set_state_file(plan.stateFile.c_str()) != 0) {
        writeError(error, errorSize, file + ": stateFile: cannot use the state file " + plan.stateFile);
        return -1;
    }
    for (const CardPlan &card : plan.cards) presetIdentity(card);
    for (const FaultPlan &fault : plan.faults) {
        if (fault.apply() != 0) {
            writeError(error, errorSize, file + ": " + fault.entry + ": the simulated chassis refused the fault");
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
