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

// XEL_OpSwitch: one request, then the card's whole word set (7340: the
// switch block, module by module, 144 single writes, no wait).  Returns the
// status of the last latch or block write, a check's code, or -11.
int opSwitch(const Card &card, int row, int column, int state);
// XEL_OpSwitchDelay (7350): a fixed wait after each word in place of the
// busy poll.  Returns the status of the last latch write or a check's code.
int opSwitchDelay(const Card &card, int row, int column, int state, int delayMs);
// XEL_SetMatrixData: one request into the image only (the staging rules:
// the 7350K's extra row relay, the 7362's channels 1..26).
int setMatrixData(const Card &card, int row, int column, int state);
// XEL_WriteMatrixData: the whole image as packed, fixed latch sets; 0 or -11.
int writeMatrixData(const Card &card);

}  // namespace xel::switching
