// Runs the xelpxi command as a process, as its user does, for the tests of
// the command: a private simulated chassis and a folder of the test's own
// for every run.
#ifndef XELPXI_TESTS_CLI_RUN_H
#define XELPXI_TESTS_CLI_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli_run {

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string shellQuote(const std::string &word);
std::string readFile(const std::string &path);
// A folder of the running test's own (made when missing).
std::string scratchDir();

// Runs xelpxi with args (and input on stdin); env is a list of VAR=value
// words for the command's environment, which never inherits XELSIM_CHASSIS
// or XELSIM_STATE_FILE; each run has a private simulated chassis unless env
// names a shared one.  The simulated chassis runs the library's waits at
// no real time (XELSIM_TIME_SCALE=0) unless env says otherwise.  The command
// runs in a folder of the test's own.
Result runXelpxi(const std::vector<std::string> &args, const std::string &input = "",
              const std::vector<std::string> &env = {});

// The resource of the default chassis' card of a type ("PXI1::<type>::INSTR").
inline std::string card(int type) { return "PXI1::" + std::to_string(type) + "::INSTR"; }

}  // namespace cli_run

#define EXPECT_CONTAINS(text, fragment) EXPECT_NE((text).find(fragment), std::string::npos) << (text)
#define EXPECT_LACKS(text, fragment) EXPECT_EQ((text).find(fragment), std::string::npos) << (text)

#endif  // XELPXI_TESTS_CLI_RUN_H
