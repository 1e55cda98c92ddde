// A scan takes the paths of the previous scan's last step as its own
// previous step's and breaks them; a path that has since become another
// user's (a switch system's route of this program, or a connect of the
// program's own) is not the scan's and stays.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpp_fixture.h"
#include "xelpxi/system.hpp"

namespace xelcpptest {
namespace {

using namespace std::chrono_literals;
using xelpxi::ScanMode;

using ScanBesideRoutes = LayerTest;

TEST_F(ScanBesideRoutes, APathTheLastScanLeftThatAnotherUserTookStaysThroughTheNextScan) {
    struct Case {
        const char *what;
        const char *first_list;
        // What happens to the path the first scan left: by the system's
        // route (returns its name) or by the program ("").
        std::function<std::string(xelpxi::System &, xelpxi::Card &)> take;
        xelpxi::Route kept;
    };
    const std::vector<Case> cases = {
        {"a route connected again on the path the scan left", "r1->c1",
         [](xelpxi::System &system, xelpxi::Card &m) {
             m.disconnect("r1", "c1");
             return system.connect("DMM", "PIN1").name;
         },
         {"r1", "c1"}},
        {"a route of the source that shares the path the scan left as its leg", "r1->c20",
         [](xelpxi::System &system, xelpxi::Card &) { return system.connect("DMM", "FAR1").name; },
         {"r1", "c20"}},
        {"the program's own connect of the path again", "r1->c1",
         [](xelpxi::System &, xelpxi::Card &m) {
             m.disconnect("r1", "c1");
             m.connect("r1", "c1");
             return std::string();
         },
         {"r1", "c1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xelpxi::SystemDescription d;
        d.cards = {{"m", xeltest::resourceOfType(1), "", {}, 0}, {"far", xeltest::resourceOfType(4), "", {}, 0}};
        d.endpoints = {{"DMM", "m/r1", "instrument", true, 0},
                       {"PIN1", "m/c1", "pin", false, 0},
                       {"FAR1", "far/c1", "pin", false, 0}};
        d.wires = {{"m/c20", "far/r1", 0}};
        xelpxi::SystemOptions options;
        options.state_file = "-";
        xelpxi::System system(d, options);
        xelpxi::Card &m = system.card("m");
        m.configure_scan_list(c.first_list);
        m.initiate_scan();
        m.wait_for_scan_complete(60s);

        const std::string route = c.take(system, m);
        const std::vector<xelpxi::SystemRoute> before = system.routes();

        m.configure_scan_list("r2->c2", ScanMode::break_before_make);
        m.initiate_scan();
        m.wait_for_scan_complete(60s);
        EXPECT_EQ(m.connections(), (std::vector<xelpxi::Route>{c.kept, {"r2", "c2"}}));
        EXPECT_CARD_HOLDS(1, {{c.kept.first, c.kept.second}, {"r2", "c2"}});
        // The first list again would connect a path that is not the scan's.
        try {
            m.configure_scan_list(c.first_list);
            ADD_FAILURE() << "configured";
        } catch (const xelpxi::PathError &e) {
            EXPECT_EQ(e.capability(), xelpxi::PathCapability::path_exists) << e.what();
        }
        EXPECT_EQ(system.routes().size(), before.size());
        if (!route.empty()) {
            const std::optional<xelpxi::SystemRoute> after = system.route(route);
            EXPECT_EQ(after ? after->path : "(dropped)", before.front().path);
        }
        system.disconnect_all();
        m.disconnect_all();
    }
}

// While a scan runs its paths are the scan's: a route of the source may not
// take one as its leg (the scan's next step would break it).
TEST_F(ScanBesideRoutes, ARouteDoesNotTakeThePathsOfAScanThatRuns) {
    xelpxi::SystemDescription d;
    d.cards = {{"m", xeltest::resourceOfType(1), "", {}, 0}, {"far", xeltest::resourceOfType(4), "", {}, 0}};
    d.endpoints = {{"DMM", "m/r1", "instrument", true, 0}, {"FAR1", "far/c1", "pin", false, 0}};
    d.wires = {{"m/c20", "far/r1", 0}};
    xelpxi::SystemOptions options;
    options.state_file = "-";
    xelpxi::System system(d, options);
    xelpxi::Card &m = system.card("m");
    m.configure_scan_list("r1->c20; r2->c2");
    m.initiate_followed_scan();
    ASSERT_TRUE(m.next_scan_step(60s));  // r1->c20 held
    EXPECT_EQ(system.can_connect("DMM", "FAR1").capability, xelpxi::PathCapability::resource_in_use);
    try {
        system.connect("DMM", "FAR1");
        ADD_FAILURE() << "connected";
    } catch (const xelpxi::PathError &e) {
        EXPECT_EQ(e.capability(), xelpxi::PathCapability::resource_in_use);
        EXPECT_NE(std::string(e.what()).find("the paths of DMM's net on m are a running scan's"), std::string::npos) << e.what();
    }
    while (m.next_scan_step(60s)) {
    }
    EXPECT_TRUE(system.routes().empty());
    EXPECT_TRUE(system.card("far").connections().empty());
    EXPECT_CARD_HOLDS(4, {});
}

}  // namespace
}  // namespace xelcpptest
