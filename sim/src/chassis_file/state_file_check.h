// Chassis files: the paths a file names (state file, journal, shared
// chassis), relative to the file's folder, and the check of a state file.
#pragma once

#include <string>

#include "chassis_file/value_readers.h"

namespace xelsim::chassis_file {

// A relative path counts from the chassis file's folder.
std::string besideFile(const std::string &file, const std::string &path);
// The state file must be a state file when it exists, and creatable
// otherwise; throws FileError.
void checkStateFile(const std::string &path, const Where &where);

}  // namespace xelsim::chassis_file
