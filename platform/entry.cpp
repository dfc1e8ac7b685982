// The process entry on Linux: answers --help and --version, makes sure there
// is a display to show the window on, then sets up Qt and runs the console's
// own entry point as Windows would. The console itself takes no arguments;
// any other word on the command line is refused with the usage.
#include "platform/platform_runtime.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace {

// Qt ends the process with an abort when it cannot reach its display; the
// operator is told in plain words instead. Other platforms Qt is told to
// use (offscreen, for the tests) need none.
bool DisplayReachable() {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName != nullptr && *platformName != '\0' && std::string(platformName) != "xcb")
        return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "korrin: there is no display to show the window on: start it on a desktop, or set "
                             "DISPLAY\n");
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached)
        std::fprintf(stderr, "korrin: cannot reach the display %s to show the window on\n", display);
    return reached;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App command("The Korrin console for a networked pulse-counting unit. It takes no arguments.", "korrin");
    command.set_version_flag("--version", "korrin " KORRIN_VERSION);
    try {
        command.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return command.exit(done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "korrin: %s\n%s", error.what(), command.help().c_str());
        return 2;
    }
    if (!DisplayReachable())
        return 1;
    int noArgumentsCount = 1;
    QApplication* application = platform::CreateApplication(noArgumentsCount, argv);
    char noArguments[] = "";
    int result = WinMain(reinterpret_cast<HINSTANCE>(application), nullptr, noArguments, 1);
    return platform::EndApplication(application, result);
}
