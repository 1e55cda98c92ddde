// xelpxi system, run as processes: the file's check, routes made by one run
// seen and kept by the next on one shared chassis, refusals as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_run.h"

namespace {

using namespace cli_run;

const std::string kFile = XELPXI_SOURCE_DIR "/examples/systems/wide-matrix.yaml";
const std::string kChassis = XELPXI_SOURCE_DIR "/examples/chassis/wide-matrix.json";

TEST(CliSystem, CheckTouchesNoCardAndNamesTheLine) {
    // The default chassis lacks the second 7340; offline the file is sound.
    const Result missing = runXelpxi({"system", "check", kFile});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_CONTAINS(missing.err, kFile + ":10: cards.matrixB: the chassis has no resource PXI1::15::INSTR\n");
    const Result offline = runXelpxi({"system", "check", kFile, "--offline", "--json"});
    EXPECT_EQ(offline.exit, 0) << offline.err;
    EXPECT_EQ(nlohmann::json::parse(offline.out)["sound"], true);
}

TEST(CliSystem, OneRunsRoutesAreTheNextRunsAndAreKept) {
    const std::vector<std::string> env = {"XELSIM_SHARED=" + scratchDir() + "/chassis",
                                          "XELPXI_STATE_DIR=" + scratchDir() + "/state"};
    const Result made = runXelpxi({"--chassis", kChassis, "system", "connect", kFile, "DMM_HI", "PIN140"}, "", env);
    ASSERT_EQ(made.exit, 0) << made.err;
    EXPECT_EQ(made.out, "connected DMM_HI->PIN140: matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8 (2 relays)\n");
    // Another program: sees the route, routes around it, refuses what it holds.
    const Result next = runXelpxi({"system", "routes", kFile, "+", "system", "connect", kFile, "DMM_LO", "PIN133", "+",
                                "system", "nets", kFile},
                               "", env);
    ASSERT_EQ(next.exit, 0) << next.err;
    EXPECT_CONTAINS(next.out, "route DMM_HI->PIN140: matrixA/r1->matrixA/c132,matrixB/r1->matrixB/c8 (2 relays)\n");
    EXPECT_CONTAINS(next.out, "connected DMM_LO->PIN133: matrixA/r2->matrixA/c131,matrixB/r2->matrixB/c1 (2 relays)\n");
    EXPECT_CONTAINS(next.out, "DMM_HI PIN140: matrixA/c132 matrixA/r1 matrixB/c8 matrixB/r1\n");
    const Result refused = runXelpxi({"system", "connect", kFile, "SOURCE_HI", "PIN140", "--json"}, "", env);
    EXPECT_EQ(refused.exit, 1);
    const nlohmann::json doc = nlohmann::json::parse(refused.out);
    EXPECT_EQ(doc["capability"], "source_conflict");
    EXPECT_EQ(doc["exclusion"], "source_off_the_dmm");
    EXPECT_EQ(doc["route"], "DMM_HI->PIN140");
    // A third run takes the first run's route down; the second's stays.
    const Result down = runXelpxi({"system", "disconnect", kFile, "DMM_HI->PIN140", "+", "system", "routes", kFile}, "", env);
    ASSERT_EQ(down.exit, 0) << down.err;
    EXPECT_EQ(down.out, "disconnected DMM_HI->PIN140\n"
                        "route DMM_LO->PIN133: matrixA/r2->matrixA/c131,matrixB/r2->matrixB/c1 (2 relays)\n");
    const Result shown = runXelpxi({"show", "PXI1::15::INSTR"}, "", env);
    EXPECT_CONTAINS(shown.out, "closed crosspoints: 2:1\n");
}

}  // namespace
