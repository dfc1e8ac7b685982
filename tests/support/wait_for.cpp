/*
 * Polls the condition every 20 ms, testing it before the clock, so that even a zero deadline gives
 * it one try.
 */
#include "tests/support/wait_for.h"

#include <thread>

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds within) {
    const auto giveUp = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
