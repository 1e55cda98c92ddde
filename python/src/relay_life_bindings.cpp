// Python bindings of relay life: a card's relay counts, one relay's count,
// resets with their reason, the rated life, and the store's folder.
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

}  // namespace

// Registered from module.cpp with the Card class.
void bind_relay_life(py::module_ &m, py::object card_class, CardOf card_of) {
    // No constructor is bound and the fields are read-only, so Python code receives these records
    // and cannot make or edit one. The class is registered ahead of relay_resets because pybind11
    // puts the Python name in a method's signature text only when the type is already known.
    py::class_<xelpxi::RelayReset>(m, "RelayReset", "One reset of a relay's count (Card.reset_relay_count).")
        .def_readonly("relay", &xelpxi::RelayReset::relay, "'3.17'")
        .def_readonly("operations_before", &xelpxi::RelayReset::operations_before)
        .def_readonly("at", &xelpxi::RelayReset::at, "UTC, '2026-12-19T00:25:00Z'")
        .def_readonly("reason", &xelpxi::RelayReset::reason)
        .def("__repr__", [](const xelpxi::RelayReset &r) {
            return "RelayReset(relay='" + r.relay + "', operations_before=" + std::to_string(r.operations_before) +
                   ", at='" + r.at + "', reason='" + r.reason + "')";
        });
    // The unary plus turns a captureless lambda into a plain function pointer, whose argument and
    // result types a template can read off. The same form is used for each Card method below.
    add_card_method(card_class, card_of, "relay_counts", +[](xelpxi::Card &c) { return c.relay_counts(); },
           "Operations of every relay that has moved, {'word.bit': count}, from every change the layer made "
           "on the card (every program of the user) since its record began.");
    add_card_method(card_class, card_of, "relay_count", +[](xelpxi::Card &c, std::string relay) { return c.relay_count(relay); },
           "relay"_a, "One relay's operations ('1.2'); 0 for one that never moved; XelError for no such relay.");
    // Neither argument has a default, so a call without a reason raises TypeError before the card
    // is reached. The method returns None.
    add_card_method(card_class, card_of, "reset_relay_count",
           +[](xelpxi::Card &c, std::string relay, std::string reason) { c.reset_relay_count(relay, reason); },
           "relay"_a, "reason"_a,
           "Sets a relay's count to 0 (relay replaced), recorded with the date, its count and the reason.");
    add_card_method(card_class, card_of, "relay_resets", +[](xelpxi::Card &c) { return c.relay_resets(); },
           "Every reset of the card's record, oldest first (RelayReset).");
    add_card_method(card_class, card_of, "rated_relay_operations", +[](xelpxi::Card &c) { return c.rated_relay_operations(); },
           "The rated life of the card's relays in operations (rated-life.conf, else the card type's).");
    add_card_method(card_class, card_of, "relay_identity", +[](xelpxi::Card &c) { return c.relay_identity(); },
           "Whose counts these are: '7350K serial 10004100' or '7350 at PXI1::1::INSTR (no serial number)'.");
    // Both lists are flat and run row by row, so the cell at row r and column c, counted from 0,
    // is at index r * columns + c in relays and in counts. With 8 columns, row 2, column 3 is
    // index 19.
    py::class_<xelpxi::WearMap>(m, "WearMap",
                                "A card's relay counts laid out as its cells (wear_map): a cell per crosspoint or channel.")
        .def_readonly("rows", &xelpxi::WearMap::rows)
        .def_readonly("columns", &xelpxi::WearMap::columns)
        .def_readonly("relays", &xelpxi::WearMap::relays, "row by row: the relay that makes each cell ('1.2')")
        .def_readonly("counts", &xelpxi::WearMap::counts, "row by row: its operations")
        .def("__repr__", [](const xelpxi::WearMap &w) {
            // Only the size is shown, since the lists hold an entry per cell.
            return "WearMap(rows=" + std::to_string(w.rows) + ", columns=" + std::to_string(w.columns) + ")";
        });
    // A free function that works on the dict of counts and a type name, so it needs no open card.
    m.def("wear_map", &xelpxi::wear_map, "type"_a, "relay_counts"_a,
          "Relay counts (Card.relay_counts()) of a card of a type laid out as its cells: each cell the operations "
          "of the crosspoint or channel relay that makes it.");
    m.def("relay_life_directory", &xelpxi::relay_life_directory, "The folder of the store of relay counts.");
    // The guard releases the GIL after the arguments have been converted and takes it back before
    // the result is, so other Python threads run during the call.
    m.def("set_relay_life_directory", &xelpxi::set_relay_life_directory, "directory"_a,
          py::call_guard<py::gil_scoped_release>(), "Keeps the relay counts in another folder ('' : the default).");
    // A store that cannot be written is reported by the return value, so callers have to check it.
    m.def("flush_relay_counts", &xelpxi::flush_relay_counts, py::call_guard<py::gil_scoped_release>(),
          "Writes the counts now; False when the store cannot take them.");
}
