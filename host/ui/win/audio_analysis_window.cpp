/*
 * Creates and fills the audio analysis window. It stacks, at fixed pixel places, a three-column
 * list view of checks, a summary, a read-only multiline tips field, a note and a push button. show
 * creates the window and its controls through build once, and on every call refills them from the
 * AudioAnalysisWindow content and brings the window forward. windowProc finds the view through
 * GWLP_USERDATA, set at WM_NCCREATE, and paints the background and static texts in the Look's
 * colours. It also forwards the button's click to the owner and clears window_ on WM_DESTROY, so
 * the next show creates the window again.
 */
#include "host/ui/win/audio_analysis_window.h"

#include <commctrl.h>

#include <string>
#include <string_view>

#include "base/text.h"
#include "host/ui/win/main_window_layout.h"

namespace zel {

namespace {

// Converts UTF-8 to UTF-16 and copies the units into a wstring, whose wchar_t is 16 bits on
// Windows.
std::wstring wide(std::string_view utf8) {
    const std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// The client area and the controls' places, in pixels.
constexpr int kClientWidth = 780;
constexpr int kClientHeight = 600;
constexpr int kMargin = 16;
// 780 - 2 * 16 = 748 pixels, the width every full-width control spans from the left margin.
constexpr int kInnerWidth = kClientWidth - 2 * kMargin;
struct Place {
    int y, height;
};
// The places stack downward: the list runs 16 to 252, the summary 264 to 336, the tips 344 to 484,
// the note 494 to 534 and the button 546 to 584, all inside the 600-pixel client height.
constexpr Place kListPlace{16, 236};
constexpr Place kSummaryPlace{264, 72};
constexpr Place kTipsPlace{344, 140};
constexpr Place kNotePlace{494, 40};
constexpr Place kButtonPlace{546, 38};
// The button starts at the left margin like the other controls but is only 260 pixels wide.
constexpr int kButtonWidth = 260;
// The columns share the list's width; the values (a receiver's format list)
// are the longest texts.
constexpr int kColumnWidths[3] = {236, 322, 168};

}  // namespace

// The icon is resource 101 of the same instance. RegisterClassExW returns 0, making this false, if
// the class is already registered.
bool AudioAnalysisView::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
    wc.lpszClassName = kAudioAnalysisClass;
    return ::RegisterClassExW(&wc) != 0;
}

void AudioAnalysisView::show(HINSTANCE instance, HWND owner, const Look& look,
                             const AudioAnalysisWindow& content) {
    // Only the first call, or the first one after WM_DESTROY cleared window_, creates the window;
    // later calls keep the owner, instance and look stored here.
    if (!window_) {
        instance_ = instance;
        owner_ = owner;
        look_ = look;
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        // Grows the 780x600 client rectangle by the frame and caption, so the outer size passed
        // below yields exactly that client area.
        RECT r{0, 0, kClientWidth, kClientHeight};
        ::AdjustWindowRectEx(&r, style, FALSE, 0);
        RECT at{};
        ::GetWindowRect(owner, &at);
        // The window is placed 40 pixels right of and below the owner's top-left corner. this goes
        // in as the create parameter, so windowProc can store it at WM_NCCREATE.
        window_ =
            ::CreateWindowExW(0, kAudioAnalysisClass, L"", style, at.left + 40, at.top + 40,
                              r.right - r.left, r.bottom - r.top, owner, nullptr, instance, this);
        // If creation failed there is nothing to build, fill or show.
        if (!window_) return;
        build();
    }
    // The content is refilled on every show, so a window that is already open shows the latest
    // analysis.
    fill(content);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
}

void AudioAnalysisView::destroy() {
    // window_ is cleared in WM_DESTROY, so a second call, or a call after the user closed the
    // window, does nothing.
    if (window_) ::DestroyWindow(window_);
}

LRESULT CALLBACK AudioAnalysisView::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Messages that arrive before WM_NCCREATE find no pointer and go to the default procedure
    // below.
    auto* self = reinterpret_cast<AudioAnalysisView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<AudioAnalysisView*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return ::DefWindowProcW(window, message, w, l);
    switch (message) {
        // Fills the whole client area with the Look's brush; returning 1 tells Windows the
        // background is erased.
        case WM_ERASEBKGND: {
            RECT r{};
            ::GetClientRect(window, &r);
            ::FillRect(reinterpret_cast<HDC>(w), &r, self->look_.background);
            return 1;
        }
        case WM_CTLCOLORSTATIC: {
            // The summary, the note and the read-only tips in the window's
            // dark theme.
            HDC dc = reinterpret_cast<HDC>(w);
            ::SetTextColor(dc, self->look_.textColour);
            ::SetBkColor(dc, self->look_.backgroundColour);
            // The returned brush paints the control's background; it stays owned by the main
            // window.
            return reinterpret_cast<LRESULT>(self->look_.background);
        }
        case WM_COMMAND:
            // The button's control id is the speaker test's command id. A synchronous WM_COMMAND
            // carrying it makes the owner run the speaker test exactly as its own command handler
            // would.
            if (LOWORD(w) == kSpeakerTest && self->owner_) {
                ::SendMessageW(self->owner_, WM_COMMAND, MAKEWPARAM(kSpeakerTest, BN_CLICKED), 0);
                return 0;
            }
            break;
        case WM_DESTROY:
            // With window_ cleared, the next show builds a fresh window and destroy skips the dead
            // handle.
            self->window_ = nullptr;
            break;
    }
    return ::DefWindowProcW(window, message, w, l);
}

