// Crosspoint topology: which relay-image entries one switch request sets on
// each switching card type, and the checks that refuse a request.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "card_types.h"
#include "image7340.h"
#include "state.h"
#include "switching.h"
#include "tables/location_tables.h"

namespace {

using Entries = std::set<std::pair<int, int>>;  // word.bit (7340: driver.bit of a module)

std::string show(const Entries &entries) {
    std::ostringstream os;
    for (const auto &[w, b] : entries) os << w << "." << b << " ";
    return os.str();
}

Entries setEntries(const xel::DriverImage &image) {
    Entries out;
    for (int w = 0; w < xel::driverPerCard; ++w)
        for (int b = 0; b < xel::bitsPerPCI; ++b)
            if (image[w][b] != 0) out.insert({w, b});
    return out;
}

// The 7340 entries of one module that are set, and how many are set overall.
Entries setEntries7340(int module, int *total) {
    Entries out;
    *total = 0;
    for (int m = 0; m < 12; ++m)
        for (int d = 0; d < 48; ++d)
            for (int b = 0; b < 8; ++b)
                if (xel::relaystate7340[m][d][b] != 0) {
                    ++*total;
                    if (m == module) out.insert({d, b});
                }
    return out;
}

// A request mapped by the topology of a type's row; -9 for a type without one.
int mapRequest(int type, xel::DriverImage &image, int row, int column, int state) {
    const xel::switching::Topology *t = xel::cardType(type)->topology;
    return t == nullptr ? XEL_ERR_UNSUPPORTED : xel::switching::mapRequest(*t, image, row, column, state);
}

void clear7340() { std::memset(xel::relaystate7340, 0, sizeof xel::relaystate7340); }

struct RequestCase {
    int type;
    int row;
    int column;
    Entries entries;  // set by the request with state 1 on an empty image
};

class Topology : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(image, 0, sizeof image);
        clear7340();
    }
    xel::DriverImage image{};
};

TEST_F(Topology, EachRequestSetsItsCrosspointAndTheRelaysOfItsPath) {
    const RequestCase cases[] = {
        // 7350: crosspoint, column relay, segment relay, row relay(s).
        {1, 1, 1, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}},
        {1, 3, 14, {{2, 16}, {9, 16}, {2, 29}, {10, 10}, {10, 18}, {10, 26}}},
        {1, 6, 8, {{5, 7}, {8, 7}, {5, 14}, {10, 5}}},
        {1, 4, 7, {{3, 6}, {9, 6}, {3, 13}, {10, 3}}},
        {1, 5, 13, {{4, 12}, {8, 12}, {4, 14}, {10, 4}}},
        {1, 8, 21, {{7, 23}, {8, 23}, {7, 30}, {10, 15}, {10, 23}, {10, 31}}},
        {1, 8, 26, {{7, 28}, {8, 28}, {7, 30}, {10, 15}, {10, 23}, {10, 31}}},
        {1, 2, 20, {{1, 22}, {9, 22}, {1, 29}, {10, 9}, {10, 17}, {10, 25}}},
        // 7350K: crosspoint, column relay, segment relay; the upper half a
        // row relay too.
        {5, 1, 1, {{0, 0}, {9, 0}, {0, 14}}},
        {5, 1, 8, {{0, 7}, {9, 7}, {0, 15}}},
        {5, 5, 14, {{4, 13}, {8, 13}, {4, 15}}},
        {5, 1, 15, {{0, 16}, {9, 16}, {0, 30}, {10, 0}}},
        {5, 3, 22, {{2, 23}, {9, 23}, {2, 31}, {10, 2}}},
        {5, 8, 28, {{7, 29}, {8, 29}, {7, 31}, {10, 7}}},
        // 7361: one relay per channel, bits 27 down to 16 of words 0..3.
        {3, 1, 1, {{0, 27}}},
        {3, 1, 12, {{0, 16}}},
        {3, 1, 13, {{1, 27}}},
        {3, 1, 48, {{3, 16}}},
        // 7362 and 7363.
        {6, 1, 1, {{0, 9}}},
        {6, 1, 13, {{1, 2}}},
        {6, 1, 15, {{0, 8}}},
        {6, 1, 16, {{0, 5}}},
        {6, 1, 27, {{1, 13}}},
        {6, 1, 28, {{1, 10}}},
        {7, 1, 14, {{0, 0}}},
        {7, 1, 15, {{1, 4}}},
        {7, 1, 26, {{1, 10}}},
        {7, 1, 27, {{0, 5}}},
        {7, 1, 28, {{0, 8}}},
        // 7370K: crosspoint, row relay, column relay.
        {4, 1, 1, {{0, 0}, {2, 7}, {0, 6}}},
        {4, 7, 1, {{6, 1}, {8, 7}, {6, 0}}},
        {4, 1, 6, {{3, 6}, {3, 0}, {3, 12}}},
        {4, 12, 10, {{11, 13}, {9, 5}, {11, 7}}},
        {4, 6, 5, {{2, 5}, {2, 12}, {2, 6}}},
        {4, 9, 8, {{10, 10}, {9, 2}, {10, 7}}},
        // 7351K: crosspoint, row relay(s) in word 6, column relay.
        {10, 2, 14, {{1, 13}, {6, 5}, {6, 7}, {5, 13}}},
        {10, 3, 6, {{2, 5}, {6, 8}, {4, 5}}},
        {10, 1, 1, {{0, 0}, {6, 0}, {6, 2}, {5, 0}}},
        {10, 4, 9, {{3, 8}, {6, 13}, {4, 8}}},
        // 7351.
        {12, 4, 16, {{3, 15}, {6, 7}, {4, 15}}},
        {12, 1, 1, {{0, 0}, {6, 0}, {5, 0}}},
        {12, 2, 2, {{1, 1}, {6, 2}, {5, 1}}},
        {12, 3, 8, {{2, 7}, {6, 4}, {4, 7}}},
    };
    for (const RequestCase &c : cases) {
        std::memset(image, 0, sizeof image);
        ASSERT_EQ(mapRequest(c.type, image, c.row, c.column, 1), 0)
            << "type " << c.type << " row " << c.row << " column " << c.column;
        EXPECT_EQ(setEntries(image), c.entries) << "type " << c.type << " row " << c.row << " column "
                                                << c.column << ": " << show(setEntries(image));
    }
}

