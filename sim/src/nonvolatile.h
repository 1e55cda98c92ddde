// The chassis state file that keeps the cards' non-volatile memory between
// programs (its format: nonvolatile.cpp and docs/flash-and-identity.md).
#pragma once

#include <string>

namespace xelsim {

// Names the state file (empty: none).  An existing file is loaded into the
// cards; a new one starts from what the cards hold now.  False for a file
// that cannot be written or is no state file (then none is kept).
bool useStateFile(const std::string &path);

}  // namespace xelsim
