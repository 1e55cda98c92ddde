// The standard names and meanings of the VISA statuses this project meets,
// for messages ("VI_ERROR_TMO (0xBFFF0015)", "Timeout expired before
// operation completed.").  Header-only and free of the VISA
// declarations, so that every layer above the library can use it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace visa_names {

struct StatusName {
    std::uint32_t value;
    const char *name;
    const char *meaning;  // the standard's description of the status
};

inline constexpr StatusName kStatusNames[] = {
    {0x00000000u, "VI_SUCCESS",
     "Operation completed successfully."},
    {0x3FFF0002u, "VI_SUCCESS_EVENT_EN",
     "Specified event is already enabled for at least one of the specified mechanisms."},
    {0x3FFF0003u, "VI_SUCCESS_EVENT_DIS",
     "Specified event is already disabled for at least one of the specified mechanisms."},
    {0x3FFF0004u, "VI_SUCCESS_QUEUE_EMPTY",
     "Operation completed successfully, but the queue was already empty."},
    {0x3FFF0005u, "VI_SUCCESS_TERM_CHAR",
     "The specified termination character was read."},
    {0x3FFF0006u, "VI_SUCCESS_MAX_CNT",
     "The number of bytes read is equal to the input count."},
    {0x3FFF0077u, "VI_WARN_CONFIG_NLOADED",
     "The specified configuration either does not exist or could not be loaded; the VISA-specified defaults are used."},
    {0x3FFF007Du, "VI_SUCCESS_DEV_NPRESENT",
     "Session opened successfully, but the device at the specified address is not responding."},
    {0x3FFF0085u, "VI_WARN_UNKNOWN_STATUS",
     "The status code passed to the operation could not be interpreted."},
    {0xBFFF0000u, "VI_ERROR_SYSTEM_ERROR",
     "Unknown system error (miscellaneous error)."},
    {0xBFFF000Eu, "VI_ERROR_INV_OBJECT",
     "The given session or object reference is invalid."},
    {0xBFFF0010u, "VI_ERROR_INV_EXPR",
     "Invalid expression specified for search."},
    {0xBFFF0011u, "VI_ERROR_RSRC_NFOUND",
     "Insufficient location information, or the requested device or resource is not present in the system."},
    {0xBFFF0012u, "VI_ERROR_INV_RSRC_NAME",
     "Invalid resource reference specified (parsing error)."},
    {0xBFFF0013u, "VI_ERROR_INV_ACC_MODE",
     "Invalid access mode."},
    {0xBFFF0015u, "VI_ERROR_TMO",
     "Timeout expired before operation completed."},
    {0xBFFF001Du, "VI_ERROR_NSUP_ATTR",
     "The specified attribute is not defined or not supported by the referenced session, event or find list."},
    {0xBFFF004Eu, "VI_ERROR_INV_SPACE",
     "Invalid address space specified."},
    {0xBFFF0051u, "VI_ERROR_INV_OFFSET",
     "Invalid offset specified."},
    {0xBFFF0054u, "VI_ERROR_NSUP_OFFSET",
     "Specified offset is not accessible from this hardware."},
    {0xBFFF0067u, "VI_ERROR_NSUP_OPER",
     "The given session or object reference does not support this operation."},
    {0xBFFF0072u, "VI_ERROR_RSRC_BUSY",
     "The resource is valid, but VISA cannot currently access it."},
};

// The standard name of a status, or nullptr for one this table lacks.
inline const char *statusName(std::int32_t status) {
    const auto value = static_cast<std::uint32_t>(status);
    for (const StatusName &entry : kStatusNames) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

// The standard meaning of a status, or nullptr for one this table lacks.
inline const char *statusMeaning(std::int32_t status) {
    const auto value = static_cast<std::uint32_t>(status);
    for (const StatusName &entry : kStatusNames) {
        if (entry.value == value) return entry.meaning;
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
