/*
 * Linux versions of the file helpers on raw POSIX descriptors: each read or write loop retries on
 * EINTR, and a result reaches the caller's string only when every step succeeded.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/fs.h"

namespace zel {

bool atomic_replace_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    // O_TRUNC: a .tmp left by an earlier run is overwritten, not appended to.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        // A zero-byte write would otherwise loop for ever, so it counts as failure.
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    // fsync before rename: after a crash the path holds the old or the new
    // content, never an empty file.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failed write so the descriptor is released, and its own failure also
    // fails the replace.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool read_whole_file(const std::filesystem::path& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, size_t(n));
    }
    ::close(fd);
    if (ok) content = std::move(data);
    return ok;
}

bool read_regular_file(const std::filesystem::path& path, size_t maxBytes, std::string& content) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; it means
    // nothing for the regular files that pass the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string data;
    // Reads at most maxBytes: with maxBytes 4 and a 10-byte file, one read asks for min(16384, 4)
    // = 4 bytes and the loop stops.
    while (ok && data.size() < maxBytes) {
        char buffer[16384];
        const size_t want = std::min(sizeof buffer, maxBytes - data.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, size_t(n));
    }
    ::close(fd);
    if (ok) content = std::move(data);
    return ok;
}

std::filesystem::path executable_path() {
    std::error_code ec;
    // /proc/self/exe links to the running binary; an empty path when it cannot be read.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace zel
