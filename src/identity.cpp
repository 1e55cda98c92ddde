// Card identity and firmware update.  (Placeholder until built.)
#include "identity.h"

namespace xel::identity {
int getManfId(ViSession, std::uint16_t *) { return XEL_ERR_INVALID_SESSION; }
int getModeId(ViSession, std::uint16_t *) { return XEL_ERR_INVALID_SESSION; }
int getFpgaVersion(const Card &, char *) { return XEL_ERR_UNSUPPORTED; }
int boardInPlaceInfo(const Card &, std::uint32_t *) { return XEL_ERR_UNSUPPORTED; }
int getTemperature(const Card &, float *) { return XEL_ERR_UNSUPPORTED; }
int checkIdentityInput(const char *, const char *, std::uint32_t *, std::uint32_t *) { return 0; }
int setCardSN(const Card &, std::uint32_t, std::uint32_t) { return XEL_ERR_UNSUPPORTED; }
int setSlotSN(const Card &, std::uint32_t, std::uint32_t, std::uint32_t) { return XEL_ERR_UNSUPPORTED; }
int getCardSN(const Card &, std::uint32_t *) { return XEL_ERR_UNSUPPORTED; }
int getHWVersion(const Card &, char *) { return XEL_ERR_UNSUPPORTED; }
int getSlotSN(const Card &, std::uint32_t *) { return XEL_ERR_UNSUPPORTED; }
int onlineUpdate(const Card &, const char *) { return XEL_ERR_UNSUPPORTED; }
}  // namespace xel::identity

extern "C" {
int flashWriteEnable(ViSession) { return 0; }
int flashReadRegister(ViSession) { return 0; }
int flashWriteRegister(ViSession, int) { return 0; }
int flashReadID(ViSession) { return 0; }
int flashEraseSector(ViSession, int) { return 0; }
int flashEraseSector7351(ViSession, int) { return 0; }
int flashEraseBulk(ViSession) { return 0; }
int flashWriteData(ViSession, int, int, const std::uint32_t *) { return 0; }
int flashWriteData7351(ViSession, int, int, const std::uint32_t *) { return 0; }
int flashReadData(ViSession, int, int, std::uint32_t *) { return 0; }
int flashReadData7351(ViSession, int, int, std::uint32_t *) { return 0; }
int flashFIFOReset(ViSession) { return 0; }
int flashFIFOReset7351(ViSession) { return 0; }
int remoteUpdateWrite(ViSession, int, int) { return 0; }
int remoteUpdateRead(ViSession, int, std::uint32_t *) { return 0; }
int flashWriteData8(ViSession, int, int, const std::uint8_t *) { return 0; }
void FlashErase(ViSession) {}
}
