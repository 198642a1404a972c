#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/find_program.h"
#include "tests/support/scoped_env.h"

namespace zel {

// A private Xvfb server on a free display number; DISPLAY points at it while
// the object lives. Every test machine has Xvfb (scripts/deps.sh installs
// it), so a test that needs one fails, never skips, when it is missing or
// does not start: check `ASSERT_EQ(xvfb.error(), "")` first.
class XvfbServer {
  public:
    // Xvfb chooses a free display number itself and prints it (-displayfd),
    // so servers started at the same time by parallel tests never collide.
    explicit XvfbServer(const std::string& size = "640x480x24") { error_ = start(size); }
    ~XvfbServer() { server_.kill(); }

    // Empty while the server runs and DISPLAY names it, else what is missing
    // or why it did not start.
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

  private:
    std::string start(const std::string& size) {
        if (auto missing = missing_program("Xvfb", "xvfb"); !missing.empty()) return missing;
        ChildProcess::Options options;
        options.captureOutput = true;
        if (!server_.start(
                find_program("Xvfb"),
                {"-displayfd", "1", "-noreset", "-screen", "0", size, "-nolisten", "tcp"},
                options)) {
            return "Xvfb did not start: " + server_.error();
        }
        const auto printed = [&] {
            return server_.standardOutput().find('\n') != std::string::npos;
        };
        eventually([&] { return printed() || !server_.running(); }, 10000);
        if (!printed()) {
            const bool exited = !server_.running();
            const std::string err = server_.standardError();
            return std::string(exited ? "Xvfb exited before printing its display number"
                                      : "Xvfb printed no display number within 10 s") +
                   "; its error output: " + (err.empty() ? "(none)" : err);
        }
        std::string number = server_.standardOutput();
        number.erase(number.find('\n'));
        display_ = ":" + number;
        // A server killed earlier may leave its socket behind; wait until this
        // one answers on it.
        const std::string socketPath = "/tmp/.X11-unix/X" + number;
        const bool answers = eventually(
            [&] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
                const bool up =
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                ::close(fd);
                return up;
            },
            10000);
        if (!answers)
            return "Xvfb " + display_ + " does not answer on " + socketPath +
                   " within 10 s; its error output: " + server_.standardError();
        env_.set("DISPLAY", display_);
        return "";
    }

    // Declared first, so DISPLAY is restored only after the server is gone.
    ScopedEnv env_;
    ChildProcess server_;
    std::string display_;
    std::string error_;
};

}  // namespace zel
