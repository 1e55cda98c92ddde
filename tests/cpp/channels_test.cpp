// Channel tables of every card type, names, and cards without switching.
#include "cpp_fixture.h"

#include "XelPxi.h"

namespace xelcpptest {
namespace {

// The tests here check the channel names a Card offers, how it takes names given to it, and how
// cards without switching answer. Each TableCase row holds the expected model, size and names of
// one card type; ChannelTable runs once per row and compares it with a Card opened on the
// simulated chassis and with channel_names for the same type. The Channels tests then open cards
// one at a time to try upper case, names the card lacks, and the path calls of types that have no
// channels.
struct TableCase {
    int type;
    const char *model;
    int rows;
    int columns;
    std::vector<std::string> some;  // names at the start, the seams and the end, in order
    std::size_t count;
};
void PrintTo(const TableCase &c, std::ostream *os) { *os << c.model; }

// With rows, count is rows plus columns: 8 + 26 = 34 for the 7350. With columns alone it is the
// columns plus "com": 48 + 1 = 49 for the 7361. Types 2 and 8 have no names at all.
const TableCase kTables[] = {
    {1, "7350", 8, 26, {"r1", "r8", "c1", "c26"}, 34},
    {5, "7350K", 8, 28, {"r1", "r8", "c1", "c28"}, 36},
    {4, "7370K", 12, 10, {"r1", "r12", "c1", "c10"}, 22},
    {9, "7340", 32, 132, {"r1", "r32", "c1", "c132"}, 164},
    {10, "7351K", 4, 16, {"r1", "r4", "c1", "c16"}, 20},
    {12, "7351", 4, 16, {"r1", "r4", "c1", "c16"}, 20},
    {3, "7361", 0, 48, {"ch1", "ch48", "com"}, 49},
    {7, "7363", 0, 28, {"ch1", "ch28", "com"}, 29},
    {6, "7362", 0, 28, {"ch1", "ch28", "com"}, 29},
    {11, "7390", 0, 110, {"p1", "p110", "com"}, 111},
    {2, "7360", 0, 0, {}, 0},
    {8, "7920", 0, 0, {}, 0},
};

class ChannelTable : public LayerTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ChannelTable, NamesRowsAndColumnsOfTheType) {
    const TableCase &c = GetParam();
    xelpxi::Card k = card(c.type);
    EXPECT_EQ(k.model(), c.model);
    EXPECT_EQ(k.type(), c.type);
    EXPECT_EQ(k.rows(), c.rows);
    EXPECT_EQ(k.columns(), c.columns);
    const std::vector<std::string> names = k.channels();
    EXPECT_EQ(names.size(), c.count);
    EXPECT_EQ(names, xelpxi::channel_names(c.type));
    // The listed names appear in this order, each followed by the next of the
    // table (the seams: last row then first column; ch14 then ch17).
    for (std::size_t i = 0; i + 1 < c.some.size(); ++i) {
        // The last listed name is not looked up here; back() below covers it. An empty list skips
        // the loop, as 0 + 1 < 0 is false.
        auto at = std::find(names.begin(), names.end(), c.some[i]);
        ASSERT_NE(at, names.end()) << c.some[i];
        // Odd entries are the seams: "r8" must be followed directly by "c1". An even entry such as
        // "r1" need only be present, since "r2" follows it in the table.
        if (i % 2 == 1) {
            ASSERT_NE(at + 1, names.end());
            EXPECT_EQ(*(at + 1), c.some[i + 1]);
        }
    }
    // front() and back() are undefined on an empty vector, which is what types 2 and 8 give.
    if (!c.some.empty()) {
        EXPECT_EQ(names.front(), c.some.front());
        EXPECT_EQ(names.back(), c.some.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ChannelTable, ::testing::ValuesIn(kTables),
                         [](const auto &param) { return std::string("t") + param.param.model; });

using Channels = LayerTest;

TEST_F(Channels, NamesAreCaseInsensitiveAndReadBackInLowerCase) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.connect("R1", "C2");
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"r1", "c2"}}));
    EXPECT_EQ(k.can_connect("r1", "c2"), xelpxi::PathCapability::path_exists);
    // The ends come in the other order than in connect, and in mixed case, yet must name the same
    // path.
    k.disconnect("c2", "R1");
    EXPECT_TRUE(k.connections().empty());
}

TEST_F(Channels, NamesTheCardLacksAreUnsupported) {
    xelpxi::Card k = card(XEL_TYPE_7362);
    // One past the end, one before the start, a leading zero, a row name on a card without rows,
    // an empty name, and a suffix on "com".
    for (const char *name : {"ch29", "ch0", "ch01", "r1", "", "com2"})
        EXPECT_EQ(k.can_connect(name, "com"), xelpxi::PathCapability::path_unsupported) << name;
    try {
        k.connect("ch29", "com");
        FAIL() << "connected a channel the card lacks";
    } catch (const xelpxi::PathError &e) {
        EXPECT_EQ(e.capability(), xelpxi::PathCapability::path_unsupported);
        EXPECT_EQ(e.route(), "ch29->com");
        EXPECT_NE(std::string(e.what()).find("no channel \"ch29\""), std::string::npos) << e.what();
    }
}

TEST_F(Channels, CardsWithoutSwitchingRefuseEveryPathCall) {
    // Unlike a bad name on a 7362, can_connect must throw here instead of answering
    // path_unsupported.
    for (int type : {2, 8}) {
        xelpxi::Card k = card(type);
        EXPECT_TRUE(k.channels().empty());
        const std::vector<std::function<void()>> calls = {
            [&] { k.connect("r1", "c1"); },
            [&] { k.disconnect("r1", "c1"); },
            [&] { k.disconnect_all(); },
            [&] { (void)k.can_connect("r1", "c1"); },
            [&] { (void)k.connections(); },
            [&] { k.connect_multiple("r1->c1"); },
            [&] { k.set_source_channel("r1"); },
            [&] { k.set_configuration_channel("c1"); },
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            try {
                calls[i]();
                ADD_FAILURE() << "call " << i << " on type " << type << " did not throw";
            } catch (const xelpxi::Error &e) {
                EXPECT_EQ(e.code(), XEL_ERR_UNSUPPORTED) << "call " << i;
                EXPECT_EQ(e.library_message(), "This Device Type is Not Supported.");
            }
        }
    }
}

}  // namespace
}  // namespace xelcpptest
