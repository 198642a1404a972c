// Steam's registry look-up against keys the test writes itself under
// HKEY_CURRENT_USER, standing for the user and machine roots, so the
// machine's real Steam values are neither read nor changed.
#include "host/core/win/steam_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

// Root of every key these tests create; the destructor deletes this whole tree.
constexpr wchar_t kTestKey[] = L"Software\\ZEL Stream Host Test\\Steam";
// These paths match the real Steam subkeys but are opened below the test's own user and machine
// keys.
constexpr wchar_t kUserSteam[] = L"Software\\Valve\\Steam";
constexpr wchar_t kMachineWow[] = L"SOFTWARE\\WOW6432Node\\Valve\\Steam";
constexpr wchar_t kMachineNative[] = L"SOFTWARE\\Valve\\Steam";

class SteamRegistryTest : public ::testing::Test {
  protected:
    // Creates the user and machine keys below kTestKey, in a subkey named after this test's temp
    // folder, and points ZEL_TEST_STEAM at that folder for expanded values. If a key cannot be
    // created its handle stays null, and each test asserts on that first.
    SteamRegistryTest() {
        const std::wstring base = std::wstring(kTestKey) + L"\\" + dir_.path().filename().wstring();
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\user").c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &user_, nullptr);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\machine").c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &machine_, nullptr);
        ::SetEnvironmentVariableW(L"ZEL_TEST_STEAM", dir_.path().c_str());
    }
    // Clears the variable, closes both handles, and deletes all of kTestKey, not only this test's
    // subkey.
    ~SteamRegistryTest() override {
        ::SetEnvironmentVariableW(L"ZEL_TEST_STEAM", nullptr);
        if (user_) ::RegCloseKey(user_);
        if (machine_) ::RegCloseKey(machine_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
    }

    // Writes a text value and creates the subkey when needed; the size in bytes counts the
    // terminating zero.
    void set(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type,
             const std::wstring& value) {
        ASSERT_EQ(::RegSetKeyValueW(root, subkey, name, type, value.c_str(),
                                    DWORD((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // An empty steam.exe in a new folder below the temp folder.
    std::filesystem::path steamIn(const std::wstring& folder) {
        const auto dir = dir_.path() / folder;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(atomic_replace_file(dir / L"steam.exe", ""));
        // Returns the folder rather than the file, so the result can serve as an InstallPath.
        return dir;
    }
    // Runs the lookup with the test's keys standing in for both roots.
    std::filesystem::path find() { return find_steam_executable(user_, machine_); }

    TempDir dir_;
    HKEY user_ = nullptr;
    HKEY machine_ = nullptr;
};

TEST_F(SteamRegistryTest, UserSteamExeWithVariablesComesFirst) {
    ASSERT_TRUE(user_ && machine_);
    const auto user = steamIn(L"user");
    const auto wow = steamIn(L"wow");
    set(user_, kUserSteam, L"SteamExe", REG_EXPAND_SZ, L"%ZEL_TEST_STEAM%\\user\\steam.exe");
    set(machine_, kMachineWow, L"InstallPath", REG_SZ, wow.wstring());
    // Both candidates exist, so the user's SteamExe, expanded from %ZEL_TEST_STEAM%, wins over the
    // WOW6432Node path.
    EXPECT_EQ(find(), user / L"steam.exe");
}

TEST_F(SteamRegistryTest, InstallPathsFollowInOrderAndOnlyExistingFilesCount) {
    ASSERT_TRUE(user_ && machine_);
    // With no values written, no candidate exists.
    EXPECT_EQ(find(), std::filesystem::path()) << "no values at all";

    // A SteamExe naming no file, and a WOW6432Node folder without steam.exe.
    set(user_, kUserSteam, L"SteamExe", REG_SZ, (dir_.path() / L"gone\\steam.exe").wstring());
    std::filesystem::create_directories(dir_.path() / L"empty");
    set(machine_, kMachineWow, L"InstallPath", REG_SZ, (dir_.path() / L"empty").wstring());
    // Neither a SteamExe naming a missing file nor a folder without steam.exe counts.
    EXPECT_EQ(find(), std::filesystem::path());

    const auto native = steamIn(L"native");
    set(machine_, kMachineNative, L"InstallPath", REG_EXPAND_SZ, L"%ZEL_TEST_STEAM%\\native");
    // The native InstallPath, stored as REG_EXPAND_SZ, is expanded and is now the only candidate
    // that exists.
    EXPECT_EQ(find(), native / L"steam.exe");

    const auto wow = steamIn(L"wow");
    set(machine_, kMachineWow, L"InstallPath", REG_SZ, wow.wstring());
    // Once the WOW6432Node folder holds steam.exe, it comes before the native path.
    EXPECT_EQ(find(), wow / L"steam.exe");
}

TEST_F(SteamRegistryTest, ValueLongerThanTheExpansionLimitIsSkipped) {
    ASSERT_TRUE(user_ && machine_);
    const auto wow = steamIn(L"wow");
    ::SetEnvironmentVariableW(L"ZEL_TEST_LONG", std::wstring(5000, L'a').c_str());
    set(user_, kUserSteam, L"SteamExe", REG_EXPAND_SZ, L"%ZEL_TEST_LONG%\\steam.exe");
    set(machine_, kMachineWow, L"InstallPath", REG_SZ, wow.wstring());
    // The 5000-character expansion is longer than the 4096-character limit, so SteamExe gives
    // nothing and the WOW6432Node path is used instead.
    EXPECT_EQ(find(), wow / L"steam.exe");
    ::SetEnvironmentVariableW(L"ZEL_TEST_LONG", nullptr);
}

}  // namespace
}  // namespace zel
