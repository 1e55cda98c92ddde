// The relay journal: one JSON line per relay change (journal.cpp).
#pragma once

#include <string>

namespace xelsim::journal {

// Names the journal file (empty: none); false when it cannot be opened.
bool use(const std::string &path);
// What moves relays outside a register access ("powerCycle"), while set.
void setCause(const char *cause);

}  // namespace xelsim::journal
