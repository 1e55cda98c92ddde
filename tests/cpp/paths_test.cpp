// Paths as the card holds them: whole on every switching type, shared
// relays, sources, configuration channels, route lists, break before make.
#include "cpp_fixture.h"

#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "XelPxi.h"
#include "support/card_state.h"

namespace xelcpptest {
namespace {

using xelpxi::PathCapability;

// Two paths per switching type: sharing a row where the card has rows.
struct WholeCase {
    int type;
    // Order matters: the test disconnects the first route and compares connections() with this
    // list, so the routes are connected and listed in this order.
    std::vector<xelpxi::Route> routes;
};
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the same
// namespace as WholeCase.
void PrintTo(const WholeCase &c, std::ostream *os) { *os << "type " << c.type; }

// Each type may appear once, because the test name is built from the type number alone and
// GoogleTest rejects duplicate names. Put two routes that meet in a row, column or common first,
// so that removing the first one exercises what they share.
const WholeCase kWhole[] = {
    {1, {{"r1", "c1"}, {"r1", "c2"}, {"r8", "c26"}}},   // one segment, row relay shared
    {5, {{"r1", "c15"}, {"r1", "c16"}, {"r8", "c28"}}},
    {4, {{"r1", "c1"}, {"r2", "c1"}, {"r12", "c10"}}},  // column relay shared
    {9, {{"r1", "c1"}, {"r1", "c2"}, {"r32", "c132"}}},
    {10, {{"r1", "c1"}, {"r2", "c1"}, {"r4", "c16"}}},
    {12, {{"r1", "c1"}, {"r1", "c8"}, {"r4", "c16"}}},
    {3, {{"ch1", "com"}, {"ch48", "com"}}},
    {6, {{"ch15", "com"}, {"ch16", "com"}, {"ch27", "com"}, {"ch28", "com"}}},
    {7, {{"ch1", "com"}, {"ch28", "com"}}},
    {11, {{"p1", "com"}, {"p110", "com"}}},
};

class WholePaths : public LayerTest, public ::testing::WithParamInterface<WholeCase> {};

// Every connected path whole, nothing else closed; disconnecting the first
// path leaves the others whole.
TEST_P(WholePaths, TheCardHoldsExactlyTheConnectedPaths) {
    const WholeCase &c = GetParam();
    xelpxi::Card k = card(c.type);
    Pairs all;
    for (const auto &[a, b] : c.routes) {
        k.connect(a, b);
        all.insert({a, b});
    }
    EXPECT_CARD_HOLDS(c.type, all);
    // The layer's own list must agree with the relays, in the order of connecting and with the
    // endpoints as they were given.
    EXPECT_EQ(k.connections(), c.routes);
    // For type 1 this removes r1->c1 while r1->c2 stays, so a relay that serves both must remain
    // closed.
    k.disconnect(c.routes[0].first, c.routes[0].second);
    all.erase({c.routes[0].first, c.routes[0].second});
    EXPECT_CARD_HOLDS(c.type, all);
    k.disconnect_all();
    EXPECT_CARD_HOLDS(c.type, {});
}

// The name generator yields t1, t5 and so on, since GoogleTest allows no spaces or punctuation in
// a parameterised test name.
INSTANTIATE_TEST_SUITE_P(Types, WholePaths, ::testing::ValuesIn(kWhole),
                         [](const auto &param) { return "t" + std::to_string(param.param.type); });

using Paths = LayerTest;

TEST_F(Paths, SharedRowAndSegmentStayWholeWhereTheCInterfaceAloneBreaksThem) {
    // The C interface's own switch operation opens the shared relays ...
    XelHandle h = openType(XEL_TYPE_7350, true);
    // The arguments after the handle are row, column and state: 1 closes, 0 opens. Both
    // crosspoints lie in row 1, so opening the first disturbs the second.
    XEL_OpSwitch(h, 1, 1, 1);
    XEL_OpSwitch(h, 1, 2, 1);
    XEL_OpSwitch(h, 1, 1, 0);
    // The cell of r1 and c2 shows up under value 2, the value under which
    // OneCardFromSeveralThreads expects no cells when all its paths are whole.
    EXPECT_EQ(viewCells(XEL_TYPE_7350, 2), (Pairs{{"r1", "c2"}}));
    XEL_CloseSpecifiedCard(h);
    // ... the layer keeps the other path whole.
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.connect("r1", "c1");
    k.connect("r1", "c2");
    k.disconnect("r1", "c1");
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c2"}});
}

TEST_F(Paths, The7340HoldsSeveralPathsWithTheirIsolationRelays) {
    xelpxi::Card k = card(XEL_TYPE_7340);
    // The module is (column - 1) / 11 in whole numbers: c1 and c2 give 0, c12 gives 1, c132 gives
    // 11. The two paths of r1 therefore share the one isolation relay {0, 1}, and four paths need
    // only three of them.
    k.connect_multiple("r1->c1; r1->c2; r2->c12; r32->c132");
    // Isolation relays by module (from 0) and row.
    EXPECT_XP_CARD(xeltest::xpStateWith({{1, 1}, {1, 2}, {2, 12}, {32, 132}}, {{0, 1}, {1, 2}, {11, 32}}));
    // Isolation relay {0, 1} has to stay closed, because r1->c2 still runs through it.
    k.disconnect("r1", "c1");
    EXPECT_XP_CARD(xeltest::xpStateWith({{1, 2}, {2, 12}, {32, 132}}, {{0, 1}, {1, 2}, {11, 32}}));
    // This was the last path of row 1 in module 0, so its isolation relay now opens together with
    // the crosspoint.
    k.disconnect("r1", "c2");
    EXPECT_XP_CARD(xeltest::xpStateWith({{2, 12}, {32, 132}}, {{1, 2}, {11, 32}}));
}

TEST_F(Paths, ConnectOfAnythingButAnAvailablePathChangesNothing) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.connect("r1", "c1");
    // Drops the accesses made by opening and by the first connect, so that the trace check after
    // the loop sees the refused calls alone.
    xelsim_trace_clear();
    struct Refused {
        const char *a, *b;
        PathCapability capability;
    };
    // The second case shows that a path is the same whichever end is named first. Row to row and
    // column to column are unsupported here because no configuration channel has been set, and r9
    // lies beyond the card's rows.
    for (const Refused &r : {Refused{"r1", "c1", PathCapability::path_exists},
                             Refused{"c1", "r1", PathCapability::path_exists},
                             Refused{"r1", "r2", PathCapability::path_unsupported},
                             Refused{"c1", "c2", PathCapability::path_unsupported},
                             Refused{"r1", "r1", PathCapability::path_unsupported},
                             Refused{"r9", "c1", PathCapability::path_unsupported}}) {
        EXPECT_EQ(k.can_connect(r.a, r.b), r.capability) << r.a << "->" << r.b;
        try {
            // connect() must refuse for the same reason that can_connect() has just reported, and
            // carry it both as a value and in its text.
            k.connect(r.a, r.b);
            ADD_FAILURE() << r.a << "->" << r.b << " connected";
        } catch (const xelpxi::PathError &e) {
            EXPECT_EQ(e.capability(), r.capability);
            EXPECT_NE(std::string(e.what()).find(xelpxi::to_string(r.capability)), std::string::npos) << e.what();
        }
    }
    // An empty trace means that each refusal was decided from the layer's own records, before any
    // register was touched.
    EXPECT_TRUE(xeltest::registerTrace().empty());
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    // Disconnecting a path that is not connected is an error too, not a silent no-op.
    EXPECT_THROW(k.disconnect("r2", "c2"), xelpxi::PathError);
}

TEST_F(Paths, SourceConflictDirectAndThroughConnectedPaths) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    k.set_source_channel("r1");
    k.set_source_channel("c5");
    // can_connect() only answers. Nothing is connected yet, so the later steps start from an empty
    // card.
    EXPECT_EQ(k.can_connect("r1", "c5"), PathCapability::source_conflict);  // directly
    k.set_source_channel("r2");
    k.connect("r1", "c1");
    // r2 -> c1 would join r2 to r1 through r1->c1.
    EXPECT_EQ(k.can_connect("r2", "c1"), PathCapability::source_conflict);
    // Allowed because r1 is still the only source in the group, which now consists of r1, c1 and
    // r3.
    k.connect("r3", "c1");  // no source on r3
    EXPECT_EQ(k.can_connect("r3", "c5"), PathCapability::source_conflict);  // r3 carries r1's signal
    // Being a source is no obstacle in itself: c2 is joined to nothing, so r2 would meet no second
    // source.
    EXPECT_EQ(k.can_connect("r2", "c2"), PathCapability::path_available);
    // Marking a source that connected paths join to another is refused.
    try {
        // r3 is joined to r1 through c1, so the mark would put two sources on one signal.
        k.set_source_channel("r3");
        FAIL();
    } catch (const xelpxi::PathError &e) {
        EXPECT_EQ(e.capability(), PathCapability::source_conflict);
    }
    k.set_source_channel("r1", false);
    // The group r1, c1, r3 now has no source, as the mark on r3 was refused, so r2 would be the
    // only one in it.
    EXPECT_EQ(k.can_connect("r2", "c1"), PathCapability::path_available);
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c1"}, {"r3", "c1"}});
}

