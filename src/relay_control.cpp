// Card set-up and direct relay control.  (Placeholder until built.)
#include "relay_control.h"

namespace xel::control {
int init(const Card &) { return XEL_ERR_UNSUPPORTED; }
int clearAll(const Card &) { return 0; }
int spiSetClock(ViSession, int) { return XEL_ERR_UNSUPPORTED; }
int spiLE(ViSession, int) { return XEL_ERR_UNSUPPORTED; }
int spiOE(ViSession, int) { return XEL_ERR_UNSUPPORTED; }
int setRowState(const Card &, int, int, int) { return 0; }
int setColState(const Card &, int, int, int) { return 0; }
int setLTState(const Card &, int, int, int) { return 0; }
int setMAState(const Card &, int, int, int) { return 0; }
int setDCPower(const Card &, int, int) { return 0; }
int opCrosspointState(const Card &, int, int, int) { return 0; }
int opCrosspoint(const Card &, int, int, int) { return XEL_ERR_UNSUPPORTED; }
int opCrosspointEX(const Card &, int, int, int) { return XEL_ERR_UNSUPPORTED; }
int test7340(const Card &) { return 0; }
}  // namespace xel::control
