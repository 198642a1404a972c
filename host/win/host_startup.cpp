#include "host/win/host_startup.h"

#include <commctrl.h>
#include <objbase.h>
#include <winsock2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "host/core/folders.h"
#include "host/core/settings.h"
#include "host/core/settings_store.h"
#include "host/core/startup_switches.h"
#include "host/ui/localisation.h"
#include "host/ui/win/main_window.h"
#include "host/ui/win/main_window_layout.h"

namespace zel {

namespace {

void remove_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    // A plain removal first; a folder with something in it goes recursively.
    if (!std::filesystem::remove(folder, ec) && ec) std::filesystem::remove_all(folder, ec);
}

int message_loop(HWND window) {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) return 1;
        // Tab moves between the controls and Enter presses the cast button.
        if (window && ::IsWindow(window) && ::IsDialogMessageW(window, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}

}  // namespace

int uninstall_cleanup() {
    if (HWND running = ::FindWindowW(kMainWindowClass, nullptr)) {
        // The host's process too: after its window it still stops the engine,
        // whose files in the engine folder could not be removed meanwhile.
        DWORD pid = 0;
        ::GetWindowThreadProcessId(running, &pid);
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
        // The tray's Exit rather than a plain close: with "close to tray"
        // ticked a close only hides the window, and the host would save its
        // settings again after they were removed.
        ::PostMessageW(running, WM_COMMAND, MAKEWPARAM(kTrayExit, 0), 0);
        for (int i = 0; i < 50; ++i) {
            const bool processGone = !process || ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            if (!::IsWindow(running) && processGone) break;
            ::Sleep(100);
        }
        if (process) ::CloseHandle(process);
    }
    remove_folder(localFolder());
    remove_folder(roamingFolder());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZEL Stream Host");
    HKEY run = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
        ::RegDeleteValueW(run, L"ZEL Stream Host");
        ::RegCloseKey(run);
    }
    return 0;
}

int run_host(HINSTANCE instance, const wchar_t* commandLine, int showCommand) {
    auto store = make_settings_store();
    HostSettings settings(*store, default_host_folders().legacySettingsFile());
    set_language_mode(language_mode_from_setting(settings.readString("Language", "auto")));

    const std::wstring line = commandLine ? commandLine : L"";
    const StartupSwitches switches = startup_switches(
        std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size()));
    switch (startup_action(switches)) {
        case StartupAction::ExitForUpdate:
            return 0;
        case StartupAction::UninstallCleanup:
            return uninstall_cleanup();
        case StartupAction::Run:
            break;
    }

    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    if (!mutex) return 1;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND first = ::FindWindowW(kMainWindowClass, nullptr)) {
            // This process was started by the user and may hand the
            // foreground on; the first one could not take it by itself.
            DWORD pid = 0;
            ::GetWindowThreadProcessId(first, &pid);
            ::AllowSetForegroundWindow(pid);
            ::PostMessageW(first, kBringToFrontMessage, 0, 0);
        }
        ::CloseHandle(mutex);
        return 0;
    }
    auto releaseMutex = [&] {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    };

    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        releaseMutex();
        return 1;
    }
    // The window thread reaches the audio endpoints through COM.
    const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    int code = 1;
    bool drained = true;
    {
        auto window = std::make_unique<MainWindow>(instance, settings);
        if (MainWindow::registerClass(instance) && window->create()) {
            window->start(showCommand, switches.tray);
            code = message_loop(window->handle());
        }
        // Stopping: no new jobs, the control service and the engine ended,
        // then the running jobs finish (their results find no window).
        window->stopBackground();
        drained = window->workers().waitIdle(kExitJobWaitMs);
        if (!drained) {
            // A job stuck past the limit: end the process without waiting
            // for its thread.
            if (com) ::CoUninitialize();
            ::WSACleanup();
            releaseMutex();
            ::ExitProcess(UINT(code));
        }
    }
    if (com) ::CoUninitialize();
    ::WSACleanup();
    releaseMutex();
    return code;
}

}  // namespace zel
