// The shared chassis of VISA64.dll under Wine: a second process (the helper
// program) on the system's shared memory, and one that dies holding the
// chassis's named mutex.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "xelsim.h"

namespace {

// The helper program beside this one, run with XELSIM_SHARED naming the chassis.
class WineSharedChassisTest : public ::testing::Test {
protected:
    // The process id keeps runs at the same time on separate chassis. The helper inherits the
    // environment, so the variables must be set before start; a null value removes XELSIM_CHASSIS
    // from what it sees.
    void SetUp() override {
        name_ = "wine-test-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(xelsim_use_shared_chassis(name_.c_str()), 0);
        SetEnvironmentVariableA("XELSIM_SHARED", name_.c_str());
        SetEnvironmentVariableA("XELSIM_CHASSIS", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableA("XELSIM_SHARED", nullptr);
        xelsim_use_shared_chassis(nullptr);
    }

    // Starts the helper without waiting. The caller owns both handles in the result and must pass
    // it to finish exactly once.
    PROCESS_INFORMATION start(const std::string &arguments, HANDLE output = nullptr) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string helper = path;
        // The separator stays in the prefix. Without one, npos + 1 wraps to 0 and the prefix is
        // empty.
        helper = helper.substr(0, helper.find_last_of("\\/") + 1) + "sim_shared_helper.exe";
        std::string line = "\"" + helper + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (output != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = output;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        }
        PROCESS_INFORMATION process{};
        // Handles are inherited only when an output is given, as redirected standard handles
        // require it.
        EXPECT_TRUE(CreateProcessA(helper.c_str(), line.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
                                   nullptr, &startup, &process));
        return process;
    }
    static DWORD finish(const PROCESS_INFORMATION &process) {
        WaitForSingleObject(process.hProcess, INFINITE);
        // Starts as a failure, so an exit code that cannot be read does not pass for success.
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return code;
    }

    std::string name_;
};

TEST_F(WineSharedChassisTest, AnotherProcessSwitchesAndThisOneSeesTheRelays) {
    ASSERT_EQ(finish(start("switch PXI1::1::INSTR 2 3")), 0u);
    XelsimMatrixView view{};
    ASSERT_EQ(xelsim_matrix_view("PXI1::1::INSTR", &view), 0);
    // Row 2, column 3 counted from 1 is cell 1 * columns + 2 counted from 0.
    EXPECT_EQ(view.cells[1 * view.columns + 2], 1);
    ASSERT_EQ(finish(start("hammer PXI1::3::INSTR PXI1::6::INSTR 50 4")), 0u);
    EXPECT_EQ(xelsim_relay_wear("PXI1::3::INSTR", 0, 4), 50);
    EXPECT_EQ(xelsim_relay_wear("PXI1::6::INSTR", 0, 4), 50);
}

TEST_F(WineSharedChassisTest, AProcessKilledWhileHoldingTheChassisLeavesItFree) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    // The helper needs only the write end, so the read end is kept from it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION holder = start("hold", writeEnd);
    // With this copy open, the read below would wait forever if the helper died before writing.
    CloseHandle(writeEnd);
    char said[5] = {};
    DWORD got = 0;
    // Blocks until the helper reports that it holds the chassis; killing it earlier would not test
    // an abandoned mutex.
    ASSERT_TRUE(ReadFile(readEnd, said, 4, &got, nullptr));
    EXPECT_EQ(std::string(said, got), "held");
    CloseHandle(readEnd);
    TerminateProcess(holder.hProcess, 9);
    // TerminateProcess only starts the end of the process, so this waits until it is really gone.
    // Its exit code does not matter.
    finish(holder);
    std::uint32_t words[16] = {};
    // The first access after the kill must get past the abandoned mutex, and the toggle below
    // shows that a new process can do so too.
    EXPECT_EQ(xelsim_relay_words("PXI1::3::INSTR", words, 16), 4);
    EXPECT_EQ(finish(start("toggle PXI1::3::INSTR 0 1")), 0u);
    EXPECT_EQ(xelsim_relay("PXI1::3::INSTR", 0, 0), 1);
}

}  // namespace
