/*
 * Runs the host's main window. It creates the controls from the layout tables, turns control
 * messages into calls on the window model, the settings panel and the diagnostics, and renders
 * their views back into the controls. The constructor wires the engine supervisor, the background
 * jobs and the model together; choices_ is shared with the supervisor's callback under
 * choicesLock_. A status timer polls the running engine, feeds the model and diagnostics, and
 * drives receiver-only muting, while worker results arrive as posted messages. Closing either
 * hides the window to the tray or tears it down in WM_DESTROY.
 */
#include "host/ui/win/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/fs.h"
#include "base/text.h"
#include "host/core/folders.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/net/adapters.h"
#include "host/ui/localisation.h"
#include "host/ui/notices_text.h"
#include "host/ui/win/main_window_layout.h"

#ifndef ZEL_HOST_VERSION
#error "ZEL_HOST_VERSION comes from CMake"
#endif

namespace zel {

// The version the host announces to receivers and the one in its resources
// are the same number.
static_assert(std::string_view(kHostAppVersion) == ZEL_HOST_VERSION);

namespace {

constexpr COLORREF kBackground = RGB(11, 15, 20);
constexpr COLORREF kText = RGB(247, 243, 232);
constexpr wchar_t kFontFace[] = L"Segoe UI";
constexpr wchar_t kNoticesTitle[] = L"Third-Party Software Acknowledgments";

std::wstring wide(std::string_view utf8) {
    const std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// wchar_t and char16_t are both 16-bit on Windows, so the wide text is read in place as UTF-16.
std::string narrow(std::wstring_view w) {
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// GetWindowTextLengthW can overcount, so the string is cut to the length GetWindowTextW actually
// copied, which also drops the room left for the terminator.
std::wstring window_text(HWND w) {
    const int length = ::GetWindowTextLengthW(w);
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(::GetWindowTextW(w, text.data(), length + 1)));
    return text;
}

// Sets a control's text only when it differs: an edit field keeps its caret
// and nothing flickers on the timer's refreshes.
void set_text(HWND w, std::string_view utf8) {
    const std::wstring text = wide(utf8);
    if (window_text(w) != text) ::SetWindowTextW(w, text.c_str());
}

// Passing -1 as selected leaves no item selected; render uses this for the receiver list.
void fill_combo(HWND combo, const std::vector<std::string>& items, int selected) {
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
    }
    ::SendMessageW(combo, CB_SETCURSEL, WPARAM(selected), 0);
}

// With no selection the result reads as position 0, the first item, matching SettingsPanel's
// fallback.
int combo_selection(HWND combo) {
    const LRESULT i = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? 0 : int(i);
}

// Under CreateFontW's rules, a negative height asks for that character height and a positive one
// for that cell height.
HFONT make_font(int height, int weight) {
    return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, kFontFace);
}

EngineSupervisor::Config supervisor_config() {
    const HostFolders folders = default_host_folders();
    EngineSupervisor::Config c;
    c.installFolder = folders.install;
    c.engineFolder = folders.engine;
    return c;
}

// The capture choice comes from the saved settings until the source
// selector exists.
EngineChoices saved_capture_choices(HostSettings& s) {
    // Missing values give empty texts and zero region numbers.
    EngineChoices c;
    c.captureOutput = s.readStringMigrating("CaptureOutput", "capture_output", "");
    c.captureApplication = s.readStringMigrating("CaptureApplication", "capture_application", "");
    c.captureWindowTitle = s.readStringMigrating("CaptureWindowTitle", "capture_window_title", "");
    c.regionX = s.readDword("CaptureRegionX", "capture_region_x", 0);
    c.regionY = s.readDword("CaptureRegionY", "capture_region_y", 0);
    c.regionWidth = s.readDword("CaptureRegionWidth", "capture_region_width", 0);
    c.regionHeight = s.readDword("CaptureRegionHeight", "capture_region_height", 0);
    return c;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, HostSettings& settings)
    : instance_(instance),
      settings_(settings),
      clientId_(settings.hostClientId()),
      computerName_(computer_name()),
      choices_(saved_capture_choices(settings)),
      supervisor_(supervisor_config(),
                  [this] {
                      // Returns a copy of choices_ taken under choicesLock_, the lock every writer
                      // of choices_ also takes.
                      std::lock_guard<std::mutex> g(choicesLock_);
                      return choices_;
                  }),
      jobs_({http_, supervisor_, workers_,
             [this](const std::string& code) {
                 // An access code learned by the jobs goes into the choices under the same lock.
                 std::lock_guard<std::mutex> g(choicesLock_);
                 choices_.accessCode = code;
             },
             [this](const std::string& question) {
                 // On the cast worker; the box is owned by the window.
                 return ::MessageBoxW(window_, wide(question).c_str(), kMainWindowTitle,
                                      MB_YESNO | MB_ICONQUESTION) == IDYES;
             },
             clientId_, computerName_}),
      model_(settings.store(), *this) {
    // The panel loads before updateEngineChoices, so the first choices carry the saved audio,
    // mouse and cursor settings.
    panel_.load(settings_);
    model_.load(settings.readStringMigrating("TvAddress", "tv_address", "192.168.1.12"),
                settings.readStringMigrating("AccessCode", "access_code", ""));
    updateEngineChoices();
    // Every engine stop gives a device muted for receiver-only audio its
    // state back. Stops run on the window thread (the cast worker stops an
    // engine only to start another, which streams again).
    supervisor_.setBeforeStop([this] {
        if (::GetCurrentThreadId() == windowThread_) receiverOnly_.restore();
    });
    // A streaming engine's receiver is asked to end the session before the
    // engine is terminated, so keys held on the PC are let go.
    supervisor_.setEndSession([this] { jobs_.endEngineSession(); });
}

MainWindow::~MainWindow() {
    // Background work stops before the window goes, so no job posts to it during teardown. If the
    // window still exists, DestroyWindow runs its WM_DESTROY from here.
    stopBackground();
    if (window_) ::DestroyWindow(window_);
    // The supervisor outlives the muting state and the jobs it would reach.
    supervisor_.setBeforeStop({});
    supervisor_.setEndSession({});
}

void MainWindow::stopBackground() {
    // The model and workers refuse new work first, so nothing starts while the service and engine
    // stop; cancelAll comes last.
    model_.beginClose();
    workers_.beginClose();
    if (service_) service_->stop();
    // The engine ends while requests still go out (its receiver is asked to
    // end the session first); then running jobs give up their requests and
    // engine starts at once, so the wait for them that follows is short.
    supervisor_.shutDown();
    http_.cancelAll();
}

bool MainWindow::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kAppIconId));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = ::CreateSolidBrush(kBackground);
    wc.lpszClassName = kMainWindowClass;
    // Both classes must register; the analysis window's class is registered here so its show can
    // create it later.
    return ::RegisterClassExW(&wc) != 0 && AudioAnalysisView::registerClass(instance);
}

