// Programs that hold a connection per unit need as many descriptors as the
// plant has units; desktops start them with a soft limit of 1024.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

// Raises this process's soft limit on open descriptors to its hard limit.
// Windows has no such limit on sockets.
inline void RaiseDescriptorLimit() {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}
