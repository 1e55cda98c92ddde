// Chassis files: the keys of a card (model, properties, identity numbers,
// modules), each read by one row of a table.
#include "chassis_file/card_keys.h"

#include <set>

#include "chassis.h"
#include "driver_card.h"
#include "registers.h"
#include "xp_card.h"

namespace xelsim::chassis_file {

namespace {


// The model keys: "model" names it, "modelCode" gives its code (both must agree).
void readModel(const json &entry, const Where &where, CardPlan &card) {
    // One of the two keys is enough. With both, the code is stored first and then compared with
    // the code the name stands for.
    const json *model = member(entry, "model");
    const json *modelCode = member(entry, "modelCode");
    if (model == nullptr && modelCode == nullptr) where.fail("give \"model\" (such as \"7350\") or \"modelCode\"");
    if (modelCode != nullptr) {
        // The value is limited to 0..0xFFFF before the cast, so narrowing it to 16 bits loses
        // nothing.
        card.config.modelCode = static_cast<std::uint16_t>(integer(*modelCode, where.key("modelCode"), 0, 0xFFFF));
    }
    if (model != nullptr) {
        const std::string name = text(*model, where.key("model"));
        const CardModel *found = modelNamed(name);
        if (found == nullptr) {
            where.key("model").fail("unknown model \"" + name + "\" (known: " + fileModelNames() +
                                    "; give \"modelCode\" for others)");
        }
        if (modelCode != nullptr && card.config.modelCode != found->modelCode) {
            where.fail("\"model\" " + name + " and \"modelCode\" " + shown(*modelCode) + " disagree");
        }
        card.config.modelCode = found->modelCode;
    }
    // Looked up again by code, so that an entry with only "modelCode" also finds its model. A code
    // no model has is accepted and leaves card.model null and card.xp false.
    const CardModel *known = modelOfCode(card.config.modelCode);
    // A model without a file name counts as unnamed, so messages then say "a card of this model
    // code". card.xp comes from the looked-up model itself and does not depend on that name.
    card.model = known != nullptr && known->fileName ? known : nullptr;
    card.xp = known != nullptr && known->engine == CardEngine::crosspoints;
}

// Exactly eight digits, so the result is never negative and -1 stays free to mean "none" in
// CardPlan.
std::uint32_t serialNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10000000, 99999999));
}
std::uint32_t hardwareNumber(const json &value, const Where &where) {
    return static_cast<std::uint32_t>(integer(value, where, 10, 99));
}

// The 7340's identity value: serial * 100 + hardware in 32 bits.
std::uint32_t xpIdentity(std::uint32_t serial, std::uint32_t hardware, const Where &where) {
    // Widened to 64 bits before multiplying, since 99999999 * 100 + 99 would wrap in 32 bits and
    // pass the check below. Serial 42949672 with hardware 94 gives 4294967294, the largest value
    // accepted; with 95 it is refused.
    std::uint64_t value = static_cast<std::uint64_t>(serial) * 100 + hardware;
    if (value >= 0xFFFFFFFFull) {  // 0xFFFFFFFF itself reads as "unset"
        where.fail("serial number " + std::to_string(serial) + " with hardware number " + std::to_string(hardware) +
                   " does not fit the 7340's 32-bit identity value (serial * 100 + hardware, at most 4294967294)");
    }
    return static_cast<std::uint32_t>(value);
}

