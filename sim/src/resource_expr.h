// Resource strings: PXI resource names and the search expressions of
// viFindRsrc (a regular expression over names, optionally followed by an
// attribute filter in braces).  All matching is case-insensitive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "visa_abi.h"

namespace xelsim {

// PXI<bus>::<device>[::<function>][::INSTR], PXI<bus>::<bus>-<device>[.<function>][::INSTR]
// (a missing bus number is bus 0).
struct PxiName {
    unsigned bus = 0;
    unsigned device = 0;
    unsigned function = 0;
    std::string canonical() const;  // "PXI<bus>::<device>::INSTR" (function 0)
};
bool parsePxiName(const std::string &text, PxiName &name);
// Whether text looks like a VISA resource name of an interface other than
// PXI ("<letters><digits>::..."), so it is "not found" rather than
// "invalid".
bool looksLikeResourceName(const std::string &text);

// A value of a resource's attribute as a filter compares it.
struct AttributeValue {
    bool isString = false;
    std::uint64_t number = 0;
    std::string text;
};
// Gives the value of a global attribute of the resource being matched.
using AttributeLookup = std::function<bool(ViAttr attribute, AttributeValue &value)>;

class ResourceExpression {
public:
    ResourceExpression();
    ~ResourceExpression();
    ResourceExpression(ResourceExpression &&) noexcept;
    ResourceExpression &operator=(ResourceExpression &&) noexcept;

    // False for a malformed expression (VI_ERROR_INV_EXPR).
    static bool parse(const std::string &text, ResourceExpression &out);
    bool matches(const std::string &name, const AttributeLookup &attributes) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace xelsim
