/*
 * Runs the tests inside one Qt application, created before them and ended with their result.
 */
#include "platform/platform_runtime.h"
#include "tests/support/scripted_unit.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must precede the application, which reads it; the 0 keeps a value already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication* application = platform::CreateApplication(argc, argv);
    ScriptedUnit::whileWaiting = [] { QApplication::processEvents(QEventLoop::AllEvents, 5); };
    int result = RUN_ALL_TESTS();
    return platform::EndApplication(application, result);
}
