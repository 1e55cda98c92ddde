// The xelpxi program itself: a small launcher that loads the command (a
// module linked against the XelPxi library, which links a VISA library) and
// runs it.  Loading it here, rather than letting the system's loader refuse
// to start the program, lets a missing VISA library get a message that says
// what was looked for and how to name the simulated chassis or a vendor's
// VISA instead of the loader's exit status 127.
//
// --visa PATH (before the command) or XELPXI_VISA=PATH loads that VISA
// library first: the XelPxi library then uses it.  "sim" names the simulated
// chassis installed with the program, "system" the system's libvisa.so.
// With neither, and no VISA library on the system, the simulated chassis
// installed with the program is used (a note says so).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef XELPXI_INSTALL_LIBDIR
#define XELPXI_INSTALL_LIBDIR "lib"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The path without "..", as the messages show it.
std::string canonical(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// The folder of this program, from /proc/self/exe ("" when unknown).
std::string programFolder() {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "";
    std::string text(path.data(), static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// The command module beside this program: <prefix>/<libdir>/xelpxi/ when
// installed, <build>/lib/xelpxi/ in a build tree.
std::string findModule(const std::string &folder) {
    for (const char *libdir : {XELPXI_INSTALL_LIBDIR, "lib"}) {
        const std::string path = folder + "/../" + libdir + "/xelpxi/xelpxi-command.so";
        if (exists(path)) return path;
    }
    return folder + "/../" XELPXI_INSTALL_LIBDIR "/xelpxi/xelpxi-command.so";
}

// The simulated chassis installed with this program, if any.
std::string simulatedVisa(const std::string &folder) {
    for (const char *libdir : {XELPXI_INSTALL_LIBDIR, "lib"}) {
        const std::string path = folder + "/../" + libdir + "/xelpxi-sim/libvisa.so";
        if (exists(path)) return canonical(path);
        const std::string built = folder + "/../" + libdir + "/libvisa.so";  // a build tree
        if (exists(built)) return canonical(built);
    }
    return "";
}

void explainMissingVisa(const std::string &error, const std::string &folder) {
    const char *path = std::getenv("LD_LIBRARY_PATH");
    std::fprintf(stderr,
                 "xelpxi: no VISA library could be loaded (%s).\n"
                 "The XelPxi library needs a VISA library, libvisa.so; it was looked for on\n"
                 "LD_LIBRARY_PATH (%s) and in the system's library folders (ldconfig).\n",
                 error.c_str(), path != nullptr && *path != '\0' ? path : "not set");
    const std::string sim = simulatedVisa(folder);
    if (!sim.empty()) {
        std::fprintf(stderr,
                     "To run on the simulated chassis installed with xelpxi (%s):\n"
                     "    xelpxi --visa sim COMMAND ...   (or XELPXI_VISA=sim)\n",
                     sim.c_str());
    } else {
        std::fprintf(stderr,
                     "To run on the simulated chassis, name its libvisa.so (the build's lib/ folder, or\n"
                     "lib/xelpxi-sim/ of an installation): xelpxi --visa PATH COMMAND ... (or XELPXI_VISA).\n");
    }
    std::fprintf(stderr,
                 "To use a vendor's VISA, install it so that the system finds libvisa.so, or name\n"
                 "it the same way.\n");
}

// Help, the version, status meanings and completion touch no card: they
// need no note about the VISA library in use.
bool quietCommand(const std::vector<char *> &args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string word = args[i];
        if (word == "--chassis" || word == "--time-scale" || word == "--shared") {
            ++i;
            continue;
        }
        if (word == "-h" || word == "--help" || word == "--version") return true;
        if (word[0] == '-') continue;
        return word == "help" || word == "error" || word == "version";
    }
    return true;  // no command: the usage
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    std::string visa;
    if (const char *named = std::getenv("XELPXI_VISA")) visa = named;
    // --visa PATH among the options before the command.
    for (size_t i = 1; i < args.size() && args[i][0] == '-'; ++i) {
        const std::string word = args[i];
        if (word == "--visa" || word.compare(0, 7, "--visa=") == 0) {
            size_t taken = 1;
            if (word == "--visa") {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "xelpxi: --visa needs a VISA library: the PATH of a libvisa.so, sim (the simulated "
                                         "chassis installed with xelpxi) or system\n");
                    return kExitUsage;
                }
                visa = args[i + 1];
                taken = 2;
            } else {
                visa = word.substr(7);
            }
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + taken));
            --i;
        } else if (word == "--chassis" || word == "--time-scale" || word == "--shared") {
            ++i;  // their values are no options
        }
    }
    const std::string folder = programFolder();
    const bool chosen = !visa.empty() && visa != "system";
    if (visa == "sim") {
        visa = simulatedVisa(folder);
        if (visa.empty()) {
            std::fprintf(stderr, "xelpxi: --visa sim: no simulated chassis is installed with xelpxi (looked for "
                                 "%s/../%s/xelpxi-sim/libvisa.so)\n", folder.c_str(), XELPXI_INSTALL_LIBDIR);
            return kExitFailed;
        }
    }
    if (chosen && dlopen(visa.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "xelpxi: the VISA library %s cannot be loaded: %s\n", visa.c_str(), dlerror());
        return kExitFailed;
    }
    const std::string module = findModule(folder);
    // Global: the library finds the simulated chassis' functions by name.
    void *command = dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL);
    std::string error = command == nullptr ? dlerror() : "";
    // No VISA on the system and none named: the simulated chassis installed
    // with the program, as its help promises.
    const std::string sim = simulatedVisa(folder);
    if (command == nullptr && visa.empty() && error.find("libvisa") != std::string::npos && !sim.empty() &&
        dlopen(sim.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr) {
        command = dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL);
        error = command == nullptr ? dlerror() : "";
        if (command != nullptr && !quietCommand(args))
            std::fprintf(stderr, "note: no VISA library on this system: xelpxi runs on the simulated chassis "
                                 "installed with it (%s)\n", sim.c_str());
    }
    if (command == nullptr) {
        if (error.find("libvisa") != std::string::npos) {
            explainMissingVisa(error, folder);
        } else {
            std::fprintf(stderr, "xelpxi: the command cannot be loaded: %s\n", error.c_str());
        }
        return kExitFailed;
    }
    using Entry = int (*)(int, char **);
    auto entry = reinterpret_cast<Entry>(dlsym(command, "xelpxi_main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "xelpxi: %s is not the xelpxi command\n", module.c_str());
        return kExitFailed;
    }
    args.push_back(nullptr);
    return entry(static_cast<int>(args.size() - 1), args.data());
}
