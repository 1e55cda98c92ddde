// Location tables: which driver and bit drive each relay of the 7370K, 7340
// and 7390 cards.  Every table holds its content from the moment the library
// is loaded; the fill procedures write the same values again, so an
// operation run before any XEL_Init already finds the right relays.
#include "location_tables.h"

#include "../relay_bit.h"

namespace xel {
namespace {

// Writes driver and bit; the third field of a record stays 0.
void copyRecord(RelayLocation &to, const RelayBit &from) {
    to.driver = from.word;
    to.bit = from.bit;
}

// ---------------------------------------------------------------------------
// 7370K: two halves of 6 rows; each column of a half is a group of seven bits
// of one driver word.  In the upper half (rows 1..6) the group holds the six
// crosspoints followed by the column relay, in the lower half (rows 7..12,
// words + 6) the column relay followed by the six crosspoints.

constexpr int kLowerHalfWords = 6;  // driver words of the lower half are + 6

// Driver word of a column in the upper half, and the first bit of its group.
constexpr int kColumnWord[MATRIX7370COL] = {0, 0, 1, 1, 2, 3, 4, 4, 5, 5};
constexpr int kColumnGroupBit[MATRIX7370COL] = {0, 7, 0, 7, 0, 6, 0, 7, 0, 7};
// Row relays: columns 1..5 in word 2 from bit 7, columns 6..10 in word 3
// from bit 0 (upper half; + 6 for the lower half).
constexpr int kRowRelayWord[2] = {2, 3};
constexpr int kRowRelayBit[2] = {7, 0};

struct Place7370 {
    bool lower;  // rows 7..12
    int q;       // row within its half, 0..5
    int side;    // 0 for columns 1..5, 1 for columns 6..10
    int words;   // 0, or kLowerHalfWords for the lower half
};

constexpr Place7370 place7370(int r, int c) {
    const bool lower = r >= SUBMATRIX7370ROW;
    return {lower, r % SUBMATRIX7370ROW, c / SUBMATRIX7370COL, lower ? kLowerHalfWords : 0};
}

constexpr RelayBit crosspoint7370(int r, int c) {
    const Place7370 p = place7370(r, c);
    return {kColumnWord[c] + p.words, kColumnGroupBit[c] + p.q + (p.lower ? 1 : 0)};
}

constexpr RelayBit columnRelay7370(int r, int c) {
    const Place7370 p = place7370(r, c);
    return {kColumnWord[c] + p.words, kColumnGroupBit[c] + (p.lower ? 0 : SUBMATRIX7370ROW)};
}

constexpr RelayBit rowRelay7370(int r, int c) {
    const Place7370 p = place7370(r, c);
    return {kRowRelayWord[p.side] + p.words, kRowRelayBit[p.side] + p.q};
}

using Rule7370 = RelayBit (*)(int r, int c);

void fill7370(RelayLocation (&table)[MATRIX7370ROW][MATRIX7370COL], Rule7370 rule) {
    for (int r = 0; r < MATRIX7370ROW; ++r)
        for (int c = 0; c < MATRIX7370COL; ++c) copyRecord(table[r][c], rule(r, c));
}

// ---------------------------------------------------------------------------
// 7340: one module of 32 rows by 11 columns; driver.bit with the bit counted
// from 1.  The same records serve all twelve modules.

constexpr RelayBit kCrosspoints7340[kRows7340][kModuleColumns7340] = {
    // row    c 0      c 1      c 2      c 3      c 4      c 5      c 6      c 7      c 8      c 9      c 10
    /*  1 */ {{0, 8},  {0, 7},  {0, 6},  {0, 5},  {0, 4},  {0, 3},  {47, 5}, {47, 4}, {47, 3}, {47, 2}, {47, 1}},
    /*  2 */ {{1, 8},  {1, 7},  {1, 6},  {1, 5},  {1, 4},  {1, 3},  {47, 6}, {47, 8}, {47, 7}, {46, 1}, {46, 2}},
    /*  3 */ {{0, 1},  {0, 2},  {1, 1},  {1, 2},  {2, 8},  {46, 8}, {46, 7}, {46, 6}, {46, 5}, {46, 3}, {46, 4}},
    /*  4 */ {{2, 7},  {2, 6},  {2, 5},  {2, 4},  {2, 3},  {2, 2},  {45, 2}, {45, 1}, {45, 3}, {45, 4}, {45, 5}},
    /*  5 */ {{2, 1},  {3, 8},  {3, 7},  {3, 6},  {3, 5},  {45, 6}, {45, 8}, {45, 7}, {44, 3}, {44, 2}, {44, 1}},
    /*  6 */ {{3, 4},  {3, 3},  {3, 1},  {3, 2},  {4, 8},  {4, 7},  {44, 8}, {44, 7}, {44, 6}, {44, 5}, {44, 4}},
    /*  7 */ {{4, 6},  {4, 5},  {4, 4},  {4, 3},  {4, 2},  {43, 2}, {43, 1}, {43, 3}, {43, 4}, {43, 6}, {43, 5}},
    /*  8 */ {{4, 1},  {5, 8},  {5, 7},  {5, 6},  {5, 5},  {5, 4},  {43, 8}, {43, 7}, {42, 1}, {42, 2}, {42, 3}},
    /*  9 */ {{5, 3},  {5, 1},  {5, 2},  {6, 8},  {6, 7},  {42, 8}, {42, 7}, {42, 6}, {42, 5}, {42, 4}, {41, 2}},
    /* 10 */ {{6, 6},  {6, 5},  {6, 4},  {6, 3},  {6, 2},  {6, 1},  {41, 1}, {41, 3}, {41, 4}, {41, 5}, {41, 6}},
    /* 11 */ {{7, 8},  {7, 7},  {7, 6},  {7, 5},  {7, 4},  {41, 8}, {41, 7}, {40, 4}, {40, 3}, {40, 2}, {40, 1}},
    /* 12 */ {{8, 8},  {8, 7},  {8, 6},  {7, 3},  {7, 1},  {7, 2},  {39, 1}, {40, 8}, {40, 7}, {40, 6}, {40, 5}},
    /* 13 */ {{8, 5},  {8, 4},  {8, 3},  {8, 2},  {8, 1},  {39, 8}, {39, 6}, {39, 5}, {39, 4}, {39, 3}, {39, 2}},
    /* 14 */ {{9, 7},  {9, 8},  {9, 6},  {9, 5},  {9, 4},  {9, 3},  {39, 7}, {38, 4}, {38, 3}, {38, 2}, {38, 1}},
    /* 15 */ {{10, 8}, {10, 7}, {10, 6}, {9, 1},  {9, 2},  {37, 2}, {37, 1}, {38, 5}, {38, 8}, {38, 7}, {38, 6}},
    /* 16 */ {{10, 5}, {10, 4}, {10, 3}, {10, 2}, {10, 1}, {11, 8}, {37, 8}, {37, 6}, {37, 5}, {37, 4}, {37, 3}},
    /* 17 */ {{11, 7}, {11, 6}, {11, 5}, {11, 4}, {11, 3}, {36, 5}, {36, 4}, {36, 3}, {36, 2}, {36, 1}, {37, 7}},
    /* 18 */ {{12, 8}, {12, 7}, {12, 6}, {12, 5}, {11, 1}, {11, 2}, {35, 2}, {35, 1}, {36, 8}, {36, 7}, {36, 6}},
    /* 19 */ {{12, 4}, {12, 3}, {12, 2}, {12, 1}, {13, 8}, {35, 3}, {35, 7}, {35, 8}, {35, 6}, {35, 5}, {35, 4}},
    /* 20 */ {{13, 7}, {13, 6}, {13, 5}, {13, 4}, {13, 3}, {13, 1}, {34, 5}, {34, 4}, {34, 3}, {34, 1}, {34, 2}},
    /* 21 */ {{14, 8}, {14, 7}, {14, 6}, {14, 5}, {13, 2}, {33, 3}, {33, 2}, {33, 1}, {34, 8}, {34, 7}, {34, 6}},
    /* 22 */ {{14, 4}, {14, 3}, {14, 2}, {14, 1}, {15, 8}, {15, 7}, {33, 7}, {33, 8}, {33, 6}, {33, 5}, {33, 4}},
    /* 23 */ {{15, 6}, {15, 5}, {15, 4}, {15, 3}, {15, 1}, {32, 6}, {32, 5}, {32, 4}, {32, 3}, {32, 1}, {32, 2}},
    /* 24 */ {{16, 8}, {16, 7}, {16, 6}, {16, 5}, {16, 4}, {15, 2}, {31, 3}, {31, 2}, {31, 1}, {32, 8}, {32, 7}},
    /* 25 */ {{16, 3}, {16, 2}, {16, 1}, {17, 8}, {17, 7}, {31, 7}, {31, 8}, {31, 6}, {31, 5}, {31, 4}, {30, 1}},
    /* 26 */ {{17, 6}, {17, 5}, {17, 4}, {17, 3}, {17, 1}, {17, 2}, {30, 6}, {30, 5}, {30, 4}, {30, 3}, {30, 2}},
    /* 27 */ {{18, 8}, {18, 7}, {18, 6}, {18, 5}, {18, 4}, {29, 4}, {29, 3}, {29, 2}, {29, 1}, {30, 8}, {30, 7}},
    /* 28 */ {{18, 3}, {18, 2}, {18, 1}, {19, 8}, {19, 7}, {19, 6}, {29, 7}, {29, 8}, {29, 6}, {29, 5}, {28, 1}},
    /* 29 */ {{19, 5}, {19, 4}, {19, 3}, {19, 1}, {19, 2}, {28, 7}, {28, 6}, {28, 5}, {28, 4}, {28, 3}, {28, 2}},
    /* 30 */ {{20, 8}, {20, 7}, {20, 6}, {20, 5}, {20, 4}, {20, 3}, {27, 4}, {27, 3}, {27, 1}, {27, 2}, {28, 8}},
    /* 31 */ {{20, 2}, {20, 1}, {21, 8}, {21, 7}, {21, 6}, {27, 7}, {27, 8}, {27, 6}, {27, 5}, {26, 2}, {26, 1}},
    /* 32 */ {{22, 8}, {21, 5}, {21, 4}, {21, 3}, {21, 1}, {21, 2}, {26, 7}, {26, 6}, {26, 5}, {26, 4}, {26, 3}},
};

constexpr RelayBit kIsolationByRow7340[kRows7340] = {
    // rows      + 0      + 1      + 2      + 3      + 4      + 5      + 6      + 7
    /*  1.. 8 */ {22, 2}, {22, 7}, {22, 1}, {22, 6}, {23, 8}, {22, 5}, {23, 7}, {22, 4},
    /*  9..16 */ {23, 6}, {22, 3}, {23, 5}, {25, 5}, {23, 4}, {25, 4}, {23, 2}, {23, 1},
    /* 17..24 */ {23, 3}, {25, 7}, {25, 3}, {24, 7}, {24, 5}, {24, 4}, {25, 8}, {25, 1},
    /* 25..32 */ {24, 8}, {24, 6}, {24, 3}, {25, 6}, {25, 2}, {24, 2}, {24, 1}, {26, 8},
};

// 7390: the relay of each point index of the bitmap; bit counted from 0.

constexpr RelayBit kPoints7390[MATRIX7390POINTCOUNT] = {
    // index  + 0      + 1      + 2      + 3      + 4      + 5      + 6      + 7      + 8      + 9
    /*   0 */ {4, 1},  {4, 0},  {3, 15}, {3, 4},  {3, 3},  {3, 0},  {2, 4},  {2, 2},  {1, 13}, {1, 12},
    /*  10 */ {1, 9},  {1, 8},  {1, 7},  {1, 4},  {1, 1},  {0, 9},  {0, 12}, {0, 15}, {0, 5},  {0, 2},
    /*  20 */ {5, 7},  {5, 6},  {4, 15}, {4, 14}, {4, 2},  {3, 1},  {2, 6},  {2, 3},  {2, 0},  {1, 15},
    /*  30 */ {1, 14}, {1, 10}, {1, 6},  {1, 3},  {1, 0},  {0, 10}, {0, 13}, {0, 7},  {0, 4},  {0, 1},
    /*  40 */ {2, 8},  {2, 9},  {2, 10}, {5, 8},  {4, 3},  {3, 2},  {2, 7},  {2, 15}, {2, 14}, {2, 5},
    /*  50 */ {2, 1},  {1, 11}, {1, 5},  {1, 2},  {0, 8},  {0, 11}, {0, 14}, {0, 6},  {0, 3},  {0, 0},
    /*  60 */ {2, 13}, {2, 12}, {2, 11}, {5, 9},  {4, 11}, {3, 11}, {3, 14}, {3, 13}, {3, 12}, {3, 10},
    /*  70 */ {3, 5},  {3, 6},  {3, 7},  {6, 0},  {4, 13}, {4, 4},  {4, 12}, {4, 7},  {4, 6},  {4, 5},
    /*  80 */ {4, 8},  {4, 9},  {4, 10}, {6, 1},  {5, 0},  {5, 1},  {5, 5},  {5, 4},  {5, 3},  {5, 2},
    /*  90 */ {6, 5},  {6, 6},  {6, 7},  {6, 2},  {5, 10}, {5, 11}, {5, 15}, {5, 14}, {5, 13}, {5, 12},
    /* 100 */ {6, 10}, {6, 9},  {6, 8},  {6, 4},  {6, 3},  {6, 11}, {6, 15}, {6, 14}, {6, 13}, {6, 12},
};

// Runs every fill once while the library loads, so the tables never read 0.
struct FillAtLoad {
    FillAtLoad() {
        setMatrixLocation();
        setISOLocationColumn();
        setISOLocationRow();
        setMatrixLocation7340();
        setISOLocationColumn7340();
        setmatrixLocation7390();
    }
};

}  // namespace

RelayLocation matrixLocation[MATRIX7370ROW][MATRIX7370COL];
RelayLocation isoLocationX[MATRIX7370ROW][MATRIX7370COL];
RelayLocation isoLocationY[MATRIX7370ROW][MATRIX7370COL];

}  // namespace xel

