// Card identity and firmware update: information queries, the configuration
// flash primitives, identity records and the online firmware update.
#pragma once

#include <cstdint>

#include "export.h"
#include "state.h"

namespace xel::identity {
int getManfId(ViSession vi, std::uint16_t *vendorId);
int getModeId(ViSession vi, std::uint16_t *modelCode);
int getFpgaVersion(const Card &card, char *buffer);
int boardInPlaceInfo(const Card &card, std::uint32_t *presence);
int getTemperature(const Card &card, float *temperature);

// Input check of the two set operations, made before the card lookup:
// converts both strings, returns 0, -8 or -12.
int checkIdentityInput(const char *serialNumber, const char *hardwareNumber,
                       std::uint32_t *serial, std::uint32_t *hardware);
int setCardSN(const Card &card, std::uint32_t serial, std::uint32_t hardware);
int setSlotSN(const Card &card, std::uint32_t slot, std::uint32_t serial, std::uint32_t hardware);
int getCardSN(const Card &card, std::uint32_t *serialNumbers);
int getHWVersion(const Card &card, char *buffer);
int getSlotSN(const Card &card, std::uint32_t *identityValues);

int onlineUpdate(const Card &card, const char *imagePath);
}  // namespace xel::identity

// Flash primitives: fixed register sequences and waits, always 0.
// Exported by their plain names on Linux.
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
XEL_LINUX_EXPORT void FlashErase(ViSession vi);
}
