// Flash primitives: the fixed register sequences and waits of the
// configuration flash (two register sets) and of the remote-update
// controller.  A failing register access ends a primitive with its VISA
// status; otherwise each returns the status of its last access.
// Exported by their plain names on Linux.
#pragma once

#include <cstdint>

#include "export.h"
#include "visa_abi.h"

namespace xel {
// Start of the image area (XEL_IMAGE_AREA_SIZE bytes) of the flash.
constexpr int kFlashImageAddress = 0x400000;
// Erases the 32 sectors of the image area one by one, stopping at the first
// failing sector: its status, else that of the last erase.
int eraseImageArea(ViSession vi);
}  // namespace xel

extern "C" {
XEL_LINUX_EXPORT int flashWriteEnable(ViSession vi);
XEL_LINUX_EXPORT int flashReadRegister(ViSession vi);
XEL_LINUX_EXPORT int flashWriteRegister(ViSession vi, int value);
XEL_LINUX_EXPORT int flashReadID(ViSession vi);
XEL_LINUX_EXPORT int flashEraseSector(ViSession vi, int address);
XEL_LINUX_EXPORT int flashEraseSector7351(ViSession vi, int address);
XEL_LINUX_EXPORT int flashEraseBulk(ViSession vi);
XEL_LINUX_EXPORT int flashWriteData(ViSession vi, int address, int count, const std::uint32_t *words);
XEL_LINUX_EXPORT int flashWriteData7351(ViSession vi, int address, int count, const std::uint32_t *words);
XEL_LINUX_EXPORT int flashReadData(ViSession vi, int address, int count, std::uint32_t *words);
XEL_LINUX_EXPORT int flashReadData7351(ViSession vi, int address, int count, std::uint32_t *word);
XEL_LINUX_EXPORT int flashFIFOReset(ViSession vi);
XEL_LINUX_EXPORT int flashFIFOReset7351(ViSession vi);
XEL_LINUX_EXPORT int remoteUpdateWrite(ViSession vi, int parameter, int value);
XEL_LINUX_EXPORT int remoteUpdateRead(ViSession vi, int parameter, std::uint32_t *value);
XEL_LINUX_EXPORT int flashWriteData8(ViSession vi, int address, int count, const std::uint8_t *bytes);
// Erases the 32 sectors of the image area, one by one (eraseImageArea).
XEL_LINUX_EXPORT void FlashErase(ViSession vi);
}