void AudioAnalysisView::build() {
    // Every control starts at the left margin with its place's y and height. Its id becomes the
    // control id that fill finds with GetDlgItem, and the font is set without a redraw.
    auto make = [&](const wchar_t* cls, DWORD style, int id, Place p, int width, HFONT font) {
        HWND c = ::CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, kMargin, p.y, width,
                                   p.height, window_, reinterpret_cast<HMENU>(intptr_t(id)),
                                   instance_, nullptr);
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    HWND list = make(WC_LISTVIEWW, WS_BORDER | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL, kList,
                     kListPlace, kInnerWidth, look_.body);
    // Clicking any column selects the whole row.
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    ListView_SetBkColor(list, look_.backgroundColour);
    ListView_SetTextBkColor(list, look_.backgroundColour);
    ListView_SetTextColor(list, look_.textColour);
    // The columns get widths only here; fill sets their headings on each show, so the headings
    // follow the content.
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = kColumnWidths[i];
        column.iSubItem = i;
        ListView_InsertColumn(list, i, &column);
    }
    make(L"STATIC", SS_LEFT, kSummary, kSummaryPlace, kInnerWidth, look_.body);
    // Tips can be longer than the 140-pixel field, hence the vertical scroll bar; ES_READONLY
    // keeps the text selectable but unchangeable.
    make(L"EDIT", WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, kTips, kTipsPlace,
         kInnerWidth, look_.body);
    make(L"STATIC", SS_LEFT, kNote, kNotePlace, kInnerWidth, look_.small);
    make(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kSpeakerTest, kButtonPlace, kButtonWidth,
         look_.body);
}

void AudioAnalysisView::fill(const AudioAnalysisWindow& content) {
    ::SetWindowTextW(window_, wide(content.title).c_str());
    HWND list = ::GetDlgItem(window_, kList);
    const std::string* headings[3] = {&content.checkColumn, &content.resultColumn,
                                      &content.tipsColumn};
    // heading must outlive ListView_SetColumn, which reads pszText during the call.
    for (int i = 0; i < 3; ++i) {
        std::wstring heading = wide(*headings[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = heading.data();
        ListView_SetColumn(list, i, &column);
    }
    // Old rows are cleared first, so a refill never keeps rows from an earlier analysis.
    ListView_DeleteAllItems(list);
    int index = 0;
    for (const AudioCheckRow& row : content.rows) {
        // The three strings are held for the whole row because InsertItem and SetItemText read
        // their buffers during each call.
        std::wstring cells[3] = {wide(row.check), wide(row.value), wide(row.status)};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // Rows are inserted at increasing indices in the content's order, and columns 1 and 2 are
        // set on that same index.
        item.iItem = index;
        item.pszText = cells[0].data();
        ListView_InsertItem(list, &item);
        ListView_SetItemText(list, index, 1, cells[1].data());
        ListView_SetItemText(list, index, 2, cells[2].data());
        ++index;
    }
    ::SetDlgItemTextW(window_, kSummary, wide(content.summary).c_str());
    ::SetDlgItemTextW(window_, kTips, wide(content.tips).c_str());
    ::SetDlgItemTextW(window_, kNote, wide(content.note).c_str());
    ::SetDlgItemTextW(window_, kSpeakerTest, wide(content.speakerTestButton).c_str());
}

}  // namespace zel
