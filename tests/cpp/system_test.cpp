// The switch system on the example rack: routes found across cards and
// checked against the simulator's nets, every refusal with its capability,
// multiconnects, rollback of a card failing midway, and the file's checks.
#include <cstdio>
#include <fstream>
#include <random>

#include <unistd.h>

#include "cpp_fixture.h"
#include "xelpxi/system.hpp"

namespace {

using xelpxi::PathCapability;
// The system file and the chassis file describe the same rack, and the tests compare nets on the
// strength of that. A wire changed in one has to be changed in the other; the first test below
// compares them.
const std::string kExample = XELPXI_SOURCE_DIR "/examples/systems/wide-matrix.yaml";
const std::string kChassis = XELPXI_SOURCE_DIR "/examples/chassis/wide-matrix.json";

// The simulator's nets as sets of "alias/channel", without the nets of a
// wire alone.
std::set<std::set<std::string>> simulatorNets(const xelpxi::SystemDescription &d) {
    std::vector<char> text(1 << 16);
    // The returned length is used for the string below, and the check that it is smaller than the
    // buffer catches a text that did not fit.
    const int n = xelsim_nets(text.data(), static_cast<int>(text.size()));
    EXPECT_LT(n, static_cast<int>(text.size()));
    std::map<std::string, std::string> alias;
    // The simulator names a channel by its card's resource and the system by the card's alias.
    // This map turns PXI1::15::INSTR/c8 into matrixB/c8, so the two can be compared.
    for (const auto &c : d.cards) alias[c.resource] = c.alias;
    std::set<std::set<std::string>> nets;
    std::istringstream lines(std::string(text.data(), static_cast<std::size_t>(n)));
    for (std::string line; std::getline(lines, line);) {
        std::set<std::string> net;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            const std::size_t slash = w.find('/');
            net.insert(alias[w.substr(0, slash)] + w.substr(slash));
        }
        // Two wired channels form a net in the simulator even with no relay closed, while the
        // system's nets come from its routes. A net is dropped only if its two channels are
        // exactly the ends of one wire; matrixA/r1 with matrixA/c7 is also a net of two, but made
        // by a relay, and stays.
        const bool wireAlone = net.size() == 2 && std::any_of(d.wires.begin(), d.wires.end(), [&](const auto &wire) {
                                   return net == std::set<std::string>{wire.a, wire.b};
                               });
        if (!wireAlone) nets.insert(net);
    }
    return nets;
}

std::set<std::set<std::string>> systemNets(const xelpxi::System &s) {
    // Sets on both levels, so neither the order of the nets nor that of their channels matters in
    // the comparison.
    std::set<std::set<std::string>> nets;
    for (const auto &n : s.nets()) nets.insert(std::set<std::string>(n.channels.begin(), n.channels.end()));
    return nets;
}

// Loads the example chassis into the simulator and reads the matching description before each
// test. A test then opens its own System and, after each change, compares what the system believes
// with the nets that the simulator derives from the relays and wires.
class SystemTest : public xelcpptest::LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        char error[512] = {};
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // chassis that did not load.
        ASSERT_EQ(xelsim_load_chassis_file(kChassis.c_str(), error, sizeof error), 0) << error;
        description = xelpxi::read_system_file(kExample);
    }
    std::string resource(const std::string &alias) const {
        // An alias that is not in the description gives an empty string and not a failure.
        for (const auto &c : description.cards)
            if (c.alias == alias) return c.resource;
        return "";
    }
    xelpxi::System open() {
        xelpxi::SystemOptions options;
        options.state_file = "-";
        // Opened from the file and not from the description member, so the tests go through the
        // file reader too.
        return xelpxi::System(kExample, options);
    }
    xelpxi::SystemDescription description;
};

