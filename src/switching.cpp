// Switch operations and staged matrix data.  (Placeholder until built.)
#include "switching.h"

namespace xel::switching {
int mapRequest(int, DriverImage &, int, int, int) { return XEL_ERR_UNSUPPORTED; }
int opSwitch(const Card &, int, int, int) { return 0; }
int opSwitchDelay(const Card &, int, int, int, int) { return 0; }
int setMatrixData(const Card &, int, int, int) { return 0; }
int writeMatrixData(const Card &) { return 0; }
}  // namespace xel::switching
