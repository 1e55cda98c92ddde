// info and sn: what a card says about itself.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "bitmap_args.h"
#include "command.h"

namespace xelcli {

namespace {

// Unset identity values are an answer, not a failure.
bool identityOk(int status) { return status >= 0 || status == XEL_ERR_SN_UNSET || status == XEL_ERR_HW_UNSET; }

// Gives the value when the status is good and the library's message otherwise. The caller may
// therefore format the value before looking at the status, as runInfo does with the temperature.
std::string identityText(int status, const std::string &value) {
    if (status >= 0) return value;
    return Session::describe(status);
}

// All 32 bits set marks a number that was never written. Buffers are filled with it before a
// query, so an element the library leaves alone reads as unset and not as serial number 0.
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

// What a card says of its identity, read once, shown as text or JSON.
struct Identity {
    bool modules = false;                // a 7340: module values follow
    // Negative means that the query gave no value. modulesStatus has a meaning only when modules
    // is true.
    int serialStatus = 0, hardwareStatus = 0, modulesStatus = 0;
    std::uint32_t serial = kUnset;       // the card's serial number
    std::string hardware;                // "2.5"
    std::uint32_t moduleValues[kModules7340] = {};  // raw identity values
    bool ok = true;                      // false: a query failed other than "unset"
};

Identity readIdentity(const OpenCard &card) {
    Identity id;
    if (!card.has(xelpxi::Capability::module_identity)) {
        id.serialStatus = XEL_GetCardSN(card.handle, &id.serial);
        char hw[XEL_HW_TEXT_MAX] = {};
        id.hardwareStatus = XEL_GetHWVersion(card.handle, hw);
        id.hardware = hw;
    } else {
        // Element 0 holds the card's number even when the call reports -13
        // for an unset module; elements it does not reach stay unset.
        std::uint32_t serials[XEL_SERIALS_MAX];
        for (std::uint32_t &v : serials) v = kUnset;
        id.serialStatus = XEL_GetCardSN(card.handle, serials);
        id.serial = serials[0];
        if (id.serialStatus == XEL_ERR_SN_UNSET && serials[0] != kUnset) id.serialStatus = 0;
        char hw[XEL_HW_TEXT_MAX] = {};
        id.hardwareStatus = XEL_GetHWVersion(card.handle, hw);
        id.hardware = hw;
        id.modules = true;
        id.modulesStatus = XEL_GetSlotSN(card.handle, id.moduleValues);
        id.ok = identityOk(id.modulesStatus);
    }
    id.ok = id.ok && identityOk(id.serialStatus) && identityOk(id.hardwareStatus);
    return id;
}

void printIdentity(const Identity &id) {
    line("serial number", identityText(id.serialStatus, std::to_string(id.serial)));
    line("hardware", identityText(id.hardwareStatus, id.hardware));
    if (!id.modules) return;
    // One status covers all modules, so a failure gives a single line instead of twelve.
    if (id.modulesStatus < 0) {
        line("modules", Session::describe(id.modulesStatus));
        return;
    }
    for (int k = 0; k < kModules7340; ++k) {
        char label[16];
        std::snprintf(label, sizeof label, "module %d", k + 1);
        std::uint32_t v = id.moduleValues[k];
        if (v == kUnset) {
            line(label, "unset");
        } else {
            char text[64];
            // The value is serial x 100 + hardware. 1234567825 gives SN 1234567825 / 100 =
            // 12345678, and the rest 25 splits into 25 / 10 = 2 and 25 % 10 = 5, shown as HW 2.5.
            std::snprintf(text, sizeof text, "%u (SN %u, HW %u.%u)", v, v / 100, v % 100 / 10, v % 10);
            line(label, text);
        }
    }
}

// {"serialNumber": 12345678 or null, "hardware": "2.5" or null, "modules": [...]}
nlohmann::json identityJson(const Identity &id) {
    nlohmann::json out;
    out["serialNumber"] = id.serialStatus >= 0 ? nlohmann::json(id.serial) : nlohmann::json();
    out["hardware"] = id.hardwareStatus >= 0 ? nlohmann::json(id.hardware) : nlohmann::json();
    // The status keys appear only on failure, so a reader of the JSON can tell why a number is
    // null.
    if (id.serialStatus < 0) out["serialStatus"] = id.serialStatus;
    if (id.hardwareStatus < 0) out["hardwareStatus"] = id.hardwareStatus;
    if (id.modules) {
        nlohmann::json modules = nlohmann::json::array();
        // The status is part of the loop condition: after a failed query the array stays empty and
        // modulesStatus gives the reason. An unset module is a null entry, so positions still
        // match module numbers.
        for (int k = 0; k < kModules7340 && id.modulesStatus >= 0; ++k) {
            const std::uint32_t v = id.moduleValues[k];
            modules.push_back(v == kUnset ? nlohmann::json()
                                          : nlohmann::json{{"module", k + 1},
                                                           {"value", v},
                                                           {"serialNumber", v / 100},
                                                           {"hardwareNumber", v % 100}});
        }
        out["modules"] = modules;
        if (id.modulesStatus < 0) out["modulesStatus"] = id.modulesStatus;
    }
    return out;
}

// Modules 1..12 whose bit is set, as "1-3 5 7-12" ("none" for none).
std::string moduleList(std::uint32_t bits) {
    std::string text;
    for (int k = 0; k < 12; ++k) {
        // Bits above the twelfth are never looked at, so a caller may pass an inverted mask such
        // as ~presence without clearing its upper bits.
        if ((bits >> k & 1u) == 0) continue;
        int last = k;
        while (last + 1 < 12 && (bits >> (last + 1) & 1u) != 0) ++last;
        // Writes a run as first-last and a single module as one number. For 0xFD7, bits 0-2, 4 and
        // 6-11 are set, which gives "1-3 5 7-12".
        text += (text.empty() ? "" : " ") + std::to_string(k + 1) + (last > k ? "-" + std::to_string(last + 1) : "");
        // Continues after the run; without this each module inside it would start a shorter run of
        // its own.
        k = last;
    }
    return text.empty() ? "none" : text;
}

struct InfoArgs {
    std::string resource;
    bool json = false;
};

int runInfo(Session &s, const InfoArgs &a) {
    OpenCard &card = s.card(a.resource);
    bool ok = true;
    nlohmann::json out = {{"resource", card.resource},
                          {"model", card.model != nullptr ? nlohmann::json(card.name()) : nlohmann::json()},
                          {"type", card.model != nullptr ? nlohmann::json(card.model->type) : nlohmann::json()},
                          {"modelCode", card.modelCode}};
    if (!a.json) std::printf("%s\n", card.resource.c_str());
    std::uint16_t vendor = 0;
    int st = XEL_GetMANFID(card.handle, &vendor);
    ok = s.check(card.resource, "XEL_GetMANFID", st) && ok;
    out["vendor"] = st == 0 ? nlohmann::json(vendor) : nlohmann::json();
    if (!a.json) {
        line("model", card.model != nullptr ? std::string(card.name()) + " (type " + std::to_string(card.model->type) +
                                                  ")"
                                            : std::string("no card type (the library has no path for it)"));
        line("model code", hex4(card.modelCode));
        line("vendor", st == 0 ? hex4(vendor) : Session::describe(st));
    }
    if (card.has(xelpxi::Capability::fpga_version)) {
        char version[XEL_FPGA_VERSION_SIZE] = {};
        st = XEL_GetFGPAVersion(card.handle, version);
        ok = st >= 0 && ok;
        out["fpgaVersion"] = st >= 0 ? nlohmann::json(version) : nlohmann::json();
        if (!a.json) line("FPGA version", identityText(st, version));
    }
    if (card.has(xelpxi::Capability::module_presence)) {
        std::uint32_t presence = 0;
        st = XEL_BoardInPlaceInfo(card.handle, &presence);
        ok = st >= 0 && ok;
        if (st >= 0) {
            std::vector<int> present;
            for (int k = 0; k < kModules7340; ++k) {
                if ((presence >> k & 1u) != 0) present.push_back(k + 1);
            }
            out["modulesPresent"] = present;
            std::string absent = moduleList(~presence);
            if (!a.json) {
                line("modules present", (absent == "none" ? "all" : moduleList(presence) + "; absent: " + absent) +
                                            " (" + hex8(presence) + ")");
            }
        } else {
            out["modulesPresent"] = nullptr;
            if (!a.json) line("modules present", Session::describe(st));
        }
        float temperature = 0;
        st = XEL_GetTemperature(card.handle, &temperature);
        ok = st >= 0 && ok;
        out["temperature"] = st >= 0 ? nlohmann::json(temperature) : nlohmann::json();
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(temperature));
        if (!a.json) line("temperature", identityText(st, text));
    }
    if (card.has(xelpxi::Capability::identity_store)) {
        Identity id = readIdentity(card);
        ok = id.ok && ok;
        if (a.json) {
            out["identity"] = identityJson(id);
        } else {
            printIdentity(id);
        }
    }
    if (a.json) printJson(out);
    return ok ? kExitOk : kExitFailed;
}

// Serves both get and set. The numbers stay text because the library takes them as strings, and an
// empty slot means the card itself.
struct SnArgs {
    std::string resource, serial, hardware, slot;
    bool json = false;
    CLI::App *get = nullptr;
};

// Both subcommands store into the same resource. They cannot disagree, since exactly one of them
// must be given.
void declareSn(CLI::App &app, SnArgs &a) {
    app.require_subcommand(1);
    a.get = app.add_subcommand("get", "read the serial and hardware numbers");
    addResource(*a.get, a.resource);
    addJson(*a.get, a.json);
    CLI::App *set = app.add_subcommand("set", "write the serial and hardware numbers");
    addResource(*set, a.resource);
    addWord(*set, "SN", a.serial, "the serial number, eight digits");
    addWord(*set, "HW", a.hardware, "the hardware number, two digits");
    set->add_option("--slot", a.slot, "the module of a 7340 (1-12) whose numbers to write")->type_name("N");
}

int runSnGet(Session &s, const SnArgs &a) {
    OpenCard &card = s.card(a.resource);
    notePath(s, card, xelpxi::Capability::identity_store, "identity records");
    Identity id = readIdentity(card);
    if (a.json) {
        nlohmann::json out = identityJson(id);
        out["resource"] = card.resource;
        printJson(out);
    } else {
        std::printf("%s\n", card.resource.c_str());
        printIdentity(id);
    }
    return id.ok ? kExitOk : kExitFailed;
}

// The largest serial number a 7340 can hold: its identity value, serial x 100
// + hardware, must fit 32 bits and differ from 0xFFFFFFFF (unset).
constexpr long long kMaxSerial7340 = 42949672;
// 42949672 x 100 + 95 is 4294967295, which is 0xFFFFFFFF and marks an unset value. 94 is therefore
// the last hardware number that fits with the largest serial number.
constexpr long long kMaxHardwareAtMaxSerial7340 = 94;

// Why the library refused a serial or hardware number.
std::string refusedNumbers(const OpenCard &card, const SnArgs &a, int status) {
    long long serial = 0, hardware = 0;
    const bool numbers = parseInteger(a.serial, 0, 0xFFFFFFFFLL, serial) && parseInteger(a.hardware, 0, 99999, hardware);
    if (status == XEL_ERR_BAD_SN && card.has(xelpxi::Capability::module_identity) && numbers &&
        (serial > kMaxSerial7340 || (serial == kMaxSerial7340 && hardware > kMaxHardwareAtMaxSerial7340))) {
        return "a 7340 keeps serial x 100 + hardware in 32 bits: serial numbers up to " +
               std::to_string(kMaxSerial7340) + ", and " + std::to_string(kMaxSerial7340) +
               " only with a hardware number up to " + std::to_string(kMaxHardwareAtMaxSerial7340);
    }
    if (status == XEL_ERR_BAD_SN) return "SN " + a.serial + " is not a serial number of eight digits, 10000000-99999999";
    if (status == XEL_ERR_BAD_HW) return "HW " + a.hardware + " is not a hardware number of two digits, 10-99";
    if (status == XEL_ERR_SUBUNIT) return "module " + a.slot + " is outside 1-12 on a 7340";
    return "";
}

int runSnSet(Session &s, const SnArgs &a) {
    OpenCard &card = s.card(a.resource);
    if (!a.slot.empty()) {
        long long module = 0;
        if (!parseInteger(a.slot, 0, 0xFFFFFFFFLL, module)) {
            throw UsageError{"--slot must be a module number 1-12, not '" + a.slot + "'"};
        }
        int st = XEL_SetSlotSN(card.handle, static_cast<std::uint32_t>(module), a.serial.c_str(), a.hardware.c_str());
        if (!s.check(card.resource, "XEL_SetSlotSN", st, [&](int why) { return refusedNumbers(card, a, why); })) {
            return kExitFailed;
        }
        std::printf("%s: module %lld: serial number %s, hardware number %s written\n", card.resource.c_str(), module,
                    a.serial.c_str(), a.hardware.c_str());
        return kExitOk;
    }
    // The 12 s wait is announced only for numbers the library will write (it
    // refuses others at once), and as what it is under a time scale.
    long long serial = 0, hardware = 0;
    if (card.has(xelpxi::Capability::slow_identity) && parseInteger(a.serial, 10000000, 99999999, serial) &&
        parseInteger(a.hardware, 10, 99, hardware)) {
        const double scale = s.timeScale();
        char scaled[96] = "";
        if (scale != 1.0) std::snprintf(scaled, sizeof scaled, " of simulated time (%.1f s at time scale %g)", 12 * scale, scale);
        s.note("writing the flash records of the " + std::string(card.name()) + " takes about 12 s" + scaled);
    }
    int st = XEL_SetCardSN(card.handle, a.serial.c_str(), a.hardware.c_str());
    if (!s.check(card.resource, "XEL_SetCardSN", st, [&](int why) { return refusedNumbers(card, a, why); })) {
        return kExitFailed;
    }
    std::printf("%s: serial number %s, hardware number %s written\n", card.resource.c_str(), a.serial.c_str(),
                a.hardware.c_str());
    return kExitOk;
}

// Not get means set, because declareSn requires one of the two.
int runSn(Session &s, const SnArgs &a) { return a.get->parsed() ? runSnGet(s, a) : runSnSet(s, a); }

}  // namespace

CommandSpec infoCommand() {
    return {"info", "RESOURCE [--json]", "model, FPGA version, identity numbers, 7340 modules and temperature",
            "Unset serial or hardware numbers are shown with the library's message; only\n"
            "other failures make the exit status 1.  Reading the identity of a 7350K,\n"
            "7362 or 7363 takes about 2 s (the flash reads wait 1 s each).\n",
            withArgs<InfoArgs>(
                [](CLI::App &app, InfoArgs &a) {
                    addResource(app, a.resource);
                    addJson(app, a.json);
                },
                runInfo)};
}

CommandSpec snCommand() {
    return {"sn", "get RESOURCE [--json] | set RESOURCE SN HW [--slot N]", "read or write serial and hardware numbers",
            "SN has eight digits (10000000-99999999), HW two (10-99); a 7340 keeps\n"
            "SN x 100 + HW in 32 bits, so its serial numbers end at 42949672.  --slot N\n"
            "writes the numbers of module N of a 7340.  On flash-record cards a write\n"
            "takes about 12 s (less on the simulated chassis with --time-scale).\n",
            withArgs<SnArgs>(declareSn, runSn)};
}

}  // namespace xelcli
