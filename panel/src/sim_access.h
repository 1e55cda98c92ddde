// The simulated chassis' control functions that the panel reads, found at
// run time in the VISA library the process has loaded: the same program
// serves a vendor's VISA (where every pointer stays null) and the simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xelsim_functions.h"

namespace xelpanel {

// The simulator's functions in this process (xelsim_functions.h); present()
// says whether the VISA library is the simulated chassis, whose relays can be
// read back.
using SimAccess = xelsim::Functions;

// What a card holds, as the simulator's matrix view shows it: rows x columns
// cells, row-major, each 0 (open), 1 (closed, the signal passes) or 2 (the
// crosspoint relay closed, its path open somewhere).
struct Cells {
    int rows = 0;
    int columns = 0;
    std::vector<std::uint8_t> values;
};

// The matrix view of a resource; empty when the chassis has none for it.
std::optional<Cells> readMatrixView(const SimAccess &sim, const std::string &resource);

}  // namespace xelpanel
