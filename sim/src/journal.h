// The relay journal: one JSON line per relay change (journal.cpp).
#pragma once

#include <string>

namespace xelsim::journal {

// Names the journal file (empty: none); false, with the reason in error
// when given, when it cannot be opened.  In a folder other users may write
// to, it is opened by the rules of named_files.h.
bool use(const std::string &path, std::string *error = nullptr);
// What moves relays outside a register access ("powerCycle"), while set.
void setCause(const char *cause);

}  // namespace xelsim::journal
