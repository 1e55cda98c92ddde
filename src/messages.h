// Status messages, the library version and the text helpers the library
// shares (and exports on Linux).
#pragma once

#include <cstdint>

#include "export.h"

namespace xel::messages {
int getErrorMessage(int code, char *buffer, int length);
void getLibVersion(char *buffer);
// Message text of a status code (never null).
const char *messageOf(int code);
}  // namespace xel::messages

namespace xel::text {
// A leading decimal integer of text..end as atoi reads one (blanks, a sign,
// digits), with 32-bit wrapping arithmetic.
std::uint32_t leadingInteger(const char *text, const char *end);
}  // namespace xel::text

// Shared utilities, exported by their plain names on Linux.
extern "C" {
// Waits ms milliseconds through the platform clock; 0 or less does not wait.
XEL_LINUX_EXPORT void SLEEP(int ms);
// Dotted decimal string to integer, 8 bits a field ("1.2.3" is 66051).
XEL_LINUX_EXPORT int toInt(const char *text);
// Copies at most length characters of source from start (never past its
// NUL) to destination, ends it with a NUL, returns the number copied.
XEL_LINUX_EXPORT int substring(char *destination, const char *source, int start, int length);
// Reverses the bit order of a 16-bit value.
XEL_LINUX_EXPORT unsigned short reserve(unsigned short value);
}
