// The real "ZEL Stream Host.exe" under Wine and Xvfb, driven through its
// window's controls and messages from this separate process, with
// screenshots kept under the build folder.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "host/core/json.h"
#include "host/ui/win/main_window_layout.h"
#include "tests/support/screenshot.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kClass[] = L"ZelStreamNativeHostWindow";
constexpr wchar_t kKey[] = L"Software\\ZEL Stream Host";
constexpr uint32_t kBackground = 0x0B0F14;  // RGB(11, 15, 20)

std::filesystem::path host_exe() {
    return executable_path().parent_path() / L"ZEL Stream Host.exe";
}

std::filesystem::path artefacts() {
    std::filesystem::path dir = path_from_utf8("Z:" ZEL_ARTEFACT_DIR);
    std::filesystem::create_directories(dir);
    return dir;
}

// Waits for a condition, checking every 50 ms.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Returns once the window thread handled everything sent before.
void sync(HWND w) {
    DWORD_PTR ignored;
    ::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
}

std::wstring text_of(HWND w) {
    wchar_t buffer[4096] = {};
    DWORD_PTR ignored;
    ::SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000,
                          &ignored);
    return buffer;
}

void write_setting(const wchar_t* name, const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, value.c_str(),
                      DWORD((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring read_setting(const wchar_t* name) {
    wchar_t buffer[512] = {};
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return L"<missing>";
    }
    return buffer;
}

std::string narrow_for_log(const std::wstring& w) {
    return utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

class HostProcess {
  public:
    explicit HostProcess(const std::wstring& arguments = L"") {
        std::wstring line = L"\"" + host_exe().wstring() + L"\" " + arguments;
        STARTUPINFOW si{sizeof(si)};
        started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &si, &pi_) != FALSE;
    }
    ~HostProcess() {
        if (!started_) return;
        if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(pi_.hProcess, 9);
            ::WaitForSingleObject(pi_.hProcess, 5000);
        }
        ::CloseHandle(pi_.hThread);
        ::CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    // The exit code, or -1 when it still runs after limitMs.
    int waitExit(DWORD limitMs = 20000) {
        if (::WaitForSingleObject(pi_.hProcess, limitMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        return int(code);
    }
    bool running() { return ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    HANDLE process() const { return pi_.hProcess; }

  private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

int run_to_end(const std::wstring& arguments) {
    HostProcess p(arguments);
    return p.started() ? p.waitExit() : -2;
}

// The visible top-level window of a class (and a title, when given) that
// belongs to no one but the host.
HWND find_visible(const wchar_t* cls, const wchar_t* title = nullptr) {
    HWND found = nullptr;
    wait_for([&] {
        found = ::FindWindowW(cls, title);
        return found && ::IsWindowVisible(found);
    });
    return found;
}

RECT window_rect(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r;
}

// A control's rectangle in its parent's client coordinates.
RECT client_rect_of(HWND parent, int id) {
    RECT r = window_rect(::GetDlgItem(parent, id));
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

Screenshot shoot(HWND w, const char* name) {
    sync(w);
    ::RedrawWindow(w, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    sync(w);
    const Screenshot shot = capture_stable(window_rect(w));
    EXPECT_TRUE(save_png(shot, artefacts() / name)) << name;
    return shot;
}

// A point of the window's client area as a screen pixel of the shot.
uint32_t client_pixel(HWND w, const Screenshot& shot, int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(w, &p);
    return shot.at(p.x, p.y);
}

// Somewhere in the rectangle a pixel differs from the background.
bool drawn_inside(HWND w, const Screenshot& shot, const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            if (client_pixel(w, shot, x, y) != kBackground) return true;
        }
    }
    return false;
}

// The popup menu the host opened: screenshot, then closed with Escape.
void shoot_and_close_menu(HWND host, const char* name) {
    HWND menu = find_visible(L"#32768");
    ASSERT_TRUE(menu) << name;
    const Screenshot shot = capture_stable(window_rect(menu));
    EXPECT_TRUE(save_png(shot, artefacts() / name));
    EXPECT_GT(shot.width, 100) << name;
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    if (!wait_for([] { return !::IsWindowVisible(::FindWindowW(L"#32768", nullptr)); }, 3s)) {
        ::PostMessageW(host, WM_CANCELMODE, 0, 0);
    }
    EXPECT_TRUE(wait_for([] { return !::IsWindowVisible(::FindWindowW(L"#32768", nullptr)); }));
    sync(host);
}

// One line to the host's control service on loopback, as a receiver sends
// it; the reply line ("" when none came).
std::string control_request(const std::string& line) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(48301);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DWORD limit = 15000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        const std::string sent = line + "\n";
        ::send(s, sent.data(), int(sent.size()), 0);
        char buffer[512];
        int n;
        while ((n = ::recv(s, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, size_t(n));
    }
    ::closesocket(s);
    return reply;
}

std::string start_request(const std::string& code) {
    return R"({"product":"ZEL Stream Receiver","command":"startCast","protocolVersion":3,)"
           R"("accessCode":")" +
           code +
           R"(","receiverId":"tv-kitchen","receiverName":"Kitchen TV","launchMode":"desktop"})";
}

class HostWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(run_to_end(L"--uninstall-cleanup"), 0);
        // A receiver address that answers at once with a refusal.
        write_setting(L"TvAddress", L"127.0.0.1");
    }
    void TearDown() override { run_to_end(L"--uninstall-cleanup"); }
};

TEST_F(HostWindowTest, LayoutLanguagesMenusNoticesAndCloseToTray) {
    write_setting(L"Language", L"en");
    HostProcess host;
    ASSERT_TRUE(host.started());
    HWND w = find_visible(kClass);
    ASSERT_TRUE(w);
    ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    EXPECT_EQ(text_of(w), L"ZEL Stream Host");
    RECT r = window_rect(w);
    EXPECT_EQ(r.right - r.left, 960);
    EXPECT_EQ(r.bottom - r.top, 710);
    EXPECT_EQ(text_of(::GetDlgItem(w, kCastButton)), L"\u25B6  CAST NOW");
    EXPECT_EQ(client_rect_of(w, kFooter).top, 644);
    EXPECT_EQ(client_rect_of(w, kCastButton).left, 38);
    EXPECT_EQ(client_rect_of(w, kCastButton).top, 374);
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(w, kAudioDeviceSelector)));

    Screenshot shot = shoot(w, "main_en.png");
    EXPECT_EQ(client_pixel(w, shot, 10, 10), kBackground);
    EXPECT_EQ(client_pixel(w, shot, 590, 300), kBackground);  // between the columns
    EXPECT_NE(client_pixel(w, shot, 40, 376), kBackground);   // the cast button's face
    EXPECT_TRUE(drawn_inside(w, shot, client_rect_of(w, kFooter)));

    // Advanced settings: the window grows, the footer moves below them.
    ::SendMessageW(::GetDlgItem(w, kAdvancedToggle), BM_CLICK, 0, 0);
    sync(w);
    r = window_rect(w);
    EXPECT_EQ(r.bottom - r.top, 1010);
    EXPECT_EQ(client_rect_of(w, kFooter).top, 934);
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(w, kAudioDeviceSelector)));
    EXPECT_EQ(client_rect_of(w, kAudioDeviceSelector).top, 672 + 60);
    EXPECT_EQ(text_of(::GetDlgItem(w, kAdvancedToggle)), L"Hide Settings");
    shot = shoot(w, "advanced_en.png");
    EXPECT_TRUE(drawn_inside(w, shot, client_rect_of(w, kFooter)));
    EXPECT_NE(client_pixel(w, shot, 40, 742 + 60 + 10), kBackground);  // audio location field

    // The diagnostics menu opens under its button.
    ::PostMessageW(::GetDlgItem(w, kDiagnosticsButton), BM_CLICK, 0, 0);
    shoot_and_close_menu(w, "diagnostics_menu_en.png");

    // The user picks "Stretch" for the receiver's display: it is saved.
    HWND display = ::GetDlgItem(w, kDisplaySelector);
    ::SendMessageW(display, CB_SETCURSEL, 2, 0);
    ::SendMessageW(w, WM_COMMAND, MAKEWPARAM(kDisplaySelector, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(display));
    EXPECT_EQ(read_setting(L"ScalingMode"), L"stretch");

    // Indonesian: every localised control follows, the selectors are
    // refilled keeping their choice, the setting is stored.
    ::SendMessageW(w, WM_COMMAND, kLanguageIndonesianItem, 0);
    EXPECT_EQ(text_of(::GetDlgItem(w, kCastButton)), L"\u25B6  CAST SEKARANG");
    EXPECT_EQ(read_setting(L"Language"), L"id");
    EXPECT_EQ(::SendMessageW(display, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(text_of(display), L"Regangkan");
    // Texts the window builds itself follow as well.
    EXPECT_EQ(text_of(::GetDlgItem(w, kDriverLine)),
              L"DRIVER GAMEPAD  \u00B7  Status driver gamepad tidak diketahui");
    shoot(w, "advanced_id.png");
    ::SendMessageW(::GetDlgItem(w, kAdvancedToggle), BM_CLICK, 0, 0);
    sync(w);
    r = window_rect(w);
    EXPECT_EQ(r.bottom - r.top, 710);
    EXPECT_EQ(client_rect_of(w, kFooter).top, 644);
    shot = shoot(w, "main_id.png");
    EXPECT_EQ(client_pixel(w, shot, 10, 10), kBackground);

    // The sibling program is not installed here: an information box says so.
    ::PostMessageW(w, WM_COMMAND, kAndroidDesktop, 0);
    HWND box = find_visible(L"#32770", L"ZEL Android Desktop");
    ASSERT_TRUE(box);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_for([&] { return !::IsWindow(box); }));

    // A start request message without a request is answered "unavailable",
    // a result message without a result changes nothing.
    DWORD_PTR decision = 0;
    ::SendMessageTimeoutW(w, WM_APP + 4, 0, 0, SMTO_NORMAL, 5000, &decision);
    EXPECT_EQ(decision, 4u);
    ::PostMessageW(w, WM_APP + 1, 0, 0);
    sync(w);

    // The tray icon's menu (right click, version-4 callback).
    ::PostMessageW(w, WM_APP + 2, MAKEWPARAM(200, 200), MAKELPARAM(WM_CONTEXTMENU, 1));
    shoot_and_close_menu(w, "tray_menu_id.png");

    // The third-party notices from the program's own resources.
    ::PostMessageW(w, WM_COMMAND, kTrayNotices, 0);
    HWND notices = find_visible(L"#32770", L"Third-Party Software Acknowledgments");
    ASSERT_TRUE(notices);
    const std::wstring notice = text_of(::GetDlgItem(notices, 4581));
    EXPECT_NE(notice.find(L"Opus"), std::wstring::npos);
    EXPECT_NE(notice.find(L"oneVPL"), std::wstring::npos);
    EXPECT_EQ(notice.find(L"\n"), notice.find(L"\r\n") + 1);
    ::SetWindowPos(notices, HWND_TOP, 0, 0, 700, 500, 0);
    sync(notices);
    shot = shoot(notices, "notices.png");
    // The OK button keeps to the bottom-right corner after the resize.
    RECT ok = client_rect_of(notices, IDOK);
    RECT client{};
    ::GetClientRect(notices, &client);
    EXPECT_LT(client.right - ok.right, 30);
    EXPECT_LT(client.bottom - ok.bottom, 30);
    ::SendMessageW(notices, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_for([&] { return !::IsWindow(notices); }));

    // Close with "close to tray" ticked (the default) only hides; a double
    // click on the icon brings it back; Exit ends the program.
    ::PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_for([&] { return !::IsWindowVisible(w); }));
    EXPECT_TRUE(host.running());
    ::PostMessageW(w, WM_APP + 2, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));
    EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(w) != FALSE; }));
    // Minimising hides it as well; the hand-over message restores it.
    ::PostMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(wait_for([&] { return !::IsWindowVisible(w); }));
    ::PostMessageW(w, WM_APP + 3, 0, 0);
    EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(w) && !::IsIconic(w); }));
    ::PostMessageW(w, WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_EQ(read_setting(L"TvAddress"), L"127.0.0.1");
}