bool MainWindow::create() {
    // Created at kCreateHeight, and start resizes it to the panel's height. WM_CREATE, which runs
    // build, arrives during this call, with this already attached at WM_NCCREATE.
    window_ =
        ::CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, kMainWindowTitle,
                          WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, WindowGeometry::kWidth,
                          WindowGeometry::kCreateHeight, nullptr, nullptr, instance_, this);
    return window_ != nullptr;
}

void MainWindow::start(int showCommand, bool startHidden) {
    ::SetWindowPos(window_, nullptr, 0, 0, WindowGeometry::kWidth, panel_.windowHeight(),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A hidden start shows nothing; the tray icon added in build keeps the window reachable.
    if (!startHidden) {
        ::ShowWindow(window_, showCommand);
        ::UpdateWindow(window_);
    }
    ::SetTimer(window_, kStatusTimer, kStatusTimerMs, nullptr);
    std::error_code ec;
    // Errors go to ec, so a missing status file is not a failure.
    std::filesystem::remove(supervisor_.statusPath(), ec);
    // The decider and the service need the window handle, so they are made only after create.
    decider_ = std::make_unique<WindowStartRequestDecider>(window_);
    service_ = std::make_unique<ControlService>(ControlService::Seams{
        *decider_, [this] {
            // On the service thread: only thread-safe reads.
            HostAnnouncement a;
            a.name = computerName_;
            a.hostId = clientId_;
            std::string status;
            read_whole_file(supervisor_.statusPath(), status);
            // The announced state combines whether the engine runs with the state field of the
            // status file.
            a.state = announced_state(supervisor_.engineRunning(), jsonString(status, "state"));
            a.steamInstalled = !find_steam_executable().empty();
            return a;
        }});
    service_->start();
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // window_ is set here, before WM_CREATE, because build parents every control to it.
        self->window_ = window;
    }
    if (!self) return ::DefWindowProcW(window, message, w, l);
    return self->handle(message, w, l);
}

LRESULT MainWindow::handle(UINT message, WPARAM w, LPARAM l) {
    // Explorer announces a new notification area after it restarted; the
    // icon is added again so the hidden window stays reachable.
    static const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    // RegisterWindowMessageW returns 0 on failure; the extra test keeps message 0 from ever
    // matching.
    if (message == taskbarCreated && taskbarCreated != 0) {
        // Cleared first because the old icon vanished with the old notification area; addTrayIcon
        // sets the flag again from the add's result.
        trayAdded_ = false;
        addTrayIcon();
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            build();
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            // Texts and check boxes sit on the dark background; a disabled
            // or read-only field keeps the system's colours.
            wchar_t cls[16] = {};
            ::GetClassNameW(reinterpret_cast<HWND>(l), cls, 16);
            // Only statics and buttons are recoloured, with the class name compared
            // case-insensitively. Other controls break to DefWindowProc and keep the system
            // colours.
            if (lstrcmpiW(cls, L"Static") != 0 && lstrcmpiW(cls, L"Button") != 0) break;
            HDC dc = reinterpret_cast<HDC>(w);
            ::SetTextColor(dc, kText);
            ::SetBkColor(dc, kBackground);
            return reinterpret_cast<LRESULT>(background_);
        }
        case WM_COMMAND:
            command(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
            return 0;
        case WM_TIMER:
            if (w == kStatusTimer) onTimer();
            return 0;
        case kWorkerResultMessage:
            applyResult(take_worker_result(l));
            return 0;
        case kStartRequestMessage: {
            const ReceiverStartRequest* request = start_request_of(l);
            // This message's return value is the decision; a missing request answers
            // kStartUnavailable.
            const int decision = request ? model_.decideStartRequest(*request) : kStartUnavailable;
            render();
            // The view is rendered before answering, so the window shows the model's reaction to
            // the request.
            return decision;
        }
        case kTrayCallbackMessage:
            // Version-4 behaviour: the event in the low word of lParam.
            switch (LOWORD(l)) {
                case WM_CONTEXTMENU:
                    showTrayMenu();
                    break;
                case WM_LBUTTONDBLCLK:
                    restore();
                    break;
            }
            return 0;
        case kBringToFrontMessage:
            restore();
            return 0;
        case kShowReportMessage:
            showReport();
            return 0;
        case kShowWarningsMessage:
            showWarnings();
            return 0;
        case WM_SIZE:
            // The window hides on minimise only with the tray box checked; otherwise it stays
            // minimised on the taskbar.
            if (w == SIZE_MINIMIZED && panel_.minimizeToTray) ::ShowWindow(window_, SW_HIDE);
            return 0;
        case WM_CLOSE:
            if (panel_.closeHides(sessionEnding_)) {
                ::ShowWindow(window_, SW_HIDE);
            } else {
                ::DestroyWindow(window_);
            }
            return 0;
        case WM_QUERYENDSESSION:
            // The session end is never refused; the teardown waits for WM_ENDSESSION with w true.
            return TRUE;
        case WM_ENDSESSION:
            if (w) {
                // Marks the session end, which closeHides reads, and then destroys the window
                // directly rather than going through WM_CLOSE.
                sessionEnding_ = true;
                ::DestroyWindow(window_);
            }
            return 0;
        case WM_DESTROY:
            // No new workers, nothing posted to a window that is going away.
            model_.beginClose();
            analysis_.destroy();  // it draws with the fonts deleted below
            workers_.beginClose();
            if (service_) service_->stop();
            // The settings are saved while the model and panel still hold the user's choices,
            // before the engine stops.
            saveAll();
            ::KillTimer(window_, kStatusTimer);
            removeTrayIcon();
            supervisor_.stopEngine();
            // Every font is deleted and its handle cleared, so a second teardown cannot delete it
            // twice.
            for (HFONT* f : {&body_, &title_, &heading_, &small_, &code_}) {
                if (*f) ::DeleteObject(*f);
                *f = nullptr;
            }
            if (background_) ::DeleteObject(background_);
            background_ = nullptr;
            // sink_ loses the handle it was given in build.
            sink_.window = nullptr;
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // WM_NCDESTROY is the last message the window gets; with window_ cleared, the
            // destructor skips DestroyWindow.
            window_ = nullptr;
            break;
    }
    return ::DefWindowProcW(window_, message, w, l);
}