TEST_F(Paths, SwitchCardSourcesMeetAtTheCommon) {
    xelpxi::Card k = card(XEL_TYPE_7363);
    k.set_source_channel("ch1");
    k.set_source_channel("ch2");
    k.connect("ch1", "com");
    // ch1->com already puts a source on the common, so a second source channel may not join it,
    // while the unmarked ch3 may.
    EXPECT_EQ(k.can_connect("ch2", "com"), PathCapability::source_conflict);
    EXPECT_EQ(k.can_connect("ch3", "com"), PathCapability::path_available);
    EXPECT_EQ(k.can_connect("ch3", "ch4"), PathCapability::path_unsupported);
}

TEST_F(Paths, RowToRowThroughAConfigurationColumn) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    EXPECT_EQ(k.can_connect("r1", "r2"), PathCapability::path_unsupported);
    k.set_configuration_channel("c26");
    // Once marked, the column is reserved for routing and can no longer be used as an endpoint.
    EXPECT_EQ(k.can_connect("r1", "c26"), PathCapability::channel_not_available);
    EXPECT_EQ(k.can_connect("r1", "r2"), PathCapability::path_available);
    k.connect("r1", "r2");
    // The list names only the endpoints; path() gives the channels in between, in the direction
    // asked for.
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"r1", "r2"}}));
    EXPECT_EQ(k.path("r1", "r2"), (std::vector<std::string>{"r1", "c26", "r2"}));
    EXPECT_EQ(k.path("r2", "r1"), (std::vector<std::string>{"r2", "c26", "r1"}));
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c26"}, {"r2", "c26"}});
    // The one configuration column carries that path.
    EXPECT_EQ(k.can_connect("r3", "r4"), PathCapability::resource_in_use);
    // The mark cannot be taken away while r1->r2 runs through the column.
    EXPECT_THROW(k.set_configuration_channel("c26", false), xelpxi::PathError);
    k.set_configuration_channel("c25");
    k.connect("r3", "r4");
    EXPECT_EQ(k.path("r3", "r4"), (std::vector<std::string>{"r3", "c25", "r4"}));
    // Column to column goes through a configuration row; an endpoint of a
    // connected path cannot become one.
    EXPECT_EQ(k.can_connect("c1", "c2"), PathCapability::path_unsupported);
    // r1 is an endpoint of r1->r2, which is why r8, used by no path, is taken below.
    EXPECT_THROW(k.set_configuration_channel("r1"), xelpxi::PathError);
    k.set_configuration_channel("r8");
    k.connect("c1", "c2");
    EXPECT_EQ(k.path("c1", "c2"), (std::vector<std::string>{"c1", "r8", "c2"}));
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c26"}, {"r2", "c26"}, {"r3", "c25"}, {"r4", "c25"}, {"r8", "c1"}, {"r8", "c2"}});
    // The endpoints are given in reverse order of the connect. Both crosspoints of the path in c26
    // must open, and the other two paths must stay.
    k.disconnect("r2", "r1");
    EXPECT_EQ(k.can_connect("r5", "r6"), PathCapability::path_available);  // c26 is free again
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r3", "c25"}, {"r4", "c25"}, {"r8", "c1"}, {"r8", "c2"}});
}

