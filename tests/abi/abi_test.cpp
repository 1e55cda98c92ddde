// The shared library as a user's process loads it: its exported symbols and
// its behaviour when loaded after the C library (as plugin hosts and
// language bindings load it).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "XelPxi.h"

namespace {

// Checks the library from outside, first by comparing the symbol names that nm prints with a list
// file, then by loading it with dlopen and calling it through dlsym pointers. Names are held in
// sets, so order and duplicates do not matter. The loading test depends on its order: err is
// looked up before dlopen and again after it.
std::set<std::string> readLines(const char *path) {
    std::set<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

std::set<std::string> exportedSymbols(const char *library) {
    std::set<std::string> symbols;
    // The -D option reads the dynamic symbol table, and --defined-only drops the symbols the
    // library merely imports. Names are not demangled, so C++ functions must be listed in their
    // decorated form.
    std::string command = std::string("nm -D --defined-only ") + library;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], kind[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminator. Lines without
        // all three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) {
            std::string symbol = name;
            // A versioned name such as foo@@V1 is cut to foo, the form compared with the list.
            std::size_t at = symbol.find('@');  // version suffix
            if (at != std::string::npos) symbol.resize(at);
            symbols.insert(symbol);
        }
    }
    pclose(pipe);
    return symbols;
}

TEST(SharedLibrary, ExportsExactlyTheDocumentedSymbols) {
    std::set<std::string> expected = readLines(XELPXI_EXPORTS_LIST);
    // A list file that cannot be opened also gives an empty set, so the test stops here instead of
    // reporting every export as unlisted.
    ASSERT_FALSE(expected.empty());
    std::set<std::string> actual = exportedSymbols(XELPXI_LIBRARY);
    for (const std::string &s : expected) EXPECT_TRUE(actual.count(s)) << "not exported: " << s;
    for (const std::string &s : actual) EXPECT_TRUE(expected.count(s)) << "exported but not listed: " << s;
}

TEST(SharedLibrary, DoesNotExportTheNameOfTheCLibrarysErr) {
    std::set<std::string> actual = exportedSymbols(XELPXI_LIBRARY);
    EXPECT_EQ(actual.count("err"), 0u);
}

TEST(SharedLibrary, WorksWhenLoadedAfterTheCLibrary) {
    void *libc_err = dlsym(RTLD_DEFAULT, "err");
    ASSERT_NE(libc_err, nullptr) << "the C library's err(3) is there first";
    void *lib = dlopen(XELPXI_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The C library's function is still what the name resolves to.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "err"), libc_err);

    using Version = void (*)(char *);
    using Open = int (*)(const char *, XelHandle *);
    using Handle1 = int (*)(XelHandle);
    using Switch = int (*)(XelHandle, int, int, int);
    auto version = reinterpret_cast<Version>(dlsym(lib, "XEL_GetLibVersion"));
    auto open = reinterpret_cast<Open>(dlsym(lib, "XEL_OpenSpecifiedCard"));
    auto init = reinterpret_cast<Handle1>(dlsym(lib, "XEL_Init"));
    auto opSwitch = reinterpret_cast<Switch>(dlsym(lib, "XEL_OpSwitch"));
    auto close = reinterpret_cast<Handle1>(dlsym(lib, "XEL_CloseSpecifiedCard"));
    ASSERT_TRUE(version && open && init && opSwitch && close);
    char text[XEL_VERSION_SIZE] = {};
    version(text);
    EXPECT_STREQ(text, "1.0.1344");

    // Operations that record VISA statuses run without touching libc.
    XelHandle handle = 0;
    ASSERT_GE(open("PXI1::1::INSTR", &handle), 0);
    EXPECT_GE(init(handle), 0);
    EXPECT_GE(opSwitch(handle, 1, 1, 1), 0);
    EXPECT_EQ(close(handle), 0);
    // The library stays loaded: the simulated chassis it loaded keeps its
    // cards for the life of the process, and an unloaded chassis would show
    // them to the leak checker as lost.
}

}  // namespace
