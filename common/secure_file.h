// secure_file.h - safe creation and opening of files in places other users
// can write to (/dev/shm, /tmp, $XDG_RUNTIME_DIR, a group-writable folder).
//
// Header-only C++17 on POSIX, standard library and operating system only, so
// the register-level library, the simulator and the C++ layer may all
// include it.  (On Windows it declares nothing: callers keep their own
// branch there.)
//
// A name in a shared place is predictable, so another user may have put
// something there first: a symbolic link to a file of ours (we would write
// through it), a file of theirs that we would trust, a file we own but that
// others may read or write.  The rules:
//
//   - a new file is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600
//     (Sharing::group: 0660, for a file a group shares on purpose), set
//     with fchmod so that the umask cannot loosen or tighten it;
//   - an existing file is opened with O_NOFOLLOW (a symbolic link is never
//     followed), then checked with fstat on the open descriptor (no race
//     between the check and the use): a regular file, one hard link, owned
//     by this user (Sharing::group: owned by the group given), no
//     permission bits for group or others (Sharing::group: none for others);
//   - a folder is made with mode 0700 (group: 0770), or checked by the same
//     rules when it exists (a folder, not a link, owner, mode).
//
// Every refusal is a message naming the file, what is wrong with it and what
// to do ("remove it", "chmod 600 it"), for the caller to pass on as it is.
//
// API (namespace xelpxi::secure_file):
//
//   Opened open_or_create(path, flags, sharing = Sharing::user, group = -1)
//       The file at path, created when there is none.  flags: O_RDWR,
//       O_WRONLY, O_RDONLY, plus O_APPEND as wanted (O_CLOEXEC is added;
//       O_CREAT/O_EXCL/O_TRUNC are the function's own).  Opened::fd >= 0 on
//       success (the caller closes it), Opened::created tells whether this
//       call made the file; fd -1 and Opened::error otherwise.
//   Opened create_new(path, flags, sharing, group)
//       Only a new file: refuses when the name is taken (Opened::taken).
//   Opened open_existing(path, flags, sharing, group)
//       Only an existing file (error "does not exist" otherwise, with
//       Opened::missing set).
//   std::string check_open_file(fd, path, sharing, group)
//       The checks above on an open descriptor; empty when it passes.
//   std::string ensure_directory(path, sharing, group)
//       Makes the folder or checks the existing one; empty when it is fine.
//   bool in_shared_place(path)
//       Whether the folder holding path may be written by other users
//       (group or other write permission, as /tmp and /dev/shm have): where
//       these rules are needed for a file whose name the user chose.
//
// group: the group id a Sharing::group file or folder must belong to (and
// is given when created); -1 means the process's effective group.
#ifndef XELPXI_COMMON_SECURE_FILE_H
#define XELPXI_COMMON_SECURE_FILE_H

#if !defined(_WIN32)

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace xelpxi::secure_file {

enum class Sharing {
    user,   // this user alone: files 0600, folders 0700
    group,  // this user and one group: files 0660, folders 0770
};

struct Opened {
    int fd = -1;
    bool created = false;  // this call made the file
    bool missing = false;  // open_existing: there was no file
    bool taken = false;    // create_new: the name was taken
    std::string error;     // why not, when fd is -1
    explicit operator bool() const { return fd >= 0; }
};

namespace detail {

inline std::string user_name(uid_t uid) {
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

inline std::string group_name(gid_t gid) {
    struct group entry {};
    struct group *found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string(found->gr_name) + " (gid " + std::to_string(gid) + ")";
    return "gid " + std::to_string(gid);
}

inline gid_t group_of(long group) { return group < 0 ? getegid() : static_cast<gid_t>(group); }

inline std::string octal(unsigned mode) {
    char text[8];
    text[0] = '0';
    for (int i = 0; i < 3; ++i) text[1 + i] = static_cast<char>('0' + ((mode >> (3 * (2 - i))) & 7));
    text[4] = '\0';
    return text;
}

inline const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

inline std::string system_error(const std::string &path, const char *doing, int error) {
    return path + ": cannot " + doing + ": " + std::strerror(error);
}

// Why a link-refusing open failed; ELOOP (or EMLINK on some systems) is the
// symbolic link O_NOFOLLOW refused.
inline std::string open_error(const std::string &path, int error) {
    if (error == ELOOP || error == EMLINK) {
        std::string target;
        char buffer[4096];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n > 0) target = " to " + std::string(buffer, static_cast<std::size_t>(n));
        return path + ": refused: it is a symbolic link" + target +
               "; a file in a shared place is never opened through a link, which another user may have "
               "planted there. Remove the link (rm " + path + ") if you made it, or choose another name";
    }
    if (error == EISDIR) return path + ": refused: it is a folder, not a regular file; remove it or choose another name";
    return system_error(path, "open it", error);
}

// The owner, kind, link count and mode rules for a file or folder.
inline std::string check_status(const struct stat &st, const std::string &path, bool folder, Sharing sharing,
                                long group) {
    const bool right_kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!right_kind) {
        return path + ": refused: it is " + kind_of(st.st_mode) + ", not " + (folder ? "a folder" : "a regular file") +
               "; remove it or choose another name";
    }
    if (sharing == Sharing::user && st.st_uid != geteuid()) {
        return path + ": refused: it belongs to " + user_name(st.st_uid) + ", not to you (" + user_name(geteuid()) +
               "); another user may have made it to read or change what you keep there. Remove it (its "
               "owner or an administrator can) or choose another name";
    }
    if (sharing == Sharing::group && st.st_gid != group_of(group)) {
        return path + ": refused: it belongs to the group " + group_name(st.st_gid) + ", not to " +
               group_name(group_of(group)) + " that shares it; remove it or choose another name";
    }
    if (!folder && st.st_nlink != 1) {
        return path + ": refused: it has " + std::to_string(st.st_nlink) +
               " hard links (a file made here has one; a link may lead to another file of yours). Remove it "
               "or choose another name";
    }
    const unsigned loose = static_cast<unsigned>(st.st_mode) & (sharing == Sharing::user ? 077u : 007u) & 0777u;
    if (loose != 0) {
        const unsigned wanted = folder ? (sharing == Sharing::user ? 0700u : 0770u)
                                       : (sharing == Sharing::user ? 0600u : 0660u);
        return path + ": refused: its permissions are " + octal(static_cast<unsigned>(st.st_mode) & 0777u) +
               ", so " + (sharing == Sharing::user ? "other users" : "users outside its group") +
               " may read or change it. Make it private (chmod " + octal(wanted) + " " + path +
               ") if you trust what it holds, or remove it";
    }
    return {};
}

inline int open_flags(int flags) {
    return (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
}

}  // namespace detail

inline std::string check_open_file(int fd, const std::string &path, Sharing sharing = Sharing::user,
                                   long group = -1) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return detail::system_error(path, "read its status", errno);
    return detail::check_status(st, path, false, sharing, group);
}

