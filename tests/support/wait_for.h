// Waiting on a condition that another process brings about, polled, with a
// deadline long enough for a machine busy with other builds.
#pragma once

#include <chrono>
#include <functional>

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(60));
