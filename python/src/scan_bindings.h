// xelpxi._core's scanning (scan_bindings.cpp), registered by module.cpp once
// the Card class exists.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "xelpxi/xelpxi.hpp"

// The layer's Card of a bound card object.
using CardOf = std::function<xelpxi::Card &(pybind11::handle card)>;

// Adds the scan methods to the module's Card class, and ScanStep, ScanStatus,
// ScanSteps and the translation of ScanError.
void register_scan_bindings(pybind11::module_ &m, CardOf card_of);
