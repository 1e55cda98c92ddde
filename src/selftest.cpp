// Self tests.  (Placeholder until built.)
#include "selftest.h"

namespace xel::selftest {
int selfTest(const Card &, char *) { return XEL_ERR_UNSUPPORTED; }
int relaySelfTest(const Card &, std::uint32_t, std::uint32_t *) { return XEL_ERR_UNSUPPORTED; }
int selfTestCommand(ViSession) { return XEL_ERR_TIMEOUT; }
}  // namespace xel::selftest
