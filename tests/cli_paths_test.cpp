// The path commands of xelpxi (connect, disconnect, paths, can-connect,
// channels), run as a process: they stand on the C++ signal layer, and so
// does the relay test's verdict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_run.h"
#include "support/chassis_resources.h"

namespace {

using namespace cli_run;

using xeltest::k7350;

TEST(CliPaths, ConnectReadBackAndDisconnectInOneRun) {
    const Result r = runXelpxi({"connect", k7350, "r1", "c1", "+", "connect", k7350, "--config", "c26", "R2->r3; r1->c2", "+",
                          "disconnect", k7350, "r1", "c1", "+", "paths", k7350, "+", "show", k7350});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: connected r1->c1\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: connected r2->r3 (through c26)\n");
    EXPECT_CONTAINS(r.out, "PXI1::1::INSTR: disconnected r1->c1\n");
    EXPECT_CONTAINS(r.out, "\nr2->r3 (through c26)  (this run)\nr1->c2  (this run)\n");
    // What the card holds: the two paths whole, r1->c1 gone.
    EXPECT_CONTAINS(r.out, "closed crosspoints: 1:2 2:26 3:26\n");
}

TEST(CliPaths, PathsAsJson) {
    const Result r = runXelpxi({"connect", k7350, "--source", "r1", "--config", "r8", "c1", "c2", "+", "paths", k7350,
                          "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // One line, as every command's document (the connect line comes first).
    const std::string last = r.out.substr(r.out.find("\n{") + 1);
    EXPECT_EQ(last.find('\n'), last.size() - 1) << r.out;
    // Whether the 5 ms settling time has passed by the time the document is
    // made depends on the machine's speed: only its kind is certain here (the
    // layer's tests check the settling on their clock).
    nlohmann::json doc = nlohmann::json::parse(last);
    EXPECT_TRUE(doc["debounced"].is_boolean()) << last;
    doc.erase("debounced");
    EXPECT_EQ(doc["paths"][0]["owner"]["program"], "xelpxi");
    doc["paths"][0].erase("owner");  // its process id varies
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"resource": "PXI1::1::INSTR", "model": "7350",
        "paths": [{"from": "c1", "to": "c2", "hops": ["c1", "r8", "c2"], "mine": true, "orphaned": false}],
        "sources": ["r1"], "configurationChannels": ["r8"], "reservedBy": null})"));
    // A run that changed no relay has nothing to settle, at any speed.
    EXPECT_EQ(nlohmann::json::parse(runXelpxi({"paths", k7350, "--json"}).out)["debounced"], true);
    const Result can = runXelpxi({"can-connect", k7350, "r1", "c1", "--json", "+", "channels", "PXI1::2::INSTR", "--json"});
    ASSERT_EQ(can.exit, 0) << can.err;
    const std::size_t firstEnd = can.out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(can.out.substr(0, firstEnd)),
              nlohmann::json::parse(R"({"resource": "PXI1::1::INSTR", "from": "r1", "to": "c1", "capability": "path_available"})"));
    EXPECT_EQ(nlohmann::json::parse(can.out.substr(firstEnd + 1)),
              nlohmann::json::parse(R"({"resource": "PXI1::2::INSTR", "model": "7360", "channels": []})"));
    EXPECT_EQ(std::count(can.out.begin(), can.out.end(), '\n'), 2) << can.out;
}

