// The operator scenarios as a Windows program: the console's windows come from
// this program's own resources.
#include "console/console_state.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    consoleState.instance = GetModuleHandleA(nullptr);
    return RUN_ALL_TESTS();
}
