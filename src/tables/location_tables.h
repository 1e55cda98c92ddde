// Location tables of the cards whose relays follow no formula (7370K, 7340,
// 7390): which driver and bit drive each relay.
#pragma once

#include <cstdint>

#include "../export.h"
#include "../image7340.h"

struct RelayLocation {
    std::int32_t driver;    // driver word (7370K, 7390) or module driver (7340)
    std::int32_t bit;       // from 0 (7370K, 7390) or from 1 (7340)
    std::int32_t reserved;  // always 0
};

namespace xel {
constexpr int MATRIX7370ROW = 12;
constexpr int MATRIX7370COL = 10;
constexpr int SUBMATRIX7370ROW = 6;
constexpr int SUBMATRIX7370COL = 5;
constexpr int MATRIX7390POINTCOUNT = 110;
constexpr int MATRIX7390ARRAYSIZE = 4;
constexpr int MATRIXARRAYSIZE = 4;
constexpr int MATRIXPOINTCOUNT = 128;

// The three 7370K tables are private to the library.
extern RelayLocation matrixLocation[MATRIX7370ROW][MATRIX7370COL];
extern RelayLocation isoLocationX[MATRIX7370ROW][MATRIX7370COL];
extern RelayLocation isoLocationY[MATRIX7370ROW][MATRIX7370COL];
}  // namespace xel

extern "C" {
XEL_LINUX_EXPORT extern RelayLocation matrixLocation7340[xel::kRows7340][xel::kModuleColumns7340];
XEL_LINUX_EXPORT extern RelayLocation isoLocationY7340[xel::kRows7340][xel::kModuleColumns7340];
XEL_LINUX_EXPORT extern RelayLocation matrixLocation7390[xel::MATRIX7390POINTCOUNT];
}

// Fill procedures (C++ linkage: exported under decorated names on Linux).
XEL_LINUX_EXPORT void setMatrixLocation();
XEL_LINUX_EXPORT void setISOLocationColumn();
XEL_LINUX_EXPORT void setISOLocationRow();
XEL_LINUX_EXPORT void setMatrixLocation7340();
XEL_LINUX_EXPORT void setISOLocationColumn7340();
XEL_LINUX_EXPORT void setmatrixLocation7390();
