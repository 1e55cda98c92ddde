// The few POSIX calls of the library's unit tests, for their Windows build
// (forced into every unit of that build; the tests are written for Linux).
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// mkdtemp: the XXXXXX of template replaced, the folder made (with its
// parents, so that "/tmp/..." works on a fresh drive too).
inline char *mkdtemp(char *templ) {
    if (_mktemp_s(templ, strlen(templ) + 1) != 0) return nullptr;
    for (char *p = templ + 1; *p != '\0'; ++p) {
        if (*p != '/' && *p != '\\') continue;
        const char saved = *p;
        *p = '\0';
        _mkdir(templ);
        *p = saved;
    }
    return _mkdir(templ) == 0 ? templ : nullptr;
}

inline int setenv(const char *name, const char *value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char *name) { return _putenv_s(name, ""); }
#endif