TEST_F(Topology, The7340RequestSetsTheIsolationRelayAndTheCrosspointOfItsModule) {
    struct Case7340 {
        int row, column, module;
        Entries entries;  // driver.bit of the module, bit from 0
    };
    const Case7340 cases[] = {
        {1, 1, 0, {{22, 1}, {0, 7}}},     // isolation 22.2, crosspoint 0.8
        {1, 12, 1, {{22, 1}, {0, 7}}},    // column 12: module 1, local column 0
        {1, 11, 0, {{22, 1}, {47, 0}}},   // local column 10: 47.1
        {32, 132, 11, {{26, 7}, {26, 2}}}, // module 11, local column 10: 26.3
        {17, 55, 4, {{23, 2}, {37, 6}}},  // row 17 local column 10 in module 4
    };
    for (const Case7340 &c : cases) {
        clear7340();
        ASSERT_EQ(mapRequest(9, image, c.row, c.column, 1), 0);
        int total = 0;
        EXPECT_EQ(setEntries7340(c.module, &total), c.entries) << "row " << c.row << " column " << c.column;
        EXPECT_EQ(total, 2);
        EXPECT_TRUE(setEntries(image).empty()) << "the driver image is not the 7340's";
    }
}

// Opening writes 0 into the same set: relays shared with other closed
// crosspoints open too.
TEST_F(Topology, OpeningACrosspointAlsoOpensTheRelaysItShares) {
    ASSERT_EQ(mapRequest(1, image, 1, 1, 1), 0);
    ASSERT_EQ(mapRequest(1, image, 1, 2, 1), 0);
    ASSERT_EQ(mapRequest(1, image, 1, 1, 0), 0);
    EXPECT_EQ(setEntries(image), (Entries{{0, 1}, {9, 1}}));

    ASSERT_EQ(mapRequest(9, image, 3, 1, 1), 0);
    ASSERT_EQ(mapRequest(9, image, 3, 2, 1), 0);
    ASSERT_EQ(mapRequest(9, image, 3, 2, 0), 0);
    int total = 0;
    EXPECT_EQ(setEntries7340(0, &total), (Entries{{0, 0}}));  // crosspoint 0.1 of row 3; isolation 22.1 open
}

struct CheckCase {
    int type, row, column, state, status;
};

