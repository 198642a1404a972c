#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_output.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"

namespace zel {

namespace {
uint64_t filetime_value(const FILETIME& f) {
    return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
}  // namespace

uint32_t current_process_id() {
    return uint32_t(::GetCurrentProcessId());
}

std::vector<std::string> utf8_command_line(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!wide) return args;
    for (int i = 0; i < count; ++i) {
        const std::wstring w(wide[i]);
        args.push_back(utf16_to_utf8(std::u16string(w.begin(), w.end())));
    }
    ::LocalFree(wide);
    return args;
}

bool read_cpu_times(CpuTimes& out) {
    FILETIME creation, exit, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) return false;
    FILETIME idle, sysKernel, sysUser;
    if (!::GetSystemTimes(&idle, &sysKernel, &sysUser)) return false;
    out.process = filetime_value(kernel) + filetime_value(user);
    // System kernel time includes idle time, so this is all processors' time.
    out.system = filetime_value(sysKernel) + filetime_value(sysUser);
    return true;
}

uint64_t working_set_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

struct ChildProcess::Impl {
    PROCESS_INFORMATION info{};
    bool started = false;
    bool ended = false;
    bool killed = false;  // terminated and waited for by kill() or terminate()
    int exitCode = -1;

    bool poll(DWORD timeoutMs) {
        if (!started) return false;
        if (ended) return true;
        if (::WaitForSingleObject(info.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        ::GetExitCodeProcess(info.hProcess, &code);
        exitCode = int(code);
        ended = true;
        return true;
    }
};

namespace {

// Reads a chunk from a pipe for the output collector; 0 at its end.
auto pipe_reader(HANDLE pipe) {
    return [pipe](char* buffer, size_t size) -> size_t {
        DWORD n = 0;
        return ::ReadFile(pipe, buffer, DWORD(size), &n, nullptr) ? size_t(n) : 0;
    };
}

}  // namespace

ChildProcess::ChildProcess()
    : impl_(std::make_unique<Impl>()), output_(std::make_unique<Output>()) {}

ChildProcess::~ChildProcess() {
    if (impl_->started && !impl_->poll(0) && !impl_->killed) kill();
    output_->finish(std::chrono::milliseconds(kOutputDrainMs));
    // A child still running now ends on its own; closing the handles neither
    // waits for it nor leaves anything behind once it is gone.
    if (impl_->started) {
        ::CloseHandle(impl_->info.hProcess);
        ::CloseHandle(impl_->info.hThread);
    }
}

namespace {

// The ends of a child's standard handles that this process holds while it
// starts the child: the null device and, when output is captured, two pipes.
// Whatever the child does not take over is closed when this goes away.
class StandardHandles {
  public:
    StandardHandles() = default;
    ~StandardHandles() {
        for (HANDLE h : {nul_, outRead_, outWrite_, errRead_, errWrite_}) {
            if (h) ::CloseHandle(h);
        }
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    // Opens them; the child's ends are inheritable, the reading ends not.
    bool open(bool capture, std::string& error) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        nul_ =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
        if (nul_ == INVALID_HANDLE_VALUE) {
            nul_ = nullptr;
            error = "cannot open NUL: " + std::to_string(::GetLastError());
            return false;
        }
        if (capture && (!pipe(outRead_, outWrite_) || !pipe(errRead_, errWrite_))) {
            error = "CreatePipe failed: " + std::to_string(::GetLastError());
            return false;
        }
        return true;
    }
    HANDLE input() const { return nul_; }
    HANDLE output() const { return outWrite_ ? outWrite_ : nul_; }
    HANDLE error() const { return errWrite_ ? errWrite_ : nul_; }
    // The child's ends, each once, as a handle list wants them.
    std::vector<HANDLE> childEnds() const {
        std::vector<HANDLE> ends{nul_};
        if (outWrite_) ends.push_back(outWrite_);
        if (errWrite_) ends.push_back(errWrite_);
        return ends;
    }
    // Once the child runs: closes its ends here, so the pipes end when it
    // (and whatever inherited them from it) is gone.
    void closeChildEnds() {
        for (HANDLE* h : {&nul_, &outWrite_, &errWrite_}) {
            if (*h) ::CloseHandle(*h);
            *h = nullptr;
        }
    }
    // The reading ends, now owned by the caller.
    HANDLE takeOutRead() { return std::exchange(outRead_, nullptr); }
    HANDLE takeErrRead() { return std::exchange(errRead_, nullptr); }

  private:
    // Created not inheritable and only the writing end made inheritable, so
    // the reading end is never inheritable, not even for a moment.
    static bool pipe(HANDLE& read, HANDLE& write) {
        return ::CreatePipe(&read, &write, nullptr, 0) &&
               ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    HANDLE nul_ = nullptr;
    HANDLE outRead_ = nullptr, outWrite_ = nullptr, errRead_ = nullptr, errWrite_ = nullptr;
};

// A process-and-thread attribute list naming the only handles a child may
// inherit (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Without it a child started
// with inheritance inherits every inheritable handle of this process, among
// them the pipes another thread is creating for its own child at that moment.
class InheritOnly {
  public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    ~InheritOnly() {
        if (ready_) ::DeleteProcThreadAttributeList(list());
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    bool prepare(std::string& error) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
            error = "InitializeProcThreadAttributeList failed: " + std::to_string(::GetLastError());
            return false;
        }
        ready_ = true;
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            error = "UpdateProcThreadAttribute failed: " + std::to_string(::GetLastError());
            return false;
        }
        return true;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

  private:
    std::vector<HANDLE> handles_;  // read by CreateProcessW through the list
    std::vector<char> storage_;
    bool ready_ = false;
};

}  // namespace

bool ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const Options& options) {
    if (options.captureOutput && !options.inheritHandles) {
        error_ = "capturing output needs the child to inherit its standard handles";
        return false;
    }
    std::string commandLine = options.windowsCommandLine;
    if (commandLine.empty()) {
        commandLine = quote_windows_argument(path_to_utf8(program));
        for (const auto& a : args) commandLine += " " + quote_windows_argument(a);
    }
    std::wstring wide;
    {
        const std::u16string u16 = utf8_to_utf16(commandLine);
        wide.assign(u16.begin(), u16.end());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    DWORD flags = options.hideWindow ? CREATE_NO_WINDOW : 0;
    StandardHandles handles;
    std::optional<InheritOnly> inheritOnly;
    if (options.inheritHandles) {
        if (!handles.open(options.captureOutput, error_)) return false;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = handles.input();
        si.StartupInfo.hStdOutput = handles.output();
        si.StartupInfo.hStdError = handles.error();
        inheritOnly.emplace(handles.childEnds());
        if (!inheritOnly->prepare(error_)) return false;
        si.lpAttributeList = inheritOnly->list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const std::wstring dir = options.workingDirectory.wstring();
    const wchar_t* application = options.windowsCommandLine.empty() ? program.c_str() : nullptr;
    if (!::CreateProcessW(application, wide.data(), nullptr, nullptr,
                          options.inheritHandles ? TRUE : FALSE, flags, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &impl_->info)) {
        error_ = "CreateProcessW failed: " + std::to_string(::GetLastError());
        return false;
    }
    handles.closeChildEnds();
    impl_->started = true;
    if (options.captureOutput) {
        const HANDLE outRead = handles.takeOutRead();
        const HANDLE errRead = handles.takeErrRead();
        for (const HANDLE pipe : {outRead, errRead}) {
            output_->collect(pipe == errRead, pipe_reader(pipe), [pipe] { ::CloseHandle(pipe); });
        }
    }
    return true;
}

bool ChildProcess::running() {
    return impl_->started && !impl_->poll(0);
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
    if (!impl_->started) return std::nullopt;
    if (!impl_->poll(timeoutMs < 0 ? INFINITE : DWORD(timeoutMs))) return std::nullopt;
    output_->finish(std::chrono::milliseconds(kOutputDrainMs));
    return impl_->exitCode;
}

void ChildProcess::kill() {
    if (!impl_->started || impl_->poll(0)) return;
    ::TerminateProcess(impl_->info.hProcess, 1);
    impl_->killed = true;
    impl_->poll(kKillWaitMs);
}

bool ChildProcess::terminate(int waitMs) {
    if (!impl_->started || impl_->poll(0)) return true;
    ::TerminateProcess(impl_->info.hProcess, 0);
    impl_->killed = true;
    return impl_->poll(waitMs < 0 ? INFINITE : DWORD(waitMs));
}

bool launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDirectory) {
    std::string commandLine = quote_windows_argument(path_to_utf8(program));
    for (const auto& a : args) commandLine += " " + quote_windows_argument(a);
    const std::u16string u16 = utf8_to_utf16(commandLine);
    std::wstring wide(u16.begin(), u16.end());
    const std::wstring dir = workingDirectory.wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

uint32_t ChildProcess::pid() const {
    return impl_->started ? uint32_t(impl_->info.dwProcessId) : 0;
}

}  // namespace zel
