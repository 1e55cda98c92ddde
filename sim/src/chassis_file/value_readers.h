// Chassis files: the readers of single values (whole numbers, texts, flags,
// VISA statuses, FPGA versions, resource names) and the place in the file
// that every message names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace xelsim::chassis_file {

using nlohmann::json;

// A problem in the file: the text names the entry and what is wrong.
struct FileError {
    std::string message;
};

// Where in the file a value sits, for messages: "cards[2] (PXI1::3::INSTR): fpgaVersion".
class Where {
public:
    explicit Where(std::string entry) : entry_(std::move(entry)) {}
    Where key(const std::string &name) const { return Where(entry_ + ": " + name); }
    [[noreturn]] void fail(const std::string &what) const { throw FileError{entry_ + ": " + what}; }
    const std::string &text() const { return entry_; }

private:
    std::string entry_;
};

// A value as a message shows it (cut at 40 characters).
std::string shown(const json &value);
// Only the listed keys ("comment" is always allowed).
void onlyKeys(const json &object, const Where &where, const std::vector<const char *> &keys);
// An integer given as a JSON number or as a string in decimal or 0x-hexadecimal.
long long integer(const json &value, const Where &where, long long min, long long max);
// The member of an object, nullptr when it has none.
const json *member(const json &object, const char *key);
// A text that is not empty.
std::string text(const json &value, const Where &where);
// true/false, or 1/0.
bool flag(const json &value, const Where &where);
// A VISA status: a number, "0x...", or its standard name ("VI_ERROR_TMO").
std::int32_t status(const json &value, const Where &where);
// FPGA version: the register value, or the text the library shows for it.
std::uint32_t fpgaVersion(const json &value, const Where &where, bool xp);
// A PXI resource name in its canonical form ("PXI1::5::INSTR").
std::string canonicalName(const std::string &resource, const Where &where);

}  // namespace xelsim::chassis_file
