// Control interface: chassis files.  A chassis file is JSON that describes
// the resources of a simulated chassis, the state file of their non-volatile
// memory, initial identity numbers and faults to inject (docs/chassis-file.md).
// The whole file is read and checked first; only a valid file replaces the
// current chassis, built through the simulator's own interfaces.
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

#include "card_models.h"
#include "chassis.h"
#include "driver_card.h"
#include "faults.h"
#include "journal.h"
#include "nonvolatile.h"
#include "registers.h"
#include "resource_expr.h"
#include "trace.h"
#include "visa_status_names.h"
#include "xelsim.h"
#include "xp_card.h"

namespace {

using nlohmann::json;
using namespace xelsim;

// A problem in the file: the text names the entry and what is wrong.
struct FileError {
    // Thrown by Where::fail() and readPlan(), and caught in xelsim_load_chassis_file(), which puts
    // the file name in front.
    std::string message;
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
    // Each key() returns a new, longer position and leaves the old one as it was.
    // Where("cards[2]").key("modules[0]").key("module") reports as "cards[2]: modules[0]: module:
    // ...".
    explicit Where(std::string entry) : entry_(std::move(entry)) {}
    Where key(const std::string &name) const { return Where(entry_ + ": " + name); }
    // Does not return, so code after a failed check may rely on the condition, for instance
    // dereference a pointer it has just tested for null.
    [[noreturn]] void fail(const std::string &what) const { throw FileError{entry_ + ": " + what}; }
    const std::string &text() const { return entry_; }

private:
    std::string entry_;
};

// Keeps messages short: a value of 41 characters or more becomes its first 37 plus "...", which
// makes 40.
std::string shown(const json &value) {
    std::string text = value.dump();
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// Only the listed keys ("comment" is always allowed).
void onlyKeys(const json &object, const Where &where, const std::vector<const char *> &keys) {
    // Refusing unknown keys turns a misspelt optional key into an error instead of silently
    // ignoring it.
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
    // Accepts whole JSON numbers and strings; true, 5.0 and null leave ok false and end in the
    // message. Both bounds are inclusive, and max must not be negative, because it is compared as
    // an unsigned value below.
    long long v = 0;
    bool ok = false;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            std::uint64_t u = value.get<std::uint64_t>();
            // Compared before the cast: a number above the signed range would turn negative and
            // could pass for a small value.
            ok = u <= static_cast<std::uint64_t>(max);
            v = static_cast<long long>(u);
        } else {
            v = value.get<long long>();
            ok = true;
        }
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        // A bare "0x" is too short to count as hexadecimal; it is then read as decimal, stops at
        // the x and is refused.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *digits = hex ? s.c_str() + 2 : s.c_str();
        char *end = nullptr;
        // strtoull would skip a leading space and wrap a negative number around, so signs and
        // spaces are refused here. A negative value can therefore be given as a JSON number but
        // not as a string.
        if (*digits != '\0' && *digits != '-' && *digits != '+' && *digits != ' ') {
            unsigned long long u = std::strtoull(digits, &end, hex ? 16 : 10);
            // The whole string must be used up, so "12abc" fails. On overflow strtoull returns its
            // largest value, which is above any max and fails too.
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

// Gives nullptr for an absent key, but a valid pointer for a key whose value is null. The pointer
// leads into the document and is good as long as that lives unchanged.
const json *member(const json &object, const char *key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An empty string is refused like a wrong type, so callers may use an empty result of their own to
// mean "not given".
std::string text(const json &value, const Where &where) {
    if (!value.is_string() || value.get<std::string>().empty()) where.fail("expected a text, got " + shown(value));
    return value.get<std::string>();
}

// Takes true and false, and also 0 and 1 in the forms integer() reads.
bool flag(const json &value, const Where &where) {
    if (value.is_boolean()) return value.get<bool>();
    return integer(value, where, 0, 1) != 0;
}

// A VISA status: a number, "0x...", or its standard name ("VI_ERROR_TMO").
std::int32_t status(const json &value, const Where &where) {
    // A string is tried as a name first, then as hexadecimal; a decimal string such as "5" is
    // refused as an unknown status.
    if (value.is_string()) {
        const std::string name = value.get<std::string>();
        for (const visa_names::StatusName &s : visa_names::kStatusNames) {
            if (name == s.name) return static_cast<std::int32_t>(s.value);
        }
        if (name.compare(0, 2, "0x") == 0 || name.compare(0, 2, "0X") == 0) {
            // Read as 32 unsigned bits and then reinterpreted as signed, so "0xBFFF0015" becomes
            // -1073807339. A JSON number must be given in that signed form already.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL)));
        }
        std::string names;
        for (const visa_names::StatusName &s : visa_names::kStatusNames) names += std::string(names.empty() ? "" : ", ") + s.name;
        where.fail("unknown status \"" + name + "\" (give a number, \"0x...\" or one of " + names + ")");
    }
    return static_cast<std::int32_t>(integer(value, where, -2147483648LL, 2147483647LL));
}

// FPGA version: the register value, or the text the library shows for it
// ("1.03" for driver-word cards: major << 16 | minor; "1.0a" for the 7340,
// whose register holds 100 * major + minor, shown as hexadecimal digits).
std::uint32_t fpgaVersion(const json &value, const Where &where, bool xp) {
    // A version text needs digits on both sides of the dot, at most five each. Text that does not
    // qualify falls through to the checks below.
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
                // "1.0a" gives 1 * 100 + 10 = 110. The minor part must stay below 100, or it would
                // run into the major part; the highest one that can be written is therefore "63".
                if (xp && mi < 100 && ma <= 42949671) return static_cast<std::uint32_t>(ma * 100 + mi);
                // "1.03" gives 1 << 16 | 3 = 65539; each half has 16 bits.
                if (!xp && ma <= 0xFFFF && mi <= 0xFFFF) return static_cast<std::uint32_t>(ma << 16 | mi);
            }
        }
        // Of the remaining strings, those starting with 0x go on to integer(). A register value in
        // decimal has to be a JSON number, as the string "65539" is refused here.
        if (s.compare(0, 2, "0x") != 0 && s.compare(0, 2, "0X") != 0) {
            where.fail(std::string("expected the register value or a version text such as ") +
                       (xp ? "\"1.02\" (hexadecimal digits, minor below 100)" : "\"1.03\"") + ", got " + shown(value));
        }
    }
    return static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL));
}

