// Chassis files: the readers of single values.
#include "chassis_file/value_readers.h"

#include <cstdlib>

#include "resource_expr.h"
#include "visa_status_names.h"

namespace xelsim::chassis_file {

// Turns single JSON values into checked C++ values. A value that does not fit ends in Where::fail,
// which throws FileError and does not return, so the code after a check may rely on it. The number
// readers flag, status and fpgaVersion take their own text forms first and pass the rest to
// integer, which holds the range check. Messages quote the value through shown, where a dump of 41
// characters or more becomes its first 37 and three dots.
std::string shown(const json &value) {
    std::string text = value.dump();
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// Only the listed keys ("comment" is always allowed).
void onlyKeys(const json &object, const Where &where, const std::vector<const char *> &keys) {
    // Must come before the loop: the iterators of a JSON value that is not an object have no key()
    // and throw the library's own exception instead of a FileError.
    if (!object.is_object()) where.fail("expected an object, got " + shown(object));
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = it.key() == "comment";
        std::string list;
        for (const char *k : keys) {
            known = known || it.key() == k;
            list += std::string(list.empty() ? "" : ", ") + k;
        }
        if (!known) where.fail("unknown key \"" + it.key() + "\" (known keys: " + list + ")");
    }
}

// An integer given as a JSON number or as a string in decimal or 0x-hexadecimal.
long long integer(const json &value, const Where &where, long long min, long long max) {
    long long v = 0;
    bool ok = false;
    if (value.is_number_integer()) {
        // The JSON parser stores whole numbers without a minus sign as unsigned and negative ones
        // as signed; 5.0 is a floating-point number, reaches neither branch and is refused.
        if (value.is_number_unsigned()) {
            std::uint64_t u = value.get<std::uint64_t>();
            // Compared before the cast, because 18446744073709551615 would turn into -1 and pass
            // wherever min is negative. The cast of max needs a max that is not negative.
            ok = u <= static_cast<std::uint64_t>(max);
            v = static_cast<long long>(u);
        } else {
            v = value.get<long long>();
            ok = true;
        }
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *digits = hex ? s.c_str() + 2 : s.c_str();
        char *end = nullptr;
        // strtoull would skip a leading space and accept a sign, wrapping "-1" to a huge value, so
        // these are refused by the first character. A string can therefore not give a negative
        // number.
        if (*digits != '\0' && *digits != '-' && *digits != '+' && *digits != ' ') {
            unsigned long long u = std::strtoull(digits, &end, hex ? 16 : 10);
            // The whole string must be digits: "12a" stops at the a and is refused. On overflow
            // strtoull returns its largest value, which is above any max a long long can hold.
            ok = end != nullptr && *end == '\0' && u <= static_cast<unsigned long long>(max);
            v = static_cast<long long>(u);
        }
    }
    if (!ok || v < min || v > max) {
        where.fail("expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                   " (decimal, or a string \"0x...\"), got " + shown(value));
    }
    return v;
}

// The pointer leads into object and lasts only as long as that does. A key whose value is JSON
// null still gives a pointer, not nullptr.
const json *member(const json &object, const char *key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text(const json &value, const Where &where) {
    // The type is tested first, since get<std::string>() on another type throws the library's
    // exception, without the place in the file.
    if (!value.is_string() || value.get<std::string>().empty()) where.fail("expected a text, got " + shown(value));
    return value.get<std::string>();
}

bool flag(const json &value, const Where &where) {
    if (value.is_boolean()) return value.get<bool>();
    // Through integer, the strings "1" and "0x1" count as true as well.
    return integer(value, where, 0, 1) != 0;
}

// A VISA status: a number, "0x...", or its standard name ("VI_ERROR_TMO").
std::int32_t status(const json &value, const Where &where) {
    if (value.is_string()) {
        const std::string name = value.get<std::string>();
        for (const visa_names::StatusName &s : visa_names::kStatusNames) {
            if (name == s.name) return static_cast<std::int32_t>(s.value);
        }
        // Only the hexadecimal form of a string goes on to integer. A decimal number in quotes is
        // refused below as an unknown name.
        if (name.compare(0, 2, "0x") == 0 || name.compare(0, 2, "0X") == 0) {
            // Hexadecimal gives the 32-bit pattern, so it is read as unsigned and then
            // reinterpreted: "0xBFFF0015" is 3221159957 and becomes -1073807339. The same status
            // as a plain JSON number has to be written as the negative value.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL)));
        }
        std::string names;
        for (const visa_names::StatusName &s : visa_names::kStatusNames) names += std::string(names.empty() ? "" : ", ") + s.name;
        where.fail("unknown status \"" + name + "\" (give a number, \"0x...\" or one of " + names + ")");
    }
    return static_cast<std::int32_t>(integer(value, where, -2147483648LL, 2147483647LL));
}

// FPGA version: the register value, or the text the library shows for it
// ("1.03" for driver-word cards: major << 16 | minor; "1.0a" for the 7340,
// whose register holds 100 * major + minor, shown as hexadecimal digits).
std::uint32_t fpgaVersion(const json &value, const Where &where, bool xp) {
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        size_t dot = s.find('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < s.size()) {
            const std::string major = s.substr(0, dot);
            const std::string minor = s.substr(dot + 1);
            const char *allowed = xp ? "0123456789abcdefABCDEF" : "0123456789";
            // With only digits let through, strtoul meets no sign, space or second dot. Five
            // digits at most keep its result and the product below within 32 bits.
            if (major.find_first_not_of(allowed) == std::string::npos &&
                minor.find_first_not_of(allowed) == std::string::npos && major.size() <= 5 && minor.size() <= 5) {
                unsigned long ma = std::strtoul(major.c_str(), nullptr, xp ? 16 : 10);
                unsigned long mi = std::strtoul(minor.c_str(), nullptr, xp ? 16 : 10);
                // "1.0a" gives 1 * 100 + 10 = 110. The minor part has to stay below 100 or it
                // would run into the major one: "1.64" is hexadecimal 64, which is 100, and is
                // refused.
                if (xp && mi < 100 && ma <= 42949671) return static_cast<std::uint32_t>(ma * 100 + mi);
                // "1.03" gives 1 << 16 | 3 = 65539. The minor part is a number, not a fraction, so
                // "1.3" means the same.
                if (!xp && ma <= 0xFFFF && mi <= 0xFFFF) return static_cast<std::uint32_t>(ma << 16 | mi);
            }
        }
        // Strings that were no valid version text end here unless they start with 0x; a register
        // value in decimal has to be a JSON number.
        if (s.compare(0, 2, "0x") != 0 && s.compare(0, 2, "0X") != 0) {
            where.fail(std::string("expected the register value or a version text such as ") +
                       (xp ? "\"1.02\" (hexadecimal digits, minor below 100)" : "\"1.03\"") + ", got " + shown(value));
        }
    }
    return static_cast<std::uint32_t>(integer(value, where, 0, 0xFFFFFFFFLL));
}

std::string canonicalName(const std::string &resource, const Where &where) {
    PxiName name;
    // The name is filled by the parser, so its function is looked at only after the parse
    // succeeded.
    if (!parsePxiName(resource, name) || name.function != 0) {
        where.fail("\"" + resource + "\" is not a PXI resource name such as \"PXI1::5::INSTR\"");
    }
    return name.canonical();
}

}  // namespace xelsim::chassis_file
