// The registry of open cards: the single-card mode file, the search of the
// chassis, and opening and closing cards in their slots.
#pragma once

#include "state.h"

namespace xel::registry {
int readDevType();
int findRsrc(XelCardRecord *records, int *count);
int openSpecifiedCard(const char *resourceName, XelHandle *handle);
int closeSpecifiedCard(const Card &card);
}  // namespace xel::registry
