// The redirect registry: names whose I/O is served by callbacks.
#pragma once

#include <optional>

#include "host/services.h"

namespace kernel {

// The callbacks registered for `name`, if any (lock held by the caller).
std::optional<RedirectCallbacks> findRedirect(const WideChar* name);

}  // namespace kernel
