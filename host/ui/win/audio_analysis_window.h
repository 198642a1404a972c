#pragma once

#include <windows.h>

#include "host/ui/diagnostics_model.h"

namespace zel {

inline constexpr wchar_t kAudioAnalysisClass[] = L"ZelStreamAudioAnalysisWindow";

// The receiver audio analysis window: the checks in a list with three
// columns, the summary, the numbered tips, the cable note and the button
// that starts the speaker test. It is owned by the main window, which it
// asks to run the speaker test (WM_COMMAND with the speaker test's id) and
// which destroys it first when it closes. Window thread only.
class AudioAnalysisView {
  public:
    struct Look {
        HFONT body = nullptr;
        HFONT small = nullptr;
        HBRUSH background = nullptr;
        COLORREF backgroundColour = 0;
        COLORREF textColour = 0;
    };

    static bool registerClass(HINSTANCE instance);

    // Opens the window, or refills and raises the one already open. The
    // look's fonts and brush stay the owner's and must outlive the window.
    void show(HINSTANCE instance, HWND owner, const Look& look, const AudioAnalysisWindow& content);
    void destroy();
    HWND handle() const { return window_; }

    // Ids of its controls; the button carries the speaker test's command id.
    enum : int { kList = 1, kSummary = 2, kTips = 3, kNote = 4 };

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    void build();
    void fill(const AudioAnalysisWindow& content);

    HWND window_ = nullptr;
    HWND owner_ = nullptr;
    HINSTANCE instance_ = nullptr;
    Look look_;
};

}  // namespace zel