// ------------------------------------------------------------------------
// Cards

struct CardPlan {
    // What the file says about one card, collected before the chassis is touched. config goes to
    // addDevice(); the identity numbers are applied later by presetIdentity().
    CardConfig config;  // resource in canonical form
    const CardModel *model = nullptr;
    bool xp = false;
    int serial = -1;    // flash-record cards: initial SN record (-1: none)
    int hardware = -1;  // flash-record cards: initial HW record (-1: none)
    // Kept apart until all keys are read, because the two numbers make one value; readCard() then
    // combines them into entry 0 of xpIdentity.
    int xpSerial = -1;  // 7340: the card's serial and hardware numbers (-1: none)
    int xpHardware = -1;
    std::vector<std::pair<int, std::uint32_t>> xpIdentity;  // 7340: index (0 card, 1..12 modules), value

    // Tells whether the serialNumber and hardwareNumber keys make sense for this card.
    bool identityStore() const { return xp || (model != nullptr && model->flashIdentity); }
    std::string modelText() const {
        return model != nullptr ? std::string("the ") + model->name : "a card of this model code";
    }
};

// Makes the same test as addDevice(), so that a bad name is reported while the current chassis is
// still in place.
std::string canonicalName(const std::string &resource, const Where &where) {
    PxiName name;
    if (!parsePxiName(resource, name) || name.function != 0) {
        where.fail("\"" + resource + "\" is not a PXI resource name such as \"PXI1::5::INSTR\"");
    }
    return name.canonical();
}

// The model keys: "model" names it, "modelCode" gives its code (both must agree).
void readModel(const json &entry, const Where &where, CardPlan &card) {
    // Must run before the other keys of the card are read: who may give a key, and how fpgaVersion
    // is read, depend on the model found here.
    const json *model = member(entry, "model");
    const json *modelCode = member(entry, "modelCode");
    if (model == nullptr && modelCode == nullptr) where.fail("give \"model\" (such as \"7350\") or \"modelCode\"");
    if (modelCode != nullptr) {
        card.config.modelCode = static_cast<std::uint16_t>(integer(*modelCode, where.key("modelCode"), 0, 0xFFFF));
    }
    if (model != nullptr) {
        const std::string name = text(*model, where.key("model"));
        const CardModel *found = modelNamed(name);
        if (found == nullptr) {
            where.key("model").fail("unknown model \"" + name + "\" (known: " + fileModelNames() +
                                    "; give \"modelCode\" for others)");
        }
        // Without "model" this is never reached, so a code that belongs to no known model is
        // accepted.
        if (modelCode != nullptr && card.config.modelCode != found->modelCode) {
            where.fail("\"model\" " + name + " and \"modelCode\" " + shown(*modelCode) + " disagree");
        }
        card.config.modelCode = found->modelCode;
    }
    const CardModel *known = modelOfCode(card.config.modelCode);
    // model stays null for a code that is unknown or has no name in chassis files, and messages
    // then use the general wording of modelText(). xp is derived separately and does not depend on
    // that name.
    card.model = known != nullptr && known->fileName ? known : nullptr;
    card.xp = known != nullptr && known->engine == CardEngine::crosspoints;
}