TEST_F(HostWindowTest, CodeBoxesTakeTypingAndPastingThroughTheModel) {
    write_setting(L"Language", L"en");
    HostProcess host;
    HWND w = find_visible(kClass);
    ASSERT_TRUE(w);
    HWND box[4];
    for (int i = 0; i < 4; ++i) box[i] = ::GetDlgItem(w, kFirstCodeBox + i);
    auto boxes = [&] {
        std::wstring s;
        for (HWND b : box) s += text_of(b) + L"|";
        return s;
    };
    for (wchar_t c : std::wstring(L"a1ib")) ::SendMessageW(box[0], WM_CHAR, c, 0);
    // Lower case is raised; 1 and I are not code characters; the focus
    // moves on after each accepted character.
    EXPECT_EQ(boxes(), L"A|B|||");
    ::SendMessageW(box[2], WM_CHAR, VK_BACK, 0);
    EXPECT_EQ(boxes(), L"A||||");

    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    const wchar_t pasted[] = L" wx-y z ";
    HGLOBAL data = ::GlobalAlloc(GMEM_MOVEABLE, sizeof(pasted));
    memcpy(::GlobalLock(data), pasted, sizeof(pasted));
    ::GlobalUnlock(data);
    ::SetClipboardData(CF_UNICODETEXT, data);
    ::CloseClipboard();
    ::SendMessageW(box[0], WM_PASTE, 0, 0);
    EXPECT_EQ(boxes(), L"W|X|Y|Z|");
    shoot(w, "code_boxes.png");

    // Windows ends the session: the window closes although "close to tray"
    // is ticked, and saves what the boxes hold.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
    EXPECT_EQ(answer, TRUE);
    ::PostMessageW(w, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_EQ(read_setting(L"AccessCode"), L"WXYZ");
}

TEST_F(HostWindowTest, TheWindowDecidesAReceiversStartRequest) {
    write_setting(L"Language", L"en");
    write_setting(L"AccessCode", L"WXYZ");
    HostProcess host(L"--tray");
    HWND w = nullptr;
    ASSERT_TRUE(wait_for([&] { return (w = ::FindWindowW(kClass, nullptr)) != nullptr; }));
    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);

    // A code that neither the boxes nor a saved pairing hold (and that no
    // receiver at the peer's address confirms): the window asks for the
    // right code and comes out of the tray to show it.
    std::string reply;
    ASSERT_TRUE(
        wait_for([&] { return !(reply = control_request(start_request("ABCD"))).empty(); }));
    EXPECT_EQ(reply, "{\"status\":\"code_required\"}\n");
    EXPECT_EQ(text_of(::GetDlgItem(w, kStatusLine)),
              L"Request from Kitchen TV is waiting for the correct device code.");
    EXPECT_TRUE(::IsWindowVisible(w));

    // The code of the boxes is trusted: accepted, and the window selects
    // the receiver that asked and starts casting to it.
    EXPECT_EQ(control_request(start_request("wxyz")), "{\"status\":\"accepted\"}\n");
    sync(w);
    EXPECT_EQ(text_of(::GetDlgItem(w, kReceiverCaption)), L"Receiver  \u00B7  Kitchen TV");
    ::WSACleanup();
    ::PostMessageW(w, WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(host.waitExit(), 0);
}

TEST_F(HostWindowTest, SingleInstanceTrayStartAndMaintenanceSwitches) {
    write_setting(L"Language", L"id");
    HostProcess first(L"--tray");
    ASSERT_TRUE(first.started());
    HWND w = nullptr;
    ASSERT_TRUE(wait_for([&] { return (w = ::FindWindowW(kClass, nullptr)) != nullptr; }));
    sync(w);
    EXPECT_FALSE(::IsWindowVisible(w));
    EXPECT_EQ(text_of(::GetDlgItem(w, kCastButton)), L"\u25B6  CAST SEKARANG");

    // A second start hands over to the first, which comes out of the tray.
    EXPECT_EQ(run_to_end(L""), 0);
    EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(w) != FALSE; }));
    EXPECT_TRUE(first.running());

    EXPECT_EQ(run_to_end(L"--shutdown-for-update"), 0);
    EXPECT_TRUE(first.running());

    // The clean-up ends the running host and leaves nothing of it behind.
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                      L"ZEL Stream Host", REG_SZ, L"x", 4);
    std::vector<std::filesystem::path> folders;
    for (const wchar_t* variable : {L"LOCALAPPDATA", L"APPDATA"}) {
        wchar_t base[MAX_PATH] = {};
        ::GetEnvironmentVariableW(variable, base, MAX_PATH);
        folders.push_back(std::filesystem::path(base) / L"ZEL Stream Host");
        std::filesystem::create_directories(folders.back() / L"zel-engine");
        std::ofstream(folders.back() / L"zel-engine" / L"status.json") << "{}";
    }
    EXPECT_EQ(run_to_end(L"--uninstall-cleanup"), 0);
    EXPECT_EQ(first.waitExit(), 0);
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       L"ZEL Stream Host", RRF_RT_ANY, nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

