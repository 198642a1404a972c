#pragma once

// What every fake vendor runtime shares. A fake reads its script from
// "fake_runtime_script.txt" in the folder of its own DLL file and appends
// one line per call it receives to "fake_runtime_log.txt" there, so a test
// that copies fakes into a folder of its own scripts them and reads back
// what the engine asked, across loads and unloads of the library. Lines of
// the log are "<dll file name> <call> <parameters>"; the library's own
// loading and unloading are logged as "load" and "unload".
//
// Script lines are "key=value"; the last line of a key wins. Keys every
// fake understands:
//   fail.<call>=<status>      the call returns that status
//   fail.<call>.skip=<n>      ... after its first n calls succeeded
// Each fake documents its own keys.

#include <cstdint>
#include <string>
#include <vector>

namespace zel::fake {

// The file name of this fake's DLL ("libmfx.dll").
std::string module_name();

void log(const std::string& line);

bool has_script(const std::string& key);
std::string script(const std::string& key, const std::string& fallback = {});
// Decimal, or hexadecimal after "0x"; negative numbers allowed.
long long script_int(const std::string& key, long long fallback);
// Bytes written as hexadecimal pairs, spaces allowed.
std::vector<uint8_t> script_bytes(const std::string& key);

// The status this call of `call` is scripted to fail with, 0 when it
// succeeds. Counts the calls of each name since the library was loaded.
long long failure(const std::string& call);

std::string hex(const void* pointer);

}  // namespace zel::fake
