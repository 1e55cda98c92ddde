// A C++ program on the installed signal layer and the simulator's control
// interface: connects a path and reads the relay the simulated card closed.
#include <iostream>

#include <xelpxi/xelpxi.hpp>

#include "xelsim.h"

int main() {
    xelpxi::Card card("PXI1::1::INSTR");
    card.connect("r1", "c2");
    XelsimMatrixView view;
    xelsim_matrix_view("PXI1::1::INSTR", &view);
    for (const auto &[a, b] : card.connections()) std::cout << a << "->" << b << " " << int(view.cells[1]) << "\n";
    return 0;
}