TEST(CliPaths, RefusalsAndTheirExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char *text;  // in the output or the errors
    };
    const Case cases[] = {
        {{"can-connect", k7350, "r1", "c1"}, 0, "r1->c1: path_available\n"},
        {{"can-connect", k7350, "r1", "r2"}, 1, "r1->r2: path_unsupported\n"},
        {{"can-connect", k7350, "--source", "r1", "--source", "c1", "r1", "c1"}, 1, "r1->c1: source_conflict\n"},
        {{"connect", k7350, "--config", "c9", "r2", "r3", "+", "can-connect", k7350, "r4", "r5"},
         1,
         "r4->r5: resource_in_use\n"},
        {{"connect", k7350, "r1->c1; r2->c99; r3->c3"}, 1, "r2->c99"},
        {{"disconnect", k7350, "r1", "c1"}, 1, "disconnect r1->c1 on PXI1::1::INSTR: the path is not connected"},
        {{"connect", k7350, "r1->"}, 2, "not of the form a->b"},
        {{"connect", k7350}, 2, "give the path as A B"},
        {{"disconnect", k7350, "--all", "r1", "c1"}, 2, "or --all"},
        {{"connect", "PXI1::2::INSTR", "r1", "c1"},
         1,
         "xelpxi: PXI1::2::INSTR: the 7360 has no channels to connect, query or disconnect: This Device Type is Not "
         "Supported. (-9)\n"},
        // One format for every refused path: VERB ROUTE on RESOURCE: why (capability).
        {{"connect", k7350, "r99", "c1"}, 1, "xelpxi: connect r99->c1 on PXI1::1::INSTR: the 7350 has no channel \"r99\" (path_unsupported)\n"},
        {{"connect", k7350, "--source", "r1", "--source", "r2", "r1->c1; r2->c1"},
         1,
         "xelpxi: connect r2->c1 on PXI1::1::INSTR: the path would join two source channels (source_conflict)\n"},
    };
    for (const Case &c : cases) {
        const Result r = runXelpxi(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args.back() << "\n" << r.err;
        EXPECT_CONTAINS(r.out + r.err, c.text);
    }
    // A route list with a bad route changes nothing (the shell goes on after it).
    const Result r = runXelpxi({"shell"}, "connect " + std::string(k7350) + " r5 c5\nconnect " + k7350 + " 'r1->c1; r2->c99'\npaths " +
                                            k7350 + "\nshow " + k7350 + "\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_CONTAINS(r.out, "\nr5->c5  (this run)\n");
    EXPECT_CONTAINS(r.out, "closed crosspoints: 5:5\n");
}

// On the shared chassis the paths are the machine's: a later run's queries
// list an earlier run's paths (orphaned: that run has ended) and leave its
// relays closed, a later run's connect keeps them, and a card nobody used
// through the layer (relays closed by a register-level command) is said to
// be unknown.
TEST(CliPaths, ALaterRunKeepsAndListsAnEarlierRunsPaths) {
    const std::string shared = "XELSIM_SHARED=" + scratchDir() + "/queries";
    ASSERT_EQ(runXelpxi({"switch", k7350, "2", "3", "1"}, "", {shared}).exit, 0);
    const Result paths = runXelpxi({"paths", k7350}, "", {shared});
    ASSERT_EQ(paths.exit, 0) << paths.err;
    EXPECT_EQ(paths.out, "PXI1::1::INSTR: no path known; relays closed before any program of this machine used the "
                         "card are not known (\"xelpxi show PXI1::1::INSTR\" shows what the simulated card holds)\n");
    EXPECT_CONTAINS(runXelpxi({"show", k7350}, "", {shared}).out, "closed crosspoints: 2:3\n");

    // The first change brings the unknown card in line, then the paths stay.
    ASSERT_EQ(runXelpxi({"connect", k7350, "r4", "c4"}, "", {shared}).exit, 0);
    const Result later = runXelpxi({"connect", k7350, "r5", "c5", "+", "paths", k7350}, "", {shared});
    ASSERT_EQ(later.exit, 0) << later.err;
    EXPECT_CONTAINS(later.out, "\nr4->c4  (xelpxi, pid ");
    EXPECT_CONTAINS(later.out, ", ended: orphaned)\nr5->c5  (this run)\n");
    const Result can = runXelpxi({"can-connect", k7350, "r4", "c4"}, "", {shared});
    EXPECT_CONTAINS(can.out, "r4->c4: path_exists\n");
    EXPECT_CONTAINS(runXelpxi({"show", k7350}, "", {shared}).out, "closed crosspoints: 4:4 5:5\n");
    ASSERT_EQ(runXelpxi({"disconnect", k7350, "--all"}, "", {shared}).exit, 0);  // orphans go too
    EXPECT_CONTAINS(runXelpxi({"show", k7350}, "", {shared}).out, "closed crosspoints: none\n");
}

TEST(CliPaths, ChannelsOfATypeTouchNoRelay) {
    Result r = runXelpxi({"channels", "PXI1::6::INSTR"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::6::INSTR: 7362, 29 channels\n");
    EXPECT_CONTAINS(r.out, "ch13 ch14 ch15 ch16 ch17");
    EXPECT_CONTAINS(r.out, "\n  com\n");
    r = runXelpxi({"channels", "PXI1::2::INSTR", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "\"channels\":[]");
    r = runXelpxi({"channels", "PXI1::11::INSTR"});
    EXPECT_CONTAINS(r.out, "p109 p110\n  com\n");
}

TEST(CliPaths, EveryPathCommandHasHelp) {
    for (const char *verb : {"connect", "disconnect", "paths", "can-connect", "channels"}) {
        const Result r = runXelpxi({verb, "--help"});
        EXPECT_EQ(r.exit, 0) << verb;
        EXPECT_CONTAINS(r.out, std::string("xelpxi ") + verb);
    }
    EXPECT_CONTAINS(runXelpxi({"help"}).out, "can-connect");
}

TEST(CliPaths, RelayTestVerdict) {
    Result r = runXelpxi({"selftest", "PXI1::9::INSTR", "--module", "2"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: module 2 good (every word as a good module's)\n");
    // Row 7, local column 4 of module 1 stuck open: word 7 differs.
    const std::string chassis = ::testing::TempDir() + "xelpxi_paths_stuck_" + std::to_string(getpid()) + ".json";
    std::ofstream(chassis) << R"({"cards": [{"resource": "PXI1::9::INSTR", "model": "7340"}],
        "faults": [{"fault": "stuckRelay", "resource": "PXI1::9::INSTR", "module": 1, "driver": 4, "bit": 2, "state": 0}]})";
    r = runXelpxi({"--chassis", chassis, "selftest", "PXI1::9::INSTR", "--module", "1"});
    std::remove(chassis.c_str());
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_CONTAINS(r.out, "PXI1::9::INSTR: module 1 FAULTY: word 7 differs from a good module's");
}

}  // namespace
