// The location tables of the 7370K, 7340 and 7390: their content from load,
// what the fill procedures write, and how the relays of a card are covered.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "support/sim_fixture.h"
#include "tables/location_tables.h"

namespace {

using xel::isoLocationX;
using xel::isoLocationY;
using xel::matrixLocation;

// Drops the third field, so sets and comparisons built on it see only driver and bit. The reserved
// field is checked by itself in the refill test.
std::pair<int, int> at(const RelayLocation &r) { return {r.driver, r.bit}; }

// Every fill procedure, in the order an initialisation of each type runs them.
void fillAll() {
    for (void (*fill)() : {setMatrixLocation, setISOLocationColumn, setISOLocationRow, setMatrixLocation7340,
                           setISOLocationColumn7340, setmatrixLocation7390})
        fill();
}

// A copy of all six tables, to compare before and after.
struct Snapshot {
    // The sizes must equal those of the tables: each memcpy below takes its length from the member
    // here, so a larger member would read past the end of its table.
    RelayLocation m4[12][10], x4[12][10], y4[12][10], m9[32][11], y9[32][11], p11[110];
    // Copies at construction, so a Snapshot has to be declared before the calls whose effect it is
    // meant to show.
    Snapshot() {
        std::memcpy(m4, matrixLocation, sizeof m4);
        std::memcpy(x4, isoLocationX, sizeof x4);
        std::memcpy(y4, isoLocationY, sizeof y4);
        std::memcpy(m9, matrixLocation7340, sizeof m9);
        std::memcpy(y9, isoLocationY7340, sizeof y9);
        std::memcpy(p11, matrixLocation7390, sizeof p11);
    }
    // Compares raw bytes, the reserved fields included. A mismatch therefore tells that some
    // record changed, not which one; expectKnownSpots names the records it checks.
    bool operator==(const Snapshot &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// The record is a reference into the live table, so the check reads what the table holds at that
// moment.
struct SpotCase {
    const char *what;
    const RelayLocation &record;
    int driver;
    int bit;
};

void expectSpots(std::initializer_list<SpotCase> cases) {
    for (const SpotCase &c : cases) EXPECT_EQ(at(c.record), std::make_pair(c.driver, c.bit)) << c.what;
}

// The labels count rows and columns from 1 and the indexes from 0: "row 7 col 6" is [6][5]. The
// expected pairs are written out by hand, so a wrong value in both the loaded table and its fill
// still shows, which a before-and-after comparison would miss.
void expectKnownSpots() {
    expectSpots({
        {"7370K crosspoint row 1 col 1", matrixLocation[0][0], 0, 0},
        {"7370K crosspoint row 7 col 6", matrixLocation[6][5], 9, 7},
        {"7370K crosspoint row 12 col 10", matrixLocation[11][9], 11, 13},
        {"7370K crosspoint row 1 col 6", matrixLocation[0][5], 3, 6},
        {"7370K column relay row 7 col 1", isoLocationX[6][0], 6, 0},
        {"7370K column relay row 7 col 6", isoLocationX[6][5], 9, 6},
        {"7370K column relay row 12 col 10", isoLocationX[11][9], 11, 7},
        {"7370K column relay row 1 col 2", isoLocationX[0][1], 0, 13},
        {"7370K row relay row 1 col 10", isoLocationY[0][9], 3, 0},
        {"7370K row relay row 12 col 1", isoLocationY[11][0], 8, 12},
        {"7370K row relay row 7 col 6", isoLocationY[6][5], 9, 0},
        {"7370K row relay row 12 col 10", isoLocationY[11][9], 9, 5},
        {"7340 crosspoint row 1 c 0", matrixLocation7340[0][0], 0, 8},
        {"7340 crosspoint row 32 c 10", matrixLocation7340[31][10], 26, 3},
        {"7340 crosspoint row 17 c 10", matrixLocation7340[16][10], 37, 7},
        {"7340 crosspoint row 5 c 5", matrixLocation7340[4][5], 45, 6},
        {"7340 isolation row 12", isoLocationY7340[11][4], 25, 5},
        {"7340 isolation row 32", isoLocationY7340[31][0], 26, 8},
        {"7390 point 0", matrixLocation7390[0], 4, 1},
        {"7390 point 73", matrixLocation7390[73], 6, 0},
        {"7390 point 109", matrixLocation7390[109], 6, 12},
    });
    // All eleven entries of a row name the same isolation relay; for row 1 that is driver 22, bit
    // 2.
    for (int c = 0; c < 11; ++c) EXPECT_EQ(at(isoLocationY7340[0][c]), std::make_pair(22, 2)) << c;
}

// The tables hold their content from load: a card used before its first
// initialisation finds the right relays, never the 0.0 of an empty table.
TEST(LocationTables, HoldTheirContentBeforeAnyFill) { expectKnownSpots(); }

// Repeats the fills because a procedure that depended on earlier content could pass once and drift
// on a later round.
TEST(LocationTables, RefillsWriteTheSameValuesAndKeepTheThirdFieldZero) {
    const Snapshot before;
    for (int i = 0; i < 3; ++i) fillAll();
    EXPECT_TRUE(Snapshot() == before);
    expectKnownSpots();
    const Snapshot after;
    // Each table is walked as one run of 12 x 10 = 120 records, starting at its first element.
    for (const auto *table : {&after.m4[0][0], &after.x4[0][0], &after.y4[0][0]})
        for (int i = 0; i < 120; ++i) EXPECT_EQ(table[i].reserved, 0);
    // Here a table has 32 x 11 = 352 records.
    for (const auto *table : {&after.m9[0][0], &after.y9[0][0]})
        for (int i = 0; i < 352; ++i) EXPECT_EQ(table[i].reserved, 0);
    for (const RelayLocation &r : after.p11) EXPECT_EQ(r.reserved, 0);
}

// A fill restores its table after a caller scribbled over the exported data.
TEST(LocationTables, AFillRestoresAnOverwrittenTable) {
    const Snapshot before;
    // One record in each of four tables is spoiled, and the four fills below are those of the same
    // tables. The third field stays 0, so the byte comparison at the end does not depend on
    // whether a fill writes that field.
    matrixLocation7340[3][4] = {99, 99, 0};
    isoLocationY7340[0][7] = {0, 0, 0};
    matrixLocation7390[50] = {-1, 77, 0};
    matrixLocation[2][2] = {5, 5, 0};
    setMatrixLocation7340();
    setISOLocationColumn7340();
    setmatrixLocation7390();
    setMatrixLocation();
    EXPECT_TRUE(Snapshot() == before);
}

// A module has 32 x 11 = 352 crosspoints and 32 isolation relays, 384 in all, which is also 48
// drivers times 8 bits. With 384 different pairs inside that range, every pair is used exactly
// once.
TEST(LocationTables, The7340TablesNameEveryRelayOfAModuleOnce) {
    std::set<std::pair<int, int>> seen;
    int records = 0;
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 11; ++c) {
            seen.insert(at(matrixLocation7340[r][c]));
            ++records;
            EXPECT_EQ(at(isoLocationY7340[r][c]), at(isoLocationY7340[r][0])) << "row " << r + 1;
        }
        // Only column 0 is counted: the other ten entries of the row repeat the same relay and
        // would raise the record count without adding a pair.
        seen.insert(at(isoLocationY7340[r][0]));
        ++records;
    }
    EXPECT_EQ(records, 384);
    EXPECT_EQ(seen.size(), 384u);  // no pair twice
    for (const auto &[driver, bit] : seen) {
        EXPECT_GE(driver, 0);
        EXPECT_LE(driver, 47);
        EXPECT_GE(bit, 1);
        EXPECT_LE(bit, 8);
    }
}

// Twelve words of 14 bits give 168 places. The 120 crosspoints, 20 column relays and 24 row relays
// take 164 of them, and the last check names the four left over.
TEST(LocationTables, The7370KTablesCoverBits0To13OfWords0To11) {
    std::set<std::pair<int, int>> crosspoints, columnRelays, rowRelays;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 10; ++c) {
            crosspoints.insert(at(matrixLocation[r][c]));
            columnRelays.insert(at(isoLocationX[r][c]));
            rowRelays.insert(at(isoLocationY[r][c]));
            // The six rows of a half share a column relay, the five columns
            // of a half a row relay.
            EXPECT_EQ(at(isoLocationX[r][c]), at(isoLocationX[r < 6 ? 0 : 6][c]));
            EXPECT_EQ(at(isoLocationY[r][c]), at(isoLocationY[r][c < 5 ? 0 : 5]));
        }
    EXPECT_EQ(crosspoints.size(), 120u);
    // Two halves of six rows times ten columns make 20 column relays; twelve rows times two halves
    // of five columns make 24 row relays.
    EXPECT_EQ(columnRelays.size(), 20u);
    EXPECT_EQ(rowRelays.size(), 24u);
    // The union reaches 120 + 20 + 24 = 164 only if no pair occurs in two of the sets.
    std::set<std::pair<int, int>> all = crosspoints;
    all.insert(columnRelays.begin(), columnRelays.end());
    all.insert(rowRelays.begin(), rowRelays.end());
    EXPECT_EQ(all.size(), 164u);  // the three kinds never share a bit
    std::set<std::pair<int, int>> unused;
    for (int w = 0; w < 12; ++w)
        for (int b = 0; b <= 13; ++b)
            if (!all.count({w, b})) unused.insert({w, b});
    // Four free places out of 168 leave 164 used ones, the size of the whole set, so this also
    // proves that no record points outside words 0 to 11 or bits 0 to 13.
    EXPECT_EQ(unused, (std::set<std::pair<int, int>>{{2, 13}, {3, 13}, {8, 13}, {9, 13}}));
}

