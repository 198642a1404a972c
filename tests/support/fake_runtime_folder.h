#pragma once

// A folder of fake vendor runtimes for one test (tests/fake_dlls): the
// fakes it installs, their script and the log of every call they received.
// Windows only.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/video/win/runtime_library.h"
#include "tests/support/temp_dir.h"

namespace zel {

// Where the build put the fakes: <build>/fake_dlls/<variant>/<file>, beside
// the bin folder of the test programs.
inline std::filesystem::path fake_dlls_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).parent_path().parent_path() / "fake_dlls";
}

// A pointer as the fakes log it.
inline std::string fake_pointer(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// One logged call: the fake's file name, the call's name and the rest of
// the line ("key=value ...").
struct FakeCall {
    std::string dll;
    std::string name;
    std::string params;

    // The value of key in params ("" when absent).
    std::string operator[](const std::string& key) const {
        const std::string needle = key + "=";
        size_t at = 0;
        while ((at = params.find(needle, at)) != std::string::npos) {
            if (at == 0 || params[at - 1] == ' ') {
                const size_t start = at + needle.size();
                return params.substr(start, params.find(' ', start) - start);
            }
            at += needle.size();
        }
        return {};
    }
};

class FakeRuntimeFolder {
  public:
    FakeRuntimeFolder() : requested_(std::make_shared<std::vector<std::wstring>>()) {}

    const std::filesystem::path& path() const { return dir_.path(); }

    // Copies the fake built as <variant>/<file> into the folder, under the
    // name `as` when given.
    void install(const std::string& variant, const std::wstring& file,
                 const std::wstring& as = {}) {
        const auto from = fake_dlls_folder() / variant / file;
        std::error_code ec;
        std::filesystem::copy_file(from, path() / (as.empty() ? file : as),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << from.string() << ": " << ec.message();
    }

    void script(const std::vector<std::string>& lines) {
        std::ofstream out(path() / "fake_runtime_script.txt", std::ios::trunc);
        for (const auto& line : lines) out << line << "\n";
    }

    std::vector<FakeCall> log() const {
        std::vector<FakeCall> calls;
        std::ifstream in(path() / "fake_runtime_log.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            FakeCall call;
            std::istringstream words(line);
            words >> call.dll >> call.name;
            std::getline(words >> std::ws, call.params);
            calls.push_back(call);
        }
        return calls;
    }
    // The logged calls of that name.
    std::vector<FakeCall> calls(const std::string& name) const {
        std::vector<FakeCall> found;
        for (const auto& c : log())
            if (c.name == name) found.push_back(c);
        return found;
    }
    // Every call's name, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& c : log()) found.push_back(c.name);
        return found;
    }
    void clearLog() {
        std::error_code ec;
        std::filesystem::remove(path() / "fake_runtime_log.txt", ec);
    }

    // Loads a runtime from this folder only; nullptr when the folder has no
    // file of that name. Records every name asked for.
    RuntimeLoader loader() const {
        const std::filesystem::path folder = path();
        auto requested = requested_;
        return [folder, requested](const wchar_t* name) -> HMODULE {
            requested->push_back(name);
            const auto file = folder / name;
            if (!std::filesystem::exists(file)) {
                ::SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            return ::LoadLibraryW(file.wstring().c_str());
        };
    }
    const std::vector<std::wstring>& requested() const { return *requested_; }

  private:
    TempDir dir_;
    std::shared_ptr<std::vector<std::wstring>> requested_;
};

// The last n names of the log.
inline std::vector<std::string> last_names(const FakeRuntimeFolder& folder, size_t n) {
    std::vector<std::string> names = folder.names();
    if (names.size() > n) names.erase(names.begin(), names.end() - n);
    return names;
}

}  // namespace zel
