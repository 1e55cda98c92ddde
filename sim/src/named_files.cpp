// Files the user names for the simulator, opened safely in shared folders.
#include "named_files.h"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>

#  include "common/secure_file.h"
#endif

namespace xelsim {

namespace {
// Opens files by name and returns a stdio stream, or nullptr with a reason. Outside Windows, a
// path in a shared place goes through the secure_file calls, whose descriptor is then wrapped in a
// stream; other paths go to fopen. The text made by failed reads errno, so it has to be built
// before another call can change that.
std::string failed(const std::string &path, const char *doing) { return path + ": cannot " + doing + ": " + std::strerror(errno); }
}  // namespace

std::FILE *openNamedFile(const std::string &path, const char *mode, std::string &error, bool *missing) {
    const bool reading = mode[0] == 'r';
    if (missing != nullptr) *missing = false;
#if !defined(_WIN32)
    namespace sf = xelpxi::secure_file;
    if (sf::in_shared_place(path)) {
        // Any mode that does not start with r counts as appending, and only then may the file be
        // created.
        sf::Opened file = reading ? sf::open_existing(path, O_RDONLY) : sf::open_or_create(path, O_WRONLY | O_APPEND);
        if (!file) {
            if (missing != nullptr) *missing = file.missing;
            error = file.error;
            return nullptr;
        }
        // On success the stream owns the descriptor and fclose closes it. On failure it is still
        // ours, so it is closed below, after the message has used errno.
        std::FILE *stream = fdopen(file.fd, mode);
        if (stream == nullptr) {
            error = failed(path, "open it");
            ::close(file.fd);
        }
        return stream;
    }
#endif
    std::FILE *stream = std::fopen(path.c_str(), mode);
    if (stream == nullptr) {
        // Lets a caller tell a file that does not exist from one that cannot be read;
        // checkStateFile goes on to try creating it only in the first case.
        if (missing != nullptr) *missing = errno == ENOENT;
        error = failed(path, reading ? "read it" : "open it for writing");
    }
    return stream;
}

std::FILE *createBeside(const std::string &path, std::string &temporary, std::string &error) {
#if !defined(_WIN32)
    namespace sf = xelpxi::secure_file;
    if (sf::in_shared_place(path)) {
        // A name of this process's own, made new: nothing planted there is used.
        temporary = path + ".tmp-" + std::to_string(getpid());
        ::unlink(temporary.c_str());  // a stale one of an earlier run (only ours can be removed here)
        // The descriptor is write-only to match the "wb" stream made from it.
        sf::Opened file = sf::create_new(temporary, O_WRONLY);
        if (!file) {
            error = file.error;
            return nullptr;
        }
        std::FILE *stream = fdopen(file.fd, "wb");
        if (stream == nullptr) {
            error = failed(temporary, "open it");
            ::close(file.fd);
        }
        return stream;
    }
#endif
    // Here the name is the same for every process, and "wb" empties a file left over from before.
    // The caller does the renaming.
    temporary = path + ".tmp";
    std::FILE *stream = std::fopen(temporary.c_str(), "wb");
    if (stream == nullptr) error = failed(temporary, "create it");
    return stream;
}

}  // namespace xelsim
