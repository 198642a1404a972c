#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

uint32_t current_process_id();

// The program's command line as UTF-8, program name first. (On Windows the C
// runtime's argv is in the ANSI code page; the wide command line is read.)
std::vector<std::string> utf8_command_line(int argc, char** argv);

// Kernel + user time of this process and of the whole system (idle included,
// all processors), in the same unit, for CPU-share figures.
struct CpuTimes {
    uint64_t process = 0;
    uint64_t system = 0;
};
bool read_cpu_times(CpuTimes& out);

// Resident memory of this process in bytes; 0 when it cannot be read.
uint64_t working_set_bytes();

// The process's share of all processors between two calls, in percent. The
// first call only stores the starting pair and gives 0, as does a call where
// system time did not advance or process time went backwards.
class CpuShareMeter {
  public:
    double sample();
    // The same rule on given figures (for tests and for callers with their own source).
    double sample(const CpuTimes& now);

  private:
    bool havePrevious_ = false;
    CpuTimes previous_;
};

// Quotes one argument for a Windows command line so that the C runtime's
// parser gives it back unchanged (backslashes before quotes doubled).
std::string quote_windows_argument(std::string_view arg);

// A started child process. Standard output and error are collected in memory
// when asked for. No call waits without bound unless asked to (a negative
// wait): the destructor kills a child that still runs, waiting as kill() does
// (not again after kill() or terminate() already waited), then up to
// kOutputDrainMs for its output. A child that outlasts that is left to end on
// its own (on Linux it is reaped in the background, so it leaves no zombie).
class ChildProcess {
  public:
    // How long kill() waits for a killed child to end. The system tears a
    // killed process down in milliseconds, on a loaded machine in well under
    // a second; one that takes longer is stuck in the kernel (a hung driver or
    // network file system), and no caller should hang with it.
    static constexpr int kKillWaitMs = 2000;
    // How long wait() and the destructor wait, once the child ended, for its
    // output pipes to close. What the child wrote is in the pipe by then and
    // is read at once; only a process the child started and left running
    // keeps a pipe open, and that process is not waited for.
    static constexpr int kOutputDrainMs = 1000;

    struct Options {
        std::filesystem::path workingDirectory;  // empty: inherit
        bool captureOutput = false;              // else both go to the null device
        bool hideWindow = true;                  // Windows: no console window
        // Windows: true gives the child exactly its standard input, output
        // and error (a handle list) and no other handle of this process;
        // false starts it inheriting no handle at all, with standard handles
        // of its own (a hidden console with hideWindow), which rules out
        // captureOutput. Linux children always get only those three.
        bool inheritHandles = true;
        // Windows: when set, passed verbatim to CreateProcessW (with no
        // application name) instead of the line built from program and args,
        // for callers that must control the exact quoting. Ignored on Linux.
        std::string windowsCommandLine;
    };

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // args excludes the program itself. False (with error() filled) when the
    // program could not be started.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const Options& options);
    bool running();
    // Waits up to timeoutMs (negative: for ever) for the end, then up to
    // kOutputDrainMs for the output; the exit code once ended.
    std::optional<int> wait(int timeoutMs);
    // Ends the child at once (SIGKILL / TerminateProcess) and waits up to
    // kKillWaitMs until it is gone (reaped).
    void kill();
    // Like kill(), but waits at most waitMs (negative: for ever); true once
    // it ended.
    bool terminate(int waitMs);
    uint32_t pid() const;
    const std::string& error() const { return error_; }
    // Collected output; complete once wait() has returned an exit code,
    // unless a process the child started still holds the pipe open (then
    // what arrived so far, and more may follow).
    std::string standardOutput();
    std::string standardError();

  private:
    struct Impl;   // the OS's process handle or id and exit state
    class Output;  // base/child_output.h
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Output> output_;
    std::string error_;
};

// Starts a program that outlives this process and is never waited for (a
// launcher's job, e.g. opening another application). False when it could not
// be started.
bool launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDirectory);

// Runs a program to its end (killing it after timeoutMs) and collects its output.
struct RunResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult run_and_capture(const std::filesystem::path& program,
                          const std::vector<std::string>& args, int timeoutMs);

}  // namespace zel
