// ZEL Stream Host: the tray application's entry point.
#include <windows.h>

#include "host/win/host_startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return zel::run_host(instance, ::GetCommandLineW(), showCommand);
}
