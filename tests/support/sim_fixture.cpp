// Test fixture on the simulated chassis: a fresh default chassis per test,
// the trace on.
#include "support/sim_fixture.h"

namespace xeltest {

std::string resourceOfType(int type) { return "PXI1::" + std::to_string(type) + "::INSTR"; }

void SimTest::SetUp() {
    xelsim_reset();
    xelsim_trace_enable(1);
}

void SimTest::TearDown() {
    xelsim_trace_enable(0);
    xelsim_trace_clear();
}

XelHandle SimTest::open(const std::string &resource) {
    XelHandle handle = 0;
    int status = XEL_OpenSpecifiedCard(resource.c_str(), &handle);
    EXPECT_GE(status, 0) << "open " << resource;
    return handle;
}

XelHandle SimTest::openType(int type, bool init) {
    XelHandle handle = open(resourceOfType(type));
    if (init) {
        EXPECT_GE(XEL_Init(handle), 0) << "init of type " << type;
    }
    xelsim_trace_clear();
    return handle;
}

}  // namespace xeltest
