// Test fixture: a fresh default chassis, the trace on, the library's clock
// virtual.  Cards of the default chassis sit at PXI1::<type>::INSTR.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "XelPxi.h"
#include "support/registers.h"
#include "support/virtual_clock.h"
#include "xelsim.h"

namespace xeltest {

// Resource name of the default chassis' card of a type (1..12).
std::string resourceOfType(int type);

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a resource and expects success.
    XelHandle open(const std::string &resource);
    // Opens the default card of a type (and, when init is set, initialises it).
    XelHandle openType(int type, bool init = false);
    // Clears the trace (to look at one operation's accesses only).
    void clearTrace() { xelsim_trace_clear(); }

    VirtualClock clock;
};

}  // namespace xeltest
