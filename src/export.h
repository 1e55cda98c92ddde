// Symbols the Linux build exports besides the operations of XelPxi.h (its
// internal helpers and tables); the Windows DLL exports only the operations.
#pragma once

#if defined(_WIN32)
#define XEL_LINUX_EXPORT
#else
#define XEL_LINUX_EXPORT __attribute__((visibility("default")))
#endif
