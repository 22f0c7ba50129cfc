// Hatchway: the installer preloader. A GUI program without a window of its own.
#include "preloader_flow.h"
#include "win32_platform.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*arguments*/, int /*show*/) {
    try {
        hatchway::Win32System system(instance);
        // The argument string is cut from the process command line here rather than taken from the
        // C runtime, so that the rule applied is the one this program defines and tests.
        return hatchway::RunPreloader(system.platform(), hatchway::ArgumentString(GetCommandLineW()));
    } catch (...) {
        return hatchway::kNotStarted;
    }
}
