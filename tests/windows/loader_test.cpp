// The DLLs as the Windows loader sees them: the names under which XelPxi.dll
// exports its C++ operations, and the ordinals of the simulated VISA64.dll.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "XelPxi.h"

namespace {

void *exported(HMODULE module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(module, name));
}

TEST(WindowsLoader, CxxOperationsAreExportedUnderTheirWindowsCxxNames) {
    HMODULE dll = GetModuleHandleA("XelPxi.dll");
    ASSERT_NE(dll, nullptr);
    // What this program's import library bound the MinGW names to is the
    // export of the Windows C++ name.
    EXPECT_EQ(exported(dll, "?XEL_OpCrosspointEX@@YAHKHHH@Z"), reinterpret_cast<void *>(&XEL_OpCrosspointEX));
    EXPECT_EQ(exported(dll, "?XEL_SelfTestCommand@@YAHK@Z"), reinterpret_cast<void *>(&XEL_SelfTestCommand));
    EXPECT_EQ(exported(dll, "XEL_OpSwitch"), reinterpret_cast<void *>(&XEL_OpSwitch));
    // Neither MinGW's names nor the internal helpers are exported.
    for (const char *name : {"_Z18XEL_OpCrosspointEXmiii", "_Z19XEL_SelfTestCommandm", "XEL_WaitAction",
                             "_Z14XEL_WaitActionmiiii", "SLEEP", "toInt", "rsName", "err"})
        EXPECT_EQ(exported(dll, name), nullptr) << name;
}

TEST(WindowsLoader, SimulatedVisaExportsItsFunctionsByOrdinalAndName) {
    HMODULE visa = GetModuleHandleA("VISA64.dll");
    ASSERT_NE(visa, nullptr);
    const struct {
        int ordinal;
        const char *name;
    } functions[] = {{129, "viFindRsrc"},  {130, "viFindNext"},     {131, "viOpen"},   {132, "viClose"},
                     {133, "viGetAttribute"}, {141, "viOpenDefaultRM"}, {274, "viOut8"}, {281, "viIn32"},
                     {282, "viOut32"},     {288, "viMoveOut32"}};
    for (const auto &f : functions) {
        void *byOrdinal = exported(visa, MAKEINTRESOURCEA(f.ordinal));
        EXPECT_NE(byOrdinal, nullptr) << f.name;
        EXPECT_EQ(byOrdinal, exported(visa, f.name)) << f.name << " at ordinal " << f.ordinal;
    }
}

}  // namespace
