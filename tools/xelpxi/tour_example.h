// The example switch system (examples/systems/wide-matrix.yaml) and the
// chassis file of its rack (examples/chassis/wide-matrix.json), as the tour
// writes them into a folder of its own.
#ifndef XELPXI_TOUR_EXAMPLE_H
#define XELPXI_TOUR_EXAMPLE_H

namespace xelcli {

constexpr const char *kTourSystemName = "wide-matrix.yaml";
constexpr const char *kTourChassisName = "wide-matrix.json";
extern const char *const kTourSystemFile;
extern const char *const kTourChassisFile;

}  // namespace xelcli

#endif
