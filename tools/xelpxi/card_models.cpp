/*
 * Holds one constant row per card type and answers questions about it by type number or PCI model
 * code. The rows stand in type order, which is checked at compile time, so a lookup by type is a
 * plain index while one by model code searches the table. A caller passes the row it got to
 * bitmapIndex, which turns a crosspoint or channel number into a bit position from the row's
 * layout and size. Rows live as long as the program, so the pointers may be kept and are never
 * freed.
 */
#include "card_models.h"


namespace xelcli {

namespace {

constexpr unsigned kDriverBasics = kInit | kClear;  // (kClosePath is given type by type)
// For cards whose identity writes are slow; the 7340 row lists kFpga and kIdentity by themselves
// because it lacks kSlowIdentity.
constexpr unsigned kFlashIdentity = kIdentity | kSlowIdentity | kFpga;

// Index type - 1; the static_asserts below keep each row at its type.
constexpr CardModel kModels[] = {
    {XEL_TYPE_7350, 0x001A, "7350", Layout::Matrix, 8, 26, 7,
     kDriverBasics | kClosePath | kSwitch | kSwitchDelay | kStage | kBitmap | kLines | kMa | kCrosspointRelay, 0, 0},
    {XEL_TYPE_7360, 0x031A, "7360", Layout::None, 0, 0, 0, 0, 0, 0},
    {XEL_TYPE_7361, 0x031B, "7361", Layout::Channels, 0, 48, 2, kSwitch | kStage | kBitmap, 0, 0},
    {XEL_TYPE_7370K, 0x041A, "7370K", Layout::Matrix, 12, 10, 4,
     kDriverBasics | kClosePath | kSwitch | kStage | kBitmap | kMa | kDcPower, 0, 0},
    {XEL_TYPE_7350K, 0x001B, "7350K", Layout::Matrix, 8, 28, 7,
     kDriverBasics | kClosePath | kSwitch | kStage | kBitmap | kFlashIdentity | kUpdate | kSelfTest, 0, 0},
    {XEL_TYPE_7362, 0x031C, "7362", Layout::Channels, 0, 28, 1,
     kDriverBasics | kClosePath | kSwitch | kStage | kBitmap | kFlashIdentity | kSelfTest, 26, 15},
    {XEL_TYPE_7363, 0x031D, "7363", Layout::Channels, 0, 28, 1,
     kDriverBasics | kSwitch | kBitmap | kFlashIdentity | kSelfTest, 0, 0},
    {XEL_TYPE_7920, 0x091A, "7920", Layout::None, 0, 0, 0, kInit, 0, 0},
    {XEL_TYPE_7340, 0x021A, "7340", Layout::Matrix, 32, 132, 132,
     kInit | kClear | kSwitch | kBitmap | kFpga | kIdentity | kXp | kSelfTest, 0, 0},
    {XEL_TYPE_7351K, 0x011B, "7351K", Layout::Matrix, 4, 16, 2,
     kDriverBasics | kClosePath | kSwitch | kBitmap | kFlashIdentity | kUpdate | kSelfTest, 0, 0},
    {XEL_TYPE_7390, 0x061A, "7390", Layout::Relays, 0, 110, 4,
     kDriverBasics | kClosePath | kBitmap | kFlashIdentity | kUpdate | kSelfTest, 0, 0},
    {XEL_TYPE_7351, 0x001C, "7351", Layout::Matrix, 4, 16, 2,
     kDriverBasics | kClosePath | kSwitch | kBitmap | kFlashIdentity | kUpdate | kSelfTest, 0, 0},
};

constexpr int kTypes = static_cast<int>(sizeof kModels / sizeof kModels[0]);
// XEL_TYPE_7351 is the highest type number, so a new type needs its row at the end and its name
// here.
static_assert(kTypes == XEL_TYPE_7351, "one row per card type");
constexpr bool rowsInTypeOrder() {
    for (int i = 0; i < kTypes; ++i) {
        if (kModels[i].type != i + 1) return false;
    }
    return true;
}
static_assert(rowsInTypeOrder(), "row type - 1 describes the type");

}  // namespace

bool familyVendor(std::uint32_t vendorId) { return vendorId == 0x002D || vendorId == 0x10EE; }

const CardModel *modelOfType(int type) { return type >= 1 && type <= kTypes ? &kModels[type - 1] : nullptr; }

const CardModel *modelOfCode(std::uint32_t modelCode) {
    for (const CardModel &m : kModels) {
        if (m.modelCode == modelCode) return &m;
    }
    return nullptr;
}

int bitmapIndex(const CardModel &model, int row, int column) {
    switch (model.layout) {
    case Layout::Matrix:
        if (row < 1 || row > model.rows || column < 1 || column > model.columns) return -1;
        // Bits run row by row from 0: on a 7350 with 26 columns, 2:5 gives 26 + 4 = 30.
        return (row - 1) * model.columns + (column - 1);
    case Layout::Channels:
    case Layout::Relays:
        if (column < 1 || column > model.columns) return -1;
        // On the 7362 (unmappedFirst 15) channel 14 is bit 13, 15 and 16 give -2, and 17 follows
        // on as bit 14, up to channel 28 at bit 25.
        if (model.unmappedFirst == 0 || column < model.unmappedFirst) return column - 1;
        if (column <= model.unmappedFirst + 1) return -2;
        return column - 3;
    case Layout::None:
        break;
    }
    return -1;
}

}  // namespace xelcli
