// The 7340's crosspoint state and module image: the point mapping through
// the location tables, the rebuild, and the crosspoint and switch blocks.
#include "image7340.h"

#include <initializer_list>

#include "registers.h"
#include "tables/location_tables.h"
#include "transfer.h"

extern "C" {
std::uint32_t array7340[xel::kPoints7340];
}

namespace xel {

std::uint32_t relaystate7340[kModules7340][kDrivers7340][kBits7340];

void clearPoints7340() {
    for (std::uint32_t &point : array7340) point = 0;
}

void storePoint7340(int row, int column, std::uint32_t state) {
    array7340[(row - 1) * kColumns7340 + (column - 1)] = state;
}

void clearImage7340() {
    for (auto &module : relaystate7340)
        for (auto &driver : module)
            for (std::uint32_t &entry : driver) entry = 0;
}

void setPoint7340(int row, int column, std::uint32_t state) {
    const int r = row - 1;
    const int c = (column - 1) % kModuleColumns7340;
    const int module = (column - 1) / kModuleColumns7340;
    // The row's isolation relay in the column's module, then the crosspoint;
    // the records count bits from 1.
    for (const RelayLocation &at : {isoLocationY7340[r][c], matrixLocation7340[r][c]}) {
        const int driver = at.driver, bit = at.bit - 1;
        if (driver >= 0 && driver < kDrivers7340 && bit >= 0 && bit < kBits7340)
            relaystate7340[module][driver][bit] = state;
    }
}

void closePoint7340(int index) { setPoint7340(index / kColumns7340 + 1, index % kColumns7340 + 1, 1); }

void rebuildImage7340() {
    clearImage7340();
    for (int i = 0; i < kPoints7340; ++i)
        if (array7340[i] != 0) closePoint7340(i);
}

void buildBlock7340(std::uint32_t *block) {
    for (int j = 0; j < kBlockWords7340; ++j) {
        const int driver = kDrivers7340 - 1 - j / 3;
        const int firstModule = 4 * (j % 3);
        std::uint32_t word = 0;
        for (int b = 0; b < 32; ++b)
            word |= (relaystate7340[firstModule + b / kBits7340][driver][b % kBits7340] & 1u) << b;
        block[j] = word;
    }
}

int sendBlock7340(ViSession vi, const std::uint32_t *block) {
    constexpr int kBusyTries = 500;
    write32(vi, reg::BAR0, reg::XP_LOAD, 1);
    ViUInt32 words[kBlockWords7340];
    for (int j = 0; j < kBlockWords7340; ++j) words[j] = block[j];
    viMoveOut32(vi, reg::BAR0, reg::XP_DATA, kBlockWords7340, words);
    const int waited = XEL_WaitAction(vi, reg::BAR0, static_cast<int>(reg::XP_BUSY), 0, kBusyTries);
    return waited < 0 ? waited : 0;
}

int blockTransfer7340(const Card &card) {
    std::uint32_t block[kBlockWords7340];
    buildBlock7340(block);
    return sendBlock7340(card.vi, block);
}

void buildSwitchBlock7340(std::uint32_t *block) {
    constexpr int kWordsPerModule = kBlockWords7340 / kModules7340;
    for (int j = 0; j < kBlockWords7340; ++j) {
        const int module = j / kWordsPerModule, k = j % kWordsPerModule;
        std::uint32_t word = 0;
        for (int g = 0; g < 4; ++g) {
            const std::uint32_t *driver = relaystate7340[module][kDrivers7340 - 1 - 4 * k - g];
            for (int b = 0; b < kBits7340; ++b) word |= (driver[b] & 1u) << (8 * g + b);
        }
        block[j] = word;
    }
}

int sendSwitchBlock7340(ViSession vi) {
    std::uint32_t block[kBlockWords7340];
    buildSwitchBlock7340(block);
    ViStatus last = write32(vi, reg::BAR0, reg::XP_LOAD, 1);
    for (std::uint32_t word : block) last = write32(vi, reg::BAR0, reg::XP_DATA, word);
    return last;
}

}  // namespace xel
