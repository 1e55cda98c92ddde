// The JSON the panel gives of the signal layer's values (identities) and
// the words it says of a path capability.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "xelpxi/xelpxi.hpp"

namespace xelpanel {

using nlohmann::json;

// {"vendorId", "modelCode", "fpgaVersion", ..., "modules": [...]}; a value
// the type does not have is null.
json identityJson(const xelpxi::Identity &id);

// A name from a request as a message shows it: control characters as
// \u00XX, so that "r1" followed by a NUL does not read as "r1".
std::string printable(const std::string &name);
bool hasControlCharacter(const std::string &name);

// Why a path has its capability, in a user's words.
const char *reasonOf(xelpxi::PathCapability capability);

}  // namespace xelpanel
