// The built libxelpxi++.so.1 as a program gets it: its exceptions are
// caught by their types (the one type information of the process, not a
// copy of the library's own), and a path goes through to the simulated card.
#include <cstdio>
#include <string>
#include <typeinfo>

#include "xelpxi/xelpxi.hpp"

int main() {
    int failures = 0;
    try {
        xelpxi::Card missing("PXI7::77::INSTR");
        ++failures;
    } catch (const xelpxi::Error &e) {
        failures += e.code() == -2 ? 0 : 1;
    }
    xelpxi::Card card("PXI1::1::INSTR");
    try {
        card.connect("r1", "r99");
        ++failures;
    } catch (const xelpxi::PathError &e) {
        failures += e.capability() == xelpxi::PathCapability::path_unsupported ? 0 : 1;
        failures += &typeid(e) == &typeid(xelpxi::PathError) ? 0 : 1;
    }
    card.connect("r1", "c1");
    failures += card.connections().size() == 1 ? 0 : 1;
    std::printf("%s\n", failures == 0 ? "ok" : "failed");
    return failures;
}
