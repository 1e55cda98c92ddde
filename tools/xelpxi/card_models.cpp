#include "card_models.h"

#include <iterator>

namespace xelcli {

namespace {

constexpr unsigned kDriverBasics = kInit | kClear;
constexpr unsigned kFlashIdentity = kIdentity | kSlowIdentity | kFpga;

const CardModel kModels[] = {
    {1, 0x001A, "7350", Layout::Matrix, 8, 26, 7,
     kDriverBasics | kSwitch | kSwitchDelay | kStage | kBitmap | kLines | kMa},
    {2, 0x031A, "7360", Layout::None, 0, 0, 0, 0},
    {3, 0x031B, "7361", Layout::Channels, 0, 48, 2, kSwitch | kStage | kBitmap},
    {4, 0x041A, "7370K", Layout::Matrix, 12, 10, 4,
     kDriverBasics | kSwitch | kStage | kBitmap | kMa | kDcPower},
    {5, 0x001B, "7350K", Layout::Matrix, 8, 28, 7,
     kDriverBasics | kSwitch | kStage | kBitmap | kFlashIdentity | kUpdate | kSelfTest},
    {6, 0x031C, "7362", Layout::Channels, 0, 28, 1,
     kDriverBasics | kSwitch | kStage | kBitmap | kFlashIdentity | kSelfTest},
    {7, 0x031D, "7363", Layout::Channels, 0, 28, 1,
     kDriverBasics | kSwitch | kBitmap | kFlashIdentity | kSelfTest},
    {8, 0x091A, "7920", Layout::None, 0, 0, 0, kInit},
    {9, 0x021A, "7340", Layout::Matrix, 32, 132, 132,
     kInit | kClear | kSwitch | kBitmap | kFpga | kIdentity | kXp | kSelfTest},
    {10, 0x011B, "7351K", Layout::Matrix, 4, 16, 2,
     kDriverBasics | kSwitch | kBitmap | kFlashIdentity | kUpdate | kSelfTest},
    {11, 0x061A, "7390", Layout::Relays, 0, 110, 4,
     kDriverBasics | kBitmap | kFlashIdentity | kUpdate | kSelfTest},
    {12, 0x001C, "7351", Layout::Matrix, 4, 16, 2,
     kDriverBasics | kSwitch | kBitmap | kFlashIdentity | kUpdate | kSelfTest},
};

}  // namespace

bool familyVendor(std::uint32_t vendorId) { return vendorId == 0x002D || vendorId == 0x10EE; }

const CardModel *modelOfType(int type) {
    for (const CardModel &m : kModels) {
        if (m.type == type) return &m;
    }
    return nullptr;
}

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
        return (row - 1) * model.columns + (column - 1);
    case Layout::Channels:
    case Layout::Relays:
        if (column < 1 || column > model.columns) return -1;
        if (model.type == 6) {
            // The 7362 bitmap skips channels 15 and 16 (always closed).
            if (column <= 14) return column - 1;
            if (column <= 16) return -2;
            return column - 3;
        }
        return column - 1;
    case Layout::None:
        break;
    }
    return -1;
}

}  // namespace xelcli
