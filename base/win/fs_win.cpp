/*
 * Windows file helpers: replacing a file through a temporary sibling and a rename, reading a whole
 * file, reading a bounded regular file, and finding the running executable. Both readers open with
 * delete sharing, so they do not block atomic_replace_file's rename. That rename is retried
 * briefly while other readers block it.
 */
#include <windows.h>

#include <algorithm>

#include "base/fs.h"

namespace zel {

bool atomic_replace_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temp = path;
    // The temporary sits beside the target, so the final move is a rename within one volume.
    // CREATE_ALWAYS truncates any leftover from an earlier failed attempt.
    temp += L".tmp";
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        DWORD written = 0;
        // WriteFile takes a DWORD length, so writes go in pieces of at most 1 GiB: 3 GiB of
        // content takes three calls. A zero-byte write stops the loop instead of spinning.
        const DWORD chunk = DWORD(left > 0x40000000 ? 0x40000000 : left);
        if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        p += written;
        left -= written;
    }
    // A failed close fails the whole write, and the temporary is removed.
    ok = ::CloseHandle(h) && ok;
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    // A reader that opened the target without FILE_SHARE_DELETE blocks the
    // replace for as long as it holds the file; such reads are short, so try
    // again briefly instead of losing this write.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(temp.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD e = ::GetLastError();
        // Up to 51 attempts with 2 ms pauses bound the wait to about 100 ms. Any other error gives
        // up at once.
        if (attempt >= 50 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) break;
        ::Sleep(2);
    }
    ::DeleteFileW(temp.c_str());
    return false;
}

bool read_whole_file(const std::filesystem::path& path, std::string& content) {
    // Shared for delete too, so a writer can replace the file while we read.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string data;
    char buffer[16384];
    DWORD n = 0;
    bool ok = true;
    for (;;) {
        if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        data.append(buffer, n);
    }
    ::CloseHandle(h);
    // On failure, content keeps its old value.
    if (ok) content = std::move(data);
    return ok;
}

bool read_regular_file(const std::filesystem::path& path, size_t maxBytes, std::string& content) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A pipe or a device reads as something other than a disk file.
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::string data;
    // Reads stop at maxBytes without checking for more, so a longer file yields its first maxBytes
    // bytes and still succeeds. For 20000, that is one read of 16384 and then one of 3616.
    while (ok && data.size() < maxBytes) {
        char buffer[16384];
        const DWORD want = DWORD(std::min<size_t>(sizeof buffer, maxBytes - data.size()));
        DWORD n = 0;
        if (!::ReadFile(h, buffer, want, &n, nullptr)) ok = false;
        if (!ok || n == 0) break;
        data.append(buffer, n);
    }
    ::CloseHandle(h);
    if (ok) content = std::move(data);
    return ok;
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // GetModuleFileNameW returns the full buffer size when the path was cut, so the buffer
        // doubles from MAX_PATH (260, 520, and so on) until the result fits.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zel