std::wstring wide(std::string_view utf8) {
    const std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// The engine's status file in the host's private engine folder.
std::string engine_status() {
    wchar_t local[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    std::string text;
    read_whole_file(
        std::filesystem::path(local) / L"ZEL Stream Host" / L"zel-engine" / L"status.json", text);
    return text;
}

// The window searches the TV network, checks the code typed into its boxes
// with the receiver, starts the engine and asks the receiver to connect; the
// engine's own report (under Wine its capture cannot start) reaches the
// engine state and the status line.
TEST_F(HostWindowTest, SearchPairAndCastThroughTheWindowShowTheEnginesReport) {
    if (!std::getenv("ZEL_TV_NETWORK")) GTEST_SKIP() << "needs with_tv_network.sh";
    write_setting(L"Language", L"en");
    write_setting(L"TvAddress", L"10.77.0.2");
    HostProcess host;
    HWND w = find_visible(kClass);
    ASSERT_TRUE(w);
    ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    HWND status = ::GetDlgItem(w, kStatusLine);

    ::SendMessageW(::GetDlgItem(w, kFindReceivers), BM_CLICK, 0, 0);
    EXPECT_TRUE(wait_for([&] {
        return text_of(::GetDlgItem(w, kReceiverCaption)) == L"Receiver  \u00B7  Window-TV";
    })) << "caption: "
        << narrow_for_log(text_of(::GetDlgItem(w, kReceiverCaption)));
    shoot(w, "search_found.png");

    HWND first = ::GetDlgItem(w, kFirstCodeBox);
    for (wchar_t c : std::wstring(L"abcd")) ::SendMessageW(first, WM_CHAR, c, 0);
    ::SendMessageW(::GetDlgItem(w, kCastButton), BM_CLICK, 0, 0);
    std::string report;
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string s = engine_status();
            const std::string state = jsonString(s, "state");
            if (state != "error" && state != "streaming") return false;
            report = jsonString(s, "message");
            return true;
        },
        60s))
        << "status: " << engine_status() << " line: " << narrow_for_log(text_of(status));
    EXPECT_TRUE(wait_for([&] { return !report.empty() && text_of(status) == wide(report); }, 10s))
        << "report: " << report << " line: " << narrow_for_log(text_of(status));
    EXPECT_NE(text_of(::GetDlgItem(w, kEngineState)), L"CHECKING ENGINE");
    shoot(w, "cast_engine_report.png");

    ::PostMessageW(w, WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(host.waitExit(), 0);
}

