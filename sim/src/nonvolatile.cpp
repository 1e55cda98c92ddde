// Control interface: flash, identity values and the state file.  (Placeholder until built.)
#include "xelsim.h"

extern "C" {
int xelsim_set_state_file(const char *) { return -1; }
int xelsim_flash_read(const char *, uint32_t, uint8_t *, size_t) { return -1; }
int xelsim_flash_write(const char *, uint32_t, const uint8_t *, size_t) { return -1; }
int xelsim_flash_erase_count(const char *) { return -1; }
int xelsim_flash_sector_erased(const char *, uint32_t) { return -1; }
int xelsim_remote_update_param(const char *, int, uint32_t *) { return -1; }
int xelsim_xp_identity(const char *, int, uint32_t *) { return -1; }
int xelsim_set_xp_identity(const char *, int, uint32_t) { return -1; }
}