TEST_F(SystemTest, TheExampleChassisHasTheSystemsWires) {
    std::set<std::string> simulator, system;
    // Both sets hold texts of the form resource/channel=resource/channel. The ends are not sorted,
    // so both files must also name them in the same order.
    for (int i = 0; i < xelsim_wire_count(); ++i) {
        char text[128];
        ASSERT_GT(xelsim_wire(i, text, sizeof text), 0);
        simulator.insert(text);
    }
    for (const auto &w : description.wires) {
        // Splits alias and channel at the slash and puts the card's resource in place of the
        // alias; the channel keeps its slash.
        const auto a = w.a.find('/'), b = w.b.find('/');
        system.insert(resource(w.a.substr(0, a)) + w.a.substr(a) + "=" + resource(w.b.substr(0, b)) + w.b.substr(b));
    }
    EXPECT_EQ(simulator, system);
    // What the simulator refuses: a channel a card lacks, one wired already.
    EXPECT_EQ(xelsim_add_wire("PXI1::9::INSTR", "c133", "PXI1::3::INSTR", "ch1"), -1);
    // c132 is the end that is taken: the same ch1 is accepted two lines further down with a free
    // column.
    EXPECT_EQ(xelsim_add_wire("PXI1::9::INSTR", "c132", "PXI1::3::INSTR", "ch1"), -1);
    // c1 and C1 are one channel, since letter case does not count, and a channel cannot be wired
    // to itself.
    EXPECT_EQ(xelsim_add_wire("PXI1::9::INSTR", "c1", "PXI1::9::INSTR", "C1"), -1);
    EXPECT_EQ(xelsim_add_wire("PXI1::9::INSTR", "c1", "PXI1::3::INSTR", "CH1"), 0);
    xelsim_reset();
    EXPECT_EQ(xelsim_wire_count(), 0);
}

TEST_F(SystemTest, RoutesTakeTheFewestRelaysAcrossCardsWiresAndConfigurationChannels) {
    struct Case {
        const char *from, *to, *path;
        int relays;
    };
    // A comma separates the cards' parts of a route, and a wire joins one part to the next without
    // a relay. Two arrows within a part mean a detour over a configuration channel:
    // pins/r1->pins/c16->pins/r3 closes two relays, which with matrixA/r3->matrixA/c127 makes the
    // 3 of SOURCE_HI to LOAD.
    const Case cases[] = {
        {"DMM_HI", "PIN7", "matrixA/r1->matrixA/c7", 1},
        {"DMM_LO", "PIN140", "matrixA/r2->matrixA/c132,matrixB/r1->matrixB/c8", 2},
        {"SOURCE_HI", "LOAD", "matrixA/r3->matrixA/c127,pins/r1->pins/c16->pins/r3", 3},
        {"SOURCE_LO", "SENSOR1", "matrixA/r4->matrixA/c126,mux/com->mux/ch1", 2},
        {"PIN133", "PIN140", "matrixB/c1->matrixB/r1,matrixB/r1->matrixB/c8", 2},  // a wired row as a bus
        {"SENSOR1", "SENSOR2", "mux/ch1->mux/com,mux/com->mux/ch2", 2},
    };
    for (const Case &c : cases) {
        // A new System for each case, so the route found does not depend on legs or channels that
        // an earlier case holds.
        xelpxi::System s = open();
        SCOPED_TRACE(std::string(c.from) + "->" + c.to);
        EXPECT_EQ(s.can_connect(c.from, c.to).capability, PathCapability::path_available);
        const xelpxi::SystemRoute r = s.connect(c.from, c.to);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.relays, c.relays);
        // The returned path is just text. This compares the nets it should give with those of the
        // relays that really moved.
        EXPECT_EQ(simulatorNets(description), systemNets(s));
        // The path syntax connects the same relays.
        s.disconnect_all();
        EXPECT_TRUE(s.nets().empty());
        // Feeds the path that connect reported back in as text, after everything was opened, and
        // expects the same relays from it.
        EXPECT_EQ(s.set_path(r.path).path, r.path);
        EXPECT_EQ(simulatorNets(description), systemNets(s));
        s.disconnect_all();
    }
}

TEST_F(SystemTest, ASourceSharesItsLegsAndTheyOpenWithTheirLastRoute) {
    xelpxi::System s = open();
    const auto first = s.connect("SOURCE_HI", "LOAD");
    // SOURCE_HI to RELAY1 reuses matrixA/r3->c127 and pins' row 1.
    const auto second = s.connect("SOURCE_HI", "RELAY1");
    EXPECT_EQ(second.path, "matrixA/r3->matrixA/c127,pins/r1->pins/c1");
    EXPECT_TRUE(second.hops.front().shared);
    // Counts the relays of the whole route, shared ones included: matrixA/r3 to c127 and pins/r1
    // to c1. Of these only the second had to close.
    EXPECT_EQ(second.relays, 2);
    EXPECT_EQ(simulatorNets(description), systemNets(s));
    // Opens just what the first route has for itself. The leg on matrixA stays closed because the
    // second route still uses it, and the net left has four channels: the two ends of that leg,
    // and pins/r1 and pins/c1 behind the wire.
    s.disconnect(first.name);
    EXPECT_EQ(s.routes().size(), 1u);
    EXPECT_EQ(simulatorNets(description),
              (std::set<std::set<std::string>>{{"matrixA/r3", "matrixA/c127", "pins/r1", "pins/c1"}}));
    s.disconnect(second.name);
    EXPECT_TRUE(simulatorNets(description).empty());
}

