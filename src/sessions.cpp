// placeholder
#include "sessions.h"
#include "card_types.h"
#include "transfer.h"
namespace xel::sessions {
int readDevType() { return -1; }
int findRsrc(XelCardRecord *, int *) { return -1; }
int openSpecifiedCard(const char *, XelHandle *) { return -1; }
int closeSpecifiedCard(const Card &) { return 0; }
int getErrorMessage(int, char *, int) { return 0; }
void getLibVersion(char *) {}
const char *messageOf(int) { return ""; }
}
extern "C" {
void SLEEP(int) {}
int toInt(const char *) { return 0; }
int substring(char *, const char *, int, int) { return 0; }
unsigned short reserve(unsigned short v) { return v; }
}
namespace xel {
ViStatus write32(ViSession, ViUInt16, ViBusAddress, std::uint32_t) { return 0; }
ViStatus read32(ViSession, ViUInt16, ViBusAddress, std::uint32_t *) { return 0; }
void packImage(const DriverImage &, int, std::uint32_t *) {}
int shiftWord(ViSession, std::uint32_t, bool) { return 0; }
int sendDriverWords(ViSession, const std::uint32_t *, int, const LatchSet &) { return 0; }
int transferImage(const Card &, int, const LatchSet &, bool) { return 0; }
int fullCardWrite(const Card &) { return 0; }
void buildBlock7340(std::uint32_t *) {}
int sendBlock7340(ViSession, const std::uint32_t *) { return 0; }
int blockTransfer7340(const Card &) { return 0; }
const CardTypeInfo *cardTypeInfo(int) { return nullptr; }
int cardTypeOfModel(std::uint32_t) { return 0; }
const char *modelNameOfCode(std::uint32_t) { return nullptr; }
bool isAcceptedVendor(std::uint32_t) { return false; }
}
int XEL_WaitAction(unsigned int, int, int, int, int) { return 0; }
