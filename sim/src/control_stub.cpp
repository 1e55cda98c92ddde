// placeholder control interface
#include "xelsim.h"
extern "C" {
void xelsim_reset(void) {}
void xelsim_trace_enable(int) {}
void xelsim_trace_clear(void) {}
size_t xelsim_trace_size(void) { return 0; }
// Fails for every index and leaves the entry unwritten, which agrees with the size of 0.
int xelsim_trace_entry(size_t, XelsimTraceEntry *) { return -1; }
size_t xelsim_trace_block(size_t, uint32_t *, size_t) { return 0; }
}