// The bounds mean exactly eight digits, without a leading zero.
std::uint32_t serialNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10000000, 99999999));
}
// Exactly two digits, which keeps serial * 100 + hardware unambiguous.
std::uint32_t hardwareNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10, 99));
}

// The 7340's identity value: serial * 100 + hardware in 32 bits.
std::uint32_t xpIdentity(std::uint32_t serial, std::uint32_t hardware, const Where &where) {
    // Computed in 64 bits because eight-digit serials can exceed 32 bits: 99999999 with 99 gives
    // 9999999999. Serial 12345678 with 10 gives 1234567810; the highest pair that fits is 42949672
    // with 94.
    std::uint64_t value = static_cast<std::uint64_t>(serial) * 100 + hardware;
    if (value >= 0xFFFFFFFFull) {  // 0xFFFFFFFF itself reads as "unset"
        where.fail("serial number " + std::to_string(serial) + " with hardware number " + std::to_string(hardware) +
                   " does not fit the 7340's 32-bit identity value (serial * 100 + hardware, at most 4294967294)");
    }
    return static_cast<std::uint32_t>(value);
}

// Adds one identity value per listed module to the card's plan. Modules that are not listed get
// none and keep what their memory holds.
void readModules(const json &modules, const Where &where, CardPlan &card) {
    if (!modules.is_array()) where.fail("expected a list of modules, got " + shown(modules));
    std::set<long long> seen;
    for (size_t i = 0; i < modules.size(); ++i) {
        const json &m = modules[i];
        const Where w = where.key("modules[" + std::to_string(i) + "]");
        onlyKeys(m, w, {"module", "serialNumber", "hardwareNumber"});
        // All three keys are checked before they are used, because operator[] on a constant JSON
        // object requires the key to exist.
        for (const char *key : {"module", "serialNumber", "hardwareNumber"}) {
            if (member(m, key) == nullptr) w.fail(std::string("\"") + key + "\" is missing");
        }
        long long k = integer(m["module"], w.key("module"), 1, kXpModules);
        // insert() reports whether the number was new; without this test a second entry for the
        // same module would be dropped unnoticed when the identities are preset.
        if (!seen.insert(k).second) w.key("module").fail("module " + std::to_string(k) + " is given twice");
        card.xpIdentity.emplace_back(static_cast<int>(k),
                                     xpIdentity(serialNumber(m["serialNumber"], w.key("serialNumber")),
                                                hardwareNumber(m["hardwareNumber"], w.key("hardwareNumber")), w));
    }
}

// "all", or the modules whose presence loop is closed.
std::uint32_t presenceWord(const json &present, const Where &where) {
    // Starts with all twelve loops open, 0xFFF, and clears a bit for each module named: [1, 3]
    // gives 0xFFA. An empty list leaves 0xFFF, and naming a module twice changes nothing.
    std::uint32_t loops = (1u << kXpModules) - 1;  // a 1 bit: the module's loop is open (no module)
    if (present.is_string() && present.get<std::string>() == "all") return 0;
    if (!present.is_array()) where.fail("expected \"all\" or a list of module numbers 1-12, got " + shown(present));
    for (const json &m : present) loops &= ~(1u << (integer(m, where, 1, kXpModules) - 1));
    return loops;
}