TEST_F(Topology, ChecksRunRowColumnStateAndAFailureWritesNothing) {
    const CheckCase cases[] = {
        {1, 0, 0, 2, XEL_ERR_ROW_RANGE},       {1, 9, 1, 1, XEL_ERR_ROW_RANGE},
        {1, 1, 27, 2, XEL_ERR_COLUMN_RANGE},   {1, 1, 0, 1, XEL_ERR_COLUMN_RANGE},
        {1, 1, 1, 2, XEL_ERR_STATE_RANGE},     {1, 1, 1, -1, XEL_ERR_STATE_RANGE},
        {1, 8, 26, 1, 0},                      {5, 1, 29, 1, XEL_ERR_COLUMN_RANGE},
        {5, 9, 1, 1, XEL_ERR_ROW_RANGE},       {4, 13, 1, 1, XEL_ERR_ROW_RANGE},
        {4, 12, 11, 1, XEL_ERR_COLUMN_RANGE},  {9, 33, 1, 1, XEL_ERR_ROW_RANGE},
        {9, 1, 133, 1, XEL_ERR_COLUMN_RANGE},  {9, 32, 132, 1, 0},
        {10, 5, 1, 1, XEL_ERR_ROW_RANGE},      {10, 1, 17, 1, XEL_ERR_COLUMN_RANGE},
        {12, 0, 1, 1, XEL_ERR_ROW_RANGE},      {12, 4, 16, 3, XEL_ERR_STATE_RANGE},
        // Switch cards never look at the row.
        {3, -5, 1, 1, 0},                      {3, 0, 49, 1, XEL_ERR_COLUMN_RANGE},
        {3, 1000, 0, 2, XEL_ERR_COLUMN_RANGE}, {6, -1, 28, 1, 0},
        {6, 0, 29, 1, XEL_ERR_COLUMN_RANGE},   {7, 99, 28, 5, XEL_ERR_STATE_RANGE},
        {3, INT_MIN, 1, 1, 0},                 {6, INT_MIN, 28, 1, 0},
        {7, INT_MIN, 1, 0, 0},                 {3, INT_MAX, 48, 1, 0},
        // Types without a switch topology.
        {2, 1, 1, 1, XEL_ERR_UNSUPPORTED},     {8, 1, 1, 1, XEL_ERR_UNSUPPORTED},
        {11, 1, 1, 1, XEL_ERR_UNSUPPORTED},    {0, 1, 1, 1, XEL_ERR_UNSUPPORTED},
    };
    for (const CheckCase &c : cases) {
        std::memset(image, 0, sizeof image);
        clear7340();
        EXPECT_EQ(mapRequest(c.type, image, c.row, c.column, c.state), c.status)
            << "type " << c.type << " row " << c.row << " column " << c.column << " state " << c.state;
        int total = 0;
        setEntries7340(0, &total);
        if (c.status != 0) {
            EXPECT_TRUE(setEntries(image).empty()) << "type " << c.type;
            EXPECT_EQ(total, 0) << "type " << c.type;
        }
    }
}

// A location record that names no relay (a caller overwrote the exported
// table) is skipped instead of writing outside the 7340 image.
TEST_F(Topology, A7340RecordOutsideTheModuleIsSkipped) {
    const RelayLocation saved = matrixLocation7340[0][0];
    matrixLocation7340[0][0] = {0, 0, 0};  // bit 0 of a numbering from 1
    EXPECT_EQ(mapRequest(9, image, 1, 1, 1), 0);
    matrixLocation7340[0][0] = {48, 9, 0};
    EXPECT_EQ(mapRequest(9, image, 1, 12, 1), 0);
    matrixLocation7340[0][0] = saved;
    int total = 0;
    EXPECT_EQ(setEntries7340(0, &total), (Entries{{22, 1}}));
    EXPECT_EQ(total, 2);  // the isolation relays of modules 0 and 1 only
}

// Staging differs from the immediate switch on the 7350K (one row relay
// more) and the 7362 (channels 1..26); other types stage nothing.
TEST_F(Topology, StagedRequestsFollowTheStagingRules) {
    struct StagedCase {
        int type, row, column, status;
        Entries entries;
    };
    const StagedCase cases[] = {
        {1, 1, 1, 0, {{0, 0}, {9, 0}, {0, 13}, {10, 0}}},
        {3, -1, 1, 0, {{0, 27}}},
        {4, 1, 1, 0, {{0, 0}, {2, 7}, {0, 6}}},
        {5, 1, 15, 0, {{0, 16}, {9, 16}, {0, 30}, {10, 0}, {10, 16}}},
        {5, 8, 28, 0, {{7, 29}, {8, 29}, {7, 31}, {10, 7}, {10, 23}}},
        {5, 1, 1, 0, {{0, 0}, {9, 0}, {0, 14}}},
        {6, 1, 26, 0, {{1, 5}}},
        {6, 1, 27, XEL_ERR_COLUMN_RANGE, {}},
        {7, 1, 1, 0, {}},
        {9, 1, 1, 0, {}},
        {10, 1, 1, 0, {}},
        {12, 1, 1, 0, {}},
        {2, 1, 1, 0, {}},
        {11, 1, 1, 0, {}},
    };
    constexpr int kSlot = 3;
    for (const StagedCase &c : cases) {
        std::memset(xel::relaystate, 0, sizeof xel::relaystate);
        clear7340();
        const xel::Card card{0, kSlot, c.type, xel::cardType(c.type)};
        EXPECT_EQ(xel::switching::setMatrixData(card, c.row, c.column, 1), c.status) << "type " << c.type;
        EXPECT_EQ(setEntries(xel::relaystate[kSlot]), c.entries)
            << "type " << c.type << ": " << show(setEntries(xel::relaystate[kSlot]));
        int total = 0;
        setEntries7340(0, &total);
        EXPECT_EQ(total, 0);
    }
}

}  // namespace