TEST_F(Paths, RouteListWithOneBadRouteChangesNothingAndNamesIt) {
    xelpxi::Card k = card(XEL_TYPE_7350K);
    k.connect("r1", "c1");
    k.set_source_channel("r1");
    k.set_source_channel("r2");
    // From here to the check for an empty trace, no call may touch a register, whichever way its
    // list is wrong.
    xelsim_trace_clear();
    struct BadList {
        const char *routes;
        const char *bad;
        PathCapability capability;
    };
    // Routes are judged in order, each against the card plus the routes before it in the list. In
    // the third case r2->c7 is fine alone, but r1->c7 would then join the sources r1 and r2 at c7.
    // In the fourth, the second r5->c5 repeats the first.
    for (const BadList &c : {BadList{"r2->c2; r3->c99; r4->c4", "r3->c99", PathCapability::path_unsupported},
                             BadList{"r2->c2; r1->c1", "r1->c1", PathCapability::path_exists},
                             // the list's own first route makes the conflict
                             BadList{"r2->c7; r1->c7", "r1->c7", PathCapability::source_conflict},
                             BadList{"r5->c5; r5->c5", "r5->c5", PathCapability::path_exists}}) {
        try {
            k.connect_multiple(c.routes);
            ADD_FAILURE() << c.routes;
        } catch (const xelpxi::PathError &e) {
            EXPECT_EQ(e.route(), c.bad) << c.routes;
            EXPECT_EQ(e.capability(), c.capability) << c.routes;
        }
    }
    EXPECT_THROW(k.connect_multiple("r2->c2; r3"), xelpxi::Error);
    // r1->c1 is connected but r2->c2 is not, so the whole list is refused and r1->c1 stays.
    EXPECT_THROW(k.disconnect_multiple("r1->c1; r2->c2"), xelpxi::PathError);
    // A list naming no route is a mistake, not nothing to do.
    for (const char *empty : {"", "  "}) {
        // Both members have the same signature, so one loop can call either through a member
        // pointer.
        for (const auto &call : {&xelpxi::Card::connect_multiple, &xelpxi::Card::disconnect_multiple}) {
            try {
                (k.*call)(empty);
                ADD_FAILURE() << "'" << empty << "'";
            } catch (const xelpxi::PathError &e) {
                EXPECT_EQ(e.route(), "");
                EXPECT_NE(std::string(e.what()).find("on PXI1::5::INSTR: the route list names no route"),
                          std::string::npos) << e.what();
            }
        }
    }
    EXPECT_THROW(k.reroute("", ""), xelpxi::PathError);
    EXPECT_TRUE(xeltest::registerTrace().empty());
    EXPECT_CARD_HOLDS(XEL_TYPE_7350K, {{"r1", "c1"}});
    // A semicolon after the last route is accepted and does not count as an empty route.
    k.connect_multiple("r2->c2; r3->c3;");
    EXPECT_CARD_HOLDS(XEL_TYPE_7350K, {{"r1", "c1"}, {"r2", "c2"}, {"r3", "c3"}});
}