inline Opened create_new(const std::string &path, int flags, Sharing sharing = Sharing::user, long group = -1) {
    Opened result;
    const mode_t mode = sharing == Sharing::user ? 0600 : 0660;
    const int fd = ::open(path.c_str(), detail::open_flags(flags) | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        const int error = errno;
        result.taken = error == EEXIST;
        result.error = result.taken ? path + ": cannot create it: the name is taken; remove what is there "
                                                "or choose another name"
                                       : detail::open_error(path, error);
        return result;
    }
    // Exactly the mode wanted, whatever the umask; the group for a shared file.
    bool ok = fchmod(fd, mode) == 0;
    if (ok && sharing == Sharing::group && group >= 0) ok = fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
    if (!ok) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        result.error = detail::system_error(path, "set its owner and permissions", error);
        return result;
    }
    result.fd = fd;
    result.created = true;
    return result;
}

inline Opened open_existing(const std::string &path, int flags, Sharing sharing = Sharing::user, long group = -1) {
    Opened result;
    const int fd = ::open(path.c_str(), detail::open_flags(flags));
    if (fd < 0) {
        const int error = errno;
        result.missing = error == ENOENT;
        result.error = result.missing ? path + ": it does not exist" : detail::open_error(path, error);
        return result;
    }
    result.error = check_open_file(fd, path, sharing, group);
    if (!result.error.empty()) {
        ::close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

inline Opened open_or_create(const std::string &path, int flags, Sharing sharing = Sharing::user, long group = -1) {
    // A file removed between the two attempts is tried again (a few times).
    for (int attempt = 0; attempt < 4; ++attempt) {
        Opened made = create_new(path, flags, sharing, group);
        if (made || !made.taken) return made;
        Opened found = open_existing(path, flags, sharing, group);
        if (!found.missing) return found;
    }
    Opened failed;
    failed.error = path + ": cannot open it: it keeps appearing and disappearing (another program is making "
                          "and removing it)";
    return failed;
}

inline std::string ensure_directory(const std::string &path, Sharing sharing = Sharing::user, long group = -1) {
    const mode_t mode = sharing == Sharing::user ? 0700 : 0770;
    if (::mkdir(path.c_str(), mode) == 0) {
        // Exactly the mode wanted, whatever the umask.  A link planted in
        // between makes chmod fail the check below, never change its target.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return detail::open_error(path, errno);
        std::string error;
        if (fchmod(fd, mode) != 0) error = detail::system_error(path, "set its permissions", errno);
        if (error.empty() && sharing == Sharing::group && group >= 0 &&
            fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
            error = detail::system_error(path, "set its group", errno);
        struct stat st {};
        if (error.empty() && fstat(fd, &st) != 0) error = detail::system_error(path, "read its status", errno);
        if (error.empty()) error = detail::check_status(st, path, true, sharing, group);
        ::close(fd);
        return error;
    }
    if (errno != EEXIST) return detail::system_error(path, "make the folder", errno);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return detail::system_error(path, "read its status", errno);
    if (S_ISLNK(st.st_mode)) {
        return detail::open_error(path, ELOOP);
    }
    return detail::check_status(st, path, true, sharing, group);
}

inline bool in_shared_place(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;  // no folder: nothing can be opened there anyway
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace xelpxi::secure_file

#endif  // !_WIN32
#endif  // XELPXI_COMMON_SECURE_FILE_H
