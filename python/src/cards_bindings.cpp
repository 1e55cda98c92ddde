// The card catalogue (xelpxi/cards.hpp) in Python: xelpxi.card_types(),
// card_type(), card_type_of_model() and their rows, read from the C++
// catalogue itself.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <set>
#include <string>
#include <vector>

#include "xelpxi/cards.hpp"
#include "xelpxi/xelpxi.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Walks the catalogue's capability table and keeps the names t has. The std::set orders them by
// name, and pybind11/stl.h turns it into a new Python set at each read of CardType.capabilities,
// so a caller who changes that set does not touch the catalogue.
std::set<std::string> capability_names(const xelpxi::CardType &t) {
    std::set<std::string> names;
    for (const xelpxi::CapabilityName &c : xelpxi::kCapabilityNames)
        if (t.has(c.capability)) names.insert(c.name);
    return names;
}

// Searches the same table as capability_names, so the two agree on every name. The match is exact,
// case included.
bool has_capability(const xelpxi::CardType &t, const std::string &name) {
    for (const xelpxi::CapabilityName &c : xelpxi::kCapabilityNames)
        if (name == c.name) return t.has(c.capability);
    // A name outside the table raises ValueError instead of giving False: a misspelt 'relay_tets'
    // would otherwise look like a card that lacks the capability.
    throw py::value_error("no capability '" + name + "' (see xelpxi.CAPABILITIES)");
}

}  // namespace

void bind_cards(py::module_ &m) {
    using xelpxi::CardType;
    // Needed by the lookups below, which hand out pointers into the catalogue. Under pybind11's
    // default policy for a returned pointer Python would take ownership and delete the row when
    // its object is dropped.
    const auto row = py::return_value_policy::reference;  // the catalogue's rows live as long as the program
    // No constructor is bound, so Python gets rows from the lookups below and cannot make its own.
    py::class_<CardType>(m, "CardType", "One card type of the catalogue (read-only).")
        .def_readonly("type", &CardType::type, "the card type number (XEL_TYPE_*)")
        .def_readonly("model_code", &CardType::model_code, "PCI model code")
        .def_property_readonly("model", [](const CardType &t) { return std::string(t.model); }, "model name, '7350K'")
        .def_property_readonly("layout", [](const CardType &t) { return std::string(xelpxi::to_string(t.layout)); },
                               "'matrix', 'channels', 'points' or 'none'")
        .def_readonly("rows", &CardType::rows, "matrix cards: rows; else 0")
        .def_readonly("columns", &CardType::columns, "matrix cards: columns; switch cards: channels or points")
        .def_property_readonly("prefix", [](const CardType &t) { return std::string(t.prefix); },
                               "channel prefix of switch cards ('ch', 'p'); else ''")
        .def_readonly("bitmap_words", &CardType::bitmap_words, "words XEL_OpMatrix reads (0: no bitmap)")
        .def_readonly("bitmap_points", &CardType::bitmap_points, "points of that bitmap")
        .def_readonly("modules", &CardType::modules, "modules of the card (the 7340: 12); else 0")
        .def_readonly("module_columns", &CardType::module_columns, "columns of one module; else 0")
        .def_property_readonly("capabilities", &capability_names, "the names of the type's capabilities")
        .def("has", &has_capability, "capability"_a, "Whether the type has a capability ('relay_test', ...).")
        .def("channel_names", [](const CardType &t) { return xelpxi::channel_names(t.type); },
             "The type's channel names, as Card.channels gives them.")
        .def("__repr__", [](const CardType &t) {
            return "CardType(type=" + std::to_string(t.type) + ", model='" + t.model + "', layout='" +
                   xelpxi::to_string(t.layout) + "', rows=" + std::to_string(t.rows) +
                   ", columns=" + std::to_string(t.columns) + ")";
        });

    // Keeps the order of the table, unlike the sorted capability_names, and becomes a tuple so
    // that Python code cannot alter it.
    std::vector<std::string> all;
    for (const xelpxi::CapabilityName &c : xelpxi::kCapabilityNames) all.emplace_back(c.name);
    m.attr("CAPABILITIES") = py::tuple(py::cast(all));

    // The loop variable is a reference, so &t points at the catalogue's row and not at a copy that
    // ends with the loop. The vector itself is temporary; the policy passes on to its elements.
    m.def("card_types", [] {
        std::vector<const CardType *> rows;
        for (const CardType &t : xelpxi::card_types()) rows.push_back(&t);
        return rows;
    }, row, "Every card type of the catalogue, in type order.");
    m.def("card_type", [](int type) { return xelpxi::card_type(type); }, "type"_a, row,
          "The catalogue's row of a type number, or None.");
    // A negative code, or one beyond 32 bits, does not convert and raises TypeError before the
    // lookup runs.
    m.def("card_type_of_model", [](std::uint32_t code) { return xelpxi::card_type_of_model(code); },
          "model_code"_a, row, "The catalogue's row of a PCI model code, or None.");
}
