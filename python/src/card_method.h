// Adds a method to the Python Card class from a function of a C++ Card,
// run with the GIL released: shared by the binding units that extend Card.
#pragma once

#include <pybind11/pybind11.h>

#include "xelpxi/xelpxi.hpp"

namespace xelpxi_python {

// How a binding unit finds the C++ Card of a Python Card object.
using CardOf = xelpxi::Card &(*)(pybind11::handle);

// Adds (or replaces) the method name of card_class, calling f on the card.
template <typename R, typename... Args, typename... Extra>
void add_card_method(pybind11::object &card_class, CardOf card_of, const char *name,
                     R (*f)(xelpxi::Card &, Args...), const Extra &...extra) {
    card_class.attr(name) = pybind11::cpp_function(
        [card_of, f](pybind11::handle self, Args... args) -> R {
            xelpxi::Card &card = card_of(self);
            pybind11::gil_scoped_release released;
            return f(card, args...);
        },
        pybind11::name(name), pybind11::is_method(card_class), extra...);
}

}  // namespace xelpxi_python
