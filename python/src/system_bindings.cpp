// The switch system (xelpxi/system.hpp) in Python: xelpxi.System, a
// context manager over a system file, its routes, nets and answers, and
// xelpxi.check_system_file.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "int_enum.h"
#include "scan_bindings.h"
#include "xelpxi/system.hpp"
#include "xelpxi/system_scan.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The System of a Python object, until the context ends (or close()).
// Calls run with the GIL released, so each holds the System (a shared_ptr)
// while it runs: close() from another thread takes it away from new calls
// ("the system is closed") and then waits, the GIL released, until the
// calls in flight have let go; the last one out destroys it.
class BoundSystem {
public:
    // Opens the system with the GIL released, since reading the file and opening the cards can
    // take time. If the System constructor throws, system_ stays empty, the GIL is taken back on
    // the way out, and no BoundSystem exists.
    BoundSystem(const std::string &file, const std::string &state_file, bool search_chassis) {
        xelpxi::SystemOptions options;
        options.state_file = state_file;
        options.check.search_chassis = search_chassis;
        py::gil_scoped_release unlocked;
        // The deleter gets its own reference to the Gone record. Members are destroyed in reverse
        // order, so when Python drops an object that was never closed, gone_ is released before
        // system_, and the deleter still has to lock the mutex and set done.
        auto gone = gone_;
        // The custom deleter is how close() learns that the System is really destroyed. A use
        // count could only say that the last holder has begun to let go, not that the cards are
        // given up.
        system_ = std::shared_ptr<xelpxi::System>(new xelpxi::System(file, options), [gone](xelpxi::System *system) {
            // Closing the cards may wait for a scan whose callback takes the GIL.
            if (PyGILState_Check() != 0) {
                // Reached when the last holder runs with the GIL, for example a property read
                // without releasing it, or Python collecting an object that was not closed.
                // gil_scoped_release requires the GIL to be held, hence the check before it.
                py::gil_scoped_release released;
                delete system;
            } else {
                // Reached from a call made with the GIL already released, or from close() itself.
                delete system;
            }
            std::lock_guard<std::mutex> held(gone->mutex);
            // Set only after the delete, so a waiter that sees done knows the destructor has
            // finished. It is never set back: one BoundSystem opens one System in its life.
            gone->done = true;
            gone->changed.notify_all();
        });
    }
    // The System for one call: held by the caller until the call ends.
    std::shared_ptr<xelpxi::System> hold() const {
        // The lock covers only the copy of the pointer, not the call made through it. So calls can
        // overlap each other, and a call that got its copy before close() swapped the pointer away
        // runs to its end.
        std::lock_guard<std::mutex> held(mutex_);
        if (!system_) throw xelpxi::Error("the system is closed");
        return system_;
    }
    // Returns only when the System is destroyed, except when system_ is already empty: a second
    // close(), or one racing with the first, returns at once without waiting. A call that itself
    // holds the System must not call this, as the wait would need that call to end first.
    void close() {
        std::shared_ptr<xelpxi::System> mine;
        {
            std::lock_guard<std::mutex> held(mutex_);
            // After the swap hold() throws for each new call, so the number of holders can only
            // fall and the wait below has an end.
            mine.swap(system_);
        }
        if (!mine) return;
        // Released before the wait, because a call in flight may need the GIL before it can let
        // go. It is declared before the lock on the Gone mutex, so on return that mutex is
        // unlocked first and the GIL taken after it; no thread waits for the GIL while holding the
        // mutex.
        py::gil_scoped_release unlocked;
        // If no call is in flight this is the last reference, and the System is destroyed here, in
        // this thread, before the wait starts.
        mine.reset();
        std::unique_lock<std::mutex> held(gone_->mutex);
        // The predicate is tested before sleeping, so a System destroyed already, here or in
        // another thread, does not leave this waiting for a notification that has passed.
        gone_->changed.wait(held, [&] { return gone_->done; });
    }

private:
    // Kept apart from BoundSystem behind a shared_ptr, because both the object and the deleter
    // need it and either may be the last to use it.
    struct Gone {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    mutable std::mutex mutex_;
    std::shared_ptr<xelpxi::System> system_;
    std::shared_ptr<Gone> gone_ = std::make_shared<Gone>();
};

// A card of a System, by alias: the System's own Card (one Card per card in
// a process), valid while the System is open.  It keeps the Python System
// alive; after close() every call raises XelError.
struct SystemCard {
    // A plain pointer, with no ownership in C++. The keep_alive on System.card keeps the Python
    // System, and so this BoundSystem, alive as long as the Python SystemCard; the scan binding
    // makes one only for a single expression.
    BoundSystem *system;
    std::string alias;
    // The card, holding the System while the caller's expression runs.
    std::shared_ptr<xelpxi::Card> get() const {
        // Throws when the system is closed. The alias is looked up anew on each call, so no Card
        // pointer is stored that could outlive the System.
        std::shared_ptr<xelpxi::System> held = system->hold();
        xelpxi::Card &card = held->card(alias);
        // The aliasing constructor of shared_ptr: the result points to the card but shares
        // ownership of the System. A caller that keeps it therefore also keeps close() waiting.
        return {std::move(held), &card};
    }
};

std::string hops_repr(const std::vector<xelpxi::SystemHop> &hops) {
    std::string t;
    // The separator goes before each hop except the first, so two hops with the texts X and Y give
    // 'X,Y', and a route without hops gives an empty string.
    for (const auto &h : hops) t += (t.empty() ? "" : ",") + h.text();
    return t;
}

}  // namespace