// Seven words of 16 bits give 112 places for 110 points. As just two places inside the range are
// free, all 110 different pairs lie within it.
TEST(LocationTables, The7390PointsAreDistinctAndLeaveOut3Dot8And3Dot9) {
    std::set<std::pair<int, int>> seen;
    for (const RelayLocation &r : matrixLocation7390) seen.insert(at(r));
    EXPECT_EQ(seen.size(), 110u);
    std::set<std::pair<int, int>> unused;
    for (int w = 0; w <= 6; ++w)
        for (int b = 0; b <= 15; ++b)
            if (!seen.count({w, b})) unused.insert({w, b});
    EXPECT_EQ(unused, (std::set<std::pair<int, int>>{{3, 8}, {3, 9}}));
}

// Initialising a card refills its own tables and no other; every table keeps
// its values.
class LocationTablesOnInit : public xeltest::SimTest {};

TEST_F(LocationTablesOnInit, InitialisationOfEachTypeLeavesEveryTableAsItWas) {
    const Snapshot before;
    // The second round initialises each of the three types again after the others have run, which
    // would show a fill that writes into another type's table. Type 1 comes last.
    for (int type : {4, 9, 11, 4, 9, 11, 1}) {
        const XelHandle h = openType(type);
        EXPECT_EQ(XEL_Init(h), 0) << type;
        EXPECT_TRUE(Snapshot() == before) << "after XEL_Init of type " << type;
    }
}

}  // namespace