TEST_F(SystemTest, RefusalsSayTheirCapabilityAndWhatRefused) {
    xelpxi::System s = open();
    // These two routes are what the cases below run into.
    s.connect("DMM_HI", "PIN7");
    s.connect("SOURCE_LO", "PIN1");
    struct Case {
        const char *from, *to;
        PathCapability capability;
        const char *exclusion, *route;
    };
    // A route between the same ends exists in either direction, so PIN7 to DMM_HI is path_exists.
    // SOURCE_HI meets DMM_HI on PIN7, which a named exclusion forbids; on PIN1 it meets SOURCE_LO,
    // and two sources conflict without any exclusion, so that name stays empty. PIN1 to PIN2 has
    // no second source and is refused because PIN1 is in use.
    const Case cases[] = {
        {"DMM_HI", "NOPE", PathCapability::path_unsupported, "", ""},
        {"PIN1", "PIN2", PathCapability::resource_in_use, "", "SOURCE_LO->PIN1"},
        {"PIN7", "DMM_HI", PathCapability::path_exists, "", "DMM_HI->PIN7"},
        {"SOURCE_HI", "PIN7", PathCapability::source_conflict, "source_off_the_dmm", "DMM_HI->PIN7"},
        {"SOURCE_HI", "PIN1", PathCapability::source_conflict, "", "SOURCE_LO->PIN1"},
        {"DMM_HI", "DMM_HI", PathCapability::path_unsupported, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "->" + c.to);
        // can_connect answers with a value where connect throws, and the two must agree on the
        // capability.
        const xelpxi::SystemAnswer a = s.can_connect(c.from, c.to);
        EXPECT_EQ(a.capability, c.capability) << a.reason;
        EXPECT_EQ(a.exclusion, c.exclusion);
        EXPECT_EQ(a.route, c.route);
        try {
            s.connect(c.from, c.to);
            ADD_FAILURE() << "connected";
        } catch (const xelpxi::SystemRouteError &e) {
            EXPECT_EQ(e.capability(), c.capability);
        }
    }
    // A configuration channel made an endpoint's channel in code.
    s.card("matrixB").set_configuration_channel("c1");
    // PIN133 is on matrixB's c1, which as a configuration channel can no longer be the end of a
    // route.
    EXPECT_EQ(s.can_connect("DMM_LO", "PIN133").capability, PathCapability::channel_not_available);
    // Neither the refused connects nor the new configuration channel changed a relay or a net.
    EXPECT_EQ(simulatorNets(description), systemNets(s));
}