extern "C" {
RelayLocation matrixLocation7340[xel::kRows7340][xel::kModuleColumns7340];
RelayLocation isoLocationY7340[xel::kRows7340][xel::kModuleColumns7340];
RelayLocation matrixLocation7390[xel::MATRIX7390POINTCOUNT];
}

using namespace xel;

void setMatrixLocation() { fill7370(matrixLocation, crosspoint7370); }
void setISOLocationColumn() { fill7370(isoLocationX, columnRelay7370); }
void setISOLocationRow() { fill7370(isoLocationY, rowRelay7370); }

void setMatrixLocation7340() {
    for (int r = 0; r < kRows7340; ++r)
        for (int c = 0; c < kModuleColumns7340; ++c) copyRecord(matrixLocation7340[r][c], kCrosspoints7340[r][c]);
}

void setISOLocationColumn7340() {
    for (int r = 0; r < kRows7340; ++r)
        for (int c = 0; c < kModuleColumns7340; ++c) copyRecord(isoLocationY7340[r][c], kIsolationByRow7340[r]);
}

void setmatrixLocation7390() {
    for (int i = 0; i < MATRIX7390POINTCOUNT; ++i) copyRecord(matrixLocation7390[i], kPoints7390[i]);
}

namespace {
const FillAtLoad fillAtLoad;
}  // namespace
