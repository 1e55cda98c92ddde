// Card set-up and direct relay control: initialisation and clearing, the
// serial clock and latch registers, line relays and single crosspoints.
#pragma once

#include "state.h"

namespace xel::control {
int init(const Card &card);
int clearAll(const Card &card);
// The three direct register writes take any session and make no lookup.
int spiSetClock(ViSession vi, int frequencyHz);
int spiLE(ViSession vi, int value);
int spiOE(ViSession vi, int value);

int setRowState(const Card &card, int subUnit, int row, int state);
int setColState(const Card &card, int subUnit, int column, int state);
int setLTState(const Card &card, int subUnit, int number, int state);
int setMAState(const Card &card, int subUnit, int number, int state);
int setDCPower(const Card &card, int channel, int state);

int opCrosspointState(const Card &card, int row, int column, int state);
int opCrosspoint(const Card &card, int row, int column, int state);
int opCrosspointEX(const Card &card, int row, int column, int state);
int test7340(const Card &card);

}  // namespace xel::control
