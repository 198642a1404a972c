#pragma once

#include <windows.h>

namespace zel {

inline constexpr wchar_t kSingleInstanceMutex[] = L"Local\\ZELStreamHostV02";
// How long the exit waits for running jobs before it ends the process
// anyway: a job stuck in a network call must not keep a closed host alive.
inline constexpr int kExitJobWaitMs = 15000;

// The host program from its entry point: language, maintenance switches,
// single instance, process set-up, main window, message loop, exit order.
// Returns the process's exit code.
int run_host(HINSTANCE instance, const wchar_t* commandLine, int showCommand);

// --uninstall-cleanup: ends a running host (waiting at most 5 s), removes the
// local and roaming folders, the settings key and the Run value. Errors are
// ignored; returns 0.
int uninstall_cleanup();

}  // namespace zel
