// Switch operations and staged matrix data: the immediate and timed switch,
// and staged crosspoints, on the topology of the card's row.
#pragma once

#include "state.h"
#include "topology.h"
#include "transfer.h"

namespace xel::switching {

// How the immediate switch sends a card: its whole word set, with the latch
// set of the request's column (columns from highFrom take highLatches); the
// 7340 sends its switch block instead.
struct SwitchPath {
    bool startsEmpty;  // each request starts from an empty image
    int highFrom;      // 0: one latch set for every column
    LatchSet latches;
    LatchSet highLatches;
    bool exchangeWordHalves;  // 7350K: words go out with their halves exchanged
};

// How XEL_OpSwitchDelay latches a paced request (the 7350): the latch set
// of its row and column.
struct PacedSwitch {
    const LatchSet &(*latches)(int row, int column);
};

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