void readModules(const json &modules, const Where &where, CardPlan &card) {
    if (!modules.is_array()) where.fail("expected a list of modules, got " + shown(modules));
    std::set<long long> seen;
    for (size_t i = 0; i < modules.size(); ++i) {
        const json &m = modules[i];
        const Where w = where.key("modules[" + std::to_string(i) + "]");
        onlyKeys(m, w, {"module", "serialNumber", "hardwareNumber"});
        for (const char *key : {"module", "serialNumber", "hardwareNumber"}) {
            // All three keys are checked before the lookups below, because indexing a const json
            // object with a missing key is undefined.
            if (member(m, key) == nullptr) w.fail(std::string("\"") + key + "\" is missing");
        }
        long long k = integer(m["module"], w.key("module"), 1, kXpModules);
        // insert gives false for a number already in the set, so a module cannot get two identity
        // values.
        if (!seen.insert(k).second) w.key("module").fail("module " + std::to_string(k) + " is given twice");
        // Modules keep their numbers from 1 up as index, because index 0 belongs to the card
        // itself, which readCard puts in front.
        card.xpIdentity.emplace_back(static_cast<int>(k),
                                     xpIdentity(serialNumber(m["serialNumber"], w.key("serialNumber")),
                                                hardwareNumber(m["hardwareNumber"], w.key("hardwareNumber")), w));
    }
}

// "all", or the modules whose presence loop is closed.
std::uint32_t presenceWord(const json &present, const Where &where) {
    // Starts with every loop open, 0xFFF for 12 modules, so an empty list means that no module is
    // present.
    std::uint32_t loops = (1u << kXpModules) - 1;  // a 1 bit: the module's loop is open (no module)
    if (present.is_string() && present.get<std::string>() == "all") return 0;
    if (!present.is_array()) where.fail("expected \"all\" or a list of module numbers 1-12, got " + shown(present));
    // Module 1 is bit 0. The list [1, 3] clears bits 0 and 2 and gives 0xFFA; a module listed
    // twice clears its bit once more without effect.
    for (const json &m : present) loops &= ~(1u << (integer(m, where, 1, kXpModules) - 1));
    return loops;
}

