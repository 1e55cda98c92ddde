// Card identity: the information queries (vendor, model, FPGA version,
// presence, temperature) and the identity records (serial and hardware
// numbers) in flash or, on the 7340, behind its registers.
#pragma once

#include <cstdint>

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
}  // namespace xel::identity
