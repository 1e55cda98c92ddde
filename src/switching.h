// Switch operations and staged matrix data: the crosspoint topology of each
// card type, the immediate and timed switch, and staged crosspoints.
#pragma once

#include "state.h"
#include "transfer.h"

namespace xel::switching {

// Map request: checks row, column and state for the card type (in that
// order: -3, -6, -5) and on success writes the request's entries with the
// state into image (type 9: into relaystate7340; image is then unused).
// Returns 0 or the first failed check; a failed check writes nothing.
// Types without a topology return -9.
int mapRequest(int type, DriverImage &image, int row, int column, int state);

int opSwitch(const Card &card, int row, int column, int state);
int opSwitchDelay(const Card &card, int row, int column, int state, int delayMs);
int setMatrixData(const Card &card, int row, int column, int state);
int writeMatrixData(const Card &card);

}  // namespace xel::switching
