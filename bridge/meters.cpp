/*
 * Looks up the fixed table of meter kinds by name and words its names for messages.
 */
#include "bridge/meters.h"

#include <algorithm>

// The pointer goes into kMeterKinds itself, so it stays valid and must not be freed.
const MeterKind* FindMeterKind(const std::string& name) {
    auto found = std::find_if(kMeterKinds.begin(), kMeterKinds.end(),
                              [&](const MeterKind& kind) { return kind.name == name; });
    return found == kMeterKinds.end() ? nullptr : &*found;
}

std::string MeterKindNames() {
    std::string names;
    for (std::size_t i = 0; i < kMeterKinds.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == kMeterKinds.size() ? " or " : ", ") + "\"" +
                 kMeterKinds[i].name + "\"";
    return names;
}
