// What the layer asks of the VISA library beside the C interface: the name a
// resource resolves to (so that one card under two spellings is one card),
// and, on the simulated chassis, which chassis this process uses and when a
// card was last powered on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace xelpxi::detail {

// The resource name VISA expands a name to ("pxi0::1-1::instr" ->
// "PXI1::1::INSTR"); the name in upper case when the VISA library cannot
// tell.  Throws Error for a name with a NUL character.
std::string resolve_resource(const std::string &name);

struct ChassisKind {
    bool simulated = false;
    std::string shared_name;  // a shared simulated chassis: its name or path; empty: a private one
};
ChassisKind chassis_of_process();

// The simulated chassis' id of a card's current power-on (it changes with
// every power cycle); nullopt on a real chassis.
std::optional<std::uint64_t> power_id_of(const std::string &resource);

}  // namespace xelpxi::detail
