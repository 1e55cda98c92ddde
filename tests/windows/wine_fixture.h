// Fixture of the Windows end-to-end tests: a fresh default chassis with the
// trace on.  The library is XelPxi.dll as a caller links it; its clock is the
// real one (the DLL exports no time seam), so these tests leave out the
// operations that wait for seconds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XelPxi.h"
#include "xelsim.h"

namespace xeltest {

// Resource of the default chassis' card of a type (1..12).
inline std::string resourceOf(int type) { return "PXI1::" + std::to_string(type) + "::INSTR"; }

class WineSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        xelsim_reset();
        xelsim_trace_enable(1);
    }
    void TearDown() override { xelsim_trace_enable(0); }

    XelHandle open(int type, bool init = true) {
        XelHandle handle = 0;
        EXPECT_EQ(XEL_OpenSpecifiedCard(resourceOf(type).c_str(), &handle), 0) << "type " << type;
        if (init) {
            EXPECT_EQ(XEL_Init(handle), 0) << "type " << type;
        }
        return handle;
    }

    // The driver words the card's relays hold, word 0 first.
    static std::vector<unsigned> relayWords(int type) {
        std::vector<unsigned> words(48);
        const int count = xelsim_relay_words(resourceOf(type).c_str(), words.data(), 48);
        words.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
        return words;
    }
};

}  // namespace xeltest
