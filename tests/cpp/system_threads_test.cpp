// One switch system used from several threads at once: routes connected and
// disconnected by some threads while others read routes, nets and answers.
// Every call runs whole (no route half made, no bookkeeping torn), and the
// end state is the simulator's.  Built into the ThreadSanitizer tests too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cpp_fixture.h"
#include "xelpxi/system.hpp"

namespace xelcpptest {
namespace {

const std::string kExample = XELPXI_SOURCE_DIR "/examples/systems/wide-matrix.yaml";
const std::string kChassis = XELPXI_SOURCE_DIR "/examples/chassis/wide-matrix.json";

class SystemThreads : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        char error[512] = {};
        ASSERT_EQ(xelsim_load_chassis_file(kChassis.c_str(), error, sizeof error), 0) << error;
    }
};

TEST_F(SystemThreads, OneSystemServesSeveralThreadsOneCallAtATime) {
    xelpxi::SystemOptions options;
    options.state_file = "-";
    xelpxi::System rack(kExample, options);
    // Routes that share no channel: each thread's route is found the same
    // whatever the others hold.
    struct Leg {
        const char *from, *to, *path;
    };
    const std::vector<Leg> legs = {
        {"DMM_HI", "PIN7", "matrixA/r1->matrixA/c7"},
        {"DMM_LO", "PIN140", "matrixA/r2->matrixA/c132,matrixB/r1->matrixB/c8"},
        {"SOURCE_HI", "LOAD", "matrixA/r3->matrixA/c127,pins/r1->pins/c16->pins/r3"},
        {"SOURCE_LO", "SENSOR1", "matrixA/r4->matrixA/c126,mux/com->mux/ch1"},
    };
    constexpr int kRounds = 15;
    std::atomic<int> switchersLeft{static_cast<int>(legs.size())};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (const Leg &leg : legs) {
        threads.emplace_back([&, leg] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    const xelpxi::SystemRoute r = rack.connect(leg.from, leg.to);
                    if (r.path != leg.path) ++faults;
                    const auto again = rack.route(r.name);
                    if (!again || again->path != leg.path) ++faults;
                    rack.disconnect(r.name);
                } catch (const xelpxi::Error &e) {
                    ADD_FAILURE() << leg.from << "->" << leg.to << ": " << e.what();
                    ++faults;
                }
            }
            --switchersLeft;
        });
    }
    // Readers: every net they see is whole (a route's endpoints together),
    // and an exclusion is refused whatever is connected.
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            while (switchersLeft.load() > 0) {
                for (const xelpxi::SystemNet &net : rack.nets())
                    if (net.endpoints.size() != 2 || net.routes.size() != 1) ++faults;
                if (rack.routes().size() > legs.size()) ++faults;
                const xelpxi::SystemAnswer answer = rack.can_connect("SOURCE_HI", "SOURCE_LO");
                if (answer.capability != xelpxi::PathCapability::source_conflict) ++faults;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(rack.routes().empty());
    EXPECT_TRUE(rack.nets().empty());
    char nets[4096] = {};
    xelsim_nets(nets, sizeof nets);
    for (const char *line = nets; *line != '\0';) {
        // Only the nets of a wire alone are left on the simulated chassis.
        const std::string text(line, std::strcspn(line, "\n"));
        EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1) << text;
        line += text.size() + (line[text.size()] == '\n' ? 1 : 0);
    }
}

}  // namespace
}  // namespace xelcpptest
