// The cards of another machine's `xelpxi serve` (docs/remote.md), for
// `xelpxi panel --remote`: the service's card list, and a session of the
// service for each card the panel brings up.  Built with the remote
// service only (XELPXI_PANEL_REMOTE).
#pragma once

#include <memory>

#include "card_link.h"
#include "xelpxi/remote.hpp"

namespace xelpanel {

// The cards client's service serves; the list is asked for at once (throws
// std::runtime_error naming the address when the service cannot give it).
std::shared_ptr<CardSource> remoteMachine(const xelpxi::Client &client);

}  // namespace xelpanel