// The keys of a card after "resource", "model" and "modelCode": who may give
// each, and how it is read (value, where it sits, the card so far).
enum class KeyOf { anyCard, xpOnly, identityStore };
struct CardKey {
    // The spelling in the file. It is used for the lookup, for the list of allowed keys and for
    // the place named in messages.
    const char *name;
    KeyOf of;
    // A plain function pointer, so a row's lambda cannot capture anything; whatever it needs has
    // to come through the plan.
    void (*read)(const json &value, const Where &where, CardPlan &card);
};
// Rows are read in this order, whatever the order in the file. They may rely on card.xp, which
// readModel has set by then: it selects the fields that take the serial and hardware numbers.
const CardKey kCardKeys[] = {
    {"vendor", KeyOf::anyCard,
     [](const json &v, const Where &w, CardPlan &c) {
         c.config.vendorId = static_cast<std::uint16_t>(integer(v, w, 0, 0xFFFF));
     }},
    {"fpgaVersion", KeyOf::anyCard,
     [](const json &v, const Where &w, CardPlan &c) { c.config.fpgaVersion = fpgaVersion(v, w, c.xp); }},
    {"temperature", KeyOf::xpOnly,
     [](const json &t, const Where &w, CardPlan &c) {
         // The upper bound keeps the conversion below within 32 bits: 500000000 * 8 is 4000000000.
         if (!t.is_number() || t.get<double>() < 0 || t.get<double>() > 500000000.0) {
             w.fail("expected degrees as a number of 0 or more, got " + shown(t));
         }
         // Adding 0.5 before the cast rounds to the nearest eighth: 25.3 degrees is 202.4 eighths
         // and is stored as 202.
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

// Built from the table, so a new row there is an accepted key without a change here.
std::vector<const char *> cardKeyNames() {
    std::vector<const char *> names = {"resource", "model", "modelCode"};
    for (const CardKey &key : kCardKeys) names.push_back(key.name);
    return names;
}


}  // namespace

CardPlan readCard(const json &entry, const Where &at) {
    onlyKeys(entry, at, cardKeyNames());
    CardPlan card;
    const json *resource = member(entry, "resource");
    if (resource == nullptr) at.fail("\"resource\" is missing");
    card.config.resource = canonicalName(text(*resource, at.key("resource")), at.key("resource"));
    // From here on, messages name the card as well as its position in the list.
    const Where where(at.text() + " (" + card.config.resource + ")");
    // Must come before the key loops, which ask card.xp and identityStore() who may give a key.
    readModel(entry, where, card);

    // Defaults go in before the rows are read, so that a key in the file overrides them.
    card.config.vendorId = kVendorA;
    // The lookup cannot give null here, as card.xp is set only when the code has a known model.
    card.config.temperature = card.xp ? modelOfCode(card.config.modelCode)->temperature : 0;
    // A first pass checks only who may give each key, so a key on the wrong card is reported as
    // such before any value is read.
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
    // The second pass reads the values, now that each key present is known to suit the card.
    for (const CardKey &key : kCardKeys) {
        if (const json *value = member(entry, key.name)) key.read(*value, where.key(key.name), card);
    }
    // A version of 0 stands for the model's usual one.
    if (card.config.fpgaVersion == 0) {
        // A code without a known model has no usual version and keeps 0.
        const CardModel *model = modelOfCode(card.config.modelCode);
        card.config.fpgaVersion = model != nullptr ? model->fpgaVersion : 0;
    }
    // The two numbers share one value, so either both are given or neither. A serial number alone
    // makes the sides true and false, which fails.
    if ((card.xpSerial >= 0) != (card.xpHardware >= 0)) {
        where.fail("a 7340 keeps one identity value: give both \"serialNumber\" and \"hardwareNumber\"");
    }
    if (card.xpSerial >= 0) {
        // Inserted in front, so the card's own value at index 0 precedes those of its modules.
        card.xpIdentity.emplace(card.xpIdentity.begin(), 0,
                                xpIdentity(static_cast<std::uint32_t>(card.xpSerial),
                                           static_cast<std::uint32_t>(card.xpHardware), where));
    }
    return card;
}

// Identity numbers of the file are initial values: they go into a card whose
// non-volatile memory holds none yet (values kept in the state file win).
void presetIdentity(const CardPlan &card) {
    // The loader calls this after switching to the state file, so numbers kept there are already
    // in the card when the checks below look for them.
    const char *name = card.config.resource.c_str();
    // findCard gives null for a card of another type, so the block that does not fit the card is
    // skipped.
    if (DriverCard *driverCard = findCard<DriverCard>(name)) {
        FlashModel &flash = driverCard->flash();
        const auto unset = [&flash](std::uint32_t address) {
            // Starts from zeros and not 0xFF, so a byte the read did not fill could not make the
            // record look unset.
            std::uint8_t bytes[4] = {0, 0, 0, 0};
            flash.readBytes(address, bytes, sizeof bytes);
            return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
        };
        // Serial and hardware records are tested separately, so one can be filled in while the
        // other keeps its stored value.
        if (card.serial >= 0 && unset(reg::SN_RECORD)) {
            const auto sn = static_cast<std::uint32_t>(card.serial);
            // Most significant byte first: 12345678 is 0x00BC614E and is stored as 00 BC 61 4E.
            const std::uint8_t record[4] = {static_cast<std::uint8_t>(sn >> 24), static_cast<std::uint8_t>(sn >> 16),
                                            static_cast<std::uint8_t>(sn >> 8), static_cast<std::uint8_t>(sn)};
            flash.presetBytes(reg::SN_RECORD, record, sizeof record);
        }
        if (card.hardware >= 0 && unset(reg::HW_RECORD)) {
            const auto hw = static_cast<std::uint8_t>(card.hardware);
            // The number is repeated in all four bytes, so 42 becomes 2A 2A 2A 2A. With a range of
            // 10 to 99 it can never look like an unset record.
            const std::uint8_t record[4] = {hw, hw, hw, hw};
            flash.presetBytes(reg::HW_RECORD, record, sizeof record);
        }
    }
    if (XpCard *xpCard = findCard<XpCard>(name)) {
        for (const auto &[index, value] : card.xpIdentity) {
            // Decided for each index, so a card with some values stored gets only the ones it
            // lacks.
            if (xpCard->identity().value(index) == XpIdentity::kUnset) xpCard->identity().setValue(index, value);
        }
    }
}

}  // namespace xelsim::chassis_file
