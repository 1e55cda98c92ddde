// Chassis files: the paths a file names and the check of its state file.
#include "chassis_file/state_file_check.h"

#include <cstdio>
#include <cstring>

#include "named_files.h"
#include "nonvolatile.h"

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
    const std::string problem = stateFileProblem(path);
    if (!problem.empty()) where.fail(problem);
    bool missing = false;
    std::string why;
    if (std::FILE *f = openNamedFile(path, "rb", why, &missing)) {
        std::fclose(f);
        return;
    }
    if (!missing) where.fail(why);
    std::FILE *f = openNamedFile(path, "ab", why);
    if (f == nullptr) where.fail("cannot create the state file " + path + " (" + why + ")");
    std::fclose(f);
    std::remove(path.c_str());
}

}  // namespace xelsim::chassis_file
