// Control interface: what the cards hold, as matrices.  (Placeholder until built.)
#include "xelsim.h"

extern "C" {
int xelsim_matrix_view(const char *, XelsimMatrixView *) { return -1; }
int xelsim_xp_relays(const char *, uint8_t *) { return -1; }
int xelsim_xp_crosspoints(const char *, uint8_t *, uint8_t *) { return -1; }
}
