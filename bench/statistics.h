// Summaries of repeated measurements.
#pragma once

#include <algorithm>
#include <vector>

// The value below which the given share of the samples lies (0.5 = median).
inline double Percentile(std::vector<double> samples, double share) {
    std::sort(samples.begin(), samples.end());
    auto index = static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}
