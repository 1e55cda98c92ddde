// The loader of the simulator's control functions (xelsim_functions.h): it
// lists every function of xelsim.h, and finds each in the simulated chassis.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "xelsim_functions.h"

namespace {

// Names come back without their xelsim_ prefix, the form the macro list uses, so the two sets
// compare directly. A header that cannot be opened gives an empty set, not an error.
std::set<std::string> headerFunctions() {
    std::ifstream in(XELPXI_SOURCE_DIR "/sim/include/xelsim.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    // The gap after XELSIM_API may not cross a semicolon or an opening parenthesis, so a match
    // stays within one declaration: "XELSIM_API int xelsim_card_count(" yields "card_count".
    const std::regex declaration(R"(XELSIM_API[^;(]*?\bxelsim_(\w+)\s*\()");
    for (std::sregex_iterator i(header.begin(), header.end(), declaration), end; i != end; ++i)
        names.insert((*i)[1].str());
    return names;
}

TEST(SimFunctions, TheLoaderListsEveryFunctionOfTheHeader) {
    std::set<std::string> listed;
#define XELSIM_LISTED(name) listed.insert(#name);
    XELSIM_FUNCTIONS(XELSIM_LISTED)
#undef XELSIM_LISTED
    const std::set<std::string> declared = headerFunctions();
    // Stops here on an empty or short set, which would otherwise fail the second loop once for
    // every listed name.
    ASSERT_GT(declared.size(), 40u);  // the header was read
    for (const std::string &name : declared)
        EXPECT_EQ(listed.count(name), 1u) << "xelsim_" << name << " is missing from XELSIM_FUNCTIONS";
    for (const std::string &name : listed)
        EXPECT_EQ(declared.count(name), 1u) << "XELSIM_FUNCTIONS lists xelsim_" << name << ", which xelsim.h lacks";
}

TEST(SimFunctions, EveryFunctionIsFoundInTheSimulatedChassis) {
    const xelsim::Functions sim = xelsim::Functions::find();
    EXPECT_TRUE(sim.present());
// The parameter stands for both the member of sim and the text in the message.
#define XELSIM_FOUND(name) EXPECT_NE(sim.name, nullptr) << "xelsim_" #name;
    XELSIM_FUNCTIONS(XELSIM_FOUND)
#undef XELSIM_FOUND
    EXPECT_EQ(sim.card_count(), xelsim_card_count());  // the same function
}

}  // namespace