// Registers the plain result types before the System class that returns them, so that pybind11 can
// write their Python names in the signatures of its methods. Reading a vector member from Python
// builds a new list each time; appending to that list does not change the object.
void bind_system(py::module_ &m) {
    using xelpxi::SystemRoute;
    py::class_<xelpxi::SystemProblem>(m, "SystemProblem", "One fault of a system file: file, line, key, message.")
        .def_readonly("file", &xelpxi::SystemProblem::file)
        .def_readonly("line", &xelpxi::SystemProblem::line, "line in the file (0: none)")
        .def_readonly("key", &xelpxi::SystemProblem::key, "'wires[1]', 'endpoints.PIN7'")
        .def_readonly("message", &xelpxi::SystemProblem::message)
        .def_property_readonly("text", &xelpxi::SystemProblem::text, "'file:line: key: message'")
        .def("__repr__", [](const xelpxi::SystemProblem &p) { return "SystemProblem(" + py::repr(py::str(p.text())).cast<std::string>() + ")"; });

    py::class_<xelpxi::SystemHop>(m, "SystemHop", "A hop of a route: a path on one card.")
        .def_readonly("card", &xelpxi::SystemHop::card, "the card's alias")
        .def_readonly("channels", &xelpxi::SystemHop::channels, "['r1', 'c132'], or through a configuration channel")
        .def_readonly("shared", &xelpxi::SystemHop::shared, "another connected route holds it too")
        .def("__str__", &xelpxi::SystemHop::text)
        .def("__repr__", [](const xelpxi::SystemHop &h) { return "SystemHop('" + h.text() + "')"; });

    // The start is exposed as from_ because from is a Python keyword. The object is a copy made
    // when the call returned: a later disconnect does not change it.
    py::class_<SystemRoute>(m, "SystemRoute", "A connected route.")
        .def_readonly("name", &SystemRoute::name)
        .def_readonly("from_", &SystemRoute::from, "the endpoint it starts at")
        .def_readonly("to", &SystemRoute::to)
        .def_readonly("source", &SystemRoute::source, "the source endpoint it carries, or ''")
        .def_readonly("hops", &SystemRoute::hops)
        .def_readonly("path", &SystemRoute::path, "the hops in the path syntax, 'a/r1->a/c132,b/r1->b/c7'")
        .def_readonly("cards", &SystemRoute::cards, "aliases of its cards, in hop order")
        .def_readonly("relays", &SystemRoute::relays, "crosspoint relays of its hops")
        .def_readonly("group", &SystemRoute::group, "the group that connected it, or ''")
        .def("__repr__", [](const SystemRoute &r) { return "SystemRoute('" + r.name + "', '" + hops_repr(r.hops) + "')"; });

    py::class_<xelpxi::SystemNet>(m, "SystemNet", "Endpoints and channels joined now.")
        .def_readonly("endpoints", &xelpxi::SystemNet::endpoints)
        .def_readonly("channels", &xelpxi::SystemNet::channels)
        .def_readonly("routes", &xelpxi::SystemNet::routes)
        .def("__repr__", [](const xelpxi::SystemNet &n) { return "SystemNet(" + py::repr(py::cast(n.endpoints)).cast<std::string>() + ")"; });

    py::class_<xelpxi::SystemAnswer>(m, "SystemAnswer", "What can_connect says of a route.")
        .def_readonly("capability", &xelpxi::SystemAnswer::capability)
        .def_readonly("reason", &xelpxi::SystemAnswer::reason)
        .def_readonly("exclusion", &xelpxi::SystemAnswer::exclusion, "the exclusion that refused it, or ''")
        .def_readonly("route", &xelpxi::SystemAnswer::route, "the connected route that refused it, or ''")
        .def_readonly("path", &xelpxi::SystemAnswer::path, "PATH_AVAILABLE: the route it would take")
        .def("__repr__", [](const xelpxi::SystemAnswer &a) {
            return std::string("SystemAnswer(") + xelpxi::to_string(a.capability) + ", " + py::repr(py::str(a.reason)).cast<std::string>() + ")";
        });

    m.def("check_system_file", [](const std::string &path, bool search_chassis) {
        xelpxi::SystemCheckOptions options;
        options.search_chassis = search_chassis;
        // Declared after the options are filled and gone before the result is converted: pybind11
        // builds the Python list of SystemProblem only after the lambda has returned, with the GIL
        // held again.
        py::gil_scoped_release unlocked;
        return xelpxi::check_system_file(path, options);
    }, "path"_a, "search_chassis"_a = true,
          "Every fault of a system file (an empty list: sound), touching no card.  search_chassis=False\n"
          "skips the chassis search (a file written away from the station).");

    // As a call guard it covers the body of the function only. pybind11 converts the arguments
    // before and the result after it with the GIL held, so a body under this guard must not touch
    // Python objects.
    const auto released = py::call_guard<py::gil_scoped_release>();
    py::class_<SystemCard>(m, "SystemCard",
                           "A card of a System by its alias (System.card): the system's own card, valid while the\n"
                           "system is open.  Paths connected on it outside the system count in the system's nets.")
        .def_readonly("alias", &SystemCard::alias)
        .def_property_readonly("resource", [](const SystemCard &c) { return c.get()->resource(); })
        .def_property_readonly("model", [](const SystemCard &c) { return c.get()->model(); }, "'7340'")
        .def_property_readonly("type", [](const SystemCard &c) { return c.get()->type(); })
        .def_property_readonly("rows", [](const SystemCard &c) { return c.get()->rows(); })
        .def_property_readonly("columns", [](const SystemCard &c) { return c.get()->columns(); })
        .def_property_readonly("channels", [](const SystemCard &c) { return c.get()->channels(); })
        .def_property_readonly("connections", [](const SystemCard &c) {
            py::gil_scoped_release unlocked;
            // The lambda returns by value, so the list is copied out before the temporary pointer
            // from get() lets go of the System. The other properties rely on the same order.
            return c.get()->connections();
        }, "Every connected path of the card [(a, b), ...], of every program, in the order connected.")
        .def("can_connect", [](const SystemCard &c, const std::string &a, const std::string &b) {
            return c.get()->can_connect(a, b);
        }, "a"_a, "b"_a, released, "The PathCapability of a path on this card alone.")
        .def_property("settling_time", [](const SystemCard &c) {
            py::gil_scoped_release unlocked;
            // The library counts microseconds and Python sees seconds: 1500 becomes 0.0015.
            return static_cast<double>(c.get()->settling_time().count()) / 1e6;
        }, [](const SystemCard &c, double seconds) {
            const double most = static_cast<double>(xelpxi::kMaxSettlingTime.count()) / 1e6;
            // Written as a negated range test because each comparison with NaN is false, so the
            // negation refuses it. The test comes before the GIL is released, as building the
            // message calls repr() on a Python float.
            if (!(seconds >= 0 && seconds <= most))  // NaN too
                throw py::value_error("the settling time in seconds must be 0 to 86400.0, not " +
                                      py::repr(py::float_(seconds)).cast<std::string>());
            py::gil_scoped_release unlocked;
            // Rounds to the nearest microsecond instead of cutting off, since a decimal fraction
            // is seldom exact in a double: 0.0015 becomes 1500 even if the product falls slightly
            // below it.
            c.get()->set_settling_time(std::chrono::microseconds(std::llround(seconds * 1e6)));
        }, "Settling time in seconds after every relay change (0 to 86400).")
        .def_property_readonly("is_debounced", [](const SystemCard &c) {
            py::gil_scoped_release unlocked;
            return c.get()->is_debounced();
        })
        .def_property_readonly("identity", [](const SystemCard &c) {
            py::gil_scoped_release unlocked;
            return c.get()->identity();
        }, "Every identity value of the card (one read of them all).")
        .def("__repr__", [](const SystemCard &c) {
            std::string text = "<xelpxi.SystemCard " + c.alias;
            try {
                // The whole right side is computed before anything is appended, so when get()
                // throws, text still holds just the alias and the note is added to that.
                text += " " + c.get()->resource() + " " + c.get()->model();
            } catch (const xelpxi::Error &) {
                text += " (system closed)";
            }
            return text + ">";
        });

    py::class_<BoundSystem>(m, "System",
                            "A switch system of several cards from its file (YAML): routes between named endpoints\n"
                            "across cards and wires, exclusions that hold.  A context manager; leaving it gives the\n"
                            "cards up and leaves the routes connected (disconnect_all() opens them).")
        .def(py::init<const std::string &, const std::string &, bool>(), "file"_a, "state_file"_a = "",
             "search_chassis"_a = true)
        .def("__enter__", [](BoundSystem &s) -> BoundSystem & { return s; }, py::return_value_policy::reference)
        .def("__exit__", [](BoundSystem &s, const py::args &) { s.close(); })
        .def("close", &BoundSystem::close, "Gives the cards up; the routes stay connected.")
        .def("connect", [](BoundSystem &s, const std::string &a, const std::string &b, const std::string &name) {
            // The pointer from hold() lives until the end of this expression, which keeps the
            // System open through the whole call even when another thread closes it meanwhile. The
            // other methods below work the same way.
            return s.hold()->connect(a, b, name);
        }, "from_"_a, "to"_a, "name"_a = "", released, "Connects a route between two endpoints (the fewest relays).")
        .def("connect_route", [](BoundSystem &s, const std::string &name) { return s.hold()->connect_route(name); },
             "name"_a, released, "A named route of the file.")
        .def("connect_group", [](BoundSystem &s, const std::string &name) { return s.hold()->connect_group(name); },
             "name"_a, released, "Every route of a group, as one change.")
        .def("set_path", [](BoundSystem &s, const std::string &path, const std::string &name) {
            return s.hold()->set_path(path, name);
        }, "path"_a, "name"_a = "", released, "A route by its hops: 'a/r1->a/c132,b/r1->b/c7'.")
        .def("disconnect", [](BoundSystem &s, const std::string &name) { s.hold()->disconnect(name); }, "name"_a,
             released, "A route (its name, or 'FROM->TO') or a group.")
        .def("disconnect_all", [](BoundSystem &s) { s.hold()->disconnect_all(); }, released)
        .def("reroute", [](BoundSystem &s, const std::vector<std::string> &d, const std::vector<std::string> &c) {
            return s.hold()->reroute(d, c);
        }, "disconnect"_a = std::vector<std::string>{}, "connect"_a = std::vector<std::string>{}, released,
             "Break before make: routes or groups that go, then named routes or groups that come.")
        .def("can_connect", [](BoundSystem &s, const std::string &a, const std::string &b) {
            return s.hold()->can_connect(a, b);
        }, "from_"_a, "to"_a, released)
        .def_property_readonly("routes", [](BoundSystem &s) {
            py::gil_scoped_release unlocked;
            return s.hold()->routes();
        })
        .def("route", [](BoundSystem &s, const std::string &name) { return s.hold()->route(name); }, "name"_a, released)
        .def_property_readonly("nets", [](BoundSystem &s) {
            py::gil_scoped_release unlocked;
            return s.hold()->nets();
        })
        .def("scan", [](py::object self, const std::string &alias, const std::string &scan_list,
                        const py::object &trigger, double delay, const std::string &mode) {
            // Held as a local so that the System stays open while the names are resolved and the
            // scan is started. On a closed system this throws before the trigger or the list is
            // touched.
            const std::shared_ptr<xelpxi::System> system = self.cast<BoundSystem &>().hold();
            // Captures the alias alone and takes the owner as an argument. A captured reference to
            // the Python System would make the scan keep its owner alive by a second path.
            auto card_of = [alias](py::handle owner) {
                // The SystemCard is a temporary, but the pointer it returns owns a share of the
                // System and outlives it. After close() this throws like any other call.
                return SystemCard{&owner.cast<BoundSystem &>(), alias}.get();
            };
            // The names keep a pointer to the System: its card's scan list
            // goes with the card.
            return start_followed_scan(self, card_of, scan_list, trigger, delay, mode,
                                       xelpxi::system_scan_names(*system, alias));
        }, "alias"_a, "scan_list"_a, "trigger"_a = "immediate", "delay"_a = 0.0, "mode"_a = "break_before_make",
             "Card.scan on the card of an alias, its list naming the system's endpoints ('DMM_HI->PIN1:8'),\n"
             "'alias/channel' or the card's own channels.  A name on another card raises XelError: a scan\n"
             "runs on one card.  Its paths are the card's, not routes of the system.")
        .def_property_readonly("endpoints", [](BoundSystem &s) {
            std::vector<std::string> names;
            for (const auto &e : s.hold()->description().endpoints) names.push_back(e.name);
            return names;
        })
        .def("card", [](BoundSystem &s, const std::string &alias) {
            s.hold()->card(alias);  // XelError for an alias the system lacks
            // Stores the address of the bound object, which is why keep_alive<0, 1> ties the
            // System (argument 1) to the returned card (0). Nothing here holds the System open:
            // close() does not wait for a SystemCard that merely exists.
            return SystemCard{&s, alias};
        }, "alias"_a, py::keep_alive<0, 1>(),
             "The card of an alias: its identity, settling time, channels and paths (a SystemCard,\n"
             "valid while the system is open).  XelError for an alias the system lacks.")
        .def_property_readonly("cards", [](BoundSystem &s) {
            py::dict cards;
            for (const auto &c : s.hold()->description().cards) cards[py::str(c.alias)] = c.resource;
            return cards;
        }, "{alias: resource}");
}
