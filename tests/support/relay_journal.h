// The crosspoint moves of the simulated chassis' relay journal, in the
// order they happened: what a test reads back after the calls it made.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace xeltest {

struct CrosspointMove {
    int row = 0;
    int column = 0;
    bool closed = false;  // the relay closed (else it opened)
};

// The journal's lines that move a crosspoint relay (other relays skipped).
inline std::vector<CrosspointMove> crosspointMoves(const std::string &journal) {
    std::vector<CrosspointMove> moves;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("\"crosspoint\":{\"row\":");
        const std::size_t to = line.find("\"to\":");
        CrosspointMove move;
        int state = 0;
        if (at == std::string::npos || to == std::string::npos ||
            std::sscanf(line.c_str() + at, "\"crosspoint\":{\"row\":%d,\"column\":%d}", &move.row, &move.column) != 2 ||
            std::sscanf(line.c_str() + to, "\"to\":%d", &state) != 1)
            continue;
        move.closed = state != 0;
        moves.push_back(move);
    }
    return moves;
}

}  // namespace xeltest
