// The standard names of the VISA statuses this project meets, for messages
// ("VI_ERROR_TMO (0xBFFF0015)").  Header-only and free of the VISA
// declarations, so that every layer above the library can use it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace visa_names {

struct StatusName {
    std::uint32_t value;
    const char *name;
};

inline constexpr StatusName kStatusNames[] = {
    {0x00000000u, "VI_SUCCESS"},
    {0x3FFF0002u, "VI_SUCCESS_EVENT_EN"},
    {0x3FFF0003u, "VI_SUCCESS_EVENT_DIS"},
    {0x3FFF0004u, "VI_SUCCESS_QUEUE_EMPTY"},
    {0x3FFF0005u, "VI_SUCCESS_TERM_CHAR"},
    {0x3FFF0006u, "VI_SUCCESS_MAX_CNT"},
    {0x3FFF0077u, "VI_WARN_CONFIG_NLOADED"},
    {0x3FFF007Du, "VI_SUCCESS_DEV_NPRESENT"},
    {0x3FFF0085u, "VI_WARN_UNKNOWN_STATUS"},
    {0xBFFF0000u, "VI_ERROR_SYSTEM_ERROR"},
    {0xBFFF000Eu, "VI_ERROR_INV_OBJECT"},
    {0xBFFF0010u, "VI_ERROR_INV_EXPR"},
    {0xBFFF0011u, "VI_ERROR_RSRC_NFOUND"},
    {0xBFFF0012u, "VI_ERROR_INV_RSRC_NAME"},
    {0xBFFF0013u, "VI_ERROR_INV_ACC_MODE"},
    {0xBFFF0015u, "VI_ERROR_TMO"},
    {0xBFFF001Du, "VI_ERROR_NSUP_ATTR"},
    {0xBFFF004Eu, "VI_ERROR_INV_SPACE"},
    {0xBFFF0051u, "VI_ERROR_INV_OFFSET"},
    {0xBFFF0054u, "VI_ERROR_NSUP_OFFSET"},
    {0xBFFF0067u, "VI_ERROR_NSUP_OPER"},
    {0xBFFF0072u, "VI_ERROR_RSRC_BUSY"},
};

// The standard name of a status, or nullptr for one this table lacks.
inline const char *statusName(std::int32_t status) {
    const auto value = static_cast<std::uint32_t>(status);
    for (const StatusName &entry : kStatusNames) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

// Whether a status lies in the VISA ranges (warnings 0x3FFF...., errors
// 0xBFFF....) rather than among a library's own small codes.
inline bool isVisaStatus(std::int32_t status) {
    const auto high = static_cast<std::uint32_t>(status) >> 16;
    return high == 0x3FFFu || high == 0xBFFFu;
}

// "VI_ERROR_TMO (0xBFFF0015)", or "0xBFFF0099" for a status without a name.
inline std::string describeStatus(std::int32_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    const char *name = statusName(status);
    return name != nullptr ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

}  // namespace visa_names