HWND MainWindow::createControl(const ControlPlace& place, int yShift) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    // Label, RightLabel, Footer and every button, list and box keep the body font; only titles,
    // headings and notes get their own.
    HFONT font = body_;
    switch (place.kind) {
        case ControlKind::Title:
            font = title_;
            break;
        case ControlKind::Heading:
            font = heading_;
            break;
        case ControlKind::Note:
            font = small_;
            break;
        case ControlKind::Label:
            break;
        case ControlKind::RightLabel:
            style |= SS_RIGHT;
            break;
        case ControlKind::Footer:
            style |= SS_CENTER;
            break;
        case ControlKind::Button:
            cls = L"BUTTON";
            style |= WS_TABSTOP | BS_PUSHBUTTON;
            break;
        case ControlKind::DefaultButton:
            cls = L"BUTTON";
            style |= WS_TABSTOP | BS_DEFPUSHBUTTON;
            break;
        case ControlKind::DropList:
            cls = L"COMBOBOX";
            style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
            break;
        case ControlKind::EditableDropList:
            cls = L"COMBOBOX";
            style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
            break;
        case ControlKind::CodeBox:
            cls = L"EDIT";
            style |= WS_TABSTOP | WS_BORDER | ES_CENTER | ES_UPPERCASE;
            break;
        case ControlKind::CheckBox:
            cls = L"BUTTON";
            style |= WS_TABSTOP | BS_AUTOCHECKBOX;
            break;
    }
    // The layout id becomes the control id that control(id) finds; yShift moves the advanced
    // controls below their table positions.
    HWND c =
        ::CreateWindowExW(0, cls, L"", style, place.x, place.y + yShift, place.width, place.height,
                          window_, reinterpret_cast<HMENU>(intptr_t(place.id)), instance_, nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A key registers the control with localised_, so relabel can change its caption on a language
    // change; otherwise a fixed text is set as given.
    if (place.key) {
        localised_.add(reinterpret_cast<intptr_t>(c), place.key, *this);
    } else if (place.fixed) {
        ::SetWindowTextW(c, wide(place.fixed).c_str());
    }
    return c;
}

