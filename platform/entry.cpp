// The process entry on Linux: sets up Qt and runs the console's own entry
// point as Windows would. The console takes no command-line arguments.
#include "platform/platform_runtime.h"

#include <QApplication>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

int main(int, char** argv) {
    int argc = 1;
    QApplication* application = platform::CreateApplication(argc, argv);
    char noArguments[] = "";
    int result = WinMain(reinterpret_cast<HINSTANCE>(application), nullptr, noArguments, 1);
    return platform::EndApplication(application, result);
}