// A system given its cards shares them with the program: one Card a card.
TEST_F(SystemTest, ACardSourceSharesTheProgramsCardsWithTheSystem) {
    xelpxi::SystemOptions options;
    options.state_file = "-";
    // Declared outside the block that holds the System, so the Cards live on when it is gone.
    std::map<std::string, std::shared_ptr<xelpxi::Card>> held;
    const auto source = [&](const std::string &r) {
        // Looking up a new resource puts an empty pointer into the map, which is filled once.
        // Later calls for the same resource return the same Card, and that is what makes the
        // address comparison below hold.
        std::shared_ptr<xelpxi::Card> &card = held[r];
        if (!card) card = std::make_shared<xelpxi::Card>(r, xelpxi::keep_relays);
        return card;
    };
    xelpxi::Card &matrixA = *source(resource("matrixA"));
    matrixA.set_owner_label("bench");
    {
        xelpxi::System s(kExample, options, source);
        EXPECT_EQ(&s.card("matrixA"), &matrixA);
        s.connect("DMM_HI", "PIN7");
        matrixA.connect("r2", "c5");  // beside the system, on its Card
        // DMM_LO is matrixA's r2, which the path connected directly on the Card now uses. The
        // system has no route there and still has to see it.
        EXPECT_EQ(s.can_connect("DMM_LO", "PIN2").capability, PathCapability::resource_in_use);
        EXPECT_EQ(matrixA.connection_details().front().owner.label, "bench");  // the program's label stays
    }
    // The System gone, the Cards are the program's still, with the route's path.
    const std::vector<xelpxi::Route> paths = matrixA.connections();
    // r1->c7 was made by the system's route and r2->c5 by the program; the end of the System
    // opened neither. Compared as sets, so their order does not matter.
    EXPECT_EQ(std::set<xelpxi::Route>(paths.begin(), paths.end()), (std::set<xelpxi::Route>{{"r1", "c7"}, {"r2", "c5"}}));
    matrixA.disconnect_all();

    // Expects the opening itself to throw, with the given text in the message.
    const auto fails = [&](const xelpxi::SystemCardSource &given, const std::string &says) {
        try {
            xelpxi::System s(kExample, options, given);
            ADD_FAILURE() << "a system opened with " << says;
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    };
    // The same Card for every resource, then a null pointer, then a source that is empty itself:
    // each is refused with its own text.
    fails([&](const std::string &) { return held[resource("matrixA")]; }, "are one card");
    fails([](const std::string &) { return std::shared_ptr<xelpxi::Card>(); }, "gave no Card");
    fails({}, "no card source");
}

TEST_F(SystemTest, ARouteNeverPassesAChannelOfAnotherNet) {
    xelpxi::System s = open();
    // This route holds matrixA's c132 and, over the wire, matrixB's row 1. DMM_LO to PIN133 would
    // also be two relays that way but would join the two nets, so it has to take c131 and row 2.
    EXPECT_EQ(s.connect("DMM_HI", "PIN140").path, "matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8");
    // The next cable over, not matrixB's row 1 that carries DMM_HI.
    EXPECT_EQ(s.connect("DMM_LO", "PIN133").path, "matrixA/r2->matrixA/c131,matrixB/r2->matrixB/c1");
    EXPECT_EQ(simulatorNets(description), systemNets(s));
    EXPECT_EQ(s.nets().size(), 2u);
}

TEST_F(SystemTest, EveryConnectedSetGivesTheSimulatorsNetsAndNoExcludedPairMeets) {
    // A fixed seed gives the same sequence at each run, so the step number in a failure message
    // leads back to the same state.
    std::mt19937 random(20261218);
    std::vector<std::string> names;
    for (const auto &e : description.endpoints) names.push_back(e.name);
    xelpxi::System s = open();
    int connected = 0, refused = 0;
    for (int step = 0; step < 150; ++step) {
        const std::string a = names[random() % names.size()], b = names[random() % names.size()];
        const auto routes = s.routes();
        // With routes present, about one step in three disconnects one of them. With none, the
        // second half of the condition is not evaluated and draws no number.
        if (!routes.empty() && random() % 3 == 0) {
            s.disconnect(routes[random() % routes.size()].name);
        } else if (s.can_connect(a, b).capability == PathCapability::path_available) {
            s.connect(a, b);
            ++connected;
        } else {
            // The two names may be equal or already joined; that counts as a refusal as well, and
            // connect must then throw where can_connect said no.
            EXPECT_THROW(s.connect(a, b), xelpxi::SystemRouteError);
            ++refused;
        }
        // Checked after every step, so a difference is reported at the step that made it and not
        // at the end.
        ASSERT_EQ(simulatorNets(description), systemNets(s)) << "step " << step;
        for (const auto &net : s.nets())
            for (const auto &x : description.exclusions) {
                // Counts how many endpoints of one exclusion are on this net. One is fine; two
                // would mean that the excluded endpoints are joined.
                int met = 0;
                for (const auto &e : x.endpoints) met += std::count(net.endpoints.begin(), net.endpoints.end(), e) ? 1 : 0;
                ASSERT_LT(met, 2) << x.name << " at step " << step;
            }
        // Empties the rack after steps 49, 99 and 149, so that later steps still find free
        // channels.
        if (step % 50 == 49) s.disconnect_all();
    }
    // Keeps the test from passing on a sequence in which nearly everything was connected or nearly
    // everything refused.
    EXPECT_GT(connected, 20);
    EXPECT_GT(refused, 20);
}

TEST_F(SystemTest, ARerouteOpensOnEveryCardBeforeItClosesOnAny) {
    xelpxi::System s = open();
    s.connect_route("dmm_pin140");
    // The trace is to hold the reroute alone, without the transfers of the connect above.
    xelsim_trace_clear();
    xelsim_trace_enable(1);
    // The new route is planned on the cards as the old one leaves them: it
    // takes the cable the old one frees.
    const auto made = s.reroute({"dmm_pin140"}, {"dmm_lo_pin140"});
    // Off again before the nets are read, so nothing later is added to the trace.
    xelsim_trace_enable(0);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].path, "matrixA/r2->matrixA/c132,matrixB/r1->matrixB/c8");
    // The 7340s' transfers (one block move each), by session: both opens,
    // then both closes.
    std::vector<std::uint32_t> sessions;
    for (std::size_t i = 0; i < xelsim_trace_size(); ++i) {
        XelsimTraceEntry e;
        ASSERT_EQ(xelsim_trace_entry(i, &e), 0);
        if (e.op == XELSIM_OP_MOVE_OUT32) sessions.push_back(e.session);
    }
    ASSERT_EQ(sessions.size(), 4u);
    // With A and B for the two sessions the order must be A, B, A, B: both cards open, then both
    // close. A card that opened and closed before the other opened would give A, A, B, B and fail
    // here.
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_EQ(sessions[0], sessions[2]);
    EXPECT_EQ(sessions[1], sessions[3]);
    EXPECT_EQ(simulatorNets(description), systemNets(s));
    // A group is made and broken as one.
    s.disconnect_all();
    EXPECT_EQ(s.connect_group("measure_pin7").size(), 2u);
    EXPECT_EQ(s.routes().front().group, "measure_pin7");
    // disconnect takes a group's name as well as a route's and opens both routes of the group.
    s.disconnect("measure_pin7");
    EXPECT_TRUE(s.routes().empty());
    EXPECT_TRUE(simulatorNets(description).empty());
}

