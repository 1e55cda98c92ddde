// The chassis state file that keeps the cards' non-volatile memory between
// programs (its format: nonvolatile.cpp and docs/flash-and-identity.md).
#pragma once

#include <string>

namespace xelsim {

// Names the state file (empty: none).  An existing file is loaded into the
// cards; a new one starts from what the cards hold now.  False with the
// reason for a file that cannot be written, is no state file or is damaged
// (then none is kept, and the file is left as it is).
bool useStateFile(const std::string &path, std::string &error);
// What is wrong with an existing file as a state file (empty: nothing, or
// there is no file).
std::string stateFileProblem(const std::string &path);

}  // namespace xelsim