void MainWindow::build() {
    background_ = ::CreateSolidBrush(kBackground);
    body_ = make_font(18, FW_NORMAL);
    // -31 asks for a 31-pixel character height; the positive heights size the whole cell.
    title_ = make_font(-31, FW_BOLD);
    heading_ = make_font(19, FW_SEMIBOLD);
    small_ = make_font(16, FW_NORMAL);
    // Large enough to fill the 36-pixel code boxes, whose single-line edit
    // fields draw at the top.
    code_ = make_font(-22, FW_SEMIBOLD);
    // While rendering_ is set, command ignores the notifications sent by the new controls and the
    // combo fills.
    rendering_ = true;
    for (const ControlPlace& place : main_controls()) {
        HWND c = createControl(place, 0);
        if (place.kind == ControlKind::CodeBox) {
            // Code boxes are numbered from kFirstCodeBox. The index i is also the subclass id that
            // codeBoxProc hands on to codeBoxMessage.
            const int i = place.id - kFirstCodeBox;
            codeBoxes_[i] = c;
            ::SendMessageW(c, EM_SETLIMITTEXT, 1, 0);
            ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(code_), FALSE);
            ::SetWindowSubclass(c, codeBoxProc, UINT_PTR(i), reinterpret_cast<DWORD_PTR>(this));
        }
    }
    for (const ControlPlace& place : advanced_controls()) {
        // Advanced controls are created shifted down by kAdvancedShift and start hidden;
        // showAdvanced shows them.
        HWND c = createControl(place, WindowGeometry::kAdvancedShift);
        ::ShowWindow(c, SW_HIDE);
        advanced_.push_back(c);
    }
    set_text(control(kFooter), footerText());
    refreshDriverLine();
    // The narrow selectors open a list wide enough for their longest item.
    for (int id : {kTouchSelector, kMouseSelector, kAudioLocationSelector}) {
        ::SendMessageW(control(id), CB_SETDROPPEDWIDTH, 280, 0);
    }
    ::SendMessageW(control(kMuteBox), BM_SETCHECK, panel_.muted ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(control(kTrayBox), BM_SETCHECK,
                   panel_.minimizeToTray ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(control(kCursorBox), BM_SETCHECK,
                   panel_.showCursor ? BST_CHECKED : BST_UNCHECKED, 0);
    fillSelectors();
    // Capture sources, the capture area and the gamepad driver set-up have
    // no behaviour in this window yet.
    ::EnableWindow(control(kSelectArea), FALSE);
    ::EnableWindow(control(kSourceSelector), FALSE);
    rendering_ = false;
    // The summary, the tray icon and the first render run after rendering_ is cleared, with the
    // settings panel_ already loaded.
    refreshAudioSummary();
    addTrayIcon();
    sink_.window = window_;
    model_.windowCreated();
    // The listing comes back later as an AudioDevices worker result, which applyResult handles.
    jobs_.startAudioDeviceListing();
    render();
}

void MainWindow::refreshDriverLine() {
    // The driver's status is not read by this program yet.
    set_text(control(kDriverLine), "DRIVER GAMEPAD  ·  " + text("gamepad_unknown"));
}

void MainWindow::fillSelectors() {
    // rendering_ is saved and restored rather than cleared, so a call made from build or relabel's
    // render keeps ignoring the CB_SETCURSEL notifications.
    const bool was = rendering_;
    rendering_ = true;
    fill_combo(control(kAudioLocationSelector), SettingsPanel::audioLocationItems(),
               panel_.audioLocation);
    fill_combo(control(kAudioFormatSelector), SettingsPanel::audioFormatItems(),
               panel_.audioFormat);
    fill_combo(control(kDisplaySelector), SettingsPanel::scalingItems(), panel_.scaling);
    fill_combo(control(kTouchSelector), SettingsPanel::touchItems(), panel_.touch);
    fill_combo(control(kMouseSelector), SettingsPanel::mouseItems(), panel_.mouse);
    // Before the listing arrives, the device list holds only the default item.
    fill_combo(control(kAudioDeviceSelector), panel_.audioDeviceItems(), panel_.audioDevice);
    rendering_ = was;
}

std::string MainWindow::footerText() const {
    return std::string("ZEL Stream Host ") + ZEL_HOST_VERSION + " · Control v3 · x64 native";
}

std::string MainWindow::caption(intptr_t c) {
    return narrow(window_text(reinterpret_cast<HWND>(c)));
}

void MainWindow::setCaption(intptr_t c, const std::string& caption) {
    ::SetWindowTextW(reinterpret_cast<HWND>(c), wide(caption).c_str());
}

void MainWindow::render() {
    const MainWindowView& v = model_.view();
    // With rendering_ set, the control changes below raise no commands, and set_text skips texts
    // that have not changed.
    rendering_ = true;
    set_text(control(kStatusLine), v.statusLine);
    set_text(control(kEngineState), v.engineHeader);
    set_text(control(kCastButton), v.castButton.caption);
    ::EnableWindow(control(kCastButton), v.castButton.enabled);
    set_text(control(kStopButton), v.stopButton.caption);
    ::EnableWindow(control(kStopButton), v.stopButton.enabled);
    set_text(control(kFindReceivers), v.searchButton.caption);
    ::EnableWindow(control(kFindReceivers), v.searchButton.enabled);
    set_text(control(kReceiverCaption), v.receiverCaption);
    HWND field = control(kReceiverField);
    ::EnableWindow(field, v.receiverFieldEnabled);
    std::vector<std::string> entries;
    for (size_t i = 0; i < model_.receivers().size(); ++i) {
        entries.push_back(receiver_display_text(model_.receivers()[i]));
    }
    // The receiver list is refilled only when its texts change, so the field is not reset on every
    // timer refresh.
    if (entries != shownReceivers_) {
        fill_combo(field, entries, -1);
        shownReceivers_ = entries;
    }
    // With a selected receiver the list selection follows the model; otherwise the field shows the
    // view's text, such as a typed address.
    if (const auto i = model_.selected()) {
        if (::SendMessageW(field, CB_GETCURSEL, 0, 0) != LRESULT(*i)) {
            ::SendMessageW(field, CB_SETCURSEL, WPARAM(*i), 0);
        }
    } else {
        set_text(field, v.receiverFieldText);
    }
    for (int id : {kSourceSelector, kReloadSources, kStreamSettings, kAudioDeviceSelector,
                   kAudioFormatSelector, kAudioLocationSelector, kDisplaySelector, kTouchSelector,
                   kMouseSelector}) {
        // The source selector stays disabled as build left it.
        if (id == kSourceSelector) continue;  // no sources listed yet
        ::EnableWindow(control(id), v.streamSettingsEnabled);
    }
    renderCodeBoxes();
    if (v.focus == FocusRequest::ReceiverField) ::SetFocus(field);
    if (v.focus == FocusRequest::CodeBoxes) {
        ::SetFocus(codeBoxes_[model_.codeEntry().focused()]);
    }
    if (v.openReceiverDropDown) ::SendMessageW(field, CB_SHOWDROPDOWN, TRUE, 0);
    // Focus and drop-down requests act once; clearing them stops the next render from repeating
    // them.
    model_.clearRequests();
    rendering_ = false;
}

void MainWindow::renderCodeBoxes() {
    const CodeEntry& code = model_.codeEntry();
    const bool enabled = model_.view().codeBoxesEnabled;
    for (int i = 0; i < CodeEntry::kBoxes; ++i) {
        const char c = code.box(i);
        // A zero from box() means the box is empty.
        set_text(codeBoxes_[i], c ? std::string(1, c) : std::string());
        ::EnableWindow(codeBoxes_[i], enabled);
    }
}

LRESULT CALLBACK MainWindow::codeBoxProc(HWND box, UINT message, WPARAM w, LPARAM l,
                                         UINT_PTR subclassId, DWORD_PTR self) {
    // self is the MainWindow passed to SetWindowSubclass in build, and subclassId is the box's
    // index.
    return reinterpret_cast<MainWindow*>(self)->codeBoxMessage(box, int(subclassId), message, w, l);
}

// The code boxes hand every edit to the model, which decides what each box
// holds and where the focus goes; the boxes then show that.
LRESULT MainWindow::codeBoxMessage(HWND box, int index, UINT message, WPARAM w, LPARAM l) {
    CodeEntry& code = model_.codeEntry();
    // After each handled edit the boxes are redrawn from the model and focus moves to the box the
    // model chose. Returning 0 keeps the edit control from applying the key itself.
    auto done = [&] {
        renderCodeBoxes();
        ::SetFocus(codeBoxes_[code.focused()]);
        return LRESULT(0);
    };
    switch (message) {
        // The model's focus is the box being typed in: the boxes follow it
        // (WM_SETFOCUS below keeps it when the user clicks a box).
        case WM_CHAR:
            // Backspace arrives as a character. Ctrl+V, 0x16, becomes WM_PASTE, so both paste
            // paths meet in the model.
            if (w == VK_BACK) {
                code.backspace();
            } else if (w == 0x16) {  // Ctrl+V
                return ::SendMessageW(box, WM_PASTE, 0, 0);
            } else if (w >= 0x20) {
                // Each UTF-16 unit is passed on as a char32_t.
                model_.typeCode(char32_t(w));
            }
            return done();
        case WM_KEYDOWN:
            switch (w) {
                case VK_LEFT:
                    code.left();
                    return done();
                case VK_RIGHT:
                    code.right();
                    return done();
                case VK_DELETE:
                    code.del();
                    return done();
            }
            // Other keys fall through to the edit control's own handling.
            break;
        case WM_PASTE: {
            std::string pasted;
            // If the clipboard cannot be opened or holds no text, pasted stays empty and pasteCode
            // is still called.
            if (::OpenClipboard(window_)) {
                if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
                        pasted = narrow(text);
                        ::GlobalUnlock(data);
                    }
                }
                ::CloseClipboard();
            }
            model_.pasteCode(pasted);
            return done();
        }
        case WM_SETFOCUS:
            // A clicked box becomes the model's focus, and its text is selected so typing replaces
            // it.
            code.focus(index);
            ::SendMessageW(box, EM_SETSEL, 0, -1);
            break;
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(box, codeBoxProc, UINT_PTR(index));
            break;
    }
    return ::DefSubclassProc(box, message, w, l);
}

