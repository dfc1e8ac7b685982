// Programs that hold a connection per unit need as many descriptors as the
// plant has units; desktops start them with a soft limit of 1024.
#pragma once

#include <optional>

// Raises this process's soft limit on open descriptors to its hard limit, and
// returns the soft limit now in force; nothing where there is no limit to
// speak of (unlimited, or Windows, which has no such limit on sockets).
std::optional<long long> RaiseDescriptorLimit();
