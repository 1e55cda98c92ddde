// Bulk matrix operation.  (Placeholder until built.)
#include "bulk_matrix.h"

namespace xel::bulk {
int opMatrix(const Card &, const std::uint32_t *, int) { return XEL_ERR_UNSUPPORTED; }
}  // namespace xel::bulk
