// Status messages and the library version, and the shared text helpers:
// the wait, dotted numbers, substrings and bit reversal.
#include "messages.h"

#include <cstring>

#include "XelPxi.h"
#include "platform.h"
#include "xelpxi_version.h"

namespace xel::messages {

namespace {
constexpr const char *kVersion = XELPXI_VERSION;
constexpr const char *kUnknownMessage = "Unknown Error by VISA API";
// Indexed by the negated status code, so the order is fixed: -11 picks entry 11, "Time Out.", and
// 0 picks "Success!".
constexpr const char *kMessages[] = {
    "Success!",
    "No card present with specified number.",
    "Card has no number with specified number.",
    "Matrix row value out of range.",
    "Card has no sub-unit with specified number.",
    "Matrix state value out of range.",
    "Matrix column value out of range.",
    "The Session is invalid.",
    "Bad Input SN_Number.",
    "This Device Type is Not Supported.",
    "Size Too Short.",
    "Time Out.",
    "Bad Input HW_Number.",
    "SN Unset.",
    "HW_Number Unset.",
    "Relay Closure Limit Exceeded.",
    "Current FPGA Version is not Supported.",
};
// Lowest code with an entry above; it must move with the table, since messageOf relies on it to
// stay inside the array.
constexpr int kLastCode = -16;
}  // namespace

const char *messageOf(int code) {
    // Tested ahead of the range check, so the warning gets its own text wherever its value lies.
    if (code == XEL_WARN_INCOMPLETE) return "Search incomplete: some cards not read.";
    if (code > 0 || code < kLastCode) return kUnknownMessage;
    return kMessages[-code];
}

int getErrorMessage(int code, char *buffer, int length) {
    const char *message = messageOf(code);
    // Counts the closing NUL: "Success!" needs 9 bytes, so a length of 8 is refused.
    const std::size_t needed = std::strlen(message) + 1;
    // Too small: nothing is written.
    if (buffer == nullptr || length <= 0 || needed > static_cast<std::size_t>(length)) return XEL_ERR_SIZE_SHORT;
    std::memcpy(buffer, message, needed);
    return XEL_SUCCESS;
}

void getLibVersion(char *buffer) {
    // No length is passed, so the caller's buffer must have room for the whole version string and
    // its NUL.
    if (buffer != nullptr) std::memcpy(buffer, kVersion, std::strlen(kVersion) + 1);
}

}  // namespace xel::messages

namespace xel::text {
std::uint32_t leadingInteger(const char *text, const char *end) {
    while (text < end && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    // Unsigned, so long digit runs wrap modulo 2^32 instead of overflowing; without digits the
    // result stays 0.
    std::uint32_t value = 0;
    while (text < end && *text >= '0' && *text <= '9') value = value * 10u + static_cast<std::uint32_t>(*text++ - '0');
    return negative ? 0u - value : value;
}
}  // namespace xel::text

extern "C" {

void SLEEP(int ms) { xel::platform::sleepMs(ms); }

int toInt(const char *text) {
    // Only the first 19 characters of the text take part.
    constexpr std::size_t kMaxLength = 19;
    if (text == nullptr) return 0;
    const char *end = text + strnlen(text, kMaxLength);
    std::uint32_t value = 0;
    for (const char *field = text; field < end;) {
        const char *dot = field;
        while (dot < end && *dot != '.') ++dot;
        // Each non-empty field shifts the earlier ones up 8 bits: "1.2.3" goes 1, 258, 66051. An
        // empty field shifts nothing, so "1..2" equals "1.2", and a field above 255 carries into
        // the one before: "1.256" gives 512.
        if (dot > field) value = value * 256u + xel::text::leadingInteger(field, dot);
        field = dot + 1;
    }
    return static_cast<int>(value);
}

int substring(char *destination, const char *source, int start, int length) {
    if (destination == nullptr) return 0;
    int copied = 0;
    if (source != nullptr && start >= 0 && length > 0) {
        const std::size_t available = std::strlen(source);
        // A start at or past the end copies nothing and leaves an empty string.
        if (static_cast<std::size_t>(start) < available) {
            const char *from = source + start;
            while (copied < length && from[copied] != '\0') {
                destination[copied] = from[copied];
                ++copied;
            }
        }
    }
    // Written on every path with a destination, so it needs room for length + 1 characters, and
    // for one even when length is 0 or less.
    destination[copied] = '\0';
    return copied;
}

unsigned short reserve(unsigned short value) {
    unsigned short reversed = 0;
    // Bit b moves to bit 15 - b: 0x0001 becomes 0x8000, and a second call restores the value.
    for (int b = 0; b < 16; ++b)
        if (value & (1u << b)) reversed = static_cast<unsigned short>(reversed | (1u << (15 - b)));
    return reversed;
}

}  // extern "C"
