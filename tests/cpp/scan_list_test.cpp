// Scan lists as text: steps, groups, disconnects and ranges, and the
// malformed lists the parser refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xelpxi/xelpxi.hpp"

namespace {

// Feeds list strings to the parser alone, with no card opened, and compares the outcome as step
// texts, as the groups inside a step, or as the message of a refusal. texts() serves the first
// table; the other tests call the parser themselves.
std::vector<std::string> texts(const std::string &list) {
    std::vector<std::string> out;
    for (const xelpxi::ScanListStep &step : xelpxi::parse_scan_list(list)) out.push_back(step.text);
    return out;
}

struct ListCase {
    const char *list;
    std::vector<std::string> steps;
};

TEST(ScanList, StepsGroupsDisconnectsAndRanges) {
    // The expected texts are normalised: spaces around "->" go and ranges are written out. Two
    // ranges in one step advance in lockstep, so r1:2->c5:6 gives r1->c5 then r2->c6, not four
    // paths, and r8->c26, having no range, is repeated in both steps.
    const ListCase cases[] = {
        {"r1->c1", {"r1->c1"}},
        {" r1 -> c1 ; r2->c2 ; ", {"r1->c1", "r2->c2"}},                 // spaces, a trailing ';'
        {"r1->c1 & r2->c2 && r3->c3", {"r1->c1 & r2->c2 && r3->c3"}},
        {"~r1->c1 & r1->c2", {"~r1->c1 & r1->c2"}},
        {"r1->c1:3", {"r1->c1", "r1->c2", "r1->c3"}},
        {"r1->c3:1;", {"r1->c3", "r1->c2", "r1->c1"}},                   // descending
        {"r1:2->c5:6 & r8->c26", {"r1->c5 & r8->c26", "r2->c6 & r8->c26"}},  // ranges advance together
        {"ch1:2->com; p7->com", {"ch1->com", "ch2->com", "p7->com"}},
        {"dmm_hi->c1", {"dmm_hi->c1"}},                                  // any name: resolved later
    };
    for (const ListCase &c : cases) EXPECT_EQ(texts(c.list), c.steps) << c.list;
}

TEST(ScanList, GroupsKeepTheirPathsAndDisconnects) {
    const auto steps = xelpxi::parse_scan_list("r1->c1 & ~r2->c2 && r3->c3");
    // The size checks are fatal because the lines after them index into these vectors. "&&" starts
    // a new group and "&" stays within one, hence groups of two paths and one.
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].groups.size(), 2u);
    ASSERT_EQ(steps[0].groups[0].size(), 2u);
    EXPECT_FALSE(steps[0].groups[0][0].disconnect);
    EXPECT_TRUE(steps[0].groups[0][1].disconnect);
    EXPECT_EQ(steps[0].groups[0][1].a, "r2");
    EXPECT_EQ(steps[0].groups[1][0].b, "c3");
}

TEST(ScanList, MalformedListsNameTheStep) {
    // Each second string is a fragment looked for in the message. Steps count from 0, so the gap
    // in "r1->c1;;r1->c2" is step 1; only a trailing ';' is tolerated.
    const std::pair<const char *, const char *> cases[] = {
        {"", "no step"},
        {" ; ", "no step"},
        {"r1->c1;;r1->c2", "step 1 \"\": an empty step"},
        {"r1->c1; r1c2", "step 1 \"r1c2\": \"r1c2\" is not a path a->b"},
        {"r1->c1 & ", "step 0"},
        {"r1->c1 &&& r2->c2", "is not a path"},
        {"r1->c2->c3", "is not a path"},
        {"r1->c1:x", "\"c1:x\" is not a name or a range"},
        {"r1->:4", "is not a name or a range"},
        {"r1:2->c1:3", "its ranges are of different lengths"},
    };
    for (const auto &[list, why] : cases) {
        try {
            xelpxi::parse_scan_list(list);
            ADD_FAILURE() << "accepted: " << list;
        } catch (const xelpxi::Error &e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << list << ": " << e.what();
            EXPECT_EQ(e.code(), 0);
        }
    }
}

}  // namespace
