// Control interface: stuck relays of 7340 cards.  (Placeholder until built.)
#include "xelsim.h"

extern "C" {
int xelsim_fault_stuck_relay(const char *, int, int, int, int) { return -1; }
}
