// Identity, self tests and the 7340 module relay test as values, and the
// search for cards.
#include <cstring>

#include "card_state.h"
#include "layer.h"
#include "relay_life/counting.h"
#include "visa_lookup.h"

namespace xelpxi {

// ---------------------------------------------------------------------------
// The chassis

std::vector<CardInfo> find_cards() {
    XelCardRecord records[XEL_MAX_RECORDS];
    int count = 0;
    const int status = XEL_FindRsrc(records, &count);
    const int kResourceNotFound = static_cast<int>(0xBFFF0011u);  // VI_ERROR_RSRC_NFOUND: no card at all
    if (status == kResourceNotFound) return {};
    check(status, "the search for cards");
    std::vector<CardInfo> cards;
    for (int i = 0; i < count; ++i) {
        const XelCardRecord &r = records[i];
        const CardType *layout = card_type_of_model(static_cast<std::uint32_t>(r.modelCode));
        cards.push_back({r.resourceName, r.modelName, layout != nullptr ? layout->type : 0,
                         static_cast<std::uint16_t>(r.vendorId), static_cast<std::uint16_t>(r.modelCode)});
    }
    return cards;
}

std::string resource_name(const std::string &name) { return detail::resolve_resource(name); }

namespace detail {

std::string no_such_card(const std::string &resource) {
    std::vector<CardInfo> cards;
    try {
        cards = find_cards();
    } catch (const Error &) {
        return "not a card of the chassis (whose cards cannot be listed)";
    }
    (void)resource;
    std::string text = "not a card of the chassis; ";
    if (cards.empty()) return text + "the chassis has no card";
    text += "its cards are";
    for (std::size_t i = 0; i < cards.size(); ++i)
        text += (i == 0 ? " " : ", ") + cards[i].resource + " (" + cards[i].model + ")";
    return text;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Identity

namespace {

constexpr int kModules = 12;
constexpr std::uint32_t kUnsetIdentity = 0xFFFFFFFFu;

// A hardware number as the library writes it: its two digits "d.d".
std::string hardware_text(std::uint32_t hardware) {
    return std::to_string(hardware / 10) + "." + std::to_string(hardware % 10);
}

// Runs f; a -9 (the type has no such value) or one of
// the given "not stored" statuses gives false, another negative status throws.
template <typename F>
bool query(const Card::State &s, const char *what, F &&f, int unset = 0) {
    const int status = f();
    if (status == XEL_ERR_UNSUPPORTED || (unset != 0 && status == unset)) return false;
    check(status, std::string(what) + " of " + s.resource);
    return true;
}

}  // namespace

Identity Card::identity() const {
    const State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    Identity id;
    query(s, "vendor", [&] { return XEL_GetMANFID(s.handle, &id.vendor_id); });
    query(s, "model code", [&] { return XEL_GetMODEID(s.handle, &id.model_code); });
    char version[XEL_FPGA_VERSION_SIZE] = {};
    if (query(s, "FPGA version", [&] { return XEL_GetFGPAVersion(s.handle, version); })) id.fpga_version = version;
    float temperature = 0;
    if (query(s, "temperature", [&] { return XEL_GetTemperature(s.handle, &temperature); })) id.temperature = temperature;

    std::uint32_t serials[1 + kModules] = {};
    if (query(s, "serial number", [&] { return XEL_GetCardSN(s.handle, serials); }, XEL_ERR_SN_UNSET) ||
        serials[0] != 0)
        id.serial_number = serials[0];
    char hardware[13 * 10] = {};
    if (query(s, "hardware number", [&] { return XEL_GetHWVersion(s.handle, hardware); }, XEL_ERR_HW_UNSET))
        id.hardware_number = std::string(hardware, strnlen(hardware, 10));

    std::uint32_t values[kModules] = {};
    if (query(s, "module identity", [&] { return XEL_GetSlotSN(s.handle, values); })) {
        std::uint32_t presence = 0;
        query(s, "module presence", [&] { return XEL_BoardInPlaceInfo(s.handle, &presence); });
        for (int m = 0; m < kModules; ++m) {
            ModuleIdentity module;
            module.slot = m + 1;
            module.identity_value = values[m];
            // A module's numbers come from its own value: the library's
            // hardware text of the modules needs the card's own number set
            // and reads an unset module as "9.5".
            if (values[m] != kUnsetIdentity) {
                module.serial_number = values[m] / 100;
                module.hardware_number = hardware_text(values[m] % 100);
            }
            module.present = ((presence >> m) & 1u) != 0;
            id.modules.push_back(module);
        }
    }
    return id;
}

std::string Card::fpga_version() const {
    const State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    char version[XEL_FPGA_VERSION_SIZE] = {};
    check(XEL_GetFGPAVersion(s.handle, version), "FPGA version of " + s.resource);
    return version;
}

float Card::temperature() const {
    const State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    float temperature = 0;
    check(XEL_GetTemperature(s.handle, &temperature), "temperature of " + s.resource);
    return temperature;
}

void Card::set_serial_number(const std::string &serial_number, const std::string &hardware_number) {
    State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    s.require_not_scanning("set_serial_number");
    check(XEL_SetCardSN(s.handle, serial_number.c_str(), hardware_number.c_str()),
          "set the serial number of " + s.resource);
    detail::relay_life::attach(s);  // a new serial number: a new record
}

void Card::set_module_serial_number(int slot, const std::string &serial_number, const std::string &hardware_number) {
    State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    s.require_not_scanning("set_module_serial_number");
    // A slot outside 1..12 (negative ones too) is the library's -4.
    check(XEL_SetSlotSN(s.handle, static_cast<std::uint32_t>(slot), serial_number.c_str(),
                                   hardware_number.c_str()),
          "set the serial number of module " + std::to_string(slot) + " of " + s.resource);
}

// ---------------------------------------------------------------------------
// Self tests

std::array<std::uint32_t, 33> good_module_relay_words() {
    std::array<std::uint32_t, 33> words{};
    words.fill(0x16155555u);       // row r against rows 1 and 2: every step joined, 22 steps
    words[0] = 0x00000005u;        // rows 1 and 2 on columns 1 and 2
    words[1] = words[2] = 0x00155555u;  // row 1 (2) on column 1 against row 2 (1) on columns 1..11
    return words;
}

RelayTestResult judge_relay_test(int module, const std::array<std::uint32_t, 33> &words) {
    RelayTestResult result;
    result.module = module;
    result.words = words;
    const std::array<std::uint32_t, 33> good = good_module_relay_words();
    for (int i = 0; i < 33; ++i)
        if (words[static_cast<std::size_t>(i)] != good[static_cast<std::size_t>(i)]) result.differing_words.push_back(i);
    result.passed = result.differing_words.empty();
    return result;
}

namespace {

// After a test that may have moved relays: the connected paths go to the
// card again.  The test's own failure is the one reported.
void send_paths_again(Card::State &s, int status, const std::string &context) {
    if (s.paths.paths.empty() && status < 0) {
        s.commit();
        return;
    }
    try {
        const detail::PathSet again = s.paths;
        s.send(again, "the paths again after the " + context);
    } catch (const Error &) {
        if (status >= 0) throw;
    }
}

}  // namespace

namespace {

// A test initialises the card: other programs' paths would open under it.
void require_test_allowed(Card::State &s, const std::string &context, bool force) {
    s.require_unreserved(context);
    if (!force && s.others_hold_paths())
        throw Error(context + " would open the paths of other programs: " + s.others_paths() +
                    " (force the test to open them)");
}

}  // namespace

SelfTestResult Card::self_test(bool force) {
    State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    s.require_not_scanning("self_test");
    MachineLock machine(s);
    const std::string context = "self test of " + s.resource;
    require_test_allowed(s, context, force);
    char text[XEL_SELFTEST_TEXT_SIZE] = {};
    int status = 0;
    {
        detail::relay_life::CountedChange counted(s);
        status = XEL_SelfTest(s.handle, text);
    }
    // The test initialises the card first (every relay open), whatever it
    // then returns.
    s.mark_change();
    s.image_cleared();
    s.record.relays_known = true;
    if (s.topology.count() > 0 && !s.paths.paths.empty())
        send_paths_again(s, status, context);
    else
        s.commit();
    check(status, context);
    return SelfTestResult{std::strcmp(text, "SelfTest Pass!") == 0, text};
}

RelayTestResult Card::relay_self_test(int module, bool force) {
    static_assert(XEL_RELAY_TEST_RESULTS == 33, "33 result words");
    State &s = state_of_card(state_);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.require_open();
    s.require_not_scanning("relay_self_test");
    MachineLock machine(s);
    const std::string context = "relay test of module " + std::to_string(module) + " of " + s.resource;
    require_test_allowed(s, context, force);
    const bool switching = s.topology.count() > 0;
    // Closed paths would join row lines the test measures.  They stay the
    // card's paths: sent again below.
    if (switching && !s.paths.paths.empty()) {
        s.bring_in_line(context);
        const int opened = s.transfer(std::vector<std::uint32_t>(static_cast<std::size_t>(s.topology.bitmap_words()), 0));
        s.mark_change();
        if (opened < 0) s.commit();
        check(opened, context);
    }
    std::array<std::uint32_t, 33> words{};
    // A module outside 1..12 (negative ones too) is the library's -4.
    int status = 0;
    {
        detail::relay_life::CountedChange counted(s);
        status = XEL_RelaySelfTest(s.handle, static_cast<std::uint32_t>(module), words.data());
    }
    s.mark_change();
    // The test leaves a crosspoint of its own closed: the paths go again,
    // which opens it.
    if (switching)
        send_paths_again(s, status, context);
    else
        s.commit();
    check(status, context);
    return judge_relay_test(module, words);
}

}  // namespace xelpxi
