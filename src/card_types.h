// The card types as data: one row per type (card_types.cpp), holding or
// pointing at everything the library knows of a type.  An entry point picks
// the row once (Card::info); the units read its fields and never test a bare
// type number.
#pragma once

#include <cstdint>

#include "registers.h"

namespace xel {

// Latch registers written 1, in order, after the driver words of a transfer.
struct LatchSet {
    int count;
    ViBusAddress reg[4];
};

inline constexpr LatchSet kNoLatch{0, {}};
inline constexpr LatchSet kLatch01{2, {reg::LATCH0, reg::LATCH1}};
inline constexpr LatchSet kLatch012{3, {reg::LATCH0, reg::LATCH1, reg::LATCH2}};
inline constexpr LatchSet kLatch0123{4, {reg::LATCH0, reg::LATCH1, reg::LATCH2, reg::LATCH3}};
inline constexpr LatchSet kLatch20{2, {reg::LATCH2, reg::LATCH0}};
inline constexpr LatchSet kLatch02{2, {reg::LATCH0, reg::LATCH2}};
inline constexpr LatchSet kLatch23{2, {reg::LATCH2, reg::LATCH3}};
inline constexpr LatchSet kLatch2{1, {reg::LATCH2}};

// The parts of a row that belong to one mechanism, defined by that
// mechanism's header.
namespace switching {
struct Topology;
struct SwitchPath;
struct PacedSwitch;
}  // namespace switching
namespace bulk {
struct Layout;
}
namespace selftest {
struct Loopback;
}
namespace control {
struct SubUnits;
struct BusRelays;
struct DcPower;
struct CrosspointRelays;
}  // namespace control
struct CrosspointEngine;

// How XEL_GetFGPAVersion reads and writes the version.
enum class VersionForm {
    None,
    MajorMinor,       // FPGA_VERSION: major in bits 31..16, minor in 15..0
    DecimalSplit7340  // XP_VERSION: 100 * major + minor
};

// Where the identity records (serial and hardware numbers) live.
enum class IdentityStore {
    None,
    FlashFirstSet,   // records in flash, first flash register set
    FlashSecondSet,  // records in flash, second flash register set
    Registers7340    // identity values behind BAR0 registers
};

// A fill procedure of the location tables (tables/location_tables.h).
using FillProcedure = void (*)();

struct CardType {
    int type;                 // XEL_TYPE_*; 0 for the row of a slot without a type
    std::uint16_t modelCode;  // PCI model code
    const char *modelName;    // "7350", ...
    int driverWords;          // N; 0 for types without driver words

    // Set-up and close
    const LatchSet *fullCardWrite;  // latch set of the full-card write; nullptr: none
    bool clearsOnClose;             // the close performs the full-card write
    FillProcedure tableFills[3];    // location tables XEL_Init fills, in order

    // Switching
    const switching::Topology *topology;        // XEL_OpSwitch's request; nullptr: none
    const switching::SwitchPath *switchPath;    // how XEL_OpSwitch sends; nullptr: does nothing
    const switching::Topology *stagedTopology;  // XEL_SetMatrixData; nullptr: does nothing
    const LatchSet *stagedWrite;                // XEL_WriteMatrixData's latches; nullptr: does nothing
    const bulk::Layout *bulkLayout;             // XEL_OpMatrix; nullptr: not supported
    const switching::PacedSwitch *pacedSwitch;  // XEL_OpSwitchDelay; nullptr: does nothing

    // Direct relay control
    const control::SubUnits *subUnits;                  // row, column, LT, MA relays; nullptr: do nothing
    const control::BusRelays *busRelays;                // MA relays without sub-units (before subUnits)
    const control::DcPower *dcPower;                    // XEL_SetDCPower; nullptr: does nothing
    const control::CrosspointRelays *crosspointRelays;  // XEL_OpCrosspointState; nullptr: does nothing

    // The 7340's crosspoint engine in BAR0 (image7340.h): its crosspoints,
    // module image, clearing, presence loops, temperature, relay and engine
    // tests.  nullptr: none of them.
    const CrosspointEngine *engine;

    // Self test, identity and firmware
    const selftest::Loopback *loopback;  // XEL_SelfTest's loop-back; nullptr: none
    VersionForm version;
    IdentityStore identity;
    bool onlineUpdate;  // XEL_OnlineUpdate is offered
};

// The number of types: rows 1..kTypeCount.
inline constexpr int kTypeCount = 12;

// Row of a type 1..kTypeCount; any other number gives the row of no type
// (type 0, every mechanism absent).  Never null.
const CardType *cardType(int type);
// Type (1..kTypeCount) of a PCI model code, or 0.
int cardTypeOfModel(std::uint32_t modelCode);
// Model name of a model code the search accepts ("683" for 0x0007 and
// 0x0711), or nullptr.
const char *modelNameOfCode(std::uint32_t modelCode);
// The PCI vendors of the card family.
bool isAcceptedVendor(std::uint32_t vendorId);

}  // namespace xel