// The keys of a card after "resource", "model" and "modelCode": who may give
// each, and how it is read (value, where it sits, the card so far).
enum class KeyOf { anyCard, xpOnly, identityStore };
// One row of the table below. readCard() checks the right to use a key from "of" before it calls
// "read", so a reader need not check the model itself.
struct CardKey {
    const char *name;
    KeyOf of;
    void (*read)(const json &value, const Where &where, CardPlan &card);
};
// The readers run in the order of this table, not in the order of the file. A new key needs just a
// row here, as cardKeyNames() takes the accepted names from it.
const CardKey kCardKeys[] = {
    {"vendor", KeyOf::anyCard,
     [](const json &v, const Where &w, CardPlan &c) {
         c.config.vendorId = static_cast<std::uint16_t>(integer(v, w, 0, 0xFFFF));
     }},
    {"fpgaVersion", KeyOf::anyCard,
     [](const json &v, const Where &w, CardPlan &c) { c.config.fpgaVersion = fpgaVersion(v, w, c.xp); }},
    {"temperature", KeyOf::xpOnly,
     [](const json &t, const Where &w, CardPlan &c) {
         // The upper limit keeps the value in 32 bits after the multiplication by 8: 500000000 * 8
         // is 4000000000.
         if (!t.is_number() || t.get<double>() < 0 || t.get<double>() > 500000000.0) {
             w.fail("expected degrees as a number of 0 or more, got " + shown(t));
         }
         // Adding 0.5 rounds to the nearest eighth: 23.4 * 8 + 0.5 = 187.7 is stored as 187, which
         // is 23.375 degrees.
         c.config.temperature = static_cast<std::uint32_t>(t.get<double>() * 8 + 0.5);  // the card counts eighths
     }},
    {"modulesPresent", KeyOf::xpOnly,
     [](const json &v, const Where &w, CardPlan &c) { c.config.inplace = presenceWord(v, w); }},
    {"inplace", KeyOf::xpOnly,
     [](const json &v, const Where &w, CardPlan &c) {
         c.config.inplace = static_cast<std::uint32_t>(integer(v, w, 0, 0xFFFFFFFFLL));
     }},
    {"serialNumber", KeyOf::identityStore,
     [](const json &v, const Where &w, CardPlan &c) {
         (c.xp ? c.xpSerial : c.serial) = static_cast<int>(serialNumber(v, w));
     }},
    {"hardwareNumber", KeyOf::identityStore,
     [](const json &v, const Where &w, CardPlan &c) {
         (c.xp ? c.xpHardware : c.hardware) = static_cast<int>(hardwareNumber(v, w));
     }},
    {"modules", KeyOf::xpOnly, readModules},
};

// The three names in front are read by readCard() and readModel() directly and so have no row in
// the table.
std::vector<const char *> cardKeyNames() {
    std::vector<const char *> names = {"resource", "model", "modelCode"};
    for (const CardKey &key : kCardKeys) names.push_back(key.name);
    return names;
}

// Reads in steps that build on each other: the name, then the model, then defaults, then the
// remaining keys, and last the checks that need several keys together.
CardPlan readCard(const json &entry, const Where &at) {
    onlyKeys(entry, at, cardKeyNames());
    CardPlan card;
    const json *resource = member(entry, "resource");
    if (resource == nullptr) at.fail("\"resource\" is missing");
    card.config.resource = canonicalName(text(*resource, at.key("resource")), at.key("resource"));
    // From here on messages also show the resource name, which is easier to find in the file than
    // the index.
    const Where where(at.text() + " (" + card.config.resource + ")");
    readModel(entry, where, card);

    card.config.vendorId = kVendorA;
    // The lookup cannot give null when xp is set, because readModel() sets it from a model found
    // by the same code. The default must come before the keys, so that "temperature" can replace
    // it.
    card.config.temperature = card.xp ? modelOfCode(card.config.modelCode)->temperature : 0;
    // A first pass over the keys present checks just who may give them, so a key that does not
    // suit the model is reported as such, even if its value is wrong too.
    for (const CardKey &key : kCardKeys) {
        if (member(entry, key.name) == nullptr) continue;
        if (key.of == KeyOf::xpOnly && !card.xp) {
            where.key(key.name).fail("only a 7340 has this (" + card.modelText() + " does not)");
        }
        if (key.of == KeyOf::identityStore && !card.identityStore()) {
            where.key(key.name).fail(card.modelText() + " keeps no identity numbers");
        }
    }
    if (member(entry, "modulesPresent") != nullptr && member(entry, "inplace") != nullptr) {
        where.fail("give \"modulesPresent\" or \"inplace\", not both");
    }
    for (const CardKey &key : kCardKeys) {
        if (const json *value = member(entry, key.name)) key.read(*value, where.key(key.name), card);
    }
    // A version of 0 stands for the model's usual one.
    if (card.config.fpgaVersion == 0) {
        const CardModel *model = modelOfCode(card.config.modelCode);
        card.config.fpgaVersion = model != nullptr ? model->fpgaVersion : 0;
    }
    // True when just one of the two was given. Cards other than the 7340 pass, since both numbers
    // stay -1 for them.
    if ((card.xpSerial >= 0) != (card.xpHardware >= 0)) {
        where.fail("a 7340 keeps one identity value: give both \"serialNumber\" and \"hardwareNumber\"");
    }
    if (card.xpSerial >= 0) {
        // Index 0, the card itself, goes in front of the modules that the "modules" key may
        // already have added.
        card.xpIdentity.emplace(card.xpIdentity.begin(), 0,
                                xpIdentity(static_cast<std::uint32_t>(card.xpSerial),
                                           static_cast<std::uint32_t>(card.xpHardware), where));
    }
    return card;
}