void MainWindow::command(int id, int notification, HWND c) {
    // Notifications caused by the window's own updates while rendering are dropped here.
    if (rendering_) return;
    auto selectionChanged = [&] { return notification == CBN_SELCHANGE; };
    switch (id) {
        case kMouseSelector:
        case kDisplaySelector:
        case kTouchSelector:
            // All three selectors are read and saved together, whichever one changed.
            if (!selectionChanged()) return;
            panel_.mouse = combo_selection(control(kMouseSelector));
            panel_.scaling = combo_selection(control(kDisplaySelector));
            panel_.touch = combo_selection(control(kTouchSelector));
            saveAll();
            return;
        case kReloadSources:
            // windows_41 is shown only while streaming; otherwise reload does nothing.
            if (model_.engineState() == "streaming") {
                model_.showStatus(text("windows_41"));
                render();
            }
            return;
        case kAudioDeviceSelector:
        case kAudioFormatSelector:
        case kAudioLocationSelector:
            if (!selectionChanged()) return;
            panel_.audioDevice = combo_selection(control(kAudioDeviceSelector));
            panel_.audioFormat = combo_selection(control(kAudioFormatSelector));
            panel_.audioLocation = combo_selection(control(kAudioLocationSelector));
            saveAll();
            refreshAudioSummary();
            // The format does not decide which device is muted. Location and device changes
            // re-apply muting at once rather than waiting for the timer.
            if (id != kAudioFormatSelector) applyReceiverOnlyAudio();
            return;
        case kReceiverField:
            if (notification == CBN_SELCHANGE) {
                const LRESULT i = ::SendMessageW(c, CB_GETCURSEL, 0, 0);
                if (i != CB_ERR) model_.pickReceiver(size_t(i));
                render();
            } else if (notification == CBN_EDITCHANGE) {
                model_.typeReceiverAddress(narrow(window_text(c)));
                rendering_ = true;
                set_text(control(kReceiverCaption), model_.view().receiverCaption);
                rendering_ = false;
            }
            return;
        case kFindReceivers:
            model_.startSearch();
            render();
            return;
        case kCastButton:
        case kTrayCast:
            model_.startCast(false, "desktop", false);
            render();
            return;
        case kStopButton:
        case kTrayStop:
            model_.stopStream();
            render();
            return;
        case kMuteBox:
            panel_.muted = ::SendMessageW(control(kMuteBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
            saveAll();
            // The control file is written after saveAll has copied the new mute choice into
            // choices_.
            supervisor_.writeControlFile();
            refreshAudioSummary();
            return;
        case kTrayBox:
            panel_.minimizeToTray =
                ::SendMessageW(control(kTrayBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
            saveAll();
            return;
        case kCursorBox: {
            panel_.showCursor =
                ::SendMessageW(control(kCursorBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
            saveAll();
            supervisor_.writeControlFile();
            const bool capable =
                jsonString(supervisor_.lastStatusText(), "cursorCapable") == "true";
            if (const auto note = panel_.cursorNote(supervisor_.engineRunning(), capable)) {
                set_text(control(kCursorNote), *note);
            }
            return;
        }
        case kAdvancedToggle:
            showAdvanced(!panel_.advancedShown);
            return;
        case kDiagnosticsButton:
            showDiagnosticsMenu();
            return;
        case kNetworkTest:
            diagnostics_.startNetworkTest();
            render();
            return;
        case kReceiverTest:
            diagnostics_.startStabilityTest();
            render();
            return;
        case kAudioAnalysis:
            diagnostics_.startAudioAnalysis();
            render();
            return;
        case kSpeakerTest:
            diagnostics_.startSpeakerTest();
            render();
            return;
        case kAndroidDesktop:
            openAndroidDesktop();
            return;
        case kStreamSettings:
            ::MessageBoxW(window_, wide(text("stream_managed_tv")).c_str(),
                          wide(text("stream_settings")).c_str(), MB_OK | MB_ICONINFORMATION);
            return;
        case kLanguageAutomaticItem:
            setLanguage(kLanguageAutomatic);
            return;
        case kLanguageIndonesianItem:
            setLanguage(kLanguageIndonesian);
            return;
        case kLanguageEnglishItem:
            setLanguage(kLanguageEnglish);
            return;
        case kTrayOpen:
            restore();
            return;
        case kTrayExit:
            ::DestroyWindow(window_);
            return;
        case kTrayNotices:
            showNotices();
            return;
    }
}

void MainWindow::showAdvanced(bool shown) {
    panel_.advancedShown = shown;
    for (HWND c : advanced_) ::ShowWindow(c, shown ? SW_SHOW : SW_HIDE);
    set_text(control(kAdvancedToggle), panel_.advancedCaption());
    RECT r{};
    ::GetWindowRect(control(kFooter), &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    ::SetWindowPos(control(kFooter), nullptr, r.left, panel_.footerY(), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetWindowRect(window_, &r);
    ::SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, panel_.windowHeight(),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::showDiagnosticsMenu() {
    HMENU menu = ::CreatePopupMenu();
    HMENU language = ::CreatePopupMenu();
    auto add = [](HMENU m, int id, const std::string& caption, UINT flags = MF_STRING) {
        ::AppendMenuW(m, flags, UINT_PTR(id), wide(caption).c_str());
    };
    // The diagnostics have no buttons of their own in this window: their
    // items stand for them, with the item's text while idle and the
    // button's caption (testing, the countdown, verified) otherwise.
    const DiagnosticsView& d = diagnostics_.view();
    // busy picks the button's caption over the idle text, and the item is grayed whenever the
    // button is disabled.
    auto item = [&](int id, const std::string& idle, const ButtonState& button, bool busy) {
        add(menu, id, busy ? button.caption : idle,
            MF_STRING | (button.enabled ? MF_ENABLED : MF_GRAYED));
    };
    item(kNetworkTest, text("network_test"), d.networkTestButton, !d.networkTestButton.enabled);
    // The receiver test shows its button caption while preparing, while running or once verified.
    item(kReceiverTest, text("receiver_test"), d.receiverTestButton,
         diagnostics_.stabilityPreparing() || diagnostics_.stabilityRunning() ||
             diagnostics_.stabilityOutcome() == StabilityOutcome::Verified);
    item(kAudioAnalysis, text("audio_analysis"), d.audioAnalysisButton,
         !d.audioAnalysisButton.enabled);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // The gamepad driver set-up has no behaviour in this program yet.
    add(menu, kGamepadSetup, text("gamepad_setup"), MF_STRING | MF_GRAYED);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(language, kLanguageAutomaticItem, text("automatic"));
    add(language, kLanguageIndonesianItem, "Bahasa Indonesia");
    add(language, kLanguageEnglishItem, "English");
    ::CheckMenuRadioItem(language, kLanguageAutomaticItem, kLanguageEnglishItem,
                         UINT(kLanguageAutomaticItem + language_mode()), MF_BYCOMMAND);
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(language),
                  wide(text("language")).c_str());
    RECT r{};
    ::GetWindowRect(control(kDiagnosticsButton), &r);
    ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, 0, window_, nullptr);
    ::DestroyMenu(menu);  // the submenu goes with it
}

void MainWindow::addTrayIcon() {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window_;
    // uID 1 identifies this icon; removeTrayIcon deletes by the same window and id.
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayCallbackMessage;
    icon.hIcon = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kAppIconId),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    wcscpy_s(icon.szTip, kMainWindowTitle);
    trayAdded_ = ::Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    // The version is set only after a successful add, so events arrive in the version-4 form that
    // handle decodes from the low word.
    icon.uVersion = NOTIFYICON_VERSION_4;
    if (trayAdded_) ::Shell_NotifyIconW(NIM_SETVERSION, &icon);
}

void MainWindow::removeTrayIcon() {
    if (!trayAdded_) return;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window_;
    icon.uID = 1;
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
    trayAdded_ = false;
}

void MainWindow::showTrayMenu() {
    HMENU menu = ::CreatePopupMenu();
    auto add = [&](int id, const std::string& caption, bool enabled = true) {
        ::AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), UINT_PTR(id),
                      wide(caption).c_str());
    };
    // Cast and stop are offered as the window's buttons are.
    const MainWindowView& v = model_.view();
    add(kTrayOpen, text("host_message_26"));
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(kTrayCast, text("host_message_27"), v.castButton.enabled);
    add(kTrayStop, text("windows_9"), v.stopButton.enabled);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(kTrayNotices, "Third-Party Software Acknowledgments");
    add(kTrayExit, text("host_message_28"));
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is
    // in the foreground.
    ::SetForegroundWindow(window_);
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
}

void MainWindow::restore() {
    // A minimised window is restored first; SW_SHOW then unhides a window hidden to the tray.
    if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
}

void MainWindow::setLanguage(int mode) {
    set_language_mode(mode);
    // The choice is stored, so it survives a restart.
    settings_.writeString("Language", language_setting_text(mode));
    relabel();
}

void MainWindow::relabel() {
    // Captions are relabelled first. The selectors are then refilled with the new item texts while
    // keeping their positions, and the view is rendered last.
    localised_.relabel(*this);
    model_.relabel();
    fillSelectors();
    set_text(control(kAdvancedToggle), panel_.advancedCaption());
    refreshAudioSummary();
    refreshDriverLine();
    render();
    ::InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::onTimer() {
    // Relabels when localised_ reports a language change, even with no engine running.
    if (localised_.languageChanged()) relabel();
    // Nothing is polled without a running engine or a running key.
    if (!supervisor_.engineRunning() && supervisor_.runningKey().empty()) return;
    PollContext context = model_.pollContext();
    context.receiverTestRunning = diagnostics_.receiverTestRunning();
    const StatusView status = supervisor_.pollStatus(context);
    model_.applyEngineStatus(status);
    // Muting is re-applied on every poll; ReceiverOnlyAudio changes a device only when streaming,
    // location or device changes, as its tests show.
    applyReceiverOnlyAudio();
    // The window has one status line: a new engine detail (an error's
    // text, the live stream figures) goes there, unless a running receiver
    // test writes its own progress over it just below.
    const std::string& detail = model_.view().engineDetail;
    // Only a changed detail is shown, so other status messages are not overwritten by the same
    // detail on each tick.
    if (detail != shownEngineDetail_) {
        shownEngineDetail_ = detail;
        if (!detail.empty()) model_.showStatus(detail);
    }
    diagnostics_.applyEngineStatus(status, supervisor_.lastStatusText());
    render();
    renderDiagnostics();
}

void MainWindow::applyResult(std::unique_ptr<WorkerResult> r) {
    if (!r) return;
    // The device listing bypasses the model: it updates the panel, the device selector, the
    // summary and the engine's device id.
    if (r->kind == WorkerKind::AudioDevices) {
        std::vector<AudioDeviceEntry> devices;
        for (auto& [id, name] : r->audioDevices) devices.push_back({id, name});
        panel_.setAudioDevices(std::move(devices));
        fillSelectors();
        refreshAudioSummary();
        updateEngineChoices();
        return;
    }
    model_.applyResult(*r);
    diagnostics_.applyResult(*r);
    render();
    renderDiagnostics();
}

// The boxes and windows the diagnostics ask for, opened once.
void MainWindow::renderDiagnostics() {
    const DiagnosticsView& d = diagnostics_.view();
    if (d.reportBox) {
        // Shown once the current message is handled, as the warnings are.
        pendingReport_ = *d.reportBox;
        ::PostMessageW(window_, kShowReportMessage, 0, 0);
    }
    if (d.audioAnalysis) {
        analysis_.show(instance_, window_, {body_, small_, background_, kBackground, kText},
                       *d.audioAnalysis);
    }
    // The diagnostics' requests act once.
    diagnostics_.clearRequests();
}

void MainWindow::showReport() {
    if (!pendingReport_) return;
    // The report is moved out and reset before the box opens, so a report queued while the box is
    // open is kept for its own message.
    const ReportBox box = std::move(*pendingReport_);
    pendingReport_.reset();
    ::MessageBoxW(window_, wide(box.text).c_str(), wide(box.title).c_str(),
                  MB_OK | MB_ICONINFORMATION);
}

void MainWindow::refreshAudioSummary() {
    set_text(control(kAudioSummary), panel_.audioSummary());
    // The mute box caption is set again each time, so a language change reaches it.
    set_text(control(kMuteBox), text("mute_stream"));
    ::EnableWindow(control(kMuteBox), TRUE);
}

void MainWindow::applyReceiverOnlyAudio() {
    // Streaming needs both a running engine and the model's "streaming" state. The panel supplies
    // the location choice and the device id, which is empty for the default.
    receiverOnly_.apply(supervisor_.engineRunning() && model_.engineState() == "streaming",
                        panel_.receiverOnlyAudio(), panel_.audioDeviceId());
}

void MainWindow::updateEngineChoices() {
    // choices_ is read by the supervisor's callback, so it is written under the same lock.
    std::lock_guard<std::mutex> g(choicesLock_);
    choices_.audioDeviceId = panel_.audioDeviceId();
    choices_.audioFormatIndex = panel_.audioFormat;
    choices_.mouseMode = mouse_mode_text(panel_.mouse);
    choices_.audioMuted = panel_.muted;
    choices_.showCursor = panel_.showCursor;
}

void MainWindow::saveAll() {
    // The panel's record is completed with the receiver address and code before saving, and
    // updateEngineChoices then copies the new choices for the next engine start.
    SettingsRecord r = panel_.record();
    r.tvAddress = model_.receiverAddress();
    r.accessCode = model_.codeEntry().code();
    saveSettings(settings_, r);
    model_.saveReceiverSettings();
    updateEngineChoices();
}

void MainWindow::openAndroidDesktop() {
    // The program is looked for next to this one in the install folder.
    const std::filesystem::path sibling = installFolder() / L"ZEL Android Desktop.exe";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sibling, ec)) {
        ::MessageBoxW(window_, wide(text("windows_39")).c_str(), L"ZEL Android Desktop",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    const auto result = reinterpret_cast<intptr_t>(::ShellExecuteW(
        window_, L"open", sibling.c_str(), nullptr, sibling.parent_path().c_str(), SW_SHOWNORMAL));
    // ShellExecuteW reports failure with a value of 32 or less.
    if (result <= 32) {
        ::MessageBoxW(window_, wide(text("windows_40")).c_str(), L"ZEL Android Desktop",
                      MB_OK | MB_ICONERROR);
    }
}

namespace {

// Dialog units to pixels for this dialog.
RECT dialog_rect(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, x + w, y + h};
    ::MapDialogRect(dialog, &r);
    return r;
}

void layout_notices(HWND dialog) {
    RECT client{};
    ::GetClientRect(dialog, &client);
    // A 10x10 dialog-unit rectangle gives the margin in pixels and a 70x14 one gives the button
    // size.
    const RECT margin = dialog_rect(dialog, 0, 0, 10, 10);
    const RECT button = dialog_rect(dialog, 0, 0, 70, 14);
    // OK sits in the bottom-right corner inside the margin, and the text box fills the rest, with
    // one more margin above the button.
    const int m = margin.right, bw = button.right, bh = button.bottom;
    ::SetWindowPos(::GetDlgItem(dialog, IDOK), nullptr, client.right - m - bw,
                   client.bottom - m - bh, bw, bh, SWP_NOZORDER);
    ::SetWindowPos(::GetDlgItem(dialog, kNoticesTextBoxId), nullptr, m, m, client.right - 2 * m,
                   client.bottom - 3 * m - bh, SWP_NOZORDER);
}

INT_PTR CALLBACK notices_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* instance = reinterpret_cast<HINSTANCE>(l);
            // The notices are a raw-data resource. A missing resource, or text that notices_text
            // turns down, ends the dialog with -1, which showNotices reports.
            HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(kNoticesTextId), RT_RCDATA);
            HGLOBAL loaded = found ? ::LoadResource(instance, found) : nullptr;
            const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
            const auto text =
                bytes ? notices_text(std::string_view(bytes, ::SizeofResource(instance, found)))
                      : std::nullopt;
            if (!text) {
                ::EndDialog(dialog, -1);
                return TRUE;
            }
            // The limit is raised to the text's size, so the whole text fits in the edit control.
            HWND box = ::GetDlgItem(dialog, kNoticesTextBoxId);
            ::SendMessageW(box, EM_SETLIMITTEXT, text->size() + 1, 0);
            ::SetWindowTextW(box, reinterpret_cast<const wchar_t*>(text->c_str()));
            ::SendMessageW(box, EM_SETSEL, 0, 0);
            layout_notices(dialog);
            ::SetFocus(::GetDlgItem(dialog, IDOK));
            // FALSE because the focus was already set on OK here.
            return FALSE;
        }
        case WM_SIZE:
            layout_notices(dialog);
            return TRUE;
        case WM_GETMINMAXINFO: {
            // The minimum tracking size is 300x200 dialog units in pixels, grown by the dialog's
            // frame.
            RECT r = dialog_rect(dialog, 0, 0, 300, 200);
            ::AdjustWindowRectEx(&r, DWORD(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                                 DWORD(::GetWindowLongW(dialog, GWL_EXSTYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
                ::EndDialog(dialog, LOWORD(w));
                return TRUE;
            }
            break;
        case WM_CLOSE:
            ::EndDialog(dialog, IDCANCEL);
            return TRUE;
    }
    return FALSE;
}

}  // namespace

void MainWindow::showNotices() {
    const std::filesystem::path font = installFolder() / L"fonts" / L"Outfit-Regular.ttf";
    // The font is added privately for this process while the dialog is open, and removed
    // afterwards only if adding it worked.
    const bool added = ::AddFontResourceExW(font.c_str(), FR_PRIVATE, nullptr) > 0;
    const INT_PTR result = ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(kNoticesDialogId), window_,
                                             notices_proc, reinterpret_cast<LPARAM>(instance_));
    if (added) ::RemoveFontResourceExW(font.c_str(), FR_PRIVATE, nullptr);
    if (result == -1) {
        ::MessageBoxW(window_, L"Unable to open the bundled third-party notices.", kNoticesTitle,
                      MB_OK | MB_ICONERROR);
    }
}

// WindowServices

LocalNetworkStatus MainWindow::checkLocalNetwork(const std::string& receiverAddress) {
    return check_local_network(receiverAddress);
}

void MainWindow::startSearch(const SearchJob& job) {
    jobs_.startSearch(job);
}

void MainWindow::startPairing(const PairingJob& job) {
    jobs_.startPairing(job);
}

void MainWindow::startCast(const CastJob& job) {
    // The engine choices are refreshed before the cast starts, so the new engine gets the current
    // settings.
    updateEngineChoices();
    jobs_.startCast(job);
}

void MainWindow::startStop(const StopJob& job) {
    jobs_.startStop(job);
}

void MainWindow::warn(const std::string& title, const std::string& text) {
    // Shown once the current message is handled: a box opened while the
    // window decides a receiver's start request would hold the answer past
    // the control service's wait.
    pendingWarnings_.push_back({title, text});
    ::PostMessageW(window_, kShowWarningsMessage, 0, 0);
}

void MainWindow::showWarnings() {
    // The queue is swapped out first. Warnings added while a box is open stay queued for their own
    // posted message instead of being lost or shown twice.
    std::vector<std::pair<std::string, std::string>> warnings;
    warnings.swap(pendingWarnings_);
    for (const auto& [title, text] : warnings) {
        ::MessageBoxW(window_, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONWARNING);
    }
}

void MainWindow::beep() {
    ::MessageBeep(MB_OK);
}

void MainWindow::raiseWindow() {
    restore();
}

bool MainWindow::steamInstalled() {
    return !find_steam_executable().empty();
}

bool MainWindow::launchSteamBigPicture() {
    return zel::launchSteamBigPicture();
}

CastOptions MainWindow::castOptions() {
    CastOptions o;
    o.scalingMode = scaling_mode_text(panel_.scaling);
    o.mouseMode = mouse_mode_text(panel_.mouse);
    o.touchControlMode = touch_control_mode_text(panel_.touch);
    // The gamepad driver's status is not read by this program yet.
    o.gamepadAvailable = false;
    return o;
}

// DiagnosticsServices

void MainWindow::startNetworkTest(const NetworkTestJob& job) {
    jobs_.startNetworkTest(job);
}

void MainWindow::startAudioAnalysis(const AudioAnalysisJob& job) {
    jobs_.startAudioAnalysis(job);
}

void MainWindow::startSpeakerTest(const SpeakerTestJob& job) {
    jobs_.startSpeakerTest(job);
}

std::string MainWindow::audioChannelSetting() {
    // The channel setting is derived from the audio format position.
    return audio_channel_setting(panel_.audioFormat);
}

std::string MainWindow::engineStatusText() {
    // The window deletes a stale status file at start and reads the file
    // only while its engine runs: a status without a running engine is old.
    return supervisor_.engineRunning() ? supervisor_.lastStatusText() : std::string();
}

std::string MainWindow::hostClientId() {
    return clientId_;
}

int64_t MainWindow::nowMs() {
    // Uses a steady clock, so only differences between readings are meaningful and wall-clock
    // changes do not affect them.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zel
