// info and sn: what a card says about itself.
#include <cstdio>

#include "bitmap_args.h"
#include "command.h"

namespace xelcli {

namespace {

// Unset identity values are an answer, not a failure.
bool identityOk(int status) { return status >= 0 || status == XEL_ERR_SN_UNSET || status == XEL_ERR_HW_UNSET; }

std::string identityText(int status, const std::string &value) {
    if (status >= 0) return value;
    return Session::describe(status);
}

// Identity lines of a card (serial and hardware numbers, 7340 modules);
// false when a query failed with a status other than "unset".
bool printIdentity(const OpenCard &card) {
    bool ok = true;
    if (!card.has(kXp)) {
        std::uint32_t serial = 0;
        int st = XEL_GetCardSN(card.handle, &serial);
        ok = identityOk(st) && ok;
        line("serial number", identityText(st, std::to_string(serial)));
        char hw[16] = {};
        st = XEL_GetHWVersion(card.handle, hw);
        ok = identityOk(st) && ok;
        line("hardware", identityText(st, hw));
        return ok;
    }
    std::uint32_t serials[13];
    for (std::uint32_t &v : serials) v = 0xFFFFFFFFu;  // elements the library does not reach stay so
    int st = XEL_GetCardSN(card.handle, serials);
    ok = identityOk(st) && ok;
    if (st >= 0 || serials[0] != 0xFFFFFFFFu) {
        line("serial number", std::to_string(serials[0]));
    } else {
        line("serial number", Session::describe(st));
    }
    char hw[130] = {};
    st = XEL_GetHWVersion(card.handle, hw);
    ok = identityOk(st) && ok;
    line("hardware", identityText(st, hw));
    std::uint32_t modules[12] = {};
    st = XEL_GetSlotSN(card.handle, modules);
    ok = identityOk(st) && ok;
    if (st < 0) {
        line("modules", Session::describe(st));
        return ok;
    }
    for (int k = 0; k < 12; ++k) {
        char label[16];
        std::snprintf(label, sizeof label, "module %d", k + 1);
        std::uint32_t v = modules[k];
        if (v == 0xFFFFFFFFu) {
            line(label, "unset");
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%u (SN %u, HW %u.%u)", v, v / 100, v % 100 / 10, v % 10);
            line(label, text);
        }
    }
    return ok;
}

// Modules 1..12 whose bit is set, as "1-3 5 7-12" ("none" for none).
std::string moduleList(std::uint32_t bits) {
    std::string text;
    for (int k = 0; k < 12; ++k) {
        if ((bits >> k & 1u) == 0) continue;
        int last = k;
        while (last + 1 < 12 && (bits >> (last + 1) & 1u) != 0) ++last;
        text += (text.empty() ? "" : " ") + std::to_string(k + 1) + (last > k ? "-" + std::to_string(last + 1) : "");
        k = last;
    }
    return text.empty() ? "none" : text;
}

int runInfo(Session &s, OpenCard &card) {
    bool ok = true;
    std::printf("%s\n", card.resource.c_str());
    std::uint16_t vendor = 0;
    int st = XEL_GetMANFID(card.handle, &vendor);
    ok = s.check(card.resource, "XEL_GetMANFID", st) && ok;
    line("model", card.model != nullptr ? std::string(card.name()) + " (type " + std::to_string(card.model->type) + ")"
                                        : std::string("no card type (the library has no path for it)"));
    line("model code", hex4(card.modelCode));
    line("vendor", st == 0 ? hex4(vendor) : Session::describe(st));
    if (card.has(kFpga)) {
        char version[XEL_FPGA_VERSION_SIZE] = {};
        st = XEL_GetFGPAVersion(card.handle, version);
        ok = st >= 0 && ok;
        line("FPGA version", identityText(st, version));
    }
    if (card.has(kXp)) {
        std::uint32_t presence = 0;
        st = XEL_BoardInPlaceInfo(card.handle, &presence);
        ok = st >= 0 && ok;
        if (st >= 0) {
            std::string absent = moduleList(~presence);
            line("modules present", (absent == "none" ? "all" : moduleList(presence) + "; absent: " + absent) + " (" +
                                        hex8(presence) + ")");
        } else {
            line("modules present", Session::describe(st));
        }
        float temperature = 0;
        st = XEL_GetTemperature(card.handle, &temperature);
        ok = st >= 0 && ok;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(temperature));
        line("temperature", identityText(st, text));
    }
    if (card.has(kIdentity)) ok = printIdentity(card) && ok;
    return ok ? kExitOk : kExitFailed;
}

struct SnArgs {
    std::string resource, serial, hardware, slot;
    CLI::App *get = nullptr;
};

void declareSn(CLI::App &app, SnArgs &a) {
    app.require_subcommand(1);
    a.get = app.add_subcommand("get", "read the serial and hardware numbers");
    addResource(*a.get, a.resource);
    CLI::App *set = app.add_subcommand("set", "write the serial and hardware numbers");
    addResource(*set, a.resource);
    addWord(*set, "SN", a.serial, "the serial number, eight digits");
    addWord(*set, "HW", a.hardware, "the hardware number, two digits");
    set->add_option("--slot", a.slot, "the module of a 7340 (1-12) whose numbers to write")->type_name("N");
}

int runSnGet(Session &s, OpenCard &card) {
    notePath(s, card, kIdentity, "identity records");
    std::printf("%s\n", card.resource.c_str());
    return printIdentity(card) ? kExitOk : kExitFailed;
}

int runSnSet(Session &s, const SnArgs &a) {
    OpenCard &card = s.card(a.resource);
    if (!a.slot.empty()) {
        long long module = 0;
        if (!parseInteger(a.slot, 0, 0xFFFFFFFFLL, module)) throw UsageError{"--slot must be a module number 1-12"};
        int st = XEL_SetSlotSN(card.handle, static_cast<std::uint32_t>(module), a.serial.c_str(), a.hardware.c_str());
        if (!s.check(card.resource, "XEL_SetSlotSN", st)) return kExitFailed;
        std::printf("%s: module %lld: serial number %s, hardware number %s written\n", card.resource.c_str(), module,
                    a.serial.c_str(), a.hardware.c_str());
        return kExitOk;
    }
    if (card.has(kSlowIdentity)) {
        s.note("writing the flash records of the " + std::string(card.name()) + " takes about 12 s");
    }
    int st = XEL_SetCardSN(card.handle, a.serial.c_str(), a.hardware.c_str());
    if (!s.check(card.resource, "XEL_SetCardSN", st)) return kExitFailed;
    std::printf("%s: serial number %s, hardware number %s written\n", card.resource.c_str(), a.serial.c_str(),
                a.hardware.c_str());
    return kExitOk;
}

int runSn(Session &s, const SnArgs &a) { return a.get->parsed() ? runSnGet(s, s.card(a.resource)) : runSnSet(s, a); }

}  // namespace

CommandSpec infoCommand() {
    return {"info", "RESOURCE", "model, FPGA version, identity numbers, 7340 modules and temperature",
            "Unset serial or hardware numbers are shown with the library's message; only\n"
            "other failures make the exit status 1.  Reading the identity of a 7350K,\n"
            "7362 or 7363 takes about 2 s (the flash reads wait 1 s each).\n",
            [](CLI::App &app) { return onCard(app, runInfo); }};
}

CommandSpec snCommand() {
    return {"sn", "get RESOURCE | set RESOURCE SN HW [--slot N]", "read or write serial and hardware numbers",
            "SN has eight digits (10000000-99999999), HW two (10-99).  --slot N writes the\n"
            "numbers of module N of a 7340.  On flash-record cards a write takes about 12 s.\n",
            withArgs<SnArgs>(declareSn, runSn)};
}

}  // namespace xelcli