// ------------------------------------------------------------------------
// Faults

// A fault read from the file, applied once the file's cards are in the
// chassis; apply gives false when the chassis refuses it.
struct FaultPlan {
    // The position in the file, kept as text for the message when the chassis refuses the fault.
    std::string entry;
    // Runs after the file has been read, so what it captures must be copies, not references to the
    // document.
    std::function<bool()> apply;
};

// What a fault's reader sees: its entry, where it sits, the file's cards.
struct FaultEntry {
    // References to objects of the caller: good while the fault is being read, but not to be
    // captured by the function a reader returns.
    const json &entry;
    const Where &where;
    const std::set<std::string> &cards;

    const json &required(const char *key) const {
        const json *value = member(entry, key);
        if (value == nullptr) where.fail(std::string("\"") + key + "\" is missing");
        return *value;
    }
    // The cast to int keeps the value as long as the caller's bounds fit an int, as those in this
    // file do.
    int number(const char *key, long long min, long long max) const {
        return static_cast<int>(integer(required(key), where.key(key), min, max));
    }
    // Returns "otherwise" for an absent key without checking it; a key that is present must be
    // from 0 to 2147483647.
    int optionalNumber(const char *key, int otherwise) const {
        return member(entry, key) != nullptr ? number(key, 0, 2147483647) : otherwise;
    }
    std::int32_t statusValue() const { return status(required("status"), where.key("status")); }
    // The fault's card: a resource of the file.
    std::string resource() const {
        // Made canonical first, so another spelling of the same name matches the set, which holds
        // canonical names.
        std::string name = canonicalName(text(required("resource"), where.key("resource")), where.key("resource"));
        if (cards.count(name) == 0) where.key("resource").fail(name + " is not a card of this file");
        return name;
    }
};

// Builds one of two faults: "reads" limits the busy time after each start, while "on" switches the
// fault on or off.
std::function<bool()> readBusyFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const std::string name = text(f.required("register"), f.where.key("register"));
    const auto busy = std::find_if(std::begin(kBusyNames), std::end(kBusyNames),
                                   [&](const BusyName &b) { return name == b.name; });
    // The names are spelt out in this message, so it has to change together with kBusyNames.
    if (busy == std::end(kBusyNames)) f.where.key("register").fail("expected spi, xp, step or id, got \"" + name + "\"");
    const XelsimBusy which = busy->which;
    if (member(f.entry, "reads") != nullptr) {
        // Busy for this many reads after each start of an action, then idle.
        if (member(f.entry, "on") != nullptr) f.where.fail("give \"on\" or \"reads\", not both");
        const int reads = f.number("reads", 1, 1000000);
        // Looks the device up when applied, since the cards of the file are not in the chassis yet
        // when the fault is read. A pointer taken now could belong to the chassis about to be
        // replaced.
        return [resource, which, reads] {
            Device *device = findDevice(resource);
            if (device != nullptr) device->setBusyReads(which, reads);
            return device != nullptr;
        };
    }
    // Without "on" the fault is switched on. The test for the key comes first, so operator[] is
    // not used on an absent one.
    const bool on = member(f.entry, "on") == nullptr || flag(f.entry["on"], f.where.key("on"));
    return [resource, which, on] {
        Device *device = findDevice(resource);
        if (device != nullptr) device->setBusyFault(which, on);
        return device != nullptr;
    };
}

