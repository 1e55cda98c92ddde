// Card registry and sessions, status messages and the shared utilities.
#pragma once

#include "export.h"
#include "state.h"

namespace xel::sessions {
int readDevType();
int findRsrc(XelCardRecord *records, int *count);
int openSpecifiedCard(const char *resourceName, XelHandle *handle);
int closeSpecifiedCard(const Card &card);
int getErrorMessage(int code, char *buffer, int length);
void getLibVersion(char *buffer);
// Message text of a status code (never null).
const char *messageOf(int code);
}  // namespace xel::sessions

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