TEST_F(Paths, ACardThatRefusesTheUnionKeepsThePathsItHad) {
    // The 7350K sends at most 200 closed relays: its 224 crosspoints exceed it.
    xelpxi::Card k = card(XEL_TYPE_7350K);
    k.connect("r1", "c1");
    std::string routes;
    // Adds every crosspoint except r1->c1, which is already connected: 8 * 28 - 1 = 223 new
    // routes, 224 relays with the existing one. The condition r * c > 1 is false only for r1 and
    // c1.
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 28; ++c)
            if (r * c > 1) routes += "r" + std::to_string(r) + "->c" + std::to_string(c) + ";";
    try {
        k.connect_multiple(routes);
        FAIL();
    } catch (const xelpxi::Error &e) {
        // The refusal comes from the library's limit and not from a path rule, so the error
        // carries the library's code and message.
        EXPECT_EQ(e.code(), XEL_ERR_CLOSURE_LIMIT);
        EXPECT_EQ(e.library_message(), "Relay Closure Limit Exceeded.");
    }
    // The layer's records and the relays must both fall back to the old state, or later changes
    // would start from paths the card does not have.
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"r1", "c1"}}));
    EXPECT_CARD_HOLDS(XEL_TYPE_7350K, {{"r1", "c1"}});
}

// Latch groups of a register trace: the accesses of each transfer.
std::vector<std::vector<xeltest::Access>> transfers(const std::vector<xeltest::Access> &trace, std::uint64_t lastLatch) {
    // Starts with one empty group, so that the first access has somewhere to go. A trace without
    // the closing latch write gives an empty result.
    std::vector<std::vector<xeltest::Access>> out(1);
    for (const xeltest::Access &a : trace) {
        out.back().push_back(a);
        // The write to the last latch belongs to the transfer it ends; the next access starts a
        // new group.
        if (a.op == XELSIM_OP_OUT32 && a.offset == lastLatch) out.emplace_back();
    }
    // Removes the group opened after the final latch write. It is empty if the trace ends there;
    // otherwise the accesses after that latch are dropped with it.
    out.pop_back();
    return out;
}