// An absent key matches any space; "bar0" and "bar2" are short names, and other spaces go by
// number.
std::uint16_t addressSpace(const json *value, const Where &where) {
    if (value == nullptr) return XELSIM_ANY_SPACE;
    if (value->is_string() && value->get<std::string>() == "bar0") return reg::BAR0;
    if (value->is_string() && value->get<std::string>() == "bar2") return reg::BAR2;
    return static_cast<std::uint16_t>(integer(*value, where, 0, 0xFFFF));
}

// The resource is optional here, but when given it must be a card of this file like elsewhere.
std::function<bool()> readStatusFault(const FaultEntry &f) {
    const std::string resource = member(f.entry, "resource") != nullptr ? f.resource() : std::string();
    const std::string opName = text(f.required("op"), f.where.key("op"));
    XelsimOp which = XELSIM_OP_OTHER;
    if (!trace::opNamed(opName, which)) {
        f.where.key("op").fail("unknown operation \"" + opName + "\" (known: " + trace::opNames() + ")");
    }
    const std::uint16_t space = addressSpace(member(f.entry, "space"), f.where.key("space"));
    std::uint64_t offset = XELSIM_ANY_OFFSET;
    if (const json *o = member(f.entry, "offset")) {
        // The limit is the largest signed 64-bit number, because integer() works in long long.
        offset = static_cast<std::uint64_t>(integer(*o, f.where.key("offset"), 0, 0x7FFFFFFFFFFFFFFFLL));
    }
    const std::int32_t value = f.statusValue();
    const int skip = f.optionalNumber("skip", 0);
    const int times = f.optionalNumber("times", 0);
    return [resource, which, space, offset, value, skip, times] {
        // Registered by resource name and not on a device, so there is nothing that could refuse
        // it and the result is true.
        faults::addStatus(which, resource, space, offset, value, skip, times);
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
    if (attr.is_string() && attr.get<std::string>() == "manfId") {
        attribute = visa::kAttrManufacturerId;
    } else if (attr.is_string() && attr.get<std::string>() == "modelCode") {
        // Other strings must start with a small "0x"; catching the rest here gives a message that
        // lists the accepted names. JSON numbers go straight to integer().
        attribute = visa::kAttrModelCode;
    } else if (attr.is_string() && attr.get<std::string>().compare(0, 2, "0x") != 0) {
        f.where.key("attribute").fail("expected manfId, modelCode or an attribute number, got " + shown(attr));
    } else {
        attribute = static_cast<ViAttr>(integer(attr, f.where.key("attribute"), 0, 0xFFFFFFFFLL));
    }
    const std::int32_t value = f.statusValue();
    return [resource, attribute, value] {
        faults::setAttribute(resource, attribute, value);
        return true;
    };
}

std::function<bool()> readResourceManagerFault(const FaultEntry &f) {
    const std::int32_t value = f.statusValue();
    return [value] {
        faults::setResourceManager(value);
        return true;
    };
}

// The reader checks the ranges but not the kind of card. findCard() gives null when the card is
// not a DriverCard, and the fault is then refused when it is applied.
std::function<bool()> readChainBitFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const int word = f.number("word", 0, 47), bit = f.number("bit", 0, 31), value = f.number("value", 0, 1);
    return [resource, word, bit, value] {
        DriverCard *card = findCard<DriverCard>(resource.c_str());
        return card != nullptr && card->setStuckChainBit(word, bit, value);
    };
}

// Modules count from 0 here, as in setStuck(), while "modules" and "modulesPresent" count from 1:
// module 0 here is module 1 there. The state -1, which ends a fault in setStuck(), cannot be given
// in a file.
std::function<bool()> readStuckRelayFault(const FaultEntry &f) {
    const std::string resource = f.resource();
    const int module = f.number("module", 0, kXpModules - 1), driver = f.number("driver", 0, kXpDrivers - 1);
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
    std::function<bool()> (*read)(const FaultEntry &entry);
};
// Together with "fault", the keys listed in a row are the ones onlyKeys() accepts, so a key that a
// reader uses must be listed here too.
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
    // With " or " as lastJoin the list ends in "chainBit or stuckRelay"; with ", " it is a plain
    // list.
    std::string names;
    const std::size_t n = std::size(kFaultKinds);
    for (std::size_t i = 0; i < n; ++i) names += std::string(i == 0 ? "" : i + 1 == n ? lastJoin : ", ") + kFaultKinds[i].name;
    return names;
}

