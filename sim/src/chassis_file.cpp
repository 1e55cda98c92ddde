// Control interface: chassis files.  (Placeholder until built.)
#include "xelsim.h"

extern "C" {
int xelsim_load_chassis_file(const char *, char *, int) { return -1; }
}
