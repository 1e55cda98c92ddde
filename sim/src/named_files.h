// Files the user names for the simulator (state file, relay journal), opened
// by the safety rules of common/secure_file.h when their folder is one other
// users may write to (/tmp, /dev/shm): no links followed, no file of another
// user or open to others, new files private.  Elsewhere they open as usual.
#pragma once

#include <cstdio>
#include <string>

namespace xelsim {

// Opens a named file for reading ("rb"), or for appending ("ab", created
// when missing).  nullptr with the reason in error; for "rb" a file that
// does not exist gives nullptr and missing set.
std::FILE *openNamedFile(const std::string &path, const char *mode, std::string &error, bool *missing = nullptr);
// Creates a new file beside path to be renamed over it; its name in
// temporary.  nullptr with the reason in error.
std::FILE *createBeside(const std::string &path, std::string &temporary, std::string &error);

}  // namespace xelsim
