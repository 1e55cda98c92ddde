// The card-type table: one row per type, keyed and checked by XEL_TYPE_*,
// with the per-mechanism parts each row points at, written beside it.
#include "card_types.h"

#include "XelPxi.h"
#include "bulk_matrix.h"
#include "image7340.h"
#include "relay_control.h"
#include "selftest.h"
#include "switching.h"
#include "tables/location_tables.h"

namespace xel {
namespace {

using bulk::Layout;
using bulk::Mapping;
using selftest::Loopback;
using control::BusRelays;
using control::CrosspointRelays;
using control::DcPower;
using control::LtPath;
using control::SubUnits;
using switching::PacedSwitch;
using switching::SwitchPath;
using switching::Topology;

// Loop-back conditions on FPGA_VERSION (bits 31..16 major, 15..0 minor).
constexpr bool major1Minor1(std::uint32_t v) { return (v >> 16) == 1 && (v & 0xFFFFu) >= 1; }
// Any major other than 1 passes whatever its minor, and major 1 passes from minor 3 on: 0x00010002
// fails, 0x00010003 and 0x00020000 pass.
constexpr bool notMajor1OrMinor3(std::uint32_t v) { return (v >> 16) != 1 || (v & 0xFFFFu) >= 3; }

// Parts shared by several types.
constexpr Loopback kLoopback7362{notMajor1OrMinor3, 0xAA5555AAu, 7, 1, {{0, 2, 0x55AA}, {}}};  // and 7363
// The null in the condition's place means these types carry no FPGA_VERSION test, unlike the 7362
// and 7350K entries.
constexpr Loopback kLoopbackSecondSet{nullptr, 0xAA5555AAu, 7, 1, {{0, 7, 0x55AA}, {}}};       // 7351K, 7390, 7351
// Two bitmap words give exactly the 64 points of a 4 x 16 matrix. Point 17 becomes row 17 / 16 + 1
// = 2, column 17 % 16 + 1 = 2.
constexpr Layout kBulkQuad{2, 64, 16, kLatch012, 0, false, Mapping::Matrix};                   // 7351K, 7351

// 7350: 8 x 26 matrix.
constexpr Topology kTopology7350{8, 26, switching::rule7350};
constexpr SwitchPath kSwitch7350{false, 14, kLatch01, kLatch20, false};
constexpr Layout kBulk7350{7, 208, 26, kLatch012, 0, false, Mapping::Matrix};
// A paced switch latches columns 1..13 with latches 0, 1; higher columns
// with 2, 0 on rows 1..4 and 0, 2 on rows 5..8.
const LatchSet &pacedLatches7350(int row, int column) {
    if (column <= 13) return kLatch01;
    return row <= 4 ? kLatch20 : kLatch02;
}
constexpr PacedSwitch kPaced7350{pacedLatches7350};
// Four sub-units over 11 driver words; LT and MA relays in word 10.
constexpr SubUnits kSubUnits7350{8, 26, 8, 10, 4, {
    {13, 9, 1, 13, -1, true, -1, LtPath::Nothing, kLatch01, kLatch01},
    {14, 8, 1, 13, -1, true, 15, LtPath::Relays, kLatch01, kLatch20},
    {29, 9, 13, 26, 2, false, 0, LtPath::SendOnly, kLatch20, kLatch20},
    {30, 8, 13, 26, 2, false, 0, LtPath::SendOnly, kLatch20, kLatch20},
}};
constexpr CrosspointRelays kCrosspointRelays7350{8, 26, 13, kLatch01, kLatch20};

// 7360: XEL_OpMatrix does nothing and succeeds.
constexpr Layout kBulkNothing{0, 0, 0, kNoLatch, 0, false, Mapping::Nothing};

// 7361: 48 channels.
constexpr Topology kTopology7361{0, 48, switching::rule7361};
constexpr SwitchPath kSwitch7361{false, 0, kLatch23, kNoLatch, false};
// The column count may stay 0 because a Channels mapping does not divide by it; point i is simply
// channel i + 1. Of the 64 bits read, the upper 16 of the second word are ignored.
constexpr Layout kBulk7361{2, 48, 0, kLatch23, 0, false, Mapping::Channels};

// 7370K: 12 x 10 matrix from the location tables.
constexpr Topology kTopology7370K{MATRIX7370ROW, MATRIX7370COL, switching::rule7370K};
constexpr SwitchPath kSwitch7370K{false, 0, kLatch01, kNoLatch, false};
constexpr Layout kBulk7370K{MATRIXARRAYSIZE, 120, 0, kLatch01, 0, false, Mapping::Locations7370};
// Bus relays MA 1..32 in word 12; DC power in word 12 bits 12..15 and word 8 bit 13.
constexpr BusRelays kBusRelays7370K{32, 12, kLatch01};
constexpr DcPower kDcPower7370K{5, {{12, 12}, {12, 13}, {12, 14}, {12, 15}, {8, 13}}, kLatch01};

// 7350K: 8 x 28 matrix, words sent with their halves exchanged.
constexpr Topology kTopology7350K{8, 28, switching::rule7350K};
// Same size as kTopology7350K but a different rule: staged requests and direct switching go
// through separate relay rules on this type.
constexpr Topology kStaged7350K{8, 28, switching::rule7350KStaged};
constexpr SwitchPath kSwitch7350K{false, 15, kLatch2, kLatch02, true};
// The limit of 200 counts closed relays, not set points, and is tested before anything is sent, so
// a bitmap that closes 201 relays leaves the card as it was. Exchanging the halves beforehand does
// not alter the count. The 224 points also fill the per-point table of bulk_matrix.cpp exactly; a
// larger layout needs kMostPoints raised with it.
constexpr Layout kBulk7350K{7, 224, 28, kLatch012, 200, true, Mapping::Matrix};
constexpr Loopback kLoopback7350K{major1Minor1, 0x55AAAA55u, 11, 2, {{0, 11, 0x55AA}, {6, 11, 0xAA55}}};

// 7362: 28 channels (staging: 1..26).
constexpr Topology kTopology7362{0, 28, switching::rule7362};
// Staging stops at channel 26 although direct switching reaches 28; both use the same rule.
constexpr Topology kStaged7362{0, 26, switching::rule7362};
constexpr SwitchPath kSwitch7362{false, 0, kLatch01, kNoLatch, false};
// The 26 points skip channels 15 and 16: point 13 is channel 14, point 14 is channel 17 and point
// 25 is channel 28. The two skipped channels are closed in every image sent, even for an empty
// bitmap.
constexpr Layout kBulk7362{1, 26, 0, kLatch01, 0, false, Mapping::Channels7362};

// 7363: 28 channels.
constexpr Topology kTopology7363{0, 28, switching::rule7363};
constexpr SwitchPath kSwitch7363{false, 0, kLatch01, kNoLatch, false};
// Unlike the 7362, the channels run without a gap, so bit 27 is channel 28 and the top four bits
// of the word are ignored.
constexpr Layout kBulk7363{1, 28, 0, kLatch01, 0, false, Mapping::Channels};

// 7340: 32 x 132 crosspoints in 12 modules, through its own engine in BAR0.
constexpr Topology kTopology7340{kRows7340, kColumns7340, nullptr};
constexpr SwitchPath kSwitch7340{true, 0, kNoLatch, kNoLatch, false};  // the switch block
// The empty latch set is not read for this mapping, since opMatrix sends the image with
// sendBlock7340. The limit of 400 is compared with the count that closePoints7340 returns, not
// with the bits of the words sent.
constexpr Layout kBulk7340{kBitmapWords7340, kPoints7340, 0, kNoLatch, 400, false, Mapping::Crosspoints7340};

// 7351K and 7351: 4 x 16 matrix.
constexpr Topology kTopology7351K{4, 16, switching::rule7351K};
constexpr Topology kTopology7351{4, 16, switching::rule7351};
constexpr SwitchPath kSwitchQuad{true, 0, kLatch012, kNoLatch, false};

// 7390: 110 points from its location table.
constexpr Layout kBulk7390{MATRIX7390ARRAYSIZE, MATRIX7390POINTCOUNT, 0, kLatch012, 0, false, Mapping::Locations7390};

constexpr CardType kNoType{XEL_TYPE_NONE, 0, nullptr, 0, nullptr, false, {}, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, VersionForm::None, IdentityStore::None, false};

// Columns: type, model code, name, N; full-card write, close clears, table
// fills; topology, switch path, staged topology, staged latches, bulk
// layout, paced switch; sub-units, bus relays, DC power, crosspoint relays;
// crosspoint engine; loop-back, version form, identity store, online update.
constexpr CardType kCardTypes[] = {
    {XEL_TYPE_7350, 0x001A, "7350", 11, &kLatch0123, true, {},
     &kTopology7350, &kSwitch7350, &kTopology7350, &kLatch012, &kBulk7350, &kPaced7350,
     &kSubUnits7350, nullptr, nullptr, &kCrosspointRelays7350, nullptr,
     nullptr, VersionForm::None, IdentityStore::None, false},
    {XEL_TYPE_7360, 0x031A, "7360", 0, nullptr, false, {},
     nullptr, nullptr, nullptr, nullptr, &kBulkNothing, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, VersionForm::None, IdentityStore::None, false},
    {XEL_TYPE_7361, 0x031B, "7361", 4, nullptr, false, {},
     &kTopology7361, &kSwitch7361, &kTopology7361, &kLatch23, &kBulk7361, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, VersionForm::None, IdentityStore::None, false},
    {XEL_TYPE_7370K, 0x041A, "7370K", 13, &kLatch01, true, {setMatrixLocation, setISOLocationColumn, setISOLocationRow},
     &kTopology7370K, &kSwitch7370K, &kTopology7370K, &kLatch01, &kBulk7370K, nullptr,
     nullptr, &kBusRelays7370K, &kDcPower7370K, nullptr, nullptr,
     nullptr, VersionForm::None, IdentityStore::None, false},
    {XEL_TYPE_7350K, 0x001B, "7350K", 11, &kLatch0123, true, {},
     &kTopology7350K, &kSwitch7350K, &kStaged7350K, &kLatch012, &kBulk7350K, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopback7350K, VersionForm::MajorMinor, IdentityStore::FlashFirstSet, true},
    {XEL_TYPE_7362, 0x031C, "7362", 2, &kLatch01, true, {},
     &kTopology7362, &kSwitch7362, &kStaged7362, &kLatch01, &kBulk7362, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopback7362, VersionForm::MajorMinor, IdentityStore::FlashFirstSet, false},
    {XEL_TYPE_7363, 0x031D, "7363", 2, &kLatch01, false, {},
     &kTopology7363, &kSwitch7363, nullptr, nullptr, &kBulk7363, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopback7362, VersionForm::MajorMinor, IdentityStore::FlashFirstSet, false},
    {XEL_TYPE_7920, 0x091A, "7920", 11, &kLatch0123, false, {},
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, VersionForm::None, IdentityStore::None, false},
    {XEL_TYPE_7340, 0x021A, "7340", 0, nullptr, false, {setMatrixLocation7340, setISOLocationColumn7340, nullptr},
     &kTopology7340, &kSwitch7340, nullptr, nullptr, &kBulk7340, nullptr,
     nullptr, nullptr, nullptr, nullptr, &kEngine7340,
     nullptr, VersionForm::DecimalSplit7340, IdentityStore::Registers7340, false},
    {XEL_TYPE_7351K, 0x011B, "7351K", 7, &kLatch0123, true, {},
     &kTopology7351K, &kSwitchQuad, nullptr, nullptr, &kBulkQuad, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopbackSecondSet, VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},
    {XEL_TYPE_7390, 0x061A, "7390", 7, &kLatch0123, true, {setmatrixLocation7390, nullptr, nullptr},
     nullptr, nullptr, nullptr, nullptr, &kBulk7390, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopbackSecondSet, VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},
    {XEL_TYPE_7351, 0x001C, "7351", 7, &kLatch0123, true, {},
     &kTopology7351, &kSwitchQuad, nullptr, nullptr, &kBulkQuad, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr,
     &kLoopbackSecondSet, VersionForm::MajorMinor, IdentityStore::FlashSecondSet, true},
};

// Row k holds type k + 1.
static_assert(sizeof kCardTypes / sizeof kCardTypes[0] == kTypeCount, "one row per type");
constexpr bool rowsHoldTheirTypes() {
    for (int k = 0; k < kTypeCount; ++k)
        if (kCardTypes[k].type != k + 1) return false;
    return true;
}
static_assert(rowsHoldTheirTypes(), "row k holds type k + 1");

// XEL_OpMatrix works out what each point of a layout that maps through its
// topology closes once, in tables of bulk::kMostMappedPoints points.
constexpr bool mappedLayoutsFit() {
    int most = 0;
    for (const CardType &row : kCardTypes)
        if (row.bulkLayout != nullptr && bulk::mapsByTopology(*row.bulkLayout) && row.bulkLayout->pointCount > most)
            most = row.bulkLayout->pointCount;
    return most == bulk::kMostMappedPoints;
}
static_assert(mappedLayoutsFit(), "bulk::kMostMappedPoints is the most points of a layout mapped by its topology");

// Devices of the family that the search lists but that have no card type.
constexpr std::uint16_t kUntypedModels[] = {0x0007, 0x0711};
constexpr const char *kUntypedModelName = "683";
constexpr std::uint16_t kVendors[] = {0x002D, 0x10EE};

// The argument keeps its 32 bits in the comparison, so 0x0001001A does not match the 7350's
// 0x001A. The first matching row wins, which requires model codes to be unique.
const CardType *rowOfModel(std::uint32_t modelCode) {
    for (const CardType &row : kCardTypes)
        if (row.modelCode == modelCode) return &row;
    return nullptr;
}
}  // namespace

// The range test comes before the indexing, so zero, negative and too large numbers are all valid
// input. The row is static, and the pointer may be kept for the life of the library.
const CardType *cardType(int type) { return type >= 1 && type <= kTypeCount ? &kCardTypes[type - 1] : &kNoType; }

// A result of 0 does not mean that the device is foreign: 0x0007 gives 0 here, yet modelNameOfCode
// has a name for it.
int cardTypeOfModel(std::uint32_t modelCode) {
    const CardType *row = rowOfModel(modelCode);
    return row != nullptr ? row->type : 0;
}

// Typed rows are searched first, then the models without a type; nullptr means that the code is in
// neither list.
const char *modelNameOfCode(std::uint32_t modelCode) {
    if (const CardType *row = rowOfModel(modelCode)) return row->modelName;
    for (std::uint16_t code : kUntypedModels)
        if (code == modelCode) return kUntypedModelName;
    return nullptr;
}

bool isAcceptedVendor(std::uint32_t vendorId) {
    for (std::uint16_t vendor : kVendors)
        if (vendor == vendorId) return true;
    return false;
}

}  // namespace xel
