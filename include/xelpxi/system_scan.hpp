// system_scan.hpp - scan lists that name a switch system's endpoints.
//
//     xelpxi::System system("bench.yaml");
//     xelpxi::Card &matrix = system.card("matrixA");
//     matrix.configure_scan_list("DMM_HI->PIN1:8", xelpxi::ScanMode::break_before_make,
//                                xelpxi::system_scan_names(system, "matrixA"));
#ifndef XELPXI_SYSTEM_SCAN_HPP
#define XELPXI_SYSTEM_SCAN_HPP

#include <functional>
#include <optional>
#include <string>

#include "xelpxi/system.hpp"

namespace xelpxi {

// The names of Card::configure_scan_list for the card of an alias of a
// system: an endpoint name (exactly, else case-insensitively) or an
// "alias/channel" name gives the channel on that card; any other name is
// taken as a channel of the card.  An endpoint or channel on another card
// throws Error naming it (a scan runs on one card).  The system must
// outlive the configured list's checks (configure_scan_list, initiate_scan).
XELPXI_CPP_API std::function<std::optional<std::string>(const std::string &name)> system_scan_names(
    const System &system, const std::string &alias);

}  // namespace xelpxi

#endif  // XELPXI_SYSTEM_SCAN_HPP
