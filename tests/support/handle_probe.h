#pragma once

// A pipe whose writing end any child of this process could inherit
// (inheritable on Windows, not close-on-exec on Linux), as another thread's
// output pipe is at the moment it starts its own child. After closeWriter(),
// writerHeldElsewhere() tells whether some other process still holds that end,
// i.e. whether a child started meanwhile took it along.

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace zel {

class InheritablePipeProbe {
  public:
    InheritablePipeProbe() {
#ifdef _WIN32
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (::CreatePipe(&read_, &write_, &inherit, 0)) {
            ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        }
#else
        int fds[2];
        if (::pipe(fds) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
#endif
    }
    ~InheritablePipeProbe() {
        closeWriter();
#ifdef _WIN32
        if (read_) ::CloseHandle(read_);
#else
        if (read_ >= 0) ::close(read_);
#endif
    }
    InheritablePipeProbe(const InheritablePipeProbe&) = delete;
    InheritablePipeProbe& operator=(const InheritablePipeProbe&) = delete;

#ifdef _WIN32
    bool valid() const {
        return read_ != nullptr;
    }
#else
    bool valid() const {
        return read_ >= 0;
    }
#endif

    void closeWriter() {
#ifdef _WIN32
        if (write_) ::CloseHandle(write_);
        write_ = nullptr;
#else
        if (write_ >= 0) ::close(write_);
        write_ = -1;
#endif
    }

    // Only meaningful after closeWriter().
    bool writerHeldElsewhere() const {
#ifdef _WIN32
        DWORD available = 0;
        if (::PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) return true;
        return ::GetLastError() != ERROR_BROKEN_PIPE;
#else
        pollfd p{read_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP);
#endif
    }

  private:
#ifdef _WIN32
    HANDLE read_ = nullptr, write_ = nullptr;
#else
    int read_ = -1, write_ = -1;
#endif
};

}  // namespace zel