TEST_F(Paths, BreakBeforeMakeOpensInOneTransferThenClosesInOne) {
    xelpxi::Card k = card(XEL_TYPE_7350);
    xelsim_trace_clear();
    k.connect("r1", "c1");
    // Serves as the reference for the opening step: a transfer that leaves only r1->c1 closed must
    // consist of the same accesses as this one.
    const std::vector<xeltest::Access> keptOnly = xeltest::registerTrace();  // the card with r1->c1 alone
    k.connect("r2", "c14");
    xelsim_trace_clear();
    k.reroute("r2->c14", "r3->c3");
    const auto sent = transfers(xeltest::registerTrace(), xeltest::off::LATCH2);
    // Must be an ASSERT, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], keptOnly);  // first the opens: r1->c1 alone
    EXPECT_CARD_HOLDS(XEL_TYPE_7350, {{"r1", "c1"}, {"r3", "c3"}});
}

TEST_F(Paths, BreakBeforeMakeOnThe7340IsTwoBlocks) {
    xelpxi::Card k = card(XEL_TYPE_7340);
    k.connect("r1", "c1");
    // Reference block for the card with r1->c1 alone, taken before the second path is added.
    const std::vector<std::uint32_t> keptOnly = xeltest::lastBlock();
    k.connect("r5", "c5");
    xelsim_trace_clear();
    k.reroute("r5->c5", "r9->c9");
    std::vector<std::vector<std::uint32_t>> blocks;
    const auto trace = xeltest::fullTrace();
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i].op == XELSIM_OP_MOVE_OUT32) blocks.push_back(xeltest::blockOf(i));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], keptOnly);
    // Columns 1 and 9 both lie in module 0, so the two paths need that module's isolation relays
    // for rows 1 and 9.
    EXPECT_XP_CARD(xeltest::xpStateWith({{1, 1}, {9, 9}}, {{0, 1}, {0, 9}}));
}

// The 7362 holds exactly its paths through a busy card, a self test (which
// initialises it) and a reroute: no transfer ever closes a channel that no
// path of the moment asks for.
TEST_F(Paths, The7362HoldsExactlyItsChannelsThroughFailuresAndSelfTests) {
    const std::string res = xeltest::resourceOfType(XEL_TYPE_7362);
    xelpxi::Card k = card(XEL_TYPE_7362);
    k.connect("ch27", "com");
    xelsim_fault_busy(res.c_str(), XELSIM_BUSY_SPI, 1);
    EXPECT_THROW(k.connect("ch28", "com"), xelpxi::Error);
    // A different channel is tried while the fault still holds, so that two failed requests could
    // leave something behind.
    EXPECT_THROW(k.connect("ch3", "com"), xelpxi::Error);
    xelsim_fault_clear();
    EXPECT_EQ(k.connections(), (std::vector<xelpxi::Route>{{"ch27", "com"}}));
    // This successful change would also carry over anything left from the failed ones; the next
    // check shows that neither ch28 nor ch3 closes with it.
    k.connect("ch15", "com");
    EXPECT_CARD_HOLDS(XEL_TYPE_7362, {{"ch15", "com"}, {"ch27", "com"}});
    EXPECT_TRUE(k.self_test().passed);
    EXPECT_CARD_HOLDS(XEL_TYPE_7362, {{"ch15", "com"}, {"ch27", "com"}});
    k.disconnect("ch27", "com");
    EXPECT_CARD_HOLDS(XEL_TYPE_7362, {{"ch15", "com"}});

    // Break before make, as the relays move: every open before every close.
    k.connect("ch27", "com");
    // The process id keeps test processes that run at the same time from sharing a journal.
    const std::string journal = ::testing::TempDir() + "xelpxi_7362_reroute_" + std::to_string(getpid()) + ".jsonl";
    std::remove(journal.c_str());
    // Started only after ch27 is connected again, so that the journal holds the moves of the
    // reroute alone.
    ASSERT_EQ(xelsim_set_journal(journal.c_str()), 0);
    k.reroute("ch27->com; ch15->com", "ch28->com; ch16->com");
    xelsim_set_journal(nullptr);
    std::ifstream lines(journal);
    std::string moves;
    // Turns each journal line into one letter: c for a relay moving to 1, o for any other line.
    // Two old and two new channels must give oocc; something like ococ would mean that a new path
    // closed while an old one was still closed.
    for (std::string line; std::getline(lines, line);) moves += line.find("\"to\":1") != std::string::npos ? 'c' : 'o';
    EXPECT_EQ(moves, "oocc");
    std::remove(journal.c_str());
    EXPECT_CARD_HOLDS(XEL_TYPE_7362, {{"ch16", "com"}, {"ch28", "com"}});
}