// One cell of a list view in the host's process: the text buffer has to
// live in that process's memory.
std::wstring list_cell(HANDLE process, HWND list, int row, int column) {
    constexpr size_t kChars = 512;
    void* remote = ::VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                    MEM_COMMIT, PAGE_READWRITE);
    if (!remote) return L"<no memory>";
    auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = remoteText;
    item.cchTextMax = int(kChars);
    ::WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(remote),
                          SMTO_NORMAL, 5000, &length);
    std::wstring text(kChars, L'\0');
    ::ReadProcessMemory(process, remoteText, text.data(), kChars * sizeof(wchar_t), nullptr);
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    text.resize(std::min<size_t>(length, kChars));
    return text;
}

// The diagnostics from the window's menu against the TV network's receiver
// (a TV speaker, stereo): the network test's report box, the audio analysis
// window with its checks, and the speaker test that window starts.
TEST_F(HostWindowTest, DiagnosticsShowTheNetworkReportAndTheAudioAnalysis) {
    if (!std::getenv("ZEL_TV_NETWORK")) GTEST_SKIP() << "needs with_tv_network.sh";
    write_setting(L"Language", L"en");
    write_setting(L"TvAddress", L"10.77.0.2");
    write_setting(L"AccessCode", L"ABCD");
    HostProcess host;
    HWND w = find_visible(kClass);
    ASSERT_TRUE(w);
    ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    HWND status = ::GetDlgItem(w, kStatusLine);

    // The menu offers the three diagnostics (the gamepad set-up stays
    // greyed); its items send these commands.
    ::PostMessageW(::GetDlgItem(w, kDiagnosticsButton), BM_CLICK, 0, 0);
    shoot_and_close_menu(w, "diagnostics_menu_enabled_en.png");
    ::PostMessageW(w, WM_COMMAND, kNetworkTest, 0);
    HWND report = find_visible(L"#32770", L"Network test \u00B7 Window-TV");
    ASSERT_TRUE(report) << "status: " << narrow_for_log(text_of(status));
    const std::wstring lines = text_of(::GetDlgItem(report, 0xFFFF));
    for (const wchar_t* expected :
         {L"PC \u2192 Receiver: ", L" Mbps\r\nControl RTT: ", L"Koneksi Receiver: ",
          L"Suggested maximum target bitrate: ", L"Port media: 48300 TCP/UDP\r\n"}) {
        EXPECT_NE(lines.find(expected), std::wstring::npos) << narrow_for_log(expected);
    }
    EXPECT_EQ(text_of(status).rfind(L"Network test complete \u00B7 ", 0), 0u)
        << narrow_for_log(text_of(status));
    shoot(report, "network_test_report_en.png");
    ::PostMessageW(report, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_for([&] { return !::IsWindow(report); }));

    ::PostMessageW(w, WM_COMMAND, kAudioAnalysis, 0);
    HWND analysis =
        find_visible(L"ZelStreamAudioAnalysisWindow", L"Receiver Audio Analysis \u2014 ZEL Stream");
    ASSERT_TRUE(analysis) << "status: " << narrow_for_log(text_of(status));
    EXPECT_EQ(text_of(status), L"Receiver audio analysis complete.");
    HWND list = ::GetDlgItem(analysis, 1);
    ASSERT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 8);
    // Check | Result | Tips, as the receiver reported itself.
    const std::vector<std::vector<std::wstring>> rows = {
        {L"Receiver device", L"Window-TV", L"Detected"},
        {L"Selected format", L"Auto (mengikuti laporan receiver)", L"Automatic"},
        {L"Receiver maximum PCM", L"Stereo 2.0 (2 kanal)", L"Supported"},
        {L"ZEL Stream signal active", L"No active streaming session", L"Not active yet"},
    };
    for (const auto& row : rows) {
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) {
            if (list_cell(host.process(), list, i, 0) != row[0]) continue;
            found = true;
            EXPECT_EQ(list_cell(host.process(), list, i, 1), row[1]) << narrow_for_log(row[0]);
            EXPECT_EQ(list_cell(host.process(), list, i, 2), row[2]) << narrow_for_log(row[0]);
        }
        EXPECT_TRUE(found) << narrow_for_log(row[0]);
    }
    // The three columns fit the list: no cell hides behind a scroll bar.
    RECT inside{};
    ::GetClientRect(list, &inside);
    int columns = 0;
    for (int c = 0; c < 3; ++c) columns += int(::SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    EXPECT_LE(columns, inside.right);
    EXPECT_EQ(text_of(::GetDlgItem(analysis, 2))
                  .rfind(L"Receiver reports support for up to Stereo 2.0 (2 kanal)", 0),
              0u);
    EXPECT_EQ(text_of(::GetDlgItem(analysis, 3)).rfind(L"1. ", 0), 0u);
    shoot(analysis, "audio_analysis_en.png");

    // "Test each speaker": the receiver takes the stereo test it can play.
    HWND speakers = ::GetDlgItem(analysis, kSpeakerTest);
    EXPECT_EQ(text_of(speakers), L"Test each speaker");
    ::PostMessageW(speakers, BM_CLICK, 0, 0);
    EXPECT_TRUE(wait_for([&] {
        return text_of(status) == L"Test Stereo 2.0 (2 kanal) started: Kiri lalu Kanan.";
    })) << narrow_for_log(text_of(status));

    ::PostMessageW(w, WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace
}  // namespace zel
