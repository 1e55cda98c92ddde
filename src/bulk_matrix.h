// Bulk matrix operation: a whole card from one bitmap.
#pragma once

#include <cstdint>

#include "state.h"

namespace xel::bulk {
int opMatrix(const Card &card, const std::uint32_t *bitmap, int count);
}  // namespace xel::bulk
