// The JSON of the signal layer's identities and the reasons of path capabilities.
#include "panel_json.h"

#include <cstdio>

namespace xelpanel {

// Turns names and signal layer values into text and JSON that the panel's answers can carry. The
// two name functions share one test for control characters, bytes below 0x20 and 0x7f; reading the
// bytes as unsigned keeps those of UTF-8 letters, 0x80 and up, out of it.
bool hasControlCharacter(const std::string &name) {
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7f) return true;
    }
    return false;
}

std::string printable(const std::string &name) {
    std::string text;
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", ch);
            text += escaped;
        } else {
            text += static_cast<char>(ch);
        }
    }
    return text;
}

// Has no default case; a value outside the listed ones falls through to the empty string at the
// end.
const char *reasonOf(xelpxi::PathCapability capability) {
    switch (capability) {
    case xelpxi::PathCapability::path_available: return "the path can be connected";
    case xelpxi::PathCapability::path_exists: return "the path is connected";
    case xelpxi::PathCapability::path_unsupported:
        return "no relay joins these channels (row to row or column to column needs a free configuration channel)";
    case xelpxi::PathCapability::resource_in_use:
        return "the configuration channel the path needs already carries another path";
    case xelpxi::PathCapability::source_conflict: return "the path would join two source channels";
    case xelpxi::PathCapability::channel_not_available: return "an endpoint is a configuration channel";
    }
    return "";
}

// A value the card did not give becomes null and its key stays, so readers of the JSON can count
// on the same keys for every card.
json identityJson(const xelpxi::Identity &id) {
    json j = {{"vendorId", id.vendor_id}, {"modelCode", id.model_code}};
    j["fpgaVersion"] = id.fpga_version ? json(*id.fpga_version) : json(nullptr);
    j["serialNumber"] = id.serial_number ? json(*id.serial_number) : json(nullptr);
    j["hardwareNumber"] = id.hardware_number ? json(*id.hardware_number) : json(nullptr);
    j["temperature"] = id.temperature ? json(*id.temperature) : json(nullptr);
    // Starts as an array, so a card without modules answers [] and not null.
    json modules = json::array();
    for (const xelpxi::ModuleIdentity &m : id.modules) {
        modules.push_back({{"slot", m.slot},
                           {"present", m.present},
                           {"serialNumber", m.serial_number ? json(*m.serial_number) : json(nullptr)},
                           {"hardwareNumber", m.hardware_number}});
    }
    j["modules"] = modules;
    return j;
}

}  // namespace xelpanel
