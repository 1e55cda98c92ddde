// Online firmware update: a new image file written into the card's flash.
#pragma once

#include "state.h"

namespace xel::update {
// XEL_OnlineUpdate: returns the number of image bytes written, or a status.
int onlineUpdate(const Card &card, const char *imagePath);
}  // namespace xel::update
