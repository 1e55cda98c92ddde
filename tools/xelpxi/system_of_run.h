// The switch systems a run of the command has open (commands/system.cpp):
// one System a file, shared by the commands of a chain and the tour.
#ifndef XELPXI_SYSTEM_OF_RUN_H
#define XELPXI_SYSTEM_OF_RUN_H

#include <string>

namespace xelpxi {
class System;
}

namespace xelcli {

// The System of the file, opened on first use and kept until the run ends
// (its routes stay connected).  Throws xelpxi::Error as System's constructor does.
xelpxi::System &systemOfRun(const std::string &file);

}  // namespace xelcli

#endif
