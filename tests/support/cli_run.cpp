// Runs the xelpxi command as a process for the command's tests.
#include "support/cli_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace cli_run {

std::string shellQuote(const std::string &word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Removes the folders of the tests that passed (a failed test's stay, to be
// looked at), so that runs leave nothing behind in the shared temporary folder.
class ScratchCleaner : public ::testing::EmptyTestEventListener {
public:
    void made(const std::string &dir) { dirs_.push_back(dir); }
    void OnTestEnd(const ::testing::TestInfo &info) override {
        if (info.result() != nullptr && info.result()->Passed()) {
            std::error_code ignored;
            for (const std::string &dir : dirs_) std::filesystem::remove_all(dir, ignored);
        }
        dirs_.clear();
    }

private:
    std::vector<std::string> dirs_;
};

ScratchCleaner &cleaner() {
    static ScratchCleaner *listener = [] {
        auto *made = new ScratchCleaner;  // owned by GoogleTest's listener list
        ::testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *listener;
}

}  // namespace

std::string scratchDir() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    // The process id keeps runs of the suite from other build folders apart.
    std::string dir = ::testing::TempDir() + "xelpxi_cli_" + name + "_" + std::to_string(getpid());
    if (!std::filesystem::is_directory(dir)) {
        std::filesystem::create_directories(dir);
        cleaner().made(dir);
    }
    return dir;
}

Result runXelpxi(const std::vector<std::string> &args, const std::string &input, const std::vector<std::string> &env) {
    const std::string dir = scratchDir();
    std::ofstream(dir + "/in") << input;
    // XELSIM_SHARED= gives every run a private chassis (tests that share one name it in env).
    std::string command = "cd " + shellQuote(dir) +
                          " && env -u XELSIM_CHASSIS -u XELSIM_STATE_FILE XELSIM_SHARED= XELSIM_TIME_SCALE=0" +
                          " XELPXI_STATE_DIR=" + shellQuote(dir + "/state") +  // the cards' paths, of the test's own
                          " XELPXI_DATA_DIR=" + shellQuote(dir + "/data");     // and its relay counts
    for (const std::string &e : env) command += " " + shellQuote(e);
    command += " " + shellQuote(XELPXI_BINARY_DIR "/bin/xelpxi");
    for (const std::string &a : args) command += " " + shellQuote(a);
    command += " <in >out 2>err";
    Result run;
    int status = std::system(command.c_str());
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(dir + "/out");
    run.err = readFile(dir + "/err");
    return run;
}

}  // namespace cli_run
