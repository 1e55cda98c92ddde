// xelpxi._core's scanning (scan_bindings.cpp), registered by module.cpp once
// the Card class exists.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "card_method.h"  // CardOf
#include "xelpxi/xelpxi.hpp"

// The card a scan's iterator drives, from the object that owns it (a Card,
// a System); called with the GIL held.  The pointer holds what owns the card
// (a System) for as long as the caller keeps it.
using ScanCardOf = std::function<std::shared_ptr<xelpxi::Card>(pybind11::handle owner)>;
// A scan list's names resolved to the card's channels (see
// Card::configure_scan_list); empty: the card's own channels only.
using ScanNames = std::function<std::optional<std::string>(const std::string &name)>;

// Configures the trigger and the list on owner's card, starts a followed
// scan and returns its ScanSteps iterator (what Card.scan returns).
pybind11::object start_followed_scan(pybind11::object owner, ScanCardOf card_of, const std::string &scan_list,
                                     const pybind11::object &trigger, double delay, const std::string &mode,
                                     ScanNames names);

// Adds the scan methods to the module's Card class, and ScanStep, ScanStatus,
// ScanSteps and the translation of ScanError.
void register_scan_bindings(pybind11::module_ &m, xelpxi_python::CardOf card_of);