// The kind has to be known before the keys can be checked, because each kind has its own.
FaultPlan readFault(const json &entry, const Where &where, const std::set<std::string> &cards) {
    if (!entry.is_object()) where.fail("expected an object, got " + shown(entry));
    const json *kindValue = member(entry, "fault");
    if (kindValue == nullptr) where.fail("\"fault\" is missing (" + faultKindNames(" or ") + ")");
    const std::string kind = text(*kindValue, where.key("fault"));
    for (const FaultKind &k : kFaultKinds) {
        if (kind != k.name) continue;
        std::vector<const char *> keys = {"fault"};
        keys.insert(keys.end(), k.keys.begin(), k.keys.end());
        onlyKeys(entry, where, keys);
        // The temporary FaultEntry lives until the reader returns, which is enough because the
        // readers capture copies.
        return {where.text(), k.read(FaultEntry{entry, where, cards})};
    }
    where.key("fault").fail("unknown fault \"" + kind + "\" (known: " + faultKindNames(", ") + ")");
}

// The whole content of a valid file. It is complete before the chassis changes, so an error in the
// text of the file leaves the current chassis as it was.
struct Plan {
    std::vector<CardPlan> cards;
    std::string stateFile;  // empty: none
    std::string shared;     // the shared chassis to rack (empty: the current chassis)
    std::string journal;    // the relay journal to keep (empty: as it is)
    std::vector<FaultPlan> faults;
};

// Besides a leading slash or backslash, a colon as the second character counts as absolute, as in
// a path with a drive letter.
bool isAbsolute(const std::string &path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// A relative state-file path counts from the chassis file's folder.
std::string besideFile(const std::string &file, const std::string &path) {
    // "/lab/rack.json" with "state.txt" gives "/lab/state.txt". A chassis file named without a
    // folder leaves the path as it is, relative to the working directory.
    if (isAbsolute(path)) return path;
    size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

// The state file must be a state file when it exists, and creatable
// otherwise.
void checkStateFile(const std::string &path, const Where &where) {
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char head[16] = {};
        // At most 15 bytes are read into the zeroed buffer, so the text stays terminated.
        const size_t n = std::fread(head, 1, sizeof head - 1, f);
        std::fclose(f);
        // An empty file is accepted, as it holds nothing that could be lost.
        if (n > 0 && std::strncmp(head, "xelsim-state", 12) != 0) {
            where.fail(path + " exists and is not a state file of the simulated chassis");
        }
        return;
    }
    // Creating the file is the test of whether it can be created. It is removed again, so that a
    // file refused for a later error leaves nothing behind.
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) where.fail("cannot create the state file " + path);
    std::fclose(f);
    std::remove(path.c_str());
}

// Reads and checks without changing the chassis; the first problem found is thrown and ends the
// reading.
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
        // Cuts off what the JSON library puts before "parse error", and keeps the full text if
        // those words are not in it.
        size_t start = what.find("parse error");
        throw FileError{"not valid JSON: " + (start == std::string::npos ? what : what.substr(start))};
    }
    const Where top("top level");
    onlyKeys(doc, top, {"cards", "stateFile", "faults", "shared", "journal"});
    Plan plan;
    const json *cards = member(doc, "cards");
    if (cards == nullptr || !cards->is_array()) top.fail("\"cards\" must be a list of cards");
    // Filled while the cards are read and then given to the faults. The cards therefore come first
    // here, wherever "faults" stands in the file.
    std::set<std::string> names;
    for (size_t i = 0; i < cards->size(); ++i) {
        CardPlan card = readCard((*cards)[i], Where("cards[" + std::to_string(i) + "]"));
        // The names are canonical by now, so two spellings of one resource count as the same card.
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
        // "rack1" stays a name, while "./rack1" is taken as a path beside the chassis file.
        if (plan.shared.find_first_of("/\\") != std::string::npos) plan.shared = besideFile(path, plan.shared);
    }
    // Unlike "shared", this is taken as a path even without a slash.
    if (const json *journal = member(doc, "journal")) plan.journal = besideFile(path, text(*journal, Where("journal")));
    if (const json *faults = member(doc, "faults")) {
        if (!faults->is_array()) Where("faults").fail("expected a list of faults, got " + shown(*faults));
        for (size_t i = 0; i < faults->size(); ++i) {
            plan.faults.push_back(readFault((*faults)[i], Where("faults[" + std::to_string(i) + "]"), names));
        }
    }
    return plan;
}

