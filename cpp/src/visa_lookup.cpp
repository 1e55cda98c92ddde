// The VISA library's resource names and the simulated chassis' identity,
// found among the libraries loaded in the process (the C library loaded the
// VISA library; a program may have loaded it privately, as Python does).
#include "visa_lookup.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <cstring>

#include "layer.h"
#include "visa_abi.h"

namespace xelpxi::detail {

namespace {

struct Search {
    const char *name;
    void *found;
};

// A function of a loaded library: the global scope first, then every
// loaded object (a library loaded with RTLD_LOCAL is in no global scope).
void *loaded_symbol(const char *name) {
    if (void *global = dlsym(RTLD_DEFAULT, name)) return global;
    Search search{name, nullptr};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
            void *object = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
            if (object == nullptr) return 0;
            s->found = dlsym(object, s->name);
            dlclose(object);
            return s->found != nullptr ? 1 : 0;
        },
        &search);
    return search.found;
}

template <class F> F function(const char *name) { return reinterpret_cast<F>(loaded_symbol(name)); }

using OpenRm = ViStatus (*)(ViSession *);
using Close = ViStatus (*)(ViObject);
using ParseEx = ViStatus (*)(ViSession, const ViChar *, ViUInt16 *, ViUInt16 *, ViChar *, ViChar *, ViChar *);
using ChassisShared = int (*)(char *, int);
using PowerOnId = int (*)(const char *, std::uint64_t *);

}  // namespace

std::string resolve_resource(const std::string &name) {
    if (name.find('\0') != std::string::npos)
        throw Error("open: a resource name cannot hold a NUL character (\"" + std::string(name.c_str()) + "\" and more)");
    static const OpenRm open_rm = function<OpenRm>("viOpenDefaultRM");
    static const Close close = function<Close>("viClose");
    static const ParseEx parse = function<ParseEx>("viParseRsrcEx");
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ViSession rm = 0;
    if (open_rm == nullptr || close == nullptr || parse == nullptr || open_rm(&rm) < 0) return upper;
    ViUInt16 type = 0, number = 0;
    ViChar resource_class[256] = {}, expanded[256] = {}, alias[256] = {};
    const ViStatus status = parse(rm, name.c_str(), &type, &number, resource_class, expanded, alias);
    close(rm);
    if (status < 0 || expanded[0] == '\0') return upper;
    return expanded;
}

ChassisKind chassis_of_process() {
    static const ChassisShared shared = function<ChassisShared>("xelsim_chassis_shared");
    ChassisKind kind;
    if (shared == nullptr) return kind;
    kind.simulated = true;
    char name[4096] = {};
    if (shared(name, sizeof name) == 1) kind.shared_name = name;
    return kind;
}

std::optional<std::uint64_t> power_id_of(const std::string &resource) {
    static const PowerOnId power = function<PowerOnId>("xelsim_power_on_id");
    std::uint64_t id = 0;
    if (power == nullptr || power(resource.c_str(), &id) != 0) return std::nullopt;
    return id;
}

}  // namespace xelpxi::detail