// A card opened with keep_relays keeps what an earlier program closed and
// knows no path of it, until its first change initialises it; the 7362's
// channels 27 and 28 (outside the staged image) open with the rest.
TEST_F(Paths, KeepRelaysOpensWithoutInitialisingUntilTheFirstChange) {
    for (int type : {1, 6}) {
        const std::string other = type == 1 ? "c3" : "com";
        const std::string closed = type == 1 ? "r2" : "ch27";
        const XelHandle h = openType(type, true);
        // Closes a relay through the C interface, so the layer has no record of it. The switch
        // card takes row 0 and the channel number in place of the column.
        ASSERT_EQ(type == 1 ? XEL_OpSwitch(h, 2, 3, 1) : XEL_OpSwitch(h, 0, 27, 1), 0);
        xelpxi::Card k(xeltest::resourceOfType(type), xelpxi::keep_relays);
        EXPECT_FALSE(k.initialised());
        EXPECT_CARD_HOLDS(type, {{closed, other}});
        EXPECT_TRUE(k.connections().empty());
        EXPECT_EQ(k.can_connect(closed, other), PathCapability::path_available);  // as if nothing were connected
        const std::string a = type == 1 ? "r1" : "ch1", b = type == 1 ? "c1" : "com";
        // The first change initialises the card, so the relay closed earlier opens and only the
        // new path remains.
        k.connect(a, b);
        EXPECT_TRUE(k.initialised());
        EXPECT_CARD_HOLDS(type, {{a, b}});
        k.release();
    }
    // disconnect_all with no path known opens every relay.
    const XelHandle h = openType(XEL_TYPE_7351, true);
    ASSERT_EQ(XEL_OpSwitch(h, 1, 5, 1), 0);
    xelpxi::Card k(xeltest::resourceOfType(XEL_TYPE_7351), xelpxi::keep_relays);
    // With no known path there is nothing to take off a list, yet the call must still reach the
    // card and open the relay closed above.
    k.disconnect_all();
    EXPECT_TRUE(k.initialised());
    EXPECT_CARD_HOLDS(XEL_TYPE_7351, {});
}

TEST_F(Paths, OneCardFromSeveralThreads) {
    xelpxi::Card k = card(XEL_TYPE_7340);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&k, t] {
            // Thread t uses rows t * 8 + 1 to t * 8 + 8 and columns t * 11 + 1 to t * 11 + 8; for
            // t = 3 that is r25 to r32 and c34 to c41. No two paths share a row or column, so each
            // connect must succeed in whatever order the threads run.
            for (int i = 1; i <= 8; ++i) k.connect("r" + std::to_string(t * 8 + i), "c" + std::to_string(t * 11 + i));
        });
    // All threads must be joined before k is read below, and before it is destroyed.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(k.connections().size(), 32u);
    EXPECT_EQ(viewCells(XEL_TYPE_7340, 1).size(), 32u);
    EXPECT_EQ(viewCells(XEL_TYPE_7340, 2).size(), 0u);
}

TEST_F(Paths, TheDestructorOpensThePathsOnTypesWhoseCloseKeepsRelays) {
    for (int type : {3, 7, 9}) {
        {
            // The inner scope ends the card's life before the check, so the relays are examined
            // after the destructor has run.
            xelpxi::Card k = card(type);
            k.connect(type == 9 ? "r1" : "ch1", type == 9 ? "c1" : "com");
        }
        EXPECT_CARD_HOLDS(type, {});
    }
}

TEST_F(Paths, ReleaseLeavesThePathsOnTheCard) {
    xelpxi::Card k = card(XEL_TYPE_7340);
    k.connect("r3", "c40");
    // Read before release(), because afterwards k no longer has a card and its calls throw.
    const unsigned long handle = k.handle();
    EXPECT_EQ(k.release(), handle);
    EXPECT_THROW(k.connections(), xelpxi::Error);
    // The path is still closed after release(), with its isolation relay: c40 lies in module (40 -
    // 1) / 11 = 3.
    EXPECT_XP_CARD(xeltest::xpStateWith({{3, 40}}, {{3, 3}}));
    EXPECT_EQ(XEL_CloseSpecifiedCard(static_cast<XelHandle>(handle)), 0);  // the session stayed open
    // Like every other call, release() of a closed card throws.
    xelpxi::Card closed = card(1);
    closed.close();
    EXPECT_THROW(closed.release(), xelpxi::Error);
}

}  // namespace
}  // namespace xelcpptest
