// The layer's C++ enums as Python enums (enum.IntEnum): iterable, compared
// with `is`, pickled by name, with the names and values the C++ enum has.
//
//     XELPXI_PYTHON_INT_ENUM(xelpxi::PathCapability)        // at file scope, before use
//     xelpxi_python::bind_int_enum<xelpxi::PathCapability>(m, "PathCapability", "PathCapability",
//         {{"PATH_AVAILABLE", xelpxi::PathCapability::path_available}, ...}, "doc");
//
// A bound function that returns such an enum gives the IntEnum's member; one
// that takes one accepts a member or the int value of a member.  Every file
// that binds a function with such an enum includes this header (the
// XELPXI_PYTHON_INT_ENUM lines are below): a file without it would compile
// but fail at run time with "unregistered type".
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "xelpxi/update_progress.hpp"
#include "xelpxi/xelpxi.hpp"

namespace xelpxi_python {

// The IntEnum class made for E (held for the interpreter's lifetime).
template <typename E>
pybind11::handle &int_enum_class() {
    static pybind11::handle cls;
    return cls;
}

// Makes the IntEnum class `name` (shown as xelpxi.<qualname>) of the
// members given, sets it as scope.name and makes it E's Python type.
template <typename E>
void bind_int_enum(pybind11::handle scope, const char *name, const char *qualname,
                   const std::vector<std::pair<const char *, E>> &members, const std::string &doc) {
    namespace py = pybind11;
    using namespace pybind11::literals;
    py::list items;
    for (const auto &[member, value] : members)
        items.append(py::make_tuple(member, static_cast<std::underlying_type_t<E>>(value)));
    py::module_ enum_module = py::module_::import("enum");
    py::object cls = enum_module.attr("IntEnum")(name, items, "module"_a = "xelpxi", "qualname"_a = qualname);
    // print() and f-strings show the name ("PathCapability.SOURCE_CONFLICT"),
    // as Enum does, on every Python (3.11's IntEnum would print the number).
    cls.attr("__str__") = enum_module.attr("Enum").attr("__str__");
    cls.attr("__format__") = enum_module.attr("Enum").attr("__format__");
    cls.attr("__doc__") = doc;
    scope.attr(name) = cls;
    int_enum_class<E>() = cls.release();
}

}  // namespace xelpxi_python

namespace pybind11::detail {

template <typename E>
struct int_enum_caster {
    PYBIND11_TYPE_CASTER(E, const_name("IntEnum"));

    bool load(handle src, bool convert) {
        handle cls = xelpxi_python::int_enum_class<E>();
        if (!cls) return false;
        if (!isinstance(src, cls)) {
            // An int is taken when it is a member's value.
            if (!convert || !PyLong_Check(src.ptr())) return false;
            PyObject *member = PyObject_CallFunctionObjArgs(cls.ptr(), src.ptr(), nullptr);
            if (!member) {
                PyErr_Clear();
                return false;
            }
            Py_DECREF(member);
        }
        value = static_cast<E>(src.cast<std::underlying_type_t<E>>());
        return true;
    }

    static handle cast(E v, return_value_policy, handle) {
        return xelpxi_python::int_enum_class<E>()(static_cast<std::underlying_type_t<E>>(v)).release();
    }
};

}  // namespace pybind11::detail

#define XELPXI_PYTHON_INT_ENUM(E)                                   \
    namespace pybind11::detail {                                    \
    template <>                                                     \
    struct type_caster<E> : int_enum_caster<E> {};                  \
    }

XELPXI_PYTHON_INT_ENUM(xelpxi::PathCapability)
XELPXI_PYTHON_INT_ENUM(xelpxi::UpdateProgress::Phase)
