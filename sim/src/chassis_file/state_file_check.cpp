// Chassis files: the paths a file names and the check of its state file.
#include "chassis_file/state_file_check.h"

#include <cstdio>
#include <cstring>

namespace xelsim::chassis_file {

namespace {
bool isAbsolute(const std::string &path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

}  // namespace

// A relative state-file path counts from the chassis file's folder.
std::string besideFile(const std::string &file, const std::string &path) {
    if (isAbsolute(path)) return path;
    size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

// The state file must be a state file when it exists, and creatable
// otherwise.
void checkStateFile(const std::string &path, const Where &where) {
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char head[16] = {};
        const size_t n = std::fread(head, 1, sizeof head - 1, f);
        std::fclose(f);
        if (n > 0 && std::strncmp(head, "xelsim-state", 12) != 0) {
            where.fail(path + " exists and is not a state file of the simulated chassis");
        }
        return;
    }
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) where.fail("cannot create the state file " + path);
    std::fclose(f);
    std::remove(path.c_str());
}

}  // namespace xelsim::chassis_file