// Identity numbers of the file are initial values: they go into a card whose
// non-volatile memory holds none yet (values kept in the state file win).
void presetIdentity(const CardPlan &card) {
    // Must run after the state file has been loaded, or the numbers of the file would be taken for
    // ones already kept.
    const char *name = card.config.resource.c_str();
    if (DriverCard *driverCard = findCard<DriverCard>(name)) {
        FlashModel &flash = driverCard->flash();
        // Four bytes of 0xFF are flash that has not been written. One different byte is enough to
        // count as a kept record.
        const auto unset = [&flash](std::uint32_t address) {
            std::uint8_t bytes[4] = {0, 0, 0, 0};
            flash.readBytes(address, bytes, sizeof bytes);
            return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
        };
        if (card.serial >= 0 && unset(reg::SN_RECORD)) {
            const auto sn = static_cast<std::uint32_t>(card.serial);
            // Most significant byte first: serial number 12345678 is 0x00BC614E and is stored as
            // 00 BC 61 4E.
            const std::uint8_t record[4] = {static_cast<std::uint8_t>(sn >> 24), static_cast<std::uint8_t>(sn >> 16),
                                            static_cast<std::uint8_t>(sn >> 8), static_cast<std::uint8_t>(sn)};
            flash.presetBytes(reg::SN_RECORD, record, sizeof record);
        }
        if (card.hardware >= 0 && unset(reg::HW_RECORD)) {
            const auto hw = static_cast<std::uint8_t>(card.hardware);
            // The number is repeated in all four bytes, so 10 is stored as 0A 0A 0A 0A.
            const std::uint8_t record[4] = {hw, hw, hw, hw};
            flash.presetBytes(reg::HW_RECORD, record, sizeof record);
        }
    }
    if (XpCard *xpCard = findCard<XpCard>(name)) {
        for (const auto &[index, value] : card.xpIdentity) {
            // Tested for each index, so a module without a value is preset even when the card or
            // other modules have theirs.
            if (xpCard->identity().value(index) == XpIdentity::kUnset) xpCard->identity().setValue(index, value);
        }
    }
}

// Cuts the message to the buffer and always terminates it: a size of 10 keeps 9 characters.
// Without a buffer the message is dropped, and the caller still has the return value.
void writeError(char *error, int errorSize, const std::string &message) {
    if (error == nullptr || errorSize <= 0) return;
    const size_t n = std::min(message.size(), static_cast<size_t>(errorSize) - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

}  // namespace

extern "C" {

// Returns 0 on success and -1 with a message otherwise. The steps under the lock depend on their
// order: chassis, journal, cards, state file, identity numbers, faults.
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
        // Catches what the JSON library or the standard library throws, so that no exception
        // leaves this C function.
        writeError(error, errorSize, file + ": " + e.what());
        return -1;
    }
    // The file is valid: it replaces the chassis.
    std::lock_guard<ChassisMutex> lock(chassisMutex());
    // Attaching closes the VISA objects and rebuilds the devices, so it is skipped when the
    // process is already on that chassis. rack is false because the cards come from this file, not
    // from the start-up chassis.
    if (!plan.shared.empty() && sharedChassisName() != plan.shared) {
        std::string reason;
        if (!useSharedChassis(plan.shared, false, reason)) {
            writeError(error, errorSize, file + ": shared: " + reason);
            return -1;
        }
    }
    if (!plan.journal.empty() && !journal::use(plan.journal)) {
        writeError(error, errorSize, file + ": journal: cannot open the relay journal " + plan.journal);
        return -1;
    }
    // From here on the old cards are gone, also when a later step fails and returns -1;
    // loadStartupChassis() clears the chassis again in that case.
    clearChassis();
    for (const CardPlan &card : plan.cards) {
        if (!addDevice(card.config)) {
            writeError(error, errorSize, file + ": " + card.config.resource + ": the simulated chassis refused the card");
            return -1;
        }
    }
    // Comes after the cards, since the state file holds the memory of devices that must exist by
    // then, and before presetIdentity(), so that kept numbers win.
    if (!plan.stateFile.empty() && !useStateFile(plan.stateFile)) {
        writeError(error, errorSize, file + ": stateFile: cannot use the state file " + plan.stateFile);
        return -1;
    }
    for (const CardPlan &card : plan.cards) presetIdentity(card);
    // Faults come last, because applying one may need its card in the chassis.
    for (const FaultPlan &fault : plan.faults) {
        if (!fault.apply()) {
            writeError(error, errorSize, file + ": " + fault.entry + ": the simulated chassis refused the fault");
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
