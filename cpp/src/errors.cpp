// Errors of the layer: statuses of the C library with its message and the
// VISA status name, and the layer's own refusals.
#include <string>

#include "XelPxi.h"
#include "layer.h"
#include "visa_status_names.h"

namespace xelpxi {

namespace {

std::string library_message_of(int code) {
    // Zeroed first, so the result is an empty string if the library writes nothing.
    char text[XEL_MESSAGE_MAX] = {};
    XEL_GetErrorMessage(code, text, sizeof text);  // needs no card: no lock
    return text;
}

std::string visa_name_of(int code) {
    if (!visa_names::isVisaStatus(code)) return "";
    const char *name = visa_names::statusName(code);
    // A VISA status without a name in the table falls back to its description.
    return name != nullptr ? name : visa_names::describeStatus(code);
}

std::string describe(int code, const std::string &context) {
    std::string text = context.empty() ? "" : context + ": ";
    // A standard VISA status reads as the standard's meaning; the library's
    // text for every VISA status is "Unknown Error by VISA API".
    const char *meaning = visa_names::isVisaStatus(code) ? visa_names::statusMeaning(code) : nullptr;
    text += (meaning != nullptr ? std::string(meaning) : library_message_of(code)) + " (" + std::to_string(code);
    const std::string name = visa_name_of(code);
    if (!name.empty()) text += " " + name;
    return text + ")";
}

}  // namespace

Error::Error(int code, const std::string &context)
    : std::runtime_error(describe(code, context)),
      code_(code),
      message_(library_message_of(code)),
      visa_name_(visa_name_of(code)) {}

// Code 0 marks a refusal by the layer itself, since check() throws only for negative statuses.
Error::Error(const std::string &text) : std::runtime_error(text), code_(0) {}

// Zero and positive statuses pass through to the caller.
int check(int status, const std::string &context) {
    if (status < 0) throw Error(status, context);
    return status;
}

PathError::PathError(PathCapability capability, std::string route, const std::string &text)
    : Error(text), capability_(capability), route_(std::move(route)) {}

const char *to_string(PathCapability capability) {
    switch (capability) {
    case PathCapability::path_available: return "path_available";
    case PathCapability::path_exists: return "path_exists";
    case PathCapability::path_unsupported: return "path_unsupported";
    case PathCapability::resource_in_use: return "resource_in_use";
    case PathCapability::source_conflict: return "source_conflict";
    case PathCapability::channel_not_available: return "channel_not_available";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // about an unhandled enumerator.
    return "unknown";
}

std::string library_version() {
    // The call takes no length, so the buffer's size must come from XEL_VERSION_SIZE.
    char text[XEL_VERSION_SIZE] = {};
    XEL_GetLibVersion(text);
    return text;
}

}  // namespace xelpxi
