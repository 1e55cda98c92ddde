// Python bindings of a card's machine-wide paths: owners, orphans,
// disconnecting others' paths, initialise, reservations (a context manager).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "card_method.h"
#include "xelpxi/xelpxi.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using xelpxi_python::add_card_method;
using xelpxi_python::CardOf;

// Shared by the reprs of Owner and Connection, so an owner reads the same alone and inside a path.
std::string owner_repr(const xelpxi::Owner &o) {
    return "Owner(pid=" + std::to_string(o.pid) + ", program='" + o.program + "', label='" + o.label + "')";
}

}  // namespace

// Registered from module.cpp with the Card class and the way to reach the
// C++ Card of a Python one.
void bind_machine_paths(py::module_ &m, py::object card_class, CardOf card_of) {
    // No constructor is bound for Owner or Connection. Reading Connection.owner gives a reference
    // into the Connection, which pybind11 keeps alive as long as that Owner object is in use.
    py::class_<xelpxi::Owner>(m, "Owner", "A program that connected a path or reserved a card.")
        .def_readonly("pid", &xelpxi::Owner::pid, "its process id (0: unknown)")
        .def_readonly("program", &xelpxi::Owner::program, "its program name ('python3', 'xelpxi')")
        .def_readonly("label", &xelpxi::Owner::label, "the label it set with set_owner_label, or ''")
        .def_readonly("uid", &xelpxi::Owner::uid, "its user id")
        .def("__repr__", &owner_repr);
    py::class_<xelpxi::Connection>(m, "Connection", "A path on a card with the program that connected it.")
        .def_property_readonly("route", [](const xelpxi::Connection &c) { return py::make_tuple(c.route.first, c.route.second); },
                               "(a, b), lower case")
        .def_readonly("owner", &xelpxi::Connection::owner)
        .def_readonly("mine", &xelpxi::Connection::mine, "connected by this process")
        .def_readonly("orphaned", &xelpxi::Connection::orphaned,
                      "its process has ended; any program may disconnect it or take it over")
        .def("__repr__", [](const xelpxi::Connection &c) {
            // The two flags appear only when set: a path r1 to c7 of this process reads
            // "Connection(r1->c7, Owner(...), mine)", and ", orphaned" follows in the same way.
            return "Connection(" + c.route.first + "->" + c.route.second + ", " + owner_repr(c.owner) +
                   (c.mine ? ", mine" : "") + (c.orphaned ? ", orphaned" : "") + ")";
        });
    py::class_<xelpxi::Reservation>(m, "Reservation",
                                    "A card reserved by this program (Card.reserve()): other programs may read it, "
                                    "not change it.  A context manager; it ends with release(), the with block, "
                                    "the card's close, or the process.")
        .def("release", [](xelpxi::Reservation &r) {
            // The GIL is let go while the layer ends the reservation, so other Python threads run
            // meanwhile; it is back before pybind11 makes the return value.
            py::gil_scoped_release released;
            r.release();
        }, "Ends the reservation.")
        .def_property_readonly("active", &xelpxi::Reservation::active)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](xelpxi::Reservation &r, py::args) {
            // The exception arguments are ignored, so the reservation ends the same way after a
            // normal end and after an error. Returning false lets an exception from the with block
            // go on to the caller.
            py::gil_scoped_release released;
            r.release();
            return false;
        });

    // The unary + turns the lambda into a plain function pointer. add_card_method deduces the
    // return type and arguments from a pointer, which template deduction does not get from a
    // lambda, so these lambdas can capture nothing.
    add_card_method(card_class, card_of, "connection_details",
           +[](xelpxi::Card &c) { return c.connection_details(); },
           "Every path on the card, of every program, as Connection objects in the order connected.");
    add_card_method(card_class, card_of, "set_owner_label", +[](xelpxi::Card &c, std::string label) { c.set_owner_label(label); },
           "label"_a, "The label this program's paths and reservations carry ('sequencer').");
    // Assigning the attribute replaces the two-argument disconnect that module.cpp bound on Card,
    // as no overload chain is built. The registration must therefore run after that class is
    // complete, or the version without everyone would win.
    add_card_method(card_class, card_of, "disconnect",
           +[](xelpxi::Card &c, std::string a, std::string b, bool everyone) {
               // xelpxi::everyone is an extra argument of the C++ call, so the Python bool has to
               // choose between two calls. disconnect_all and take_over do the same.
               if (everyone)
                   c.disconnect(a, b, xelpxi::everyone);
               else
                   c.disconnect(a, b);
           },
           "a"_a, "b"_a, "everyone"_a = false,
           "Disconnects a connected path (either order) of this program or an orphaned one; with everyone=True "
           "another program's too.  PathError when it is not connected, XelError for a living program's path.");
    // Replaces the disconnect_all of module.cpp in the same way as disconnect above.
    add_card_method(card_class, card_of, "disconnect_all",
           +[](xelpxi::Card &c, bool everyone) {
               if (everyone)
                   c.disconnect_all(xelpxi::everyone);
               else
                   c.disconnect_all();
           },
           "everyone"_a = false, "Disconnects every path of this program (everyone=True: of every program).");
    add_card_method(card_class, card_of, "take_over",
           +[](xelpxi::Card &c, std::string a, std::string b, bool everyone) {
               if (everyone)
                   c.take_over(a, b, xelpxi::everyone);
               else
                   c.take_over(a, b);
           },
           "a"_a, "b"_a, "everyone"_a = false, "Makes an orphaned path (everyone=True: any path) this program's.");
    // Here the flag goes straight through as a bool, so no branch is needed.
    add_card_method(card_class, card_of, "initialise", +[](xelpxi::Card &c, bool force) { c.initialise(force); },
           "force"_a = false,
           "Every relay open, every program's paths gone.  XelError naming other programs' paths unless force.");
    // The Reservation comes back by value and is moved into a Python object that serves as its own
    // context manager, through the __enter__ and __exit__ bound above.
    add_card_method(card_class, card_of, "reserve", +[](xelpxi::Card &c) { return c.reserve(); },
           "Reserves the card for this program: with card.reserve(): ...  XelError when another program holds it.");
    // add_card_method makes methods, not properties, so the getter is built by hand: first stored
    // as a function, then replaced under the same name by a property around it.
    card_class.attr("reserved_by") = py::cpp_function(
        [card_of](py::handle self) {
            // The C++ card is looked up before the GIL goes, because the cast reads a Python
            // object. The result is turned into a Python value after the lambda returns, with the
            // GIL held again.
            xelpxi::Card &card = card_of(self);
            py::gil_scoped_release released;
            return card.reserved_by();
        },
        py::is_method(card_class));
    card_class.attr("reserved_by") = py::module_::import("builtins").attr("property")(card_class.attr("reserved_by"));
    // Both getters have the same signature, so one loop serves them. The first pair spells out the
    // type; the braces of the second are read as that type.
    for (auto [name, get] : {std::pair<const char *, std::string (xelpxi::Card::*)() const>{"state_file", &xelpxi::Card::state_file},
                             {"notice", &xelpxi::Card::notice}}) {
        // The copy "get = get" is needed because C++17 does not let a lambda capture a structured
        // binding by its name.
        py::object read = py::cpp_function(
            [card_of, get = get](py::handle self) {
                xelpxi::Card &card = card_of(self);
                py::gil_scoped_release released;
                return (card.*get)();
            },
            py::is_method(card_class));
        card_class.attr(name) = py::module_::import("builtins").attr("property")(read);
    }
    // The state is read without the GIL, which is then taken back because make_tuple creates
    // Python objects. The two guards end in reverse order, so the function returns with the GIL
    // held, as it was entered.
    m.def("card_holders", [](const std::string &resource) {
        py::gil_scoped_release released;
        const xelpxi::CardHolders h = xelpxi::card_holders(resource);
        py::gil_scoped_acquire held;
        return py::make_tuple(h.paths, h.reservation);
    }, "resource"_a, "(paths, reservation) of a card from its machine-wide state, without opening it.");
}