TEST_F(SystemTest, ACardFailingMidwayRollsTheOthersBack) {
    xelpxi::System s = open();
    s.connect("DMM_HI", "PIN7");
    // Taken with DMM_HI->PIN7 connected, so the rollback has to restore a state that is not empty;
    // a rollback that opened everything would be noticed.
    const auto before = simulatorNets(description);
    // matrixA closes its crosspoint, then matrixB's transfer fails: matrixA
    // opens it again, and DMM_HI->PIN7 stays whole.
    ASSERT_EQ(xelsim_fault_status(resource("matrixB").c_str(), XELSIM_OP_MOVE_OUT32, XELSIM_ANY_SPACE, XELSIM_ANY_OFFSET,
                                  -1073807339, 0, 1), 0);
    // The fault is for matrixB's block moves, skips none and fails one. matrixA has no fault, so
    // its part of the route has already gone through by then.
    try {
        s.connect("DMM_LO", "PIN140");
        ADD_FAILURE() << "connected";
    } catch (const xelpxi::SystemRouteError &e) {
        // SystemRouteError is an Error too, so it has to be caught first. It would mean that
        // planning refused the route, whereas here the route is sound and a card fails while it is
        // being made.
        ADD_FAILURE() << "refused: " << e.what();
    } catch (const xelpxi::Error &e) {
        EXPECT_NE(std::string(e.what()).find("card matrixB (PXI1::15::INSTR) failed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("every card is back as it was"), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.routes().size(), 1u);
    EXPECT_EQ(simulatorNets(description), before);
    EXPECT_FALSE(before.empty());
    // The fault is over: the same route connects.
    s.connect("DMM_LO", "PIN140");
    EXPECT_EQ(simulatorNets(description), systemNets(s));
}

TEST_F(SystemTest, FileFaultsNameTheFileTheLineAndTheKey) {
    // A name of this process's own: runs from other build folders write theirs beside it.
    const std::string path = ::testing::TempDir() + "/faulty-system-" + std::to_string(getpid()) + ".yaml";
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before it is read. The numbers on the right are the file's own lines, which the
    // messages have to name.
    std::ofstream(path) << "cards:\n"                                    // 1
                           "  a: PXI1::9::INSTR\n"                       // 2
                           "  b: PXI1::77::INSTR\n"                      // 3
                           "  a: PXI1::12::INSTR\n"                      // 4
                           "endpoints:\n"                                // 5
                           "  S1: {channel: a/r1, source: true}\n"       // 6
                           "  S2: {channel: c/r2, source: true}\n"       // 7
                           "  P: a/c999\n"                               // 8
                           "  Q: a/r3\n"                                 // 9
                           "  R: {channel: a/r4, source: true}\n"        // 10
                           "wires:\n"                                    // 11
                           "  - a/c1 = a/r4\n"                           // 12
                           "  - a/c1 = a/c2\n"                           // 13
                           "  - a/r1 = a/r5\n"                           // 14
                           "exclusions:\n"                               // 15
                           "  - [S1, GHOST]\n";                          // 16
    // A duplicate name is reported alone: the file has further faults, such as the unknown card c
    // and the channel c999, but they do not appear beside it.
    const std::vector<std::string> want = {
        path + ":4: cards.a: duplicate name (first at line 2)",
    };
    try {
        xelpxi::read_system_file(path);
        ADD_FAILURE() << "read";
    } catch (const xelpxi::SystemFileError &e) {
        ASSERT_EQ(e.problems().size(), 1u) << e.what();
        EXPECT_EQ(e.problems()[0].text(), want[0]);
    }
    std::ofstream(path, std::ios::trunc) << "cards:\n  a: PXI1::9::INSTR\n  b: PXI1::77::INSTR\n"
                                            "endpoints:\n  S1: {channel: a/r1, source: true}\n  S2: {channel: c/r2, source: true}\n"
                                            "  P: a/c999\n  Q: a/r3\n  R: {channel: a/r4, source: true}\n"
                                            "wires:\n  - a/c1 = a/r4\n  - a/c1 = a/c2\n  - a/r1 = a/r5\n"
                                            "exclusions:\n  - [S1, GHOST]\nroutes:\n  x: S1 -> P\n  x: Q -> S1\n";
    std::vector<std::string> got;
    for (const auto &p : xelpxi::check_system_file(path)) got.push_back(p.text());
    const std::vector<std::string> expected = {
        path + ":18: routes.x: duplicate name (first at line 17)",
    };
    EXPECT_EQ(got, expected);
    // The same faulty cards and endpoints without a duplicate name, so the remaining checks all
    // get their turn.
    std::ofstream(path, std::ios::trunc) << "cards:\n  a: PXI1::9::INSTR\n  b: PXI1::77::INSTR\n"
                                            "endpoints:\n  S1: {channel: a/r1, source: true}\n  S2: {channel: c/r2, source: true}\n"
                                            "  P: a/c999\n  Q: a/r3\n  R: {channel: a/r4, source: true}\n"
                                            "wires:\n  - a/c1 = a/c2\n  - a/c1 = a/c3\n  - a/r1 = a/r4\n"
                                            "exclusions:\n  - [S1, GHOST]\n";
    got.clear();
    for (const auto &p : xelpxi::check_system_file(path)) got.push_back(p.text());
    const std::vector<std::string> all = {
        path + ":3: cards.b: the chassis has no resource PXI1::77::INSTR",
        path + ":6: endpoints.S2: card \"c\" is not defined under cards",
        path + ":7: endpoints.P: card a (7340) has no channel \"c999\"",
        path + ":12: wires[1]: a/c1 is wired twice (first at line 11)",
        path + ":13: wires[2]: the wire joins sources S1 and R with no relay between them",
        path + ":15: exclusions[0]: unknown endpoint \"GHOST\"",
    };
    EXPECT_EQ(got, all);
    // Away from the station: no search, so the unknown resource passes.
    xelpxi::SystemCheckOptions offline;
    offline.search_chassis = false;
    got.clear();
    for (const auto &p : xelpxi::check_system_file(path, offline)) got.push_back(p.text());
    // Two of the six problems need the chassis: the resource that is not there and the channel
    // c999, for which the card's model must be known. The other four follow from the file alone.
    EXPECT_EQ(got.size(), 4u);  // no channel is known without the search or a model
    EXPECT_TRUE(xelpxi::check_system_file(kExample).empty());
    std::remove(path.c_str());
}

}  // namespace
